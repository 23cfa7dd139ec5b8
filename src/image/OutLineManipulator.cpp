/*
 * Builds the image model from a caller's pixels or from a bitmap, and measures the longest outline
 * of a traced tree. A bitmap is queried for its header first; only once its size is accepted are
 * the index buffer and colour table filled, so a refused size leaves the model with size 0. A
 * failed buffer allocation shows the message and ends construction early, so a constructed model
 * can still lack its buffers.
 */
#include "image/OutLineManipulator.h"

#include <limits>
#include <new>

#include "image/ColorRestorer.h"
#include "records/TreeWalk.h"
#include "image/RecordWalk.h"

namespace {

// 40 + 256 * 4 = 1064 bytes.
constexpr size_t kHeaderBlock = LIMN_BITMAPINFO_BLOCK;  // 40-byte header + 256 colour entries

// Positions are 32-bit: both sides at least 1 and the pixel count within INT32_MAX.
bool sizeFits(long long width, long long height) {
    // The product is taken in 64 bits, so two large 32-bit sides cannot wrap round into the
    // accepted range.
    return width >= 1 && height >= 1 && width * height <= std::numeric_limits<int32_t>::max();
}

// The low byte of |t| in each of the three colour bytes.
uint32_t replicatedTolerance(int t) {
    // Higher bits are dropped: 20 gives 0x141414, while 256 gives 0 and -1 gives 0xFFFFFF.
    uint32_t b = uint32_t(t) & 0xFFu;
    return b | b << 8 | b << 16;
}

}  // namespace

OutLineManipulator::OutLineManipulator() = default;

// Defined here, where ColorRestorer is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
OutLineManipulator::~OutLineManipulator() = default;

bool OutLineManipulator::allocHeader() {
    m_bmi = limn::image::allocBuffer<BYTE>(kHeaderBlock);
    return m_bmi != nullptr;
}

OutLineManipulator::OutLineManipulator(RGBQUAD* pixels, int width, int height, int tolerance,
                                       int minLength, int mode, int avgRadius)
    : m_mode(mode), m_tolerance(replicatedTolerance(tolerance)), m_avgRadius(avgRadius),
      m_pixels(pixels), m_ownsPixels(false) {
    // Nothing is allocated or read for a size the positions cannot address or without pixels.
    if (!pixels || !sizeFits(width, height)) return;
    if (!allocHeader()) {
        MessageCannotAllocate();
        return;
    }
    BITMAPINFOHEADER& h = headerFields();
    h.biWidth = width;
    h.biHeight = height;
    m_width = width;
    m_height = height;
    m_size = width * height;
    h.biSize = 40;
    h.biSizeImage = DWORD(m_size);
    m_indexBuf = limn::image::allocBuffer<BYTE>(size_t(h.biSizeImage));
    // Set before the null check, so that scratchReady can retry with the same size after a
    // failure.
    m_indexBufSize = int32_t(h.biSizeImage);
    if (!m_indexBuf) {
        MessageCannotAllocate();
        return;
    }
    m_paletteSize = h.biClrUsed ? int32_t(h.biClrUsed) : 256;
    m_palette = reinterpret_cast<RGBQUAD*>(m_bmi.get() + h.biSize);
    if (width >= 3 && height >= 3) m_minLength = minLength;
}

// Works through m_hdc and m_hBitmap, which the constructors must set first. Two transfers are
// made: one for the header alone, then one for the rows.
bool OutLineManipulator::readIndexedBitmap() {
    if (!allocHeader()) {
        MessageCannotAllocate();
        return false;
    }
    BITMAPINFOHEADER& h = headerFields();
    BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(m_bmi.get());
    h.biSize = 40;
    // A bit count of 0 asks GetDIBits for the header only, without pixels or colour table.
    h.biBitCount = 0;
    GetDIBits(m_hdc, m_hBitmap, 0, 1, nullptr, info, DIB_RGB_COLORS);
    // A top-down bitmap reports a negative height; rows are taken in storage order.
    const long long w = h.biWidth;
    // Widened before negation, because the lowest 32-bit height has no positive 32-bit
    // counterpart.
    const long long rows = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
    if (!sizeFits(w, rows)) return false;  // failed query or unaddressable size: nothing read
    m_width = int32_t(w);
    m_height = int32_t(rows);
    m_size = m_width * m_height;
    h.biSizeImage = DWORD(m_size);
    m_indexBuf = limn::image::allocBuffer<BYTE>(size_t(h.biSizeImage));
    m_indexBufSize = int32_t(h.biSizeImage);
    if (!m_indexBuf) {
        MessageCannotAllocate();
        return false;
    }
    h.biCompression = BI_RGB;
    // The query stored the bitmap's own format in the header; 8 bits uncompressed makes the second
    // transfer deliver one palette index per pixel.
    h.biBitCount = 8;
    m_paletteSize = h.biClrUsed ? int32_t(h.biClrUsed) : 256;
    // Unpadded rows of m_width bytes, so that position y * width + x holds.
    GetDIBits(m_hdc, m_hBitmap, 0, UINT(m_height), m_indexBuf.get(), info, DIB_RGB_COLORS);
    // The colour table directly follows the 40-byte header in the same block, so this pointer
    // lives only as long as m_bmi.
    m_palette = reinterpret_cast<RGBQUAD*>(m_bmi.get() + h.biSize);
    if (m_paletteSize > 256) m_paletteSize = 256;  // the block holds 256 entries
    return true;
}

OutLineManipulator::OutLineManipulator(HDC hdc, HBITMAP bitmap, int tolerance, int minLength,
                                       int mode, int avgRadius)
    : m_hdc(hdc), m_hBitmap(bitmap), m_mode(mode), m_tolerance(replicatedTolerance(tolerance)),
      m_avgRadius(avgRadius), m_ownsPixels(true) {
    if (!readIndexedBitmap()) return;
    if (m_width >= 3 && m_height >= 3) m_minLength = minLength;
}

// Leaves m_indexBufSize at 0, so scratchReady finds nothing to work on in such a model.
OutLineManipulator::OutLineManipulator(HDC hdc, HBITMAP bitmap)
    : m_hdcSource(hdc), m_hdc(hdc), m_hBitmap(bitmap), m_ownsPixels(true) {
    if (!allocHeader()) {
        MessageCannotAllocate();
        return;
    }
    BITMAPINFOHEADER& h = headerFields();
    h.biSize = 40;
    h.biBitCount = 0;
    GetDIBits(m_hdc, m_hBitmap, 0, 1, nullptr, reinterpret_cast<BITMAPINFO*>(m_bmi.get()),
              DIB_RGB_COLORS);
    const long long w = h.biWidth;
    const long long rows = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
    if (!sizeFits(w, rows)) return;
    m_width = int32_t(w);
    m_height = int32_t(rows);
    m_size = m_width * m_height;
    h.biSizeImage = DWORD(m_size);
}

OutLineManipulator::OutLineManipulator(CView* view, HBITMAP bitmap, unsigned long tolerance,
                                       int minLength, int mode)
    : m_hBitmap(bitmap), m_mode(mode), m_tolerance(uint32_t(tolerance)), m_ownsPixels(true) {
    m_pClientDC.reset(new (std::nothrow) CClientDC(view));
    m_hdc = m_pClientDC ? m_pClientDC->GetSafeHdc() : nullptr;
    // Needs the device context obtained just above.
    if (!readIndexedBitmap()) return;
    if (m_width < 3 || m_height < 3) return;
    m_ownPixels = limn::image::allocBuffer<RGBQUAD>(size_t(m_size));
    if (!m_ownPixels) {
        MessageCannotAllocate();
        return;
    }
    m_pixels = m_ownPixels.get();
    const DWORD n = headerFields().biSizeImage;
    for (DWORD i = 0; i < n; ++i) {
        // An index is one byte, so it cannot reach past the 256 entries of the block, even if
        // fewer are in use.
        const RGBQUAD& c = m_palette[m_indexBuf[i]];
        m_pixels[i] = RGBQUAD{c.rgbBlue, c.rgbGreen, c.rgbRed, 0};
    }
    m_minLength = minLength;
    m_restorer.reset(new (std::nothrow) ColorRestorer(m_width, m_height));
    // An unusable record is dropped, so restorer() is either null or valid.
    if (m_restorer && !m_restorer->isValid()) m_restorer.reset();
}

void OutLineManipulator::MessageCannotAllocate() {
    AfxMessageBox("Cannot allocate memory", MB_OK, 0);
}

bool OutLineManipulator::outOfMemory() {
    MessageCannotAllocate();
    return false;
}

// A tracer may have taken the index buffer while its size stayed recorded; a fresh zero-filled one
// of that size then replaces it.
bool OutLineManipulator::scratchReady(bool& result) {
    if (m_indexBuf) return true;
    result = true;
    if (m_indexBufSize <= 0) return false;
    m_indexBuf = limn::image::allocBuffer<BYTE>(size_t(m_indexBufSize));
    if (m_indexBuf) return true;
    result = outOfMemory();
    return false;
}

CPoint OutLineManipulator::generateInitpoint() { return CPoint(m_width / 2, m_height / 2); }

int OutLineManipulator::GetMaxLen(AllOutLines& all) {
    int maxLen = 0;
    // The start value 0 is the answer for an empty tree, which keeps it apart from the -1 of a
    // failed walk.
    return GetMaxLen_(maxLen, all.root) ? maxLen : -1;
}

bool OutLineManipulator::GetMaxLen_(int& maxLen, ListOfOutLines* node) {
    try {
        limn::walkRecords(node, limn::childOf, [&](ListOfOutLines* r, size_t) {
            // The value is only ever raised: starting from 10, counts of 7, 40 and 12 give 40, and
            // counts all below 10 leave 10.
            if (r->count > maxLen) maxLen = r->count;
        });
        return true;
    } catch (const std::bad_alloc&) {
        // Turns the exception of the walk into the model's message and false result, so it does
        // not reach the caller.
        return outOfMemory();
    }
}

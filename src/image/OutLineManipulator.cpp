#include "image/OutLineManipulator.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

constexpr size_t kHeaderBlock = LIMN_BITMAPINFO_BLOCK;  // 40-byte header + 256 colour entries

// Positions are 32-bit: both sides at least 1 and the pixel count within INT32_MAX.
bool sizeFits(long long width, long long height) {
    return width >= 1 && height >= 1 && width * height <= std::numeric_limits<int32_t>::max();
}

// The low byte of |t| in each of the three colour bytes.
uint32_t replicatedTolerance(int t) {
    uint32_t b = uint32_t(t) & 0xFFu;
    return b | b << 8 | b << 16;
}

}  // namespace

OutLineManipulator::OutLineManipulator() = default;

bool OutLineManipulator::allocHeader() {
    m_bmi = static_cast<BITMAPINFO*>(std::calloc(kHeaderBlock, 1));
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
    BITMAPINFOHEADER& h = m_bmi->bmiHeader;
    h.biWidth = width;
    h.biHeight = height;
    m_width = width;
    m_height = height;
    m_size = width * height;
    h.biSize = 40;
    h.biSizeImage = DWORD(m_size);
    m_indexBuf = static_cast<BYTE*>(std::calloc(size_t(h.biSizeImage), 1));
    m_indexBufSize = int32_t(h.biSizeImage);
    if (!m_indexBuf) {
        MessageCannotAllocate();
        return;
    }
    m_paletteSize = h.biClrUsed ? int32_t(h.biClrUsed) : 256;
    m_palette = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(m_bmi) + h.biSize);
    if (width >= 3 && height >= 3) m_minLength = minLength;
}

bool OutLineManipulator::readIndexedBitmap() {
    if (!allocHeader()) {
        MessageCannotAllocate();
        return false;
    }
    BITMAPINFOHEADER& h = m_bmi->bmiHeader;
    h.biSize = 40;
    h.biBitCount = 0;
    GetDIBits(m_hdc, m_hBitmap, 0, 1, nullptr, m_bmi, DIB_RGB_COLORS);
    // A top-down bitmap reports a negative height; rows are taken in storage order.
    const long long w = h.biWidth;
    const long long rows = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
    if (!sizeFits(w, rows)) return false;  // failed query or unaddressable size: nothing read
    m_width = int32_t(w);
    m_height = int32_t(rows);
    m_size = m_width * m_height;
    h.biSizeImage = DWORD(m_size);
    m_indexBuf = static_cast<BYTE*>(std::calloc(size_t(h.biSizeImage), 1));
    m_indexBufSize = int32_t(h.biSizeImage);
    if (!m_indexBuf) {
        MessageCannotAllocate();
        return false;
    }
    h.biCompression = BI_RGB;
    h.biBitCount = 8;
    m_paletteSize = h.biClrUsed ? int32_t(h.biClrUsed) : 256;
    // Unpadded rows of m_width bytes, so that position y * width + x holds.
    GetDIBits(m_hdc, m_hBitmap, 0, UINT(m_height), m_indexBuf, m_bmi, DIB_RGB_COLORS);
    m_palette = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(m_bmi) + h.biSize);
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

OutLineManipulator::OutLineManipulator(HDC hdc, HBITMAP bitmap)
    : m_hdcSource(hdc), m_hdc(hdc), m_hBitmap(bitmap), m_ownsPixels(true) {
    if (!allocHeader()) {
        MessageCannotAllocate();
        return;
    }
    BITMAPINFOHEADER& h = m_bmi->bmiHeader;
    h.biSize = 40;
    h.biBitCount = 0;
    GetDIBits(m_hdc, m_hBitmap, 0, 1, nullptr, m_bmi, DIB_RGB_COLORS);
    const long long w = h.biWidth;
    const long long rows = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
    if (!sizeFits(w, rows)) return;
    m_width = int32_t(w);
    m_height = int32_t(rows);
    m_size = m_width * m_height;
    h.biSizeImage = DWORD(m_size);
}

OutLineManipulator::~OutLineManipulator() {
    std::free(m_indexBuf);
    std::free(m_bmi);
    delete m_pClientDC;
    if (m_restorer && m_restorerRelease) m_restorerRelease(m_restorer);
    if (m_ownsPixels) std::free(m_pixels);
}

void OutLineManipulator::MessageCannotAllocate() {
    AfxMessageBox("Cannot allocate memory", MB_OK, 0);
}

CPoint OutLineManipulator::generateInitpoint() { return CPoint(m_width / 2, m_height / 2); }

int OutLineManipulator::GetMaxLen(AllOutLines& all) {
    int maxLen = 0;
    GetMaxLen_(maxLen, all.root);
    return maxLen;
}

void OutLineManipulator::GetMaxLen_(int& maxLen, ListOfOutLines* node) {
    // Every record reachable through next and child, without recursion.
    // Should the work list not grow, the maximum found so far stands.
    try {
        std::vector<ListOfOutLines*> work;
        if (node) work.push_back(node);
        while (!work.empty()) {
            ListOfOutLines* r = work.back();
            work.pop_back();
            for (; r; r = r->next) {
                if (r->count > maxLen) maxLen = r->count;
                if (r->child) work.push_back(r->child);
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

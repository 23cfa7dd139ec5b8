// Tracer set-up and colour model: construction, seeds, colour sampling, tolerance, palette
// queries and the visited map.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "image/OutLineManipulator.h"
#include "image/Palette.h"
#include "records/ExportOutLineTree.h"
#include "records/HugePages.h"
#include "records/ParallelFor.h"
#include "tracer/Morvex.h"
#include "tracer/OutLinePartsBuilder.h"
#include "tracer/RingScan.h"

namespace {

constexpr size_t kHeaderBlock = LIMN_BITMAPINFO_BLOCK;

// The product is taken in 64 bits, so it can't overflow before the comparison. Passing means
// m_size and every pixel position fit an int32_t: 46340 x 46340 (2147395600) passes, while 65536 x
// 32768 (2147483648) is one too many.
bool sizeFits(long long w, long long h) {
    return w >= 1 && h >= 1 && w * h <= std::numeric_limits<int32_t>::max();
}

// Colours here carry red in the lowest byte, so 0x0000FF is pure red. RGBQUAD stores blue first
// and must be read by field name.
inline unsigned long red(unsigned long c) { return c & 0xFF; }
inline unsigned long green(unsigned long c) { return (c >> 8) & 0xFF; }
inline unsigned long blue(unsigned long c) { return (c >> 16) & 0xFF; }

}  // namespace

// Early returns leave a partly filled object that the destructor still has to release; finishSetUp
// sets m_valid as its last stage.
Morvex::Morvex(OutLineManipulator* model) {
    if (!model) return;
    m_avgRadius = model->avgRadius();
    m_mode = model->mode();
    m_threads = model->threads();
    m_bmi = static_cast<BITMAPINFO*>(std::calloc(kHeaderBlock, 1));
    // The whole block is copied whatever biSize says, so the model's header must have kHeaderBlock
    // readable bytes behind it.
    if (m_bmi && model->header()) std::memcpy(m_bmi, model->header(), kHeaderBlock);
    m_hdc = model->hdc();
    m_hBitmap = model->bitmap();
    m_tolerance = model->tolerance() & 0xFF;
    m_paletteSize = std::clamp(model->paletteSize(), 0, 256);
    // The index buffer passes to the tracer whatever the model's state.
    m_indexBuf = model->takeIndexBuffer().release();
    // Pixels and palette are borrowed: the destructor frees neither, so they must outlive their
    // use by the tracer.
    m_pixels = model->pixels();
    m_palette = model->palette();
    // A filtered model describes the filtered bitmap, no longer the pixels it points to.
    if (model->isFiltered()) return;
    if (!sizeFits(model->width(), model->height())) return;
    m_width = model->width();
    m_height = model->height();
    m_size = m_width * m_height;
    // The index buffer must cover every position the tracer can address.
    if (m_indexBuf && model->indexBufferSize() < m_size) return;
    finishSetUp(model->minLength());
}

Morvex::Morvex(HBITMAP bitmap, unsigned long paletteSize, HDC hdc, int) {
    m_bmi = static_cast<BITMAPINFO*>(std::calloc(kHeaderBlock, 1));
    if (!m_bmi) return;
    BITMAPINFOHEADER& h = m_bmi->bmiHeader;
    h.biSize = 40;
    // A bit count of 0 with no pixel buffer makes GetDIBits fill in the bitmap's own header, from
    // which the size is read below.
    h.biBitCount = 0;
    GetDIBits(hdc, bitmap, 0, 1, nullptr, m_bmi, DIB_RGB_COLORS);
    const long long w = h.biWidth;
    // A negative height marks a top-down bitmap. Widening before the negation keeps the smallest
    // 32-bit value from overflowing.
    const long long rows = h.biHeight < 0 ? -(long long)h.biHeight : h.biHeight;
    if (!sizeFits(w, rows)) return;
    m_width = int32_t(w);
    m_height = int32_t(rows);
    m_size = m_width * m_height;
    m_hdc = hdc;
    m_hBitmap = bitmap;
    m_tolerance = 64;
    m_paletteSize = int32_t(std::min<unsigned long>(paletteSize, 256));
    if (m_width < 3 || m_height < 3) return;
    m_indexBuf = static_cast<BYTE*>(std::calloc(size_t(m_size), 1));
    if (!m_indexBuf) return;
    h.biBitCount = 8;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(m_size);
    GetDIBits(hdc, bitmap, 0, UINT(m_height), m_indexBuf, m_bmi, DIB_RGB_COLORS);
    // The colour table follows the header inside m_bmi, so this pointer lives as long as that
    // block and must not be freed on its own.
    m_palette = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(m_bmi) + h.biSize);
    finishSetUp(9);
}

void Morvex::finishSetUp(int minLength) {
    if (m_width < 3 || m_height < 3 || !m_indexBuf) return;
    // The chains grow when an outline outruns them, so a small image starts with buffers to
    // its own scale (a ring around every pixel edge) instead of the full default capacity.
    const int chain = int(std::min<int64_t>(kChainCapacity, 4 * int64_t(m_size) + 64));
    // A 3 x 3 image gives 4 * 9 + 64 = 100 as the starting capacity, unless kChainCapacity is
    // smaller.
    m_outline = new (std::nothrow) GrowingOutLine(chain, chain, m_width);
    m_arc = new (std::nothrow) OutLineChain(chain, chain, m_width);
    // (The padding lets the growth-point search load four bytes at any pixel.)
    m_visited = static_cast<BYTE*>(std::calloc(size_t(m_size) + ringscan::kVisitedPadding, 1));
    limn::adviseHugePages(m_visited, size_t(m_size));
    if (m_visited) limn::prefaultPages(m_visited, size_t(m_size), m_threads);
    // The order matters: each pointer is tested before it is used, and the image is attached only
    // once the map and both chains exist.
    bool ok = m_visited && m_outline && m_outline->hasBuffers() && m_arc && m_arc->dirs &&
              m_outline->attachImage(m_height, m_threads);
    m_partsBuilder = new (std::nothrow) OutLinePartsBuilder(m_size, m_width);
    ok = ok && m_partsBuilder && m_partsBuilder->isValid();
    if (!ok) return;
    // Parts are resolved between growths, when the ring's slot table is idle.
    m_partsBuilder->lendPositionTable(m_outline->lendSlotTable());
    m_valid = true;
    m_minLength = minLength;
    m_failurePoint = CPoint(-1, -1);
}

// The index buffer goes to std::free, so one taken over from a model must come from the malloc
// family.
Morvex::~Morvex() {
    delete m_outline;
    delete m_arc;
    std::free(m_visited);
    releaseTrees();
    std::free(m_bmi);
    std::free(m_indexBuf);
    delete m_partsBuilder;
}

// The three trees must not share nodes, or a node would be deleted twice. m_outlinesTail is only
// cleared, not deleted.
void Morvex::releaseTrees() {
    ListOfOutLines::deleteTree(m_innerOutlines);
    ListOfOutLines::deleteTree(m_outlinesHead);
    ListOfOutLines::deleteTree(m_resultRoot);
    m_innerOutlines = m_outlinesHead = m_outlinesTail = m_resultRoot = nullptr;
}

// Seed 0 is the centre, 1 to 8 lie a quarter of the size away around it, and other values fall
// back to the centre. For 100 x 80, seed 0 is (50,40), seed 1 is (25,20) and seed 5 is (75,60).
// Sizes must be positive: a width of 0 would give x = -1.
CPoint Morvex::generateInitPoint(int i, int w, int h) {
    const int cx = w / 2, cy = h / 2, qx = w / 4, qy = h / 4;
    static constexpr int kSx[9] = {0, -1, -1, -1, 0, 1, 1, 1, 0};
    static constexpr int kSy[9] = {0, -1, 0, 1, 1, 1, 0, -1, -1};
    if (i < 0 || i > 8) i = 0;
    int x = cx + kSx[i] * qx;
    int y = cy + kSy[i] * qy;
    if (x < 0) x = 0;
    if (x >= w) x = w - 1;
    if (y < 0) y = 0;
    if (y >= h) y = h - 1;
    return CPoint(x, y);
}

void Morvex::setMousepos(CPoint p) {
    m_mousePos = p;
    // Initialization gets a copy, so m_mousePos keeps the given point whatever happens to the
    // argument.
    POINT q = p;
    if (m_valid) Initialization(q);
}

// ---- colours ----

unsigned long Morvex::averageOverSquare(POINT p, int r) const {
    unsigned long c = 0;
    if (r < 0) return 0;
    // Offsets whose pixel lies outside the image are skipped, so only the part of the square
    // inside the image is visited.
    const long long x0 = std::max<long long>(0, (long long)p.x - r);
    const long long x1 = std::min<long long>(m_width - 1, (long long)p.x + r);
    const long long y0 = std::max<long long>(0, (long long)p.y - r);
    const long long y1 = std::min<long long>(m_height - 1, (long long)p.y + r);
    // Dividing by the pixels actually read keeps borders from darkening: at corner (0,0) with r =
    // 1, four pixels count, not nine.
    long long sr = 0, sg = 0, sb = 0, n = 0;
    for (long long x = x0; x <= x1; ++x) {
        for (long long y = y0; y <= y1; ++y) {
            if (!GetColor(c, int(x), int(y))) continue;
            sr += red(c);
            sg += green(c);
            sb += blue(c);
            ++n;
        }
    }
    // Nothing readable gives 0, which callers can't tell from real black.
    if (n == 0) return 0;
    return (unsigned long)(sr / n) | (unsigned long)(sg / n) << 8 | (unsigned long)(sb / n) << 16;
}

// Only the sums change here; m_regionColor stays as it was until UpdateRegionColor runs.
void Morvex::AddColorOfPoint(POINT p) {
    const unsigned long c = GetPointAvarageColor(p, m_avgRadius);
    ++m_colorCount;
    m_sumRed += red(c);
    m_sumGreen += green(c);
    m_sumBlue += blue(c);
}

void Morvex::UpdateRegionColor() {
    // Without samples the previous colour stays, and the divisions below never see a zero.
    if (m_colorCount == 0) return;
    // Red is assigned, not merged, which wipes the old green and blue before the next lines OR
    // theirs in.
    m_regionColor = uint32_t(m_sumRed / m_colorCount) & 0xFF;
    m_regionColor |= (uint32_t(m_sumGreen / m_colorCount) & 0xFF) << 8;
    m_regionColor |= (uint32_t(m_sumBlue / m_colorCount) & 0xFF) << 16;
}

unsigned char Morvex::GetNearestColor(unsigned long c, RGBQUAD* table, unsigned long n) {
    return limn::nearestPaletteIndex(c, table, n);
}

unsigned char Morvex::GetContrastColor(unsigned long c, RGBQUAD* table, unsigned long n) {
    if (!table || n < 2) return 0;
    // The cap keeps the winning index within an unsigned char.
    n = std::min<unsigned long>(n, 256);
    unsigned long best = ColorDist(c, table[0].rgbRed, table[0].rgbGreen, table[0].rgbBlue);
    unsigned char index = 0;
    for (unsigned long i = 1; i < n; ++i) {
        const unsigned long d = ColorDist(c, table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
        // The strict comparison lets the lowest index win a tie.
        if (d > best) {
            best = d;
            index = static_cast<unsigned char>(i);
        }
    }
    return index;
}

// ---- visited map ----

int Morvex::GetVisited(int pos) const {
    if (!m_visited || pos < 0 || pos >= m_size) return 0;
    return m_visited[pos];
}

// Any non-zero v adds one visit, whatever its size, and zero erases them all. m_visitedPixels
// counts pixels with a non-zero byte, not visits, so it moves only when a byte leaves or reaches
// zero.
void Morvex::SetVisited(int pos, int v) {
    if (!m_visited || pos < 0 || pos >= m_size) return;
    const BYTE old = m_visited[pos];
    if (v) {
        m_visited[pos] = BYTE(old + 1);  // 8-bit counter; wraps like the map it models
        if (old == 0) ++m_visitedPixels;
        if (old == 255) --m_visitedPixels;
    } else {
        if (old != 0) --m_visitedPixels;
        m_visited[pos] = 0;
    }
    // Once built, the scan cells duplicate the visit count in their top byte. Writing m_visited
    // directly would leave them stale.
    if (!m_scanCells.empty()) {
        uint32_t& cell = m_scanCells[size_t(pos)];
        cell = (cell & 0xFFFFFFu) | uint32_t(m_visited[pos]) << 24;
    }
}

// The frame holds raw pointers, so one taken before makeScanCells must not be used after it.
ringscan::Frame Morvex::scanFrame() const {
    ringscan::Frame f;
    f.visited = m_visited;
    f.pixels = m_pixels;
    f.cells = m_scanCells.empty() ? nullptr : m_scanCells.data();
    f.width = m_width;
    f.height = m_height;
    f.size = int32_t(m_size);
    return f;
}

void Morvex::makeScanCells() {
    try {
        limn::assignLarge(m_scanCells, size_t(m_size), 0u, m_threads);
        constexpr size_t kBand = size_t(1) << 16;
        const size_t n = size_t(m_size);
        // Bands cover separate ranges, so the threads need no lock. With 100000 pixels there are
        // two: 0 to 65535 and 65536 to 99999.
        limn::parallelFor((n + kBand - 1) / kBand, m_threads, [this, n](size_t band) {
            const size_t end = std::min(n, (band + 1) * kBand);
            for (size_t pos = band * kBand; pos < end; ++pos)
                m_scanCells[pos] = ringscan::cellOf(m_pixels[pos], m_visited[pos]);
        });
    } catch (const std::bad_alloc&) {
        // SetVisited and scanFrame test for an empty vector, so a partly built table must not
        // remain.
        std::vector<uint32_t>().swap(m_scanCells);  // the scan reads the two tables instead
    }
}

void Morvex::SetVisited(POINT p) {
    // The point is checked before it becomes a position: at width 100, (100,0) would otherwise
    // mark (0,1).
    if (IsPointValid(p)) SetVisited(p.y * m_width + p.x, 1);
}

ListOfOutLines* Morvex::convertExpIntoOldOl(ExportOutLineTree*& node, int width) {
    // Without the leading :: the name would find this member again and recurse forever.
    return ::convertExpIntoOldOl(node, width);
}

void Morvex::reportProgress() {
    if (m_progress) m_progress(m_progressUser, m_outlineCount, m_visitedPixels, m_size);
}

int32_t Morvex::regionPixelCount() const {
    // The figure comes from the colour samples, not the visited map, and larger counts are
    // reported as 2147483647.
    return int32_t(std::min<int64_t>(m_colorCount, std::numeric_limits<int32_t>::max()));
}

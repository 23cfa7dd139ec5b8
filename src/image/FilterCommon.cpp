#include "image/FilterCommon.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/OutLineManipulator.h"

namespace limn::image {

LoadStatus loadForFilter(HDC dc, HBITMAP bitmap, bool withCopy, FilterInput& in) {
    if (!bitmap) return LoadStatus::Refused;
    CBuffer<BYTE> bmi = allocBuffer<BYTE>(LIMN_BITMAPINFO_BLOCK);
    if (!bmi) return LoadStatus::NoMemory;
    auto* info = reinterpret_cast<BITMAPINFO*>(bmi.get());
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biBitCount = 0;
    if (GetDIBits(dc, bitmap, 0, 0, nullptr, info, DIB_RGB_COLORS) == 0) return LoadStatus::Refused;

    BITMAPINFOHEADER& h = info->bmiHeader;
    const int64_t width = h.biWidth;
    const int64_t rows = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
    if (width <= 0 || rows <= 0 || 4 * width * rows > INT32_MAX) return LoadStatus::Refused;
    const int filterSize = int(width * rows);

    // Rows are always read and written as 32-bit pixels, whatever the bitmap stores; the
    // platform converts on both transfers.
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(4 * filterSize);

    CBuffer<BYTE> indexBuf = allocBuffer<BYTE>(size_t(4) * size_t(filterSize));
    CBuffer<RGBQUAD> pixels = allocBuffer<RGBQUAD>(size_t(filterSize));
    CBuffer<RGBQUAD> copy;
    if (withCopy) copy = allocBuffer<RGBQUAD>(size_t(filterSize));
    if (!indexBuf || !pixels || (withCopy && !copy)) return LoadStatus::NoMemory;

    if (GetDIBits(dc, bitmap, 0, UINT(rows), pixels.get(), info, DIB_RGB_COLORS) != int(rows))
        return LoadStatus::Refused;
    if (withCopy) std::memcpy(copy.get(), pixels.get(), size_t(filterSize) * sizeof(RGBQUAD));

    in.bmi = std::move(bmi);
    in.indexBuf = std::move(indexBuf);
    in.pixels = std::move(pixels);
    in.copy = std::move(copy);
    in.width = int(width);
    in.rows = int(rows);
    in.filterSize = filterSize;
    return LoadStatus::Ok;
}

bool writeFiltered(HDC dc, HBITMAP bitmap, const BYTE* bmi, int rows, const RGBQUAD* pixels) {
    return SetDIBits(dc, bitmap, 0, UINT(rows), pixels, reinterpret_cast<const BITMAPINFO*>(bmi),
                     DIB_RGB_COLORS) == rows;
}

bool CellMeans::build(const RGBQUAD* pixels, int width, int count, int c, int64_t from,
                      int64_t to) {
    m_t32.reset();
    m_t64.reset();
    if (!pixels || width <= 0 || count <= 0) return false;
    m_width = width;
    m_count = count;
    m_from = std::clamp<int64_t>(from, 0, count);
    m_to = std::clamp<int64_t>(to, m_from, count);
    const uint64_t side = c < 0 ? 0 : uint64_t(c) + 1;
    m_narrow = side * side * 255 <= UINT32_MAX;
    return m_narrow ? fill(m_t32, pixels) : fill(m_t64, pixels);
}

bool CellMeans::covers(int64_t anchor, int c) const {
    // A cell that leaves the buffer reads no table; any other reads indices from its lowest
    // one to anchor + c + 1.
    if (c < 0) return true;
    const int64_t lowest = anchor - int64_t(c) * m_width;
    if (lowest < 0 || anchor + c >= m_count) return true;
    return lowest >= m_from && anchor + c + 1 <= m_to;
}

template <class T>
bool CellMeans::fill(CBuffer<Sums<T>>& t, const RGBQUAD* pixels) {
    const size_t entries = size_t(m_to - m_from) + 1;
    t = allocBuffer<Sums<T>>(entries);
    if (!t) return false;
    // Entry e stands for index j = from + e. First the running sums p[j] of the pixels from
    // |from| up to j, then t[j] = p[j] + t[j - width] while j - width is still in the table
    // (unsigned, so the narrow tables wrap as they are meant to). Both start at |from| instead
    // of 0, which changes every sum by amounts that the differences of a cell cancel.
    Sums<T> run{0, 0, 0};
    t[0] = run;
    for (int64_t j = m_from; j < m_to; ++j) {
        run.b += pixels[j].rgbBlue;
        run.g += pixels[j].rgbGreen;
        run.r += pixels[j].rgbRed;
        t[size_t(j - m_from) + 1] = run;
    }
    for (size_t e = size_t(m_width); e < entries; ++e) {
        t[e].b += t[e - size_t(m_width)].b;
        t[e].g += t[e - size_t(m_width)].g;
        t[e].r += t[e - size_t(m_width)].r;
    }
    return true;
}

template <class T>
RGBQUAD CellMeans::meanOf(const CBuffer<Sums<T>>& t, int64_t anchor, int c) const {
    if (c < 0) return RGBQUAD{0, 0, 0, 0};
    // The cell's lowest index is anchor - c * width, its highest anchor + c.
    const int64_t lowest = anchor - int64_t(c) * m_width;
    if (lowest < 0 || anchor + c >= m_count) return RGBQUAD{0, 0, 0, 1};
    // Row b of the cell covers indices anchor - b * width .. anchor - b * width + c, so its sum
    // is p[x - b * width] - p[anchor - b * width] with x = anchor + c + 1; summing over
    // b = 0 .. c telescopes through t (whose sums reach back to |from| only, which is as far
    // as the cell goes).
    auto column = [&](int64_t x) {
        const int64_t below = x - (int64_t(c) + 1) * m_width;
        Sums<T> s = t[size_t(x - m_from)];
        if (below >= m_from) {
            const Sums<T>& u = t[size_t(below - m_from)];
            s.b -= u.b;
            s.g -= u.g;
            s.r -= u.r;
        }
        return s;
    };
    const Sums<T> hi = column(anchor + c + 1), lo = column(anchor);
    const uint64_t n = (uint64_t(c) + 1) * (uint64_t(c) + 1);
    return RGBQUAD{BYTE(T(hi.b - lo.b) / n), BYTE(T(hi.g - lo.g) / n), BYTE(T(hi.r - lo.r) / n),
                   0};
}

RGBQUAD CellMeans::mean(int64_t anchor, int c) const {
    return m_narrow ? meanOf(m_t32, anchor, c) : meanOf(m_t64, anchor, c);
}

}  // namespace limn::image

using limn::image::FilterInput;

// ---- the model's side of the filters ----

bool OutLineManipulator::startFilter(HDC dc, HBITMAP bitmap, bool withCopy, FilterInput& in,
                                     limn::image::CBuffer<RGB4>& work, bool& ready) {
    switch (limn::image::loadForFilter(dc, bitmap, withCopy, in)) {
        case limn::image::LoadStatus::Ok:
            break;
        case limn::image::LoadStatus::Refused:
            return false;
        case limn::image::LoadStatus::NoMemory:
            return outOfMemory();
    }
    ready = in.width >= 3 && in.rows >= 3;
    if (ready) {
        work = limn::image::allocBuffer<RGB4>(size_t(in.filterSize));
        if (!work) return outOfMemory();
    }
    // Only now, with everything allocated, is the model re-dimensioned to the bitmap: it takes
    // over the new header block and the blank index buffer, its sizes become the bitmap's (m_size
    // and m_indexBufSize the byte size of the 32-bit pixel data), and it is marked as filtered,
    // which makes it unfit for tracing: its index buffer is blank and its pixel pointer no
    // longer matches its size.
    m_bmi = std::move(in.bmi);
    m_hdc = dc;
    m_hBitmap = bitmap;
    m_width = in.width;
    m_height = in.rows;
    m_filterSize = in.filterSize;
    m_size = 4 * in.filterSize;
    headerFields().biSizeImage = DWORD(m_size);
    m_indexBuf = std::move(in.indexBuf);
    m_indexBufSize = m_size;
    m_palette = reinterpret_cast<RGBQUAD*>(m_bmi.get() + headerFields().biSize);
    m_filtered = true;
    return true;
}

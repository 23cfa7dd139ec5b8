#include "image/FilterCommon.h"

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

bool CellMeans::build(const RGBQUAD* pixels, int width, int count, int c) {
    m_t32.reset();
    m_t64.reset();
    if (!pixels || width <= 0 || count <= 0) return false;
    m_width = width;
    m_count = count;
    const uint64_t side = c < 0 ? 0 : uint64_t(c) + 1;
    m_narrow = side * side * 255 <= UINT32_MAX;
    return m_narrow ? fill(m_t32, pixels) : fill(m_t64, pixels);
}

template <class T>
bool CellMeans::fill(CBuffer<Sums<T>>& t, const RGBQUAD* pixels) {
    t = allocBuffer<Sums<T>>(size_t(m_count) + 1);
    if (!t) return false;
    // First the running sums p[j] of the first j pixels, then t[j] = p[j] + t[j - width]
    // (unsigned, so the narrow tables wrap as they are meant to).
    Sums<T> run{0, 0, 0};
    t[0] = run;
    for (int j = 0; j < m_count; ++j) {
        run.b += pixels[j].rgbBlue;
        run.g += pixels[j].rgbGreen;
        run.r += pixels[j].rgbRed;
        t[size_t(j) + 1] = run;
    }
    for (int j = m_width; j <= m_count; ++j) {
        t[j].b += t[j - m_width].b;
        t[j].g += t[j - m_width].g;
        t[j].r += t[j - m_width].r;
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
    // b = 0 .. c telescopes through t.
    auto column = [&](int64_t x) {
        const int64_t below = x - (int64_t(c) + 1) * m_width;
        Sums<T> s = t[x];
        if (below >= 0) {
            s.b -= t[below].b;
            s.g -= t[below].g;
            s.r -= t[below].r;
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

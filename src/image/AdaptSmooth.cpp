// The adaptive smoothing filter: the cell chosen as by the cell colour filter, its mean then
// widened along a run of pixels just beyond the cell for as long as they stay within the
// colour tolerance of the mean.
#include <cstdlib>
#include <cstring>

#include "image/OutLineManipulator.h"
#include "image/FilterCommon.h"

using limn::image::FilterInput;

bool OutLineManipulator::isInRange(int q, int margin) {
    if (m_width <= 0) return false;
    const int row = q / m_width, column = q % m_width;
    return margin <= row && int64_t(row) < int64_t(m_height) - margin && margin <= column &&
           int64_t(column) < int64_t(m_width) - margin;
}

POINT OutLineManipulator::getPointFromPos(int q) {
    if (m_width <= 0) return POINT{0, 0};
    return POINT{q % m_width, q / m_width};
}

RGBQUAD OutLineManipulator::setColorAdaptSmooth(RGBQUAD* copy, RGBQUAD m, int i, int c, int s,
                                                int d) {
    if (!copy || m_width <= 0 || c < 0) return m;
    const int tolRed = int(m_tolerance & 0xFF), tolGreen = int((m_tolerance >> 8) & 0xFF),
              tolBlue = int((m_tolerance >> 16) & 0xFF);
    const int64_t n = (int64_t(c) + 1) * (int64_t(c) + 1);
    int64_t sumRed = 0, sumGreen = 0, sumBlue = 0, k = 0;
    const int64_t first = int64_t(i) + (int64_t(c) + 1) * d * int64_t(m_width);
    if (first < INT32_MIN || first > INT32_MAX) return m;
    // The run stays in the row it starts in. With a margin of 1 or more the column test ends
    // it before the row does; with a margin of 0 every index of the buffer is in range, and
    // without this bound the run would wrap on through the following rows.
    const int64_t row = first / m_width;
    for (int64_t j = 0;; ++j) {
        const int64_t q = first + j * s;
        if (q < INT32_MIN || q > INT32_MAX || !isInRange(int(q), c) || q / m_width != row) break;
        const RGBQUAD& p = copy[q];
        if (limn::image::absDiff(m.rgbRed, p.rgbRed) > tolRed ||
            limn::image::absDiff(m.rgbGreen, p.rgbGreen) > tolGreen ||
            limn::image::absDiff(m.rgbBlue, p.rgbBlue) > tolBlue)
            break;
        sumRed += p.rgbRed;
        sumGreen += p.rgbGreen;
        sumBlue += p.rgbBlue;
        ++k;
    }
    if (k > 0) {
        m.rgbRed = BYTE((m.rgbRed * n + sumRed) / (n + k));
        m.rgbGreen = BYTE((m.rgbGreen * n + sumGreen) / (n + k));
        m.rgbBlue = BYTE((m.rgbBlue * n + sumBlue) / (n + k));
    }
    return m;
}

void OutLineManipulator::changeColorAdaptSmooth(RGBQUAD* pixels, RGB4* rec, int i, int c,
                                                RGBQUAD* copy) {
    // Column step and row side of the run for each cell: up, leftUp, left, own.
    static constexpr int kStep[5] = {0, 1, -1, -1, 1};
    static constexpr int kSide[5] = {0, 1, 1, -1, -1};
    const int best = limn::image::chooseCell(rec, i, m_width, m_filterSize);
    pixels[i] =
        setColorAdaptSmooth(copy, limn::image::cellOf(rec[i], best), i, c, kStep[best], kSide[best]);
}

void OutLineManipulator::filterAdaptSmooth(RGBQUAD* pixels, RGB4* rec, int /*width*/, int count,
                                           int c, RGBQUAD* copy) {
    if (!pixels || !rec || !copy || count <= 0) return;
    if (count > m_filterSize) count = m_filterSize;
    fillMeans(pixels, rec, count, c);
    for (int i = 0; i < count; ++i) changeColorAdaptSmooth(pixels, rec, i, c, copy);
}

bool OutLineManipulator::FilterAdaptSmooth(HBITMAP& bitmap, int c) {
    if (c < 0) return false;
    // The view's client device context when the model was built for a view; otherwise the
    // model's own bitmap store.
    HDC dc = m_pClientDC ? m_pClientDC->GetSafeHdc() : (m_hdcSource ? m_hdcSource : m_hdc);
    FilterInput in;
    limn::image::CBuffer<RGB4> rec;
    bool ready = false;
    if (!startFilter(dc, bitmap, true, in, rec, ready)) return false;
    if (!ready) return true;  // narrower or lower than 3 pixels: nothing to filter
    filterAdaptSmooth(in.pixels.get(), rec.get(), m_width, m_filterSize,
                      limn::image::effectiveCell(c, in.rows), in.copy.get());
    rec.reset();
    limn::image::writeFiltered(m_hdc, m_hBitmap, m_bmi.get(), in.rows,
                             in.pixels.get());
    return true;
}

// The cell colour filter: every pixel takes the mean of one of the four square cells that have
// it at a corner, the one whose mean varies least towards the neighbouring pixels on its side.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "image/OutLineManipulator.h"
#include "image/FilterCommon.h"

using limn::image::FilterInput;

namespace {

int saturate(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

}  // namespace

int OutLineManipulator::getCellUp(int i, int c) { return saturate(i + int64_t(m_width) * c); }
int OutLineManipulator::getCellLeftUp(int i, int c) {
    return saturate(i + int64_t(m_width) * c - c);
}
int OutLineManipulator::getCellLeft(int i, int c) { return saturate(int64_t(i) - c); }
int OutLineManipulator::getUp(int i) { return saturate(int64_t(i) + m_width); }
int OutLineManipulator::getLeftUp(int i) { return saturate(int64_t(i) + m_width - 1); }
int OutLineManipulator::getLeft(int i) { return saturate(int64_t(i) - 1); }

void OutLineManipulator::setColor(RGBQUAD& target, RGBQUAD color) { target = color; }

RGBQUAD OutLineManipulator::calcColor(RGBQUAD* pixels, int anchor, int c) {
    int64_t blue = 0, green = 0, red = 0;
    for (int64_t a = 0; a <= c; ++a) {
        for (int64_t b = 0; b <= c; ++b) {
            const int64_t idx = anchor - b * m_width + a;
            if (idx < 0 || idx >= m_filterSize) return RGBQUAD{0, 0, 0, 1};
            blue += pixels[idx].rgbBlue;
            green += pixels[idx].rgbGreen;
            red += pixels[idx].rgbRed;
        }
    }
    const int64_t n = (int64_t(c) + 1) * (int64_t(c) + 1);
    if (n < 1 || c < 0) return RGBQUAD{0, 0, 0, 0};
    return RGBQUAD{BYTE(blue / n), BYTE(green / n), BYTE(red / n), 0};
}

void OutLineManipulator::fillMeans(RGBQUAD* pixels, RGB4* rec, int count, int c) {
    limn::image::fillCellMeans(
        pixels, rec, count, c, m_width, m_filterSize,
        [&](int i, int& up, int& leftUp, int& left) {
            up = getCellUp(i, c);
            leftUp = getCellLeftUp(i, c);
            left = getCellLeft(i, c);
        },
        [&](int anchor) { return calcColor(pixels, anchor, c); }, m_threads);
}

void OutLineManipulator::filter1(RGBQUAD* pixels, RGB4* rec, int /*width*/, int count, int c) {
    if (!pixels || !rec || count <= 0) return;
    if (count > m_filterSize) count = m_filterSize;
    fillMeans(pixels, rec, count, c);
    // A pixel's new colour comes from the records alone.
    limn::image::forStretches(count, m_threads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) changeColor(pixels, rec, i);
    });
}

void OutLineManipulator::changeColor(RGBQUAD* pixels, RGB4* rec, int i) {
    const int best = limn::image::chooseCell(rec, i, m_width, m_filterSize);
    pixels[i] = limn::image::cellOf(rec[i], best);
}

bool OutLineManipulator::Filter(HBITMAP& bitmap, int c) {
    // A negative cell has no pixels; the filter refuses it and leaves everything as it was.
    if (c < 0) return false;
    HDC dc = m_hdcSource;
    FilterInput in;
    limn::image::CBuffer<RGB4> rec;
    bool ready = false;
    if (!startFilter(dc, bitmap, false, in, rec, ready)) return false;
    if (!ready) return true;  // narrower or lower than 3 pixels: nothing to filter
    filter1(in.pixels.get(), rec.get(), m_width, m_filterSize,
            limn::image::effectiveCell(c, in.rows));
    rec.reset();
    limn::image::writeFiltered(m_hdc, m_hBitmap, m_bmi.get(), in.rows,
                             in.pixels.get());
    return true;
}

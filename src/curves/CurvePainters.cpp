// Painters: draw a curve into a caller's row-major buffer of width x height pixels; the pixel
// of point (x, y) is at int(x) + int(y) * width, int truncating towards zero.
//
// Every write is clamped or bounds-tested. A point that is not a number is skipped. A line is
// only followed where it lies within the buffer widened by its width plus height on every side:
// the parts of a line beyond that band (possible only for points far outside the buffer) are
// not drawn, so that a far-away point cannot make a painter walk billions of line points.
#include <algorithm>
#include <cmath>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"

namespace {

// x < 0 becomes 0 and x >= size becomes size - 1 (NaN passes unchanged).
double clampTo(double v, int size) {
    if (v < 0) v = 0;
    if (v >= size) v = size - 1;
    return v;
}

bool finite2(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// int(x) + int(y) * width in 64 bits; false when the point is not finite or the index is out of
// the 64-bit range (and so out of any buffer).
bool pixelIndex(double x, double y, int width, int64_t& out) {
    constexpr double kRange = 4.0e18;
    if (!(std::fabs(x) < kRange) || !(std::fabs(y) < kRange)) return false;
    int64_t row = 0;
    if (__builtin_mul_overflow(int64_t(y), int64_t(width), &row)) return false;
    return !__builtin_add_overflow(int64_t(x), row, &out);
}

// The range [first, last] of line parameters k in [0, n] for which the point
// (x0 + k * dx / n, y0 + k * dy / n) lies within the buffer widened by its width plus height,
// with one step of slack at each end. Empty (first > last) when the line misses the band.
void bandRange(double x0, double y0, double dx, double dy, int64_t n, int width, int height,
               int64_t& first, int64_t& last) {
    const double margin = double(width) + double(height);
    double lo = 0.0, hi = double(n);
    auto clip = [&](double p0, double d, double minV, double maxV) {
        if (d == 0.0) {
            if (p0 < minV || p0 > maxV) hi = -1.0;
            return;
        }
        double k0 = (minV - p0) * double(n) / d;
        double k1 = (maxV - p0) * double(n) / d;
        if (k0 > k1) std::swap(k0, k1);
        lo = std::max(lo, k0);
        hi = std::min(hi, k1);
    };
    clip(x0, dx, -margin, double(width) + margin);
    clip(y0, dy, -margin, double(height) + margin);
    if (!(hi >= lo)) {
        first = 1;
        last = 0;
        return;
    }
    first = std::max<int64_t>(0, int64_t(std::floor(lo)) - 1);
    last = std::min<int64_t>(n, int64_t(std::ceil(hi)) + 1);
}

}  // namespace

void CurveData::stampSquare(unsigned char* bits, int64_t index, int width, int64_t limit, int half,
                            unsigned char value) {
    for (int b = -half; b <= half; ++b) {
        for (int a = -half; a <= half; ++a) {
            const int64_t i = index + a + int64_t(b) * width;
            if (i >= 0 && i < limit) bits[i] = value;
        }
    }
}

void CurveData::paintStepPath(RGBQUAD* pixels, int width, int height, RGBQUAD colour,
                              POINT start) const {
    if (!midStepX || !midStepY) return;
    double px = start.x, py = start.y;
    for (int i = 0; i < length; ++i) {
        const double x = clampTo(px, width), y = clampTo(py, height);
        if (finite2(x, y)) pixels[int64_t(x) + int64_t(y) * width] = colour;
        px += midStepX[i];  // the running point itself is never clamped
        py += midStepY[i];
    }
}

void CurveData::paintVertexPolygon(unsigned char* bits, int64_t size, int width, int height,
                                   unsigned char colour) const {
    if (!vertices || vertexCount < 1) return;
    const int64_t limit = std::min<int64_t>(size, int64_t(width) * height);
    double prevX = vertices[vertexCount - 1].x, prevY = vertices[vertexCount - 1].y;
    for (int i = 0; i < vertexCount; ++i) {
        const CurveVertex& v = vertices[i];
        const double x = clampTo(v.x, width), y = clampTo(v.y, height);
        if (finite2(x, y)) {
            // The stamp first, so the line's pixels win.
            stampSquare(bits, int64_t(x) + int64_t(y) * width, width, limit, v.corner ? 4 : 2,
                        v.corner ? 9 : 5);
            if (finite2(prevX, prevY)) {
                const double dx = x - prevX, dy = y - prevY;
                const int64_t n = int64_t(std::fabs(dx)) + int64_t(std::fabs(dy));
                int64_t first = 0, last = 0;
                if (n > 0) bandRange(prevX, prevY, dx, dy, n, width, height, first, last);
                for (int64_t k = first; k <= last; ++k) {
                    const double lx = n > 0 ? prevX + double(k) * dx / double(n) : prevX;
                    const double ly = n > 0 ? prevY + double(k) * dy / double(n) : prevY;
                    int64_t idx = 0;
                    if (pixelIndex(lx, ly, width, idx) && idx >= 0 && idx < limit)
                        bits[idx] = colour;
                }
            }
        }
        prevX = x;
        prevY = y;
    }
}

void CurveData::paintVertexMarks(unsigned char* bits, int width, int height, unsigned char colour,
                                 POINT start) const {
    if (!marks || !vertices) return;
    const int64_t limit = int64_t(width) * height;
    const int count = std::min<int64_t>(vertexCount, int64_t(marks.size()));
    double px = start.x, py = start.y;
    for (int i = 0; i < count; ++i) {
        const double x = clampTo(px, width), y = clampTo(py, height);
        if (finite2(x, y)) {
            const int64_t idx = int64_t(x) + int64_t(y) * width;
            if (marks[i] != 4)
                stampSquare(bits, idx, width, limit, 2, 5);
            else
                bits[idx] = colour;
        }
        const CurveVertex& next = vertices[i + 1 < vertexCount ? i + 1 : 0];
        px += next.x - vertices[i].x;
        py += next.y - vertices[i].y;
    }
}

void CurveData::paintMarkedPolygon(unsigned char* bits, int width, int height, unsigned char colour,
                                   POINT start) const {
    if (!vertices || !marks) return;
    const int count = std::min<int64_t>(vertexCount, int64_t(marks.size()));
    if (count < 1) return;
    // The vertices already contain the start shift; it is added once more, as this painter
    // always has, so the polygon lands shifted by start plus the start shift.
    const double ox = double(int64_t(start.x) + startShiftX);
    const double oy = double(int64_t(start.y) + startShiftY);
    double px = ox + vertices[0].x, py = oy + vertices[0].y;
    for (int i = 0; i < count; ++i) {
        px = clampTo(px, width);
        py = clampTo(py, height);
        if (marks[i] == 4 && finite2(px, py)) bits[int64_t(px) + int64_t(py) * width] = colour;
        const CurveVertex& next = vertices[i + 1 < count ? i + 1 : 0];
        const double qx = ox + next.x, qy = oy + next.y;
        if (finite2(px, py) && finite2(qx, qy)) {
            const int64_t n =
                std::max<int64_t>(int64_t(std::fabs(qx - px)) + int64_t(std::fabs(qy - py)), 1);
            int64_t first = 0, last = 0;
            bandRange(px, py, qx - px, qy - py, n, width, height, first, last);
            for (int64_t k = first; k <= std::min(last, n - 1); ++k) {
                const double lx = clampTo((double(k) * qx + double(n - k) * px) / double(n), width);
                const double ly =
                    clampTo((double(k) * qy + double(n - k) * py) / double(n), height);
                if (finite2(lx, ly)) bits[int64_t(lx) + int64_t(ly) * width] = colour;
            }
        }
        px = qx;  // unclamped; clamped at the top of the next round
        py = qy;
    }
}

// ---- Converter entries ----

namespace {

bool usableSize(int width, int height) { return width > 0 && height > 0; }

}  // namespace

bool CurveConverter::setCurveIntoDIB32(RGBQUAD* pixels, int, int width, int height, RGBQUAD colour,
                                       POINT start) {
    if (!m_data || !pixels || !usableSize(width, height)) return false;
    m_data->paintStepPath(pixels, width, height, colour, start);
    return true;
}

bool CurveConverter::setCurveIntoDIB8(unsigned char* bits, int size, int width, int height,
                                      unsigned char colour, POINT) {
    if (!m_data || !bits || size <= 0 || !usableSize(width, height)) return false;
    m_data->paintVertexPolygon(bits, size, width, height, colour);
    return true;
}

void CurveConverter::setCurveIntoDIB8_QS(unsigned char* bits, int, int width, int height,
                                         unsigned char colour, POINT start) {
    if (!m_data || !bits || !usableSize(width, height)) return;
    m_data->paintVertexMarks(bits, width, height, colour, start);
}

bool CurveConverter::setPoligonIntoDIB8(unsigned char* bits, int, int width, int height,
                                        unsigned char colour, POINT start) {
    if (!m_data || !bits || !usableSize(width, height)) return false;
    m_data->paintMarkedPolygon(bits, width, height, colour, start);
    return true;
}

/*
 * Collects outlines in one byte buffer, each painted over the earlier ones, and on request
 * recolours a caller's 32-bit pixels according to those bytes.
 */
#include "curves/CurvePicture.h"

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"

namespace limn {

CurvePicture::CurvePicture(int width, int height) {
    if (width <= 0 || height <= 0) return;
    // Widened before multiplying, since 50000 x 50000 = 2500000000 exceeds a 32-bit int. Both
    // sizes stay 0 when allocation fails.
    if (m_bits.allocate(size_t(width) * size_t(height))) {
        m_width = width;
        m_height = height;
    }
}

bool CurvePicture::addOutline(const unsigned char* codes, int n, POINT start,
                              double lineTolerance) {
    if (!valid()) return false;
    CurveConverter conv(lineTolerance);
    if (!conv.getCurveData(codes, n, start)) return false;
    conv.dropSmartMedian();
    conv.editStraightLines();
    const CurveData* d = conv.data();
    if (!d || conv.segments().empty()) return true;
    // Only the line value is passed: the painter itself writes 5 and 9 for the squares, so kVertex
    // and kCorner must keep matching those literals or composeInto would skip them.
    d->paintVertexPolygon(m_bits.get(), int64_t(m_bits.size()), m_width, m_height, kLine);
    ++m_outlines;
    m_vertices += d->vertexCount;
    for (int k = 0; k < d->vertexCount; ++k) m_corners += d->vertices[k].corner ? 1 : 0;
    return true;
}

bool CurvePicture::composeInto(RGBQUAD* pixels, RGBQUAD line, RGBQUAD vertex,
                               RGBQUAD corner) const {
    if (!valid() || !pixels) return false;
    // The buffer's size is not passed in, so pixels must hold at least this many elements.
    const size_t count = m_bits.size();
    for (size_t i = 0; i < count; ++i) {
        switch (m_bits[i]) {
            case kLine:
                pixels[i] = line;
                break;
            case kVertex:
                pixels[i] = vertex;
                break;
            case kCorner:
                pixels[i] = corner;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace limn

// Straight-line editing: groups consecutive run vertices into straight pieces whose inner
// vertices stay within the line tolerance, moves the break between neighbouring pieces to
// where the two lines fit best, and drops the inner vertices.
//
// A piece starts at a vertex v that is not absorbed and covers v.span vertex steps; its last
// vertex is the start of the next piece and the vertices strictly inside it are absorbed.
#include <cmath>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"

namespace {

constexpr double kTiny = 1e-5;        // smallest length or chord treated as non-zero
constexpr double kTinyWeight = 1e-6;  // smallest summed weight of a pair of pieces
constexpr double kImpossible = 1e7;   // error of an impossible or degenerate candidate

// i + step for 0 <= i < count and 0 <= step < count, wrapped once.
int wrapOnce(int i, int count) { return i >= count ? i - count : i; }

}  // namespace

void CurveData::editStraightLines() {
    if (!vertices || vertexCount < 1 || m_linesEdited) return;
    m_linesEdited = true;
    joinStraightRuns();
    compactVertices();
    computeBulges();
    computeArcAngles();
    markCorners();
    emitSegments();
}

void CurveData::joinStraightRuns() {
    if (!vertices || vertexCount < 1) return;
    m_coneApex = -1;
    int prevStart = vertexCount - 1;
    bool first = true;
    int k = 0;
    while (k < vertexCount) {
        while (tryExtendLine(k)) {
        }
        while (adjustBreak(prevStart, k)) {
        }
        if (!first && k < prevStart) {
            // A moved break wrapped k past the end of the list to its start.
            prevStart = k;
            k = k + vertices[k].span;
            break;
        }
        prevStart = k;
        first = false;
        k = k + vertices[k].span;
    }
    k = wrapIndex(k, vertexCount);
    // Settle the break between the last piece and the first one.
    while (adjustBreak(prevStart, k)) {
    }
}

bool CurveData::tryExtendLine(int k) {
    if (!vertices || vertexCount < 1 || k < 0 || k >= vertexCount) return false;
    const int count = vertexCount;
    const int s1 = vertices[k].span;
    if (s1 < 1 || s1 >= count) return false;
    const int j = wrapOnce(k + s1, count);
    const int s2 = vertices[j].span;
    if (s2 < 1) return false;
    const int s = s1 + s2;
    if (s >= count) return false;  // a piece never closes the whole loop
    const int e = wrapOnce(k + s, count);
    const CurveVertex& a = vertices[k];
    const CurveVertex& b = vertices[e];
    const double tol = lineTolerance;

    bool certain = false;
    if (!(tol < INFINITY) && !(tol == -INFINITY)) {
        certain = true;  // NaN or +inf: no distance is greater than the tolerance
    } else if (extendShortcut) {
        // The summary of the inner vertices of the piece at k is kept while k is extended.
        if (m_coneApex != k || m_coneInner > s - 1) {
            m_cone.reset(tol);
            m_coneApex = k;
            m_coneInner = 0;
        }
        while (m_coneInner < s - 1) {
            ++m_coneInner;
            const CurveVertex& p = vertices[wrapOnce(k + m_coneInner, count)];
            m_cone.add(p.x - a.x, p.y - a.y);
        }
        certain = m_cone.certifies(b.x - a.x, b.y - a.y);
    }
    if (!certain) {
        for (int t = 1; t < s; ++t) {
            const int i = wrapOnce(k + t, count);
            if (distanceToLine(vertices[i], a, b) > tol) return false;
        }
    }
    vertices[k].span = s;
    vertices[j].absorbed = true;
    return true;
}

double CurveData::distanceToLine(const CurveVertex& p, const CurveVertex& a, const CurveVertex& b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len > 0.0) return std::fabs((p.x - a.x) * (-dy / len) + (p.y - a.y) * (dx / len));
    const double ex = p.x - a.x;
    const double ey = p.y - a.y;
    return std::sqrt(ex * ex + ey * ey);
}

bool CurveData::adjustBreak(int prevStart, int& start) {
    if (!vertices || vertexCount < 1) return false;
    const int count = vertexCount;
    if (prevStart < 0 || prevStart >= count || start < 0 || start >= count) return false;
    const int k = start;
    const int sp = vertices[prevStart].span;
    const int sc = vertices[k].span;
    static constexpr int kShift[7] = {0, 1, 2, -1, -2, -3, -4};
    int best = 0;
    double bestScore = 0.0;
    for (int c = 0; c < 7; ++c) {
        const int s = kShift[c];
        // A candidate that leaves a piece without a step is never taken (it scores 1e7, which
        // only a current break scoring above 1e7 could lose to).
        if (c > 0 && (sp + s < 1 || sc - s < 1)) continue;
        const double score = pairError(prevStart, sp + s, wrapIndex(int64_t(k) + s, count), sc - s);
        if (c == 0 || score < bestScore) {
            best = c;
            bestScore = score;
        }
    }
    if (best == 0) return false;
    const int s = kShift[best];
    vertices[prevStart].span += s;
    start = wrapIndex(int64_t(k) + s, count);
    vertices[start].span = sc - s;
    vertices[start].absorbed = false;
    vertices[k].absorbed = true;
    vertices[k].span = 1;
    return true;
}

double CurveData::pairError(int a, int spanA, int b, int spanB) const {
    if (spanA < 1 || spanB < 1) return kImpossible;
    double w1 = 0.0, w2 = 0.0;
    const double e1 = lineError(a, spanA, w1);
    const double e2 = lineError(b, spanB, w2);
    if (std::fabs(w1 + w2) < kTinyWeight) return 0.0;
    return std::sqrt((e1 * e1 * w1 + e2 * e2 * w2) / (w1 + w2));
}

double CurveData::lineError(int a, int span, double& weight) const {
    weight = 0.0;
    if (!vertices || vertexCount < 1) return 0.0;
    const int count = vertexCount;
    const CurveVertex& A = vertices[wrapIndex(a, count)];
    const CurveVertex& B = vertices[wrapIndex(int64_t(a) + span, count)];
    if (std::fabs(A.x - B.x) + std::fabs(A.y - B.y) < kTiny) return 0.0;
    double nx = -(B.y - A.y);
    double ny = B.x - A.x;
    normalizeVector(nx, ny);
    double sum = 0.0;
    // The vertices a + 1 .. a + span in turn, wrapping at the end; each one's distance serves
    // as the next segment's start (the same value the segment would compute).
    int prev = wrapIndex(a, count);
    double d0 = (vertices[prev].x - A.x) * nx + (vertices[prev].y - A.y) * ny;
    for (int64_t j = 0; j < span; ++j) {
        const int i = prev + 1 == count ? 0 : prev + 1;
        const CurveVertex& vi = vertices[i];
        const CurveVertex& vp = vertices[prev];
        const double lx = vi.x - vp.x;
        const double ly = vi.y - vp.y;
        const double l = std::sqrt(lx * lx + ly * ly);
        weight += l;
        const double d1 = (vi.x - A.x) * nx + (vi.y - A.y) * ny;
        // The exact integral of the squared signed distance along this polyline segment.
        sum += (d1 * d1 + d1 * d0 + d0 * d0) * l / 3.0;
        d0 = d1;
        prev = i;
    }
    if (weight < kTiny || CurveConverter::IS_ZERO(weight)) return kImpossible;
    return std::sqrt(sum / weight);
}

void CurveData::normalizeVector(double& x, double& y) {
    const double len = std::sqrt(x * x + y * y);
    if (len >= kTiny) {
        x /= len;
        y /= len;
    }
}

void CurveData::compactVertices() {
    if (!vertices || vertexCount < 1) return;
    if (!allVertices.allocate(size_t(vertexCount))) {
        allVertexCount = 0;
        return;
    }
    for (int i = 0; i < vertexCount; ++i) allVertices[i] = vertices[i];
    allVertexCount = vertexCount;
    int kept = 0;
    for (int i = 0; i < vertexCount; ++i) {
        if (vertices[i].absorbed) continue;
        vertices[kept] = vertices[i];
        vertices[kept].sourceIndex = i;
        ++kept;
    }
    vertexCount = kept;
}

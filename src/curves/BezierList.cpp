// Bezier segment list: every piece between two kept vertices is modelled as a circular arc.
// Its bulge is measured on the unthinned vertex polyline and turned into the arc's half-angle;
// both handles leave the chord at that angle, 0.4 chord lengths long. Corners come from the
// turn between neighbouring arcs; the first corner becomes the start of the closed chain.
#include <cmath>

#include <new>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"

namespace {

constexpr double kTiny = 1e-5;
constexpr double kImpossible = 1e7;
constexpr double kStraightArc = 0.00157;  // an arc flatter than this half-angle is straight
// Corner turn between two straight pieces: the double this decimal denotes, one unit in the
// last place above the double nearest to 0.04.
constexpr double kStraightCornerTurn = 0.04000000000000001;
constexpr double kArcCornerTurn = 0.4;  // corner turn when an arc is involved
constexpr double kHandle = 0.4;         // handle length in chord lengths
constexpr double kShift = 1.0;          // added to every emitted coordinate

}  // namespace

void CurveData::computeBulges() {
    if (!vertices || !allVertices) return;
    for (int j = 0; j < vertexCount; ++j) {
        const int s = vertices[j].sourceIndex;
        if (s < 0 || s >= allVertexCount) continue;
        vertices[j].bulge = meanOffset(s, allVertices[s].span, allVertices.get(), allVertexCount);
    }
}

double CurveData::meanOffset(int a, int span, const CurveVertex* array, int count) {
    if (!array || count < 1) return 0.0;
    const CurveVertex& A = array[wrapIndex(a, count)];
    const CurveVertex& B = array[wrapIndex(int64_t(a) + span, count)];
    if (std::fabs(A.x - B.x) + std::fabs(A.y - B.y) < kTiny) return 0.0;
    double nx = -(B.y - A.y);
    double ny = B.x - A.x;
    normalizeVector(nx, ny);
    double w = 0.0;
    double sum = 0.0;
    int prev = wrapIndex(a, count);
    for (int64_t j = int64_t(a) + 1; j <= int64_t(a) + span; ++j) {
        const int i = wrapIndex(j, count);
        const CurveVertex& vi = array[i];
        const CurveVertex& vp = array[prev];
        const double lx = vi.x - vp.x;
        const double ly = vi.y - vp.y;
        const double l = std::sqrt(lx * lx + ly * ly);
        w += l;
        const double mx = (vi.x + vp.x) / 2.0;
        const double my = (vi.y + vp.y) / 2.0;
        sum += ((mx - A.x) * nx + (my - A.y) * ny) * l;
        prev = i;
    }
    if (w >= kTiny && !CurveConverter::IS_ZERO(w)) return sum / w;
    return kImpossible;
}

void CurveData::computeArcAngles() {
    if (!vertices) return;
    for (int k = 0; k < vertexCount; ++k) {
        CurveVertex& v = vertices[k];
        const CurveVertex& next = vertices[wrapIndex(int64_t(k) + 1, vertexCount)];
        const double ex = v.x - next.x;  // from the next vertex back to this one
        const double ey = v.y - next.y;
        const double len = std::sqrt(ex * ex + ey * ey);
        // A vertex that coincides with the next one (after a short spur) keeps its zero chord
        // data; the later vertices are still fitted.
        if (len < kTiny) continue;
        v.chordDirX = ex;
        v.chordDirY = ey;
        v.chordLength = len;
        normalizeVector(v.chordDirX, v.chordDirY);
        const double r = 2.0 * v.bulge / len;  // mean offset relative to half the chord
        v.arcAngle = r > 0 ? arcAngleFromBulge(std::fabs(r)) : -arcAngleFromBulge(std::fabs(r));
    }
}

double CurveData::arcAngleFromBulge(double b) {
    // Solves 1/t - cot t = b by a grid search: for a circular arc of half-angle t, the
    // arc-length-weighted mean distance from the chord over half the chord is 1/t - cot t.
    if (b < 0.01) return b;
    double step = 0.1;
    double limit = 0.1 * 10.0;
    if (b < 0.1) {
        step = 0.1 / 10.0;
        limit = 0.3;
    }
    double best = b;
    double bestError = 1000.0;
    for (double t = b; t < limit; t += step) {
        const double e = std::fabs(1.0 / std::tan(t) + (b - 1.0 / t));
        if (e < bestError) {
            bestError = e;
            best = t;
        }
    }
    return best;
}

void CurveData::markCorners() {
    if (!vertices) return;
    for (int k = 0; k < vertexCount; ++k) {
        const int m = wrapIndex(int64_t(k) + 1, vertexCount);
        const int q = wrapIndex(int64_t(k) + 2, vertexCount);
        const CurveVertex& vk = vertices[k];
        const CurveVertex& vm = vertices[m];
        const CurveVertex& vq = vertices[q];
        double ux = vm.x - vk.x, uy = vm.y - vk.y;
        double wx = vq.x - vm.x, wy = vq.y - vm.y;
        normalizeVector(ux, uy);
        normalizeVector(wx, wy);
        const double a0 = vk.arcAngle;
        const double a1 = vm.arcAngle;
        rotateVector(ux, uy, -a0);  // the arc's direction where it arrives at m
        rotateVector(wx, wy, a1);   // the next arc's direction where it leaves m
        const double turn = std::acos(ux * wx + uy * wy);  // NaN just outside [-1, 1]: no mark
        if (std::fabs(a0) < kStraightArc && std::fabs(a1) < kStraightArc) {
            if (turn > kStraightCornerTurn) vertices[m].corner = true;
        } else {
            if (turn > kArcCornerTurn) vertices[m].corner = true;
        }
    }
}

void CurveData::rotateVector(double& x, double& y, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double rx = x * c - y * s;
    const double ry = x * s + y * c;
    x = rx;
    y = ry;
}

void CurveData::emitSegments() {
    if (!vertices) return;
    int k = firstCornerIndex();
    try {
        BezierSegment seg;
        while (makeSegment(seg, k)) {
            seg.p0.x += kShift;
            seg.p0.y += kShift;
            seg.p1.x += kShift;
            seg.p1.y += kShift;
            seg.p2.x += kShift;
            seg.p2.y += kShift;
            seg.p3.x += kShift;
            seg.p3.y += kShift;
            segments.push_back(seg);
        }
    } catch (const std::bad_alloc&) {
        segments.clear();  // a chain that is not closed is of no use
    }
}

int CurveData::firstCornerIndex() const {
    if (!vertices) return -1;
    for (int k = 0; k < vertexCount; ++k) {
        if (vertices[k].corner) return k;
    }
    return 0;
}

bool CurveData::makeSegment(BezierSegment& out, int& k) {
    if (!vertices || vertexCount < 1) return false;
    const CurveVertex& A = vertices[wrapIndex(k, vertexCount)];
    out.p0.x = A.x;
    out.p0.y = A.y;
    const double h = A.chordLength * kHandle;
    double tx = A.chordDirX, ty = A.chordDirY;
    rotateVector(tx, ty, A.arcAngle);
    out.p1.x = out.p0.x - h * tx;
    out.p1.y = out.p0.y - h * ty;
    k = k + 1;
    CurveVertex& B = vertices[wrapIndex(k, vertexCount)];
    const bool fresh = !B.used;
    B.used = true;
    out.p3.x = B.x;
    out.p3.y = B.y;
    double sx = A.chordDirX, sy = A.chordDirY;
    rotateVector(sx, sy, -A.arcAngle);
    out.p2.x = out.p3.x + h * sx;
    out.p2.y = out.p3.y + h * sy;
    return fresh;
}

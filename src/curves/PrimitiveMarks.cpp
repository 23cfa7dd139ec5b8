// Primitive marks: flag the stretches of a curve that form straight primitives, either on the
// midpoint steps (one mark per step) or on the vertices (one mark per vertex).
//   0 not part of a primitive, 5 candidate (local change within tolerance),
//   4 inside a straight primitive, 1 end of a primitive.
// Two values agree when they differ by at most the tolerance; indices wrap around the curve.
#include <cmath>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"

namespace {

constexpr unsigned char kNone = 0;
constexpr unsigned char kCandidate = 5;
constexpr unsigned char kInside = 4;
constexpr unsigned char kEnd = 1;

bool agree(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

// The Manhattan length of a vector, or 1.0 unless it is greater than 1.0.
double weightOf(double x, double y) {
    const double l = std::fabs(x) + std::fabs(y);
    return l > 1.0 ? l : 1.0;
}

}  // namespace

bool CurveData::markSteps(double tolerance) {
    if (!marks || !midStepX || !midStepY || !diffX || !diffY || length < 1) return false;
    const int n = length;
    for (int i = 0; i < n - 1; ++i) {
        diffX[i] = midStepX[i + 1] - midStepX[i];
        diffY[i] = midStepY[i + 1] - midStepY[i];
    }
    diffX[n - 1] = midStepX[0] - midStepX[n - 1];
    diffY[n - 1] = midStepY[0] - midStepY[n - 1];
    auto same = [&](int i, int j) {
        return agree(diffX[i], diffX[j], tolerance) && agree(diffY[i], diffY[j], tolerance);
    };

    for (int i = 0; i < n; ++i) marks[i] = same(i, wrapIndex(int64_t(i) - 2)) ? kCandidate : kNone;

    for (int i = 0; i < n;) {
        const int i1 = wrapIndex(int64_t(i) + 1), i2 = wrapIndex(int64_t(i) + 2);
        if (marks[i] == kCandidate && marks[i1] == kCandidate && marks[i2] == kCandidate) {
            marks[i] = marks[i1] = marks[i2] = kInside;
            i += 3;
        } else {
            ++i;
        }
    }

    for (int i = 0; i < n; ++i) {
        const int p = wrapIndex(int64_t(i) - 1);
        if (marks[p] == kInside && same(i, p)) marks[i] = kInside;
        if (marks[p] == kInside && marks[i] != kInside) marks[p] = kEnd;
    }
    for (int i = n - 1; i >= 0; --i) {
        const int q = wrapIndex(int64_t(i) + 1);
        if (marks[q] == kInside && same(i, q)) marks[i] = kInside;
        if (marks[q] == kInside && marks[i] != kInside) marks[q] = kEnd;
    }
    return true;
}

bool CurveData::computeTurnEstimates() {
    HeapArray<double>* arrays[6] = {&curvX, &curvY, &curvNextX, &curvPrevX, &curvNextY, &curvPrevY};
    for (HeapArray<double>* a : arrays) a->reset();
    if (!vertices || vertexCount < 1) return false;
    const int count = vertexCount;
    for (HeapArray<double>* a : arrays) {
        if (!a->allocate(size_t(count))) {
            for (HeapArray<double>* b : arrays) b->reset();
            return false;
        }
    }
    auto v = [&](int64_t i) -> const CurveVertex& { return vertices[wrapIndex(i, count)]; };
    for (int i = 0; i < count; ++i) {
        const CurveVertex &vm2 = v(int64_t(i) - 2), &vm1 = v(int64_t(i) - 1), &v0 = v(i),
                          &vp1 = v(int64_t(i) + 1), &vp2 = v(int64_t(i) + 2);
        const double ax = vp1.x - v0.x, ay = vp1.y - v0.y;    // to the next vertex
        const double bx = vp2.x - vp1.x, by = vp2.y - vp1.y;  // the step after it
        const double cx = vm1.x - v0.x, cy = vm1.y - v0.y;    // to the previous vertex
        const double dx = vm2.x - vm1.x, dy = vm2.y - vm1.y;  // the step before it
        const double la = weightOf(ax, ay), lb = weightOf(bx, by);
        const double lc = weightOf(cx, cy), ld = weightOf(dx, dy);
        curvNextX[i] = (bx / lb - ax / la) / ((la + lb) / 2.0);
        curvNextY[i] = (by / lb - ay / la) / ((la + lb) / 2.0);
        curvPrevX[i] = (dx / ld - cx / lc) / ((lc + ld) / 2.0);
        curvPrevY[i] = (dy / ld - cy / lc) / ((lc + ld) / 2.0);
        curvX[i] = (ax / la + cx / lc) * 2.0 / (la + lc);
        curvY[i] = (ay / la + cy / lc) * 2.0 / (la + lc);
    }
    return true;
}

bool CurveData::markVertices(double tolerance) {
    if (!curvX || !curvY || !marks) return false;
    const int count = vertexCount;
    // The estimates belong to the vertices they were built for.
    if (count < 1 || curvX.size() != size_t(count) || curvY.size() != size_t(count) ||
        size_t(count) > marks.size())
        return false;
    auto w = [&](int64_t i) { return wrapIndex(i, count); };

    for (int i = 0; i < count; ++i)
        marks[i] = std::fabs(curvX[i]) <= tolerance && std::fabs(curvY[i]) <= tolerance ? kCandidate
                                                                                        : kNone;
    // A vertex is inside a primitive once four vertices before it are candidates or inside.
    for (int i = 0; i < count; ++i) {
        if (marks[i] != kCandidate) continue;
        bool run = true;
        for (int back = 1; back <= 4 && run; ++back) {
            const unsigned char m = marks[w(int64_t(i) - back)];
            run = m == kCandidate || m == kInside;
        }
        if (run) marks[i] = kInside;
    }

    if (!curvPrevX || !curvPrevY || curvPrevX.size() != size_t(count) ||
        curvPrevY.size() != size_t(count))
        return false;
    for (int i = 0; i < count; ++i) {
        const int p = w(int64_t(i) - 1);
        if (marks[i] != kInside && marks[p] == kInside &&
            agree(curvPrevX[i], curvPrevX[p], tolerance) &&
            agree(curvPrevY[i], curvPrevY[p], tolerance))
            marks[i] = marks[w(int64_t(i) + 1)] != kInside ? kInside : kEnd;
        if (marks[p] == kInside && marks[i] != kInside) marks[p] = kEnd;
    }

    if (!curvNextX || !curvNextY || curvNextX.size() != size_t(count) ||
        curvNextY.size() != size_t(count))
        return false;
    for (int i = count - 1; i >= 0; --i) {
        const int q = w(int64_t(i) + 1);
        if (marks[i] != kInside && marks[q] == kInside &&
            agree(curvNextX[i], curvNextX[q], tolerance) &&
            agree(curvNextY[i], curvNextY[q], tolerance))
            marks[i] = marks[w(int64_t(i) - 1)] != kInside ? kInside : kEnd;
        if (marks[q] == kInside && marks[i] != kInside) marks[q] = kEnd;
    }
    return true;
}

bool CurveConverter::markPrimitives(double tolerance) {
    if (!m_data) return false;
    return m_data->markSteps(tolerance);
}

bool CurveConverter::markPrimitivesQS(double tolerance) {
    if (!m_data) return false;
    if (!m_data->computeTurnEstimates()) return false;
    return m_data->markVertices(tolerance);
}

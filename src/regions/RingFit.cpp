#include <algorithm>
#include <limits>

#include "curves/CurveConverter.h"
#include "regions/RegionStage.h"

namespace limn::regions {
namespace {

// The line tolerance for one ring. A feature as narrow as the tolerance (a one-pixel line at
// tolerance 1: two long sides joined by a short step back) would let the straight-line
// editing join its corners across the feature and fold it into a sliver; such a ring is
// fitted with a tolerance of half the narrowest width instead.
double ringTolerance(const uint8_t* dirs, size_t count, double tolerance) {
    struct Run {
        int dir;
        int length;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t d = dirs[i];
        if (!runs.empty() && runs.back().dir == d)
            ++runs.back().length;
        else
            runs.push_back({d, 1});
    }
    if (runs.size() > 1 && runs.front().dir == runs.back().dir) {
        runs.front().length += runs.back().length;
        runs.pop_back();
    }
    const size_t n = runs.size();
    if (n < 3) return tolerance;
    constexpr int kLong = 5;  // the converter keeps the corners of runs this long
    double t = tolerance;
    for (size_t i = 0; i < n; ++i) {
        const Run& prev = runs[(i + n - 1) % n];
        const Run& cur = runs[i];
        const Run& next = runs[(i + 1) % n];
        if (prev.length >= kLong && next.length >= kLong && prev.dir == (next.dir + 2) % 4 &&
            cur.length <= tolerance)
            t = std::min(t, 0.5 * cur.length);
    }
    return t;
}

}  // namespace

std::vector<Point> fitRing(const Ring& ring, double curveTolerance) {
    return fitSteps(ring.dirs.data(), ring.dirs.size(), ring.startX, ring.startY, curveTolerance);
}

std::vector<Point> fitSteps(const uint8_t* dirs, size_t count, int startX, int startY,
                            double curveTolerance) {
    std::vector<Point> out;
    if (!dirs || count < 4 || count > size_t(std::numeric_limits<int>::max())) return out;
    const int n = int(count);
    // The converter takes lattice points as pixel positions and emits them shifted by +1.0;
    // on the corner lattice the positions are the canvas coordinates themselves.
    CurveConverter conv(ringTolerance(dirs, count, curveTolerance));
    if (!conv.getCurveData(dirs, n, POINT{startX, startY})) return out;
    if (!conv.dropSmartMedian()) return out;
    conv.editStraightLines();
    const auto& segs = conv.segments();
    if (segs.empty()) return out;
    out.reserve(3 * segs.size() + 1);
    out.push_back({segs.front().p0.x - 1.0, segs.front().p0.y - 1.0});
    for (const BezierSegment& s : segs) {
        out.push_back({s.p1.x - 1.0, s.p1.y - 1.0});
        out.push_back({s.p2.x - 1.0, s.p2.y - 1.0});
        out.push_back({s.p3.x - 1.0, s.p3.y - 1.0});
    }
    return out;
}

}  // namespace limn::regions

#include <algorithm>

#include "curves/CurveConverter.h"
#include "regions/RegionStage.h"

namespace limn::regions {
namespace {

// The line tolerance for one ring. A feature as narrow as the tolerance (a one-pixel line at
// tolerance 1: two long sides joined by a short step back) would let the straight-line
// editing join its corners across the feature and fold it into a sliver; such a ring is
// fitted with a tolerance of half the narrowest width instead.
double ringTolerance(const std::vector<uint8_t>& dirs, double tolerance) {
    struct Run {
        int dir;
        int length;
    };
    std::vector<Run> runs;
    for (uint8_t d : dirs) {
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
    std::vector<Point> out;
    const int n = int(ring.dirs.size());
    if (n < 4) return out;
    // The converter takes lattice points as pixel positions and emits them shifted by +1.0;
    // on the corner lattice the positions are the canvas coordinates themselves.
    CurveConverter conv(ringTolerance(ring.dirs, curveTolerance));
    if (!conv.getCurveData(ring.dirs.data(), n, POINT{ring.startX, ring.startY})) return out;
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

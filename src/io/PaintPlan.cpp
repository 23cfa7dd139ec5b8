/*
 * Turns a result into the shapes that are painted and into closed polygons of straight edges.
 * planPaint collects colours and rings from the records held in the result, and the counting
 * functions apply the same rules. The polygon functions share polygonOfCurves, which flattens an
 * outline and its holes. Results whose curves are deferred go through DeferredExact::forEachRecord
 * instead, a record at a time.
 */
#include "io/PaintPlan.h"

#include <algorithm>
#include <cmath>

#include "interface/ExactOutput.h"

namespace limn::io {
namespace {

bool usable(std::span<const Point> points) { return drawableChain(points); }
bool usable(const Region& r) { return drawableChain(r.points); }

// The span must not be empty, since size() - 1 would wrap, so callers test usable() first.
// Trailing points that complete no cubic are dropped: 9 points give 3 * (8 / 3) + 1 = 7, two
// segments.
std::span<const Point> wholeSegments(std::span<const Point> p) {
    return p.first(3 * ((p.size() - 1) / 3) + 1);
}

}  // namespace

SvgCounts countShapes(const Result& result, const limn::SvgOptions& options) {
    const DeferredExact* d = deferredCurves(result);
    if (!d) return SvgCounts{paintedShapes(result, options), result.segmentCount()};
    // Every record's curve, fitted again: its segments, and the regions painted.
    SvgCounts counts;
    DeferredExact::Wants wants;
    // Frames are asked for because their segments count too; only the path count leaves them out.
    wants.imageFrame = wants.frames = true;
    d->forEachRecord(d->threads, wants, {}, [&](const DeferredExact::Record& r) {
        counts.segments += r.segments;
        if (!r.isFrame && r.usable) ++counts.paths;
        return true;
    });
    return counts;
}

std::size_t paintedShapes(const Result& result, const limn::SvgOptions& options) {
    // Pixel-centre geometry needs the whole plan, as whether a frame is painted depends on its
    // ancestors. The exact loop below must keep the same test as planPaint.
    if (result.geometry() != Geometry::Exact) return planPaint(result, options).shapes.size();
    std::size_t n = 0;
    for (const Region r : result)
        if (!r.isFrame && usable(r)) ++n;
    return n;
}

// The rings are views of the result's points, not copies, so the result must outlive the plan.
PaintPlan planPaint(const Result& result, const limn::SvgOptions& options) {
    PaintPlan plan;
    if (result.geometry() == Geometry::Exact) {
        plan.evenOdd = options.mode == SvgMode::Cutout;
        for (const Region r : result) {
            if (r.isFrame || !usable(r)) continue;
            PaintShape s;
            s.color = r.color;
            s.record = r.index;
            s.rings.push_back(wholeSegments(r.points));
            // Under the even-odd rule a nested frame's ring cuts its area out of the region.
            if (plan.evenOdd)
                for (int h : r.holes) {
                    const Region hole = result[size_t(h)];
                    if (hole.isFrame && usable(hole)) s.rings.push_back(wholeSegments(hole.points));
                }
            plan.shapes.push_back(std::move(s));
        }
        return plan;
    }
    // Pixel-centre outlines: the canvas in the root's colour (for a colourless root frame, that
    // of its longest direct hole that is not a frame), then every record with a colour, stroked.
    if (!result.empty() && options.backgroundRect) {
        const Region root = result[0];
        if (!root.isFrame) {
            plan.hasCanvas = true;
            plan.canvasColor = root.color;
        } else {
            // Starting at -1 lets a hole of zero steps qualify, and the strict comparison keeps
            // the first of equals: of 40, 90 and 90 steps the second hole gives the colour.
            long long longest = -1;
            for (int h : root.holes) {
                const Region r = result[size_t(h)];
                if (!r.isFrame && (long long)r.steps.size() > longest) {
                    longest = (long long)r.steps.size();
                    plan.canvasColor = r.color;
                    plan.hasCanvas = true;
                }
            }
        }
    }
    if (options.strokeWidth > 0 && std::isfinite(options.strokeWidth))
        plan.strokeWidth = options.strokeWidth;
    plan.roundJoins = options.roundJoins;
    std::vector<char> colourless(result.size(), 0);
    for (const Region r : result) {
        // Colourlessness passes down an unbroken chain of frames from the root, and a frame inside
        // a coloured region is painted. This needs each parent to be visited before its children.
        const bool none = r.isFrame && (r.parent < 0 || colourless[size_t(r.parent)]);
        colourless[size_t(r.index)] = none;
        if (none || !usable(r)) continue;
        PaintShape s;
        s.color = r.color;
        s.record = r.index;
        s.rings.push_back(wholeSegments(r.points));
        plan.shapes.push_back(std::move(s));
    }
    return plan;
}

void flattenChain(std::span<const Point> chain, double tolerance, std::vector<Point>& out) {
    if (chain.empty()) return;
    // Written as a negation so that NaN takes the default as well.
    if (!(tolerance > 0)) tolerance = 0.05;
    out.push_back(chain[0]);
    for (size_t i = 0; i + 3 < chain.size(); i += 3) {
        const Point p0 = chain[i], p1 = chain[i + 1], p2 = chain[i + 2], p3 = chain[i + 3];
        // The largest second difference of the control polygon bounds how far the curve strays
        // from a chord: n pieces keep it within 3/4 * d / n^2.
        const double dx1 = p0.x - 2 * p1.x + p2.x, dy1 = p0.y - 2 * p1.y + p2.y;
        const double dx2 = p1.x - 2 * p2.x + p3.x, dy2 = p1.y - 2 * p2.y + p3.y;
        const double d = std::sqrt(std::max(dx1 * dx1 + dy1 * dy1, dx2 * dx2 + dy2 * dy2));
        // With d = 8 and tolerance 0.05, sqrt(120) is about 10.95, so 11 pieces. The cap of 64
        // wins over the tolerance on very large curves.
        const int n = std::clamp(int(std::ceil(std::sqrt(0.75 * d / tolerance))), 1, 64);
        // Starts at 1 because the segment's first point is already in the list.
        for (int k = 1; k <= n; ++k) {
            const double t = double(k) / n, u = 1 - t;
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
            out.push_back({a * p0.x + b * p1.x + c * p2.x + e * p3.x,
                           a * p0.y + b * p1.y + c * p2.y + e * p3.y});
        }
    }
    // Closes the ring exactly. front() is this chain's start only if the list came in empty, as
    // callers here ensure.
    out.back() = out.front();
}

// Twice the signed area, by the shoelace sum; the ring must repeat its first point at the end. The
// square (0,0), (1,0), (1,1), (0,1), (0,0) gives 2, and the reverse order -2.
double ringArea2(const std::vector<Point>& ring) {
    double a = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        a += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    return a;
}

bool polygonOfCurves(std::span<const Point> outer, std::span<const std::span<const Point>> holes,
                     double tolerance, RegionPolygon& poly) {
    if (!usable(outer)) return false;
    poly.rings.resize(1);
    poly.rings[0].clear();
    flattenChain(wholeSegments(outer), tolerance, poly.rings[0]);
    // A closed ring repeats its start, so fewer than 4 points cannot enclose a triangle.
    if (poly.rings[0].size() < 4) return false;
    for (std::span<const Point> hole : holes) {
        if (!usable(hole)) continue;
        std::vector<Point> ring;
        flattenChain(wholeSegments(hole), tolerance, ring);
        if (ring.size() >= 4) poly.rings.push_back(std::move(ring));
    }
    return true;
}

bool regionPolygon(const Result& result, std::size_t index, double tolerance,
                   RegionPolygon& poly) {
    const Region r = result[index];
    if (r.isFrame) return false;
    std::vector<std::span<const Point>> holes;
    for (int h : r.holes) {
        const Region hole = result[size_t(h)];
        if (hole.isFrame) holes.push_back(hole.points);
    }
    poly.color = r.color;
    poly.record = r.index;
    poly.depth = r.depth;
    return polygonOfCurves(r.points, holes, tolerance, poly);
}

// Calls neither function when the curves are not deferred. A record without a polygon leaves its
// text empty, which counts as success and is not written.
void deferredPolygons(const Result& result,
                      const std::function<void(RegionPolygon&, std::string&)>& format,
                      const std::function<bool(const std::string&)>& write) {
    const DeferredExact* d = deferredCurves(result);
    if (!d) return;
    DeferredExact::Wants wants;
    wants.regionHoles = true;
    d->forEachRecord(
        d->threads, wants,
        [&](DeferredExact::Record& r) {
            const std::vector<std::span<const Point>> holes(r.holes.begin(), r.holes.end());
            RegionPolygon p;
            p.color = r.color;
            p.record = r.number;
            p.depth = r.depth;
            if (polygonOfCurves(r.points, holes, 0.05, p)) format(p, r.text);
        },
        [&](const DeferredExact::Record& r) { return r.text.empty() || write(r.text); });
}

std::vector<RegionPolygon> regionPolygons(const Result& result, double tolerance) {
    std::vector<RegionPolygon> polygons;
    // Reused for each record: after the move, polygonOfCurves resizes and clears the rings before
    // filling them.
    RegionPolygon poly;
    for (std::size_t i = 0; i < result.size(); ++i)
        if (regionPolygon(result, i, tolerance, poly)) polygons.push_back(std::move(poly));
    return polygons;
}

}  // namespace limn::io

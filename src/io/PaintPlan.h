// The picture a result paints, as a list of filled shapes in painting order, for the writers
// that are not SVG (PDF, EPS, the raster render behind --stats=fidelity) and the ones that
// export regions as polygons (DXF, GeoJSON). The plan draws what the SVG writer draws with the
// same options, so every format shows one picture.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "io/SvgWriter.h"
#include "limn/limn.hpp"

namespace limn::io {

struct PaintShape {
    std::uint32_t color = 0;  // 0xRRGGBB
    // rings[0] is the outer outline; further rings are holes cut out of it (cut-out mode).
    // Each ring is a closed chain of cubic Bezier segments (3n + 1 points).
    std::vector<std::span<const Point>> rings;
    int record = 0;  // index of the record in the result
};

struct PaintPlan {
    // The whole canvas painted in canvasColor first (pixel-centre geometry, when asked).
    bool hasCanvas = false;
    std::uint32_t canvasColor = 0xFFFFFF;
    // Each shape stroked in its own colour this wide in pixels (0: not stroked).
    double strokeWidth = 0;
    bool roundJoins = true;
    // Shapes with holes are filled with the even-odd rule.
    bool evenOdd = false;
    std::vector<PaintShape> shapes;
};

// The shapes of |result| as limn::writeSvg paints them with |options| (mode, the pixel-centre
// compensations); records without a usable chain of points are left out. May throw
// std::bad_alloc.
PaintPlan planPaint(const Result& result, const limn::SvgOptions& options);
// planPaint(result, options).shapes.size(), without holding the plan for exact geometry.
std::size_t paintedShapes(const Result& result, const limn::SvgOptions& options);
// paintedShapes and the result's segment count, for a result with its records or with its
// curves deferred (fitted once more for the count). May throw std::bad_alloc.
SvgCounts countShapes(const Result& result, const limn::SvgOptions& options);

// A region of the picture as a polygon: its outer ring and the rings of its holes, every
// record that is not a frame, with the frames nested directly in it as its holes. Curves are
// flattened to straight pieces that stray at most |tolerance| pixels from them; every ring is
// closed (last point = first). Coordinates are in the result's frame (y down).
struct RegionPolygon {
    std::uint32_t color = 0;
    int record = 0;
    int depth = 0;
    std::vector<std::vector<Point>> rings;  // rings[0] outer, then holes
};
std::vector<RegionPolygon> regionPolygons(const Result& result, double tolerance = 0.05);
// The polygon of record |index| alone, into |poly|: false (poly then undefined) for a record
// regionPolygons leaves out. A writer of many regions takes them one at a time this way.
bool regionPolygon(const Result& result, std::size_t index, double tolerance,
                   RegionPolygon& poly);
// The rings of a region's polygon from the curves of its outline and of its holes, as
// regionPolygon makes them (the colour, record and depth are left as they are): false for a
// region it leaves out.
bool polygonOfCurves(std::span<const Point> outer, std::span<const std::span<const Point>> holes,
                     double tolerance, RegionPolygon& poly);

// The polygons of a result whose curves are deferred (see DeferredExact), a batch at a time:
// |format|(polygon, text) on the threads for each region regionPolygon keeps (its colour,
// record and depth set), then |write|(text) in pre-order on the calling thread for each of
// them. Stops when write returns false. May throw std::bad_alloc.
void deferredPolygons(const Result& result,
                      const std::function<void(RegionPolygon&, std::string&)>& format,
                      const std::function<bool(const std::string&)>& write);

// Appends the flattened points of a closed Bezier chain to |out| (the first point once, then
// the end of every straight piece; the last equals the first).
void flattenChain(std::span<const Point> chain, double tolerance, std::vector<Point>& out);

// Twice the signed area of a closed ring (positive when it turns from +x towards +y).
double ringArea2(const std::vector<Point>& ring);

}  // namespace limn::io

// SVG 1.1 writer (the body of limn::writeSvg, limn/limn.hpp) and its form for a contour tree.
//
// The document's width, height and viewBox are the image's pixel size; pixel (x, y) of the
// picture as seen covers the square [x, x + 1] x [y, y + 1] of the canvas.
//
// Exact geometry: regions share their boundaries along pixel edges, so each region is one
// filled path and nothing else is needed. Stacked: every region's outer outline, parents
// before what is nested in them. Cut-out: every region's outline with the outlines of its
// holes as sub-paths (fill-rule evenodd), so no two paths overlap.
//
// Pixel-centre geometry (the one-call functions' outlines): every record with Bezier points
// becomes one <path> filled with the record's colour, in pre-order. Frames carry the colour of
// the record that holds them and are painted like any other record; a frame at the root has
// no colour (nothing holds it) and is not painted, nor are the frames that inherit from it.
// The canvas under such a root takes the colour of the root's longest direct hole that is not
// a frame. Such an outline runs through the centres of its region's border pixels, so its fill
// covers half a pixel less than the region on every side; two compensations, both on by
// default: the root's colour painted over the whole canvas first, and a stroke of each path's
// own colour (0.7 px: the fitted curves stray from the pixel centres, and a wider stroke paints
// over the neighbours; on clip art and icons 0.7 closes the seams and scores best).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "limn/limn.hpp"
#include "limn/qvct.h"

namespace limn::io {

// Which frame a contour tree's points are in.
enum class CoordinateFrame {
    // As the trace functions store them: buffer pixel coordinates plus 1.0, rows top-down.
    Stored,
    // Already on the canvas (after flipShiftCTree): pixel centres at (x + 0.5, y + 0.5).
    LeftTop,
};

// The options of the contour-tree form.
struct SvgOptions {
    bool backgroundRect = true;
    double strokeWidth = 0.7;
    bool roundJoins = true;
    CoordinateFrame frame = CoordinateFrame::Stored;
};

// The document for a contour tree (null: an empty canvas) of an image of |width| x |height|
// pixels, written as limn::writeSvg writes a pixel-centre result. Records without points,
// with fewer than 4 points or with a coordinate that is not finite are left out. Returns false
// when the stream fails or memory runs out; never throws.
bool writeSvg(std::ostream& out, const QvCtree* tree, int width, int height,
              const SvgOptions& options = {});

// What an SVG document of a result shows, for a summary: the paths of regions (as
// paintedShapes counts them) and the Bezier segments of every outline (as
// Result::segmentCount counts them).
struct SvgCounts {
    std::size_t paths = 0;
    std::size_t segments = 0;
};

// limn::writeSvg, and the counts into |counts| when it is not null. A result whose curves are
// deferred (see traceInternal) is counted as it is written; false when the stream fails or
// memory runs out; never throws.
bool writeSvgCounted(std::ostream& out, const Result& result, const limn::SvgOptions& options,
                     SvgCounts* counts);

// The number formatting of the writers: at most |decimals| decimals (0 .. 8), no trailing
// zeros, no "-0". Writes into |buffer| (at least 48 bytes) and returns the length; not
// terminated.
int formatCoordinate(double value, char* buffer, int decimals = 2);

}  // namespace limn::io

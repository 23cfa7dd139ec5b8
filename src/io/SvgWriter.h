// SVG 1.1 writer for a contour tree.
//
// The document's width, height and viewBox are the image's pixel size; pixel (x, y) of the
// picture as seen covers the square [x, x + 1] x [y, y + 1] of the canvas. Every record with
// Bezier points becomes one <path> filled with the record's colour, in tree pre-order (a record
// before the records nested in it), so nested regions paint over the region that holds them.
// Frames carry the colour of the record that holds them and are painted like any other record;
// a frame at the root has no colour (nothing holds it) and is not painted, nor are the frames
// that inherit from it. The canvas under such a root takes the colour of the root's longest
// direct hole that is not a frame.
// Coordinates are written with at most two decimals.
//
// A traced outline runs through the centres of its region's border pixels, so its fill covers
// half a pixel less than the region on every side and leaves light seams between neighbours.
// Two compensations, both on by default and each switchable: the root's colour painted over
// the whole canvas first (no light border, no gap where no outline reaches), and a stroke of
// each path's own colour, which widens every region towards its true edge. One pixel would
// restore the whole missing half pixel on each side, but the fitted curves stray from the pixel
// centres, and a later path's stroke then paints over its neighbours: on clip art and icons a
// 0.7-pixel stroke closes the seams as well and reproduces the picture better (higher PSNR at
// a slightly lower share of exact pixels), so that is the default.
#pragma once

#include <cstdint>
#include <ostream>

#include "limn/qvct.h"

namespace limn::io {

// Which frame the tree's points are in.
enum class CoordinateFrame {
    // As the trace functions store them: buffer pixel coordinates plus 1.0, rows top-down (the
    // pixel buffer given to the trace is row 0 first at the top). Pixel (x, y) has its centre
    // at (x + 1, y + 1); the writer subtracts 0.5 to reach the canvas.
    Stored,
    // Already on the canvas (after flipShiftCTree): pixel centres at (x + 0.5, y + 0.5).
    LeftTop,
};

struct SvgOptions {
    // Paint the root record's colour over the whole canvas before any path.
    bool backgroundRect = true;
    // Width, in pixels, of a stroke in each path's own fill colour; 0 writes no stroke.
    double strokeWidth = 0.7;
    // Stroke corners: round (true) or the SVG default, miter (false).
    bool roundJoins = true;
    CoordinateFrame frame = CoordinateFrame::Stored;
};

// Writes the document for |tree| (null: an empty canvas) of an image of |width| x |height|
// pixels. Records without points, with fewer than 4 points or with a coordinate that is not
// finite are left out. Returns false when the stream fails or memory runs out; never throws.
bool writeSvg(std::ostream& out, const QvCtree* tree, int width, int height,
              const SvgOptions& options = {});

// The number formatting of the writer: at most two decimals, no trailing zeros, no "-0".
// Writes into |buffer| (at least 40 bytes) and returns the length; not terminated.
int formatCoordinate(double value, char* buffer);

}  // namespace limn::io

// The region stage: turns a whole-image trace into a partition of the image into regions with
// exact boundaries on pixel edges, ready for curve fitting.
//
// Coordinates. One frame for everything here: top-left origin, x along a row, y down the rows
// of the pixel buffer. Pixel (x, y) covers the square [x, x+1] x [y, y+1]; corner (x, y) of the
// corner lattice is the canvas point (x, y), so an image of w x h pixels has corners 0..w by
// 0..h. Boundaries run along pixel edges, from corner to corner.
//
// What the stage guarantees:
// - every pixel belongs to exactly one region, and every region is one 4-connected set of
//   pixels, bounded by one outer ring and one ring per hole;
// - the pixels of a region are those of one region the tracer grew (its colour decisions are
//   what groups pixels), except that adjacent regions of identical colour are joined, pixels
//   the growth left out (and the seed's untested start block) form regions by exact colour,
//   which join an adjacent region of the same colour or are merged as specks, and regions
//   below the speckle size are merged, smallest first, into the adjacent region of closest
//   colour (ties: the longest shared border, then the lower index), until none is left below
//   it except details (see RegionOptions::detail);
// - two regions that touch share their boundary edges exactly (one region's outer ring and the
//   other's hole ring, or two outer rings, run over the same edges in opposite directions);
// - the result depends only on the input: no hash order, no addresses, no threads.
// Time is linear in the pixel count (times the speckle size for the merging, in the worst
// case); memory stays below 40 bytes per pixel; nothing recurses.
#pragma once

#include <cstdint>
#include <vector>

#include "limn/platform.h"
#include "regions/Partition.h"
#include "records/ListOfOutLines.h"

namespace limn::regions {

struct RegionOptions {
    // Regions of fewer pixels than this are merged into a neighbour; 0 or 1 merges nothing.
    int speckle = 64;
    // A region below the speckle size but of at least this many pixels is kept when its colour
    // stands out from every neighbour (farther than 96 in RGB distance, of 441): a dot or a
    // stroke end, not a step of an anti-aliased edge. 0: no such exception.
    int detail = 8;
    // The seed the trace started from (the point given to DoMorvex_ by the attempt that
    // succeeded), or x < 0 when unknown. The tracer takes the 3 x 3 block around it into the
    // seed region without a colour test; given the seed, the stage lets the block's colours
    // decide where its pixels go, as for pixels the growth left out.
    POINT seed{-1, -1};
    // A tiled trace (see buildRegionsFromLabels): the x of every vertical tile seam and the y
    // of every horizontal one, and the trace's colour tolerance (0..255 a channel).
    std::vector<int> seamX, seamY;
    int seamTolerance = 0;
    // Where the tiles' growths chose different colour steps in a smooth area, the regions on
    // the two sides of a seam stay apart although their colours are close (within three times
    // seamTolerance, at least 12): a straight tile border shows in the picture. When such
    // soft seam pixels make up more than this share of all seam pixels, buildRegionsFromLabels
    // gives up and returns a set with seamsShow set (the caller traces in larger tiles).
    double maxSoftSeamShare = 1.0;
    // Threads for the steps that run in parallel (0: every core); the regions are the same for
    // every count.
    int threads = 1;
};

// A closed ring on the corner lattice: it starts at corner (startX, startY) and takes one unit
// step per entry of dirs (0 = +x, 1 = +y, 2 = -x, 3 = -y); the last step returns to the start.
// Every ring keeps its region on the right-hand side of travel (with y pointing down, as on
// screen): an outer ring runs clockwise, a hole ring counter-clockwise.
struct Ring {
    int startX = 0;
    int startY = 0;
    std::vector<uint8_t> dirs;
};

struct Region {
    uint32_t color = 0;        // 0xRRGGBB: the mean of the region's pixels, rounded
    int64_t area = 0;          // pixels owned
    Ring outer;                // the outer boundary; starts at the top-left corner of the
                               // region's first pixel in row order, heading +x
    std::vector<Ring> holes;   // one ring per hole, in row order of their topmost edge
    int parent = -1;           // the region one of whose holes holds this one; -1 for a region
                               // in no other region's hole
    int parentHole = -1;       // index of that hole in the parent's holes
};

// The regions in row order of their first pixel, which puts every parent before the regions
// in its holes. Painting each region's outer ring filled, in this order, reproduces the
// partition (a later region covers the holes of an earlier one).
struct RegionSet {
    int width = 0;
    int height = 0;
    std::vector<Region> regions;
    bool seamsShow = false;  // see RegionOptions::maxSoftSeamShare; no regions then
    double softSeamShare = 0.0;
};

// Builds the regions of a width x height image from the tracer's result for it.
//
// |trace| is the trace tree of the whole-image trace (mode 3, before the containment tree is
// built from it); the stage only reads it, the caller keeps it. |trace.root| may be null (no
// trace, for instance an image below 3 pixels on a side): the pixels are then grouped by exact
// colour. |pixels| holds width * height RGBQUAD pixels in top-down rows without padding (the
// reserved byte is ignored). A width or height below 1, a null pixel buffer or more than
// INT32_MAX pixels give an empty set (width and height 0, no region).
RegionSet buildRegions(const AllOutLines& trace, const RGBQUAD* pixels, int width, int height,
                       const RegionOptions& options);

// The same from a label map already made: |traced| holds, per pixel in row order, the traced
// region that owns it or kLeftOut (see TraceLabels.h), for one trace or for tiles traced on
// their own with distinct labels; |traced| is released as soon as it has been read.
// |options.seed| is not used (the labelling has applied it); options.seamX / seamY serve the
// check of maxSoftSeamShare.
RegionSet buildRegionsFromLabels(std::vector<uint32_t>&& traced, const RGBQUAD* pixels, int width,
                                 int height, const RegionOptions& options);

// The first stages of buildRegionsFromLabels: the partition whose rings it traces. When the tile
// borders would show (see RegionOptions::maxSoftSeamShare) the partition is empty and
// |seamsShow| is set; |softSeamShare| is the share measured. An empty partition as well for
// the input buildRegionsFromLabels refuses.
Partition partitionFromLabels(std::vector<uint32_t>&& traced, const RGBQUAD* pixels, int width,
                              int height, const RegionOptions& options, bool& seamsShow,
                              double& softSeamShare);

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// Fits one ring with the curve converter (line tolerance |curveTolerance| in pixels): returns
// 3n + 1 points of a closed chain of n cubic Bezier segments in canvas coordinates (p0 of the
// first segment, then p1, p2, p3 of every segment; the last point equals the first). Long
// straight sides keep their corners, so a rectangle of pixels comes out as its four exact
// corners. Empty for a ring with fewer than 4 steps.
std::vector<Point> fitRing(const Ring& ring, double curveTolerance);
// The same for a ring given by |count| steps from |dirs| starting at (startX, startY).
std::vector<Point> fitSteps(const uint8_t* dirs, size_t count, int startX, int startY,
                            double curveTolerance);

}  // namespace limn::regions

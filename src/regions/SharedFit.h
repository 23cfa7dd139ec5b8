// SharedFit: curves for all rings of a region set at once, one curve per shared boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "regions/RegionStage.h"

namespace limn::regions {

// The fitted rings of one region: 3n + 1 Bezier points per ring, as fitRing returns them.
struct FittedRegion {
    std::vector<Point> outer;
    std::vector<std::vector<Point>> holes;
};

// Fits every ring of |set| so that where two regions meet, both get the very same curve
// (run in opposite directions): their painted shapes then leave no gap between them and do not
// overlap, whatever the painting order.
//
// The boundaries are cut at junctions: corners where three or more regions meet (the outside
// of the image counts as one), or where two regions touch only diagonally. Each piece between
// two junctions, and each closed boundary without junction, is fitted once:
// - one vertex per run of equal steps, at the run's middle, and fixed corners where two long
//   runs (5 steps or more) meet, at both ends of a short step that turns back between two
//   long runs (the tip of a line one or two pixels wide), and at the junctions;
// - between fixed corners, the vertices farthest from the chord are kept while they stray more
//   than |curveTolerance| pixels from it (iteratively, without recursion);
// - each kept vertex becomes a segment end; handles follow the neighbours' direction (one third
//   of the segment long), except at fixed corners and turns sharper than 60 degrees, where they
//   run along the segment.
// Result: one FittedRegion per region, in region order; a ring that cannot be fitted (fewer
// than 4 steps) gets no points. Time linear in the total ring length (times log for the
// lookup of pieces); memory one map entry per piece.
std::vector<FittedRegion> fitRegions(const RegionSet& set, double curveTolerance);

// The curve fitRegions gives |ring|, fitted on its own: |labels| holds the region of each
// pixel of the width x height image, row by row (the set's regions in order), and every piece
// of the ring's boundary is fitted afresh, to the very curve the region on its other side gets.
// For a writer that fits a ring at a time.
std::vector<Point> fitSharedRing(const Ring& ring, const uint32_t* labels, int width, int height,
                                 double curveTolerance);

}  // namespace limn::regions

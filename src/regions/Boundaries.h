// Boundaries: the rings of every region of a partition, by crack following on its label map.
#pragma once

#include "regions/Partition.h"
#include "regions/RegionStage.h"

namespace limn::regions {

// The regions of |part| (numbered in row order of their first pixel) with their colour (the
// rounded mean of their pixels), area, outer ring, hole rings and nesting; see RegionStage.h.
//
// The boundary of a region runs along the pixel edges between it and other regions or the
// image border, with the region on the right. Where two of its pixels touch only at a corner
// the ring turns away from the diagonal one, so each 4-connected region has exactly one outer
// ring, and the pixels around it are treated as 8-connected. Each region's outer ring starts
// at its first pixel; then one scan in row order finds every hole ring at its topmost edge.
// The region whose hole holds another is found from the pixel above that other's first
// pixel: if the edge between them is on a hole ring of the pixel's region, that region is the
// parent, otherwise the two lie side by side and share a parent. The outer rings are walked
// on up to |threads| threads (0: every core); the result is the same for every count.
RegionSet traceBoundaries(const Partition& part, const RGBQUAD* pixels, int threads = 1);

}  // namespace limn::regions

// RegionMap: the pixels of a region set, painted back from its rings.
#pragma once

#include <cstdint>
#include <vector>

#include "regions/RegionStage.h"

namespace limn::regions {

// Paints every region's outer ring filled, in region order, into a width x height map of
// region indices (row by row; -1 where no ring covers a pixel). For a set built by
// buildRegions this reproduces the partition exactly: a pixel lies inside a ring when its
// centre does, and later regions cover the holes of earlier ones. Linear in the pixel count
// plus the ring length; rings are not checked beyond staying inside their rows.
std::vector<int32_t> regionMap(const RegionSet& set);

}  // namespace limn::regions

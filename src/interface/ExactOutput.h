// The output stage of exact geometry: the region stage (every pixel owned by one region,
// specks merged, boundaries on pixel edges) and the curve fitting of its rings, into a result.
#pragma once

#include <memory>

#include "interface/ResultImpl.h"
#include "regions/RegionStage.h"

namespace limn {

// False while the region stage is not part of this build; the API then falls back to
// pixel-centre geometry.
bool exactOutputAvailable();

// Builds the result of an image's regions with exact geometry: fits every ring and writes the
// records; |set| is used up. Null when the progress callback cancelled. May throw
// std::bad_alloc.
std::unique_ptr<Result::Impl> exactOutput(regions::RegionSet&& set, CurveFit fit,
                                          int curveTolerance, int threads,
                                          const ProgressFn& progress);

}  // namespace limn

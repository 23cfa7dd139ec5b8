#include "regions/RegionStage.h"

#include <cstdint>

#include "regions/Boundaries.h"
#include "regions/Partition.h"
#include "regions/TraceLabels.h"

namespace limn::regions {

RegionSet buildRegions(const AllOutLines& trace, const RGBQUAD* pixels, int width, int height,
                       const RegionOptions& options) {
    if (!pixels || width < 1 || height < 1 || int64_t(width) * int64_t(height) > INT32_MAX)
        return RegionSet{};
    // Stages, each on the label map of the one before:
    // the traced regions -> 4-connected regions -> equal colours joined, specks merged ->
    // rings on the pixel edges and their nesting.
    Partition part;
    {
        const std::vector<uint32_t> traced = traceLabels(trace, width, height, options.seed);
        part = connectedRegions(traced, pixels, width, height);
    }
    joinAndMerge(part, pixels, options.speckle, options.detail);
    return traceBoundaries(part, pixels);
}

}  // namespace limn::regions

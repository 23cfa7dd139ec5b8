/*
 * Takes an image from trace or label map to regions with rings. Both entries share one path:
 * labels become a partition, the softness of the tile seams is measured on it, and rings are
 * traced only when that share is within the limit. The label map is moved along, so a caller's map
 * is given up.
 */
#include "regions/RegionStage.h"

#include <algorithm>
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
    return buildRegionsFromLabels(traceLabels(trace, width, height, options.seed), pixels, width,
                                  height, options);
}

Partition partitionFromLabels(std::vector<uint32_t>&& traced, const RGBQUAD* pixels, int width,
                              int height, const RegionOptions& options, bool& seamsShow,
                              double& softSeamShare) {
    seamsShow = false;
    softSeamShare = 0.0;
    // The product is taken in 64 bits because 65536 x 65536 would overflow an int.
    if (!pixels || width < 1 || height < 1 || int64_t(width) * int64_t(height) > INT32_MAX ||
        traced.size() != size_t(width) * size_t(height))
        return Partition{};
    Partition part = connectedRegions(std::move(traced), pixels, width, height, options.threads);
    joinAndMerge(part, pixels, options.speckle, options.detail, options.threads);
    // The floor of 4 applies to small tolerances: 0 gives 4, while 10 stays 10.
    const int soft = std::max(4, options.seamTolerance);
    // The parameter hides the function of the same name, hence the qualifier.
    softSeamShare = regions::softSeamShare(part, pixels, options.seamX, options.seamY, soft);
    // A share equal to the limit still passes.
    if (softSeamShare > options.maxSoftSeamShare) {
        seamsShow = true;
        return Partition{};
    }
    return part;
}

RegionSet buildRegionsFromLabels(std::vector<uint32_t>&& traced, const RGBQUAD* pixels, int width,
                                 int height, const RegionOptions& options) {
    bool seamsShow = false;
    double share = 0.0;
    const Partition part =
        partitionFromLabels(std::move(traced), pixels, width, height, options, seamsShow, share);
    RegionSet set;
    if (seamsShow) {
        set.seamsShow = true;
    } else {
        // Refused input comes here too, with an empty partition, since seamsShow stays false.
        set = traceBoundaries(part, pixels, options.threads);
    }
    // Stored after the branch, because the assignment above replaces the whole set.
    set.softSeamShare = share;
    return set;
}

}  // namespace limn::regions

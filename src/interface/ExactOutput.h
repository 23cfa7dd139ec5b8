// The output stage of exact geometry: the region stage (every pixel owned by one region,
// specks merged, boundaries on pixel edges) and the curve fitting of its rings, into a result.
#pragma once

#include <memory>

#include "interface/ResultImpl.h"
#include "regions/Boundaries.h"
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

// An exact result whose curves are fitted as it is written: the regions' table and the curve
// tolerance, held by a result in place of its records (see traceInternal). The SVG writer
// walks, fits and writes a batch of rings at a time, so that a picture of a region per pixel
// never holds every curve, record and step at once. The document is the one the result with
// its records gives (exactOutput, the smooth fit).
struct DeferredExact {
    regions::RegionTable table;
    int curveTolerance = 1;

    // The fitted curve of a ring of the table (RegionTable::outerRing, holeRing), and that of
    // the image frame.
    std::vector<Point> curveOf(const regions::Ring& ring) const;
    std::vector<Point> frameCurve() const;
    // The colour of the image frame: that of the largest region in no hole (white for none).
    uint32_t canvasColor() const;
};

// A result holding |table| with its curves deferred. May throw std::bad_alloc.
std::unique_ptr<Result::Impl> deferredOutput(regions::RegionTable&& table, int curveTolerance);

}  // namespace limn

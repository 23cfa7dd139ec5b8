// limn::trace of an image that another thread is still decoding into |view|'s buffer, which
// |feed| announces row by row. The result is the one trace(view, options) gives once every row
// is in; the work starts sooner. In exact geometry (packed BGRX, no tree previews) the tiles of
// a flat picture trace on the rows already decoded. Anything else waits for the whole image.
// When the rows stop coming (the decoding failed) the status is InvalidImage; the decoder's
// own error is then the one to report. Never throws.
#pragma once

#include <cstdint>

#include "limn/limn.hpp"
#include "records/RowFeed.h"

namespace limn {

Result traceArriving(const ImageView& view, const Options& options, RowFeed& feed);

// trace (feed null) or traceArriving, for the command line. With |deferCurves|, an exact
// result without curve previews keeps its regions as a table and fits their
// curves only as its document is written (see DeferredExact): it has no records then, and only
// the SVG, JSON, GeoJSON and DXF writers read it. Other results are trace's.
Result traceInternal(const ImageView& view, const Options& options, RowFeed* feed,
                     bool deferCurves);

// The largest region of a result, with or without deferred curves: the first in pre-order of
// the largest area. False when there is none.
bool largestRegion(const Result& result, std::int64_t& area, std::uint32_t& color);

}  // namespace limn

// limn::trace of an image that another thread is still decoding into |view|'s buffer, which
// |feed| announces row by row. The result is the one trace(view, options) gives once every row
// is in; the work starts sooner. In exact geometry (packed BGRX, no tree previews) the tiles of
// a flat picture trace on the rows already decoded. Anything else waits for the whole image.
// When the rows stop coming (the decoding failed) the status is InvalidImage; the decoder's
// own error is then the one to report. Never throws.
#pragma once

#include "limn/limn.hpp"
#include "records/RowFeed.h"

namespace limn {

Result traceArriving(const ImageView& view, const Options& options, RowFeed& feed);

}  // namespace limn

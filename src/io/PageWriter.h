// PDF and EPS documents of a result: one page, the shapes of the paint plan as filled vector
// paths (never rasterised). The page is the image's size in points at |dpi| pixels per inch
// (72: one point per pixel), the image's top-left corner at the page's top-left corner.
//
// Both are written as they are made, shape by shape, so that a picture of very many regions
// is never held as a page: the PDF's one content stream is deflated on the way (its length
// and the table of the objects' places follow it), the EPS is plain PostScript. A result whose
// curves are deferred is fitted a batch at a time, as for SVG. The documents carry no date:
// the same result gives the same bytes. Coordinates carry two decimals of a pixel.
#pragma once

#include <ostream>

#include "limn/limn.hpp"

namespace limn::io {

struct VectorPageOptions {
    limn::SvgOptions paint;   // mode and the pixel-centre compensations, as for SVG
    double dpi = 72.0;        // pixels per inch of the image
};

// False when the stream fails or memory runs out. Never throws.
bool writePdf(std::ostream& out, const Result& result, const VectorPageOptions& options = {});
bool writeEps(std::ostream& out, const Result& result, const VectorPageOptions& options = {});

}  // namespace limn::io

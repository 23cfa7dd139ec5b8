// PDF and EPS documents, and a raster render, of a result through cairo: the shapes of the
// paint plan as vector paths (never rasterised). The page is the image's size in points at
// |dpi| pixels per inch (72: one point per pixel), the image's top-left corner at the page's
// top-left corner.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "limn/limn.hpp"

namespace limn::io {

struct VectorPageOptions {
    limn::SvgOptions paint;   // mode and the pixel-centre compensations, as for SVG
    double dpi = 72.0;  // pixels per inch of the image
};

// cairo is opened when one of these is first called. Empty when it is at hand, else why not
// (for a message).
std::string cairoUnavailable();

// False when the stream fails, cairo reports an error or cannot be loaded. Never throws.
bool writePdf(std::ostream& out, const Result& result, const VectorPageOptions& options = {});
bool writeEps(std::ostream& out, const Result& result, const VectorPageOptions& options = {});

// The picture at the result's pixel size over a white canvas, antialiased: width x height
// RGB pixels (3 bytes each, rows top-down). Empty when memory runs out or cairo fails or
// cannot be loaded.
std::vector<std::uint8_t> renderRgb(const Result& result, const limn::SvgOptions& options = {});

}  // namespace limn::io

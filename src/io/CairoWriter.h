// A raster render of a result through cairo, antialiased: the shapes of the paint plan, for
// measuring how closely the picture follows its source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "limn/limn.hpp"

namespace limn::io {

// cairo is opened when renderRgb is first called. Empty when it is at hand, else why not
// (for a message).
std::string cairoUnavailable();

// The picture at the result's pixel size over a white canvas, antialiased: width x height
// RGB pixels (3 bytes each, rows top-down). Empty when memory runs out or cairo fails or
// cannot be loaded.
std::vector<std::uint8_t> renderRgb(const Result& result, const limn::SvgOptions& options = {});

}  // namespace limn::io

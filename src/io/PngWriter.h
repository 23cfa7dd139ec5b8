// Writes a picture (top-down rows of RGBQUAD pixels) as an 8-bit RGB PNG.
#pragma once

#include <ostream>
#include <string>

#include "io/AtomicFile.h"
#include "limn/limn.hpp"
#include "limn/platform.h"

namespace limn::io {

// Encodes |width| x |height| pixels (row y at y * width) to |out|; false when the stream fails,
// the size is below 1, or libpng reports an error. Never throws.
bool writePng(std::ostream& out, const RGBQUAD* pixels, int width, int height);

// writePng into |path| through an AtomicFile (no partial file on failure).
WriteResult writePngFile(const std::string& path, const RGBQUAD* pixels, int width, int height);
// The same for a preview image of the library (RGBA, alpha ignored).
WriteResult writePngFile(const std::string& path, const limn::PreviewImage& image);

}  // namespace limn::io

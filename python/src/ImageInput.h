// The images the Python functions take, turned into a view the library traces: a NumPy array
// (or anything NumPy can view without copying: buffers, PIL images), a path, or the bytes of an
// image file.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/Image.h"
#include "limn/limn.hpp"

namespace limn::python {

// Pixels ready to trace. |view| points into the caller's array (held by |keep|), into |owned|
// (a packed copy) or into |decoded| (a file read here). Must not be moved while |view| is used.
struct Pixels {
    ImageView view;
    pybind11::object keep;
    std::vector<std::uint8_t> owned;
    io::Image decoded;
};

// |channels|: "" to tell the layout from the array's shape (H x W grey, H x W x 1 grey,
// H x W x 3 RGB, H x W x 4 RGBA), else "gray", "rgb", "rgba", "bgr", "bgra" or "bgrx".
// Files are decoded with partly transparent pixels composited over |background|.
// Raises limn.ImageError for a bad array or file, FileNotFoundError / OSError when a file
// cannot be read, TypeError for something that is no image at all. The GIL must be held; it
// is released while a file is read and decoded.
void readPixels(pybind11::handle image, const std::string& channels, Rgb background,
                Pixels& out);

// True for a path or the bytes of an image file (not an array).
bool isImageFile(pybind11::handle image);

// limn::trace of a path or image bytes, decoded with partly transparent pixels composited over
// |background|. A PNG or JPEG is traced while it decodes (on a thread of its own), with the
// result of a whole decoding. Raises as readPixels does for a file that cannot be read. The
// GIL must be held; it is released while the file is read, decoded and traced.
Result traceDecoding(pybind11::handle image, Rgb background, const Options& options);

// A decoded file as an H x W x 3 RGB array (limn.load_image).
pybind11::object loadImageArray(pybind11::handle path, Rgb background);

}  // namespace limn::python

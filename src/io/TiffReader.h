// TIFF reader (libtiff): the first image of the file, in any layout and compression libtiff
// decodes to RGBA (strips or tiles, bilevel to 16-bit, palette, CMYK, YCbCr, ...), turned to
// the top-down orientation. Partly transparent pixels are composited onto the options'
// background. Any error libtiff reports while reading (a strip missing or cut short, a broken
// compressed stream) makes the file damaged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"

namespace limn::io {

// True when |data| starts with a TIFF or BigTIFF header ("II*\0", "MM\0*", "II+\0", "MM\0+").
bool isTiff(const uint8_t* data, size_t size);

// Decodes the first image of a TIFF held in memory. Never throws.
ReadResult readTiff(const uint8_t* data, size_t size, const ReadOptions& options);

}  // namespace limn::io

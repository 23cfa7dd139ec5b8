// PNG reader (libpng): every colour type and bit depth, palettes, tRNS transparency and Adam7
// interlacing. Partly transparent pixels are composited onto the options' background; 16-bit
// samples are scaled to 8 bits. Gamma and colour-profile chunks are ignored: the samples are
// taken as they are stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"

namespace limn::io {

// True when |data| starts with the 8-byte PNG signature.
bool isPng(const uint8_t* data, size_t size);

// Decodes a whole PNG file held in memory. The header's size is checked against the limits
// before any row is allocated. Never throws.
ReadResult readPng(const uint8_t* data, size_t size, const ReadOptions& options);

}  // namespace limn::io

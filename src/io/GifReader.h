// GIF reader (giflib): the first image of the file, placed on the logical screen. Pixels the
// image does not cover, and its transparent colour, show the options' background. Interlaced
// images are read in their pass order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"

namespace limn::io {

// True when |data| starts with "GIF87a" or "GIF89a".
bool isGif(const uint8_t* data, size_t size);

// Decodes the first image of a GIF held in memory. Never throws.
ReadResult readGif(const uint8_t* data, size_t size, const ReadOptions& options);

}  // namespace limn::io

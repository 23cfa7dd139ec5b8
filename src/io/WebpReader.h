// WebP reader (libwebp): lossy and lossless still images, with or without alpha; partly
// transparent pixels are composited onto the options' background. Animated files are not read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"

namespace limn::io {

// True when |data| starts with a RIFF header of form "WEBP".
bool isWebp(const uint8_t* data, size_t size);

// Decodes a WebP held in memory. Never throws.
ReadResult readWebp(const uint8_t* data, size_t size, const ReadOptions& options);

}  // namespace limn::io

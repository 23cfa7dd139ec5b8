// PNG reader (libpng): every colour type and bit depth, palettes, tRNS transparency and Adam7
// interlacing. Partly transparent pixels are composited onto the options' background; 16-bit
// samples are scaled to 8 bits. Gamma and colour-profile chunks are ignored: the samples are
// taken as they are stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"
#include "records/RowFeed.h"

namespace limn::io {

// True when |data| starts with the 8-byte PNG signature.
bool isPng(const uint8_t* data, size_t size);

// Decodes a whole PNG file held in memory. The header's size is checked against the limits
// before any row is allocated. Never throws.
ReadResult readPng(const uint8_t* data, size_t size, const ReadOptions& options);

// readPng into the caller's |image|, announcing the rows through |feed| as they are decoded
// (RowFeed::start once the buffer exists, then rowsDone) when the file is neither interlaced
// nor has any transparency; other files are decoded whole without a start. The result carries
// no pixels: they are in |image|, which must outlive every reader of the feed (also when the
// decoding fails halfway). The caller closes the feed. Never throws.
ReadResult readPngStreaming(const uint8_t* data, size_t size, const ReadOptions& options,
                            Image& image, RowFeed& feed);

}  // namespace limn::io

// JPEG reader (libjpeg-turbo): baseline and progressive, greyscale, YCbCr/RGB and CMYK/YCCK
// (Adobe's inverted CMYK included). A file cut short is reported as damaged, not padded with
// grey; other recoverable warnings of the decoder are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"
#include "records/RowFeed.h"

namespace limn::io {

// True when |data| starts with a JPEG start-of-image marker (FF D8 FF).
bool isJpeg(const uint8_t* data, size_t size);

// Decodes a whole JPEG file held in memory. The frame header's size is checked against the
// limits before decompression starts. A progressive file of more than kMaxJpegScans scans is
// refused as damaged (such files exist only to make decoders spin). Never throws.
inline constexpr int kMaxJpegScans = 1000;
ReadResult readJpeg(const uint8_t* data, size_t size, const ReadOptions& options);

// readJpeg into the caller's |image|, announcing the rows through |feed| as they are decoded
// (see readPngStreaming; a progressive file's rows come only after all its scans are read).
// The result carries no pixels; |image| must outlive every reader of the feed. The caller
// closes the feed. Never throws.
ReadResult readJpegStreaming(const uint8_t* data, size_t size, const ReadOptions& options,
                             Image& image, RowFeed& feed);

}  // namespace limn::io

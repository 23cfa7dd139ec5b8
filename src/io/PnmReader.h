// PNM reader: the Netpbm formats P1 to P6 (plain and raw bitmaps, grey maps and pixel maps),
// with any maximum value up to 65535 (two bytes a sample, most significant first, in the raw
// forms above 255). Samples are scaled to 8 bits, rounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/Image.h"

namespace limn::io {

// True when |data| starts with "P1" to "P6" and a white-space character.
bool isPnm(const uint8_t* data, size_t size);

// Decodes a PNM held in memory. Never throws.
ReadResult readPnm(const uint8_t* data, size_t size, const ReadOptions& options);

}  // namespace limn::io

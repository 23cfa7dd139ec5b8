// Palette lookups of the image model: the colour-table entry nearest to a colour, and the
// conversion between the two colour layouts the library uses.
//
// Colours of outline records and of the tracer are red | green << 8 | blue << 16; colour tables
// and pixel buffers hold RGBQUAD (bytes blue, green, red, reserved).
#pragma once

#include <cstdint>

#include "limn/platform.h"

namespace limn {

// The index of the entry among the first |n| of |table| (at most 256 are read) whose largest
// channel difference from |color| is smallest, the lowest index among equals. 0 for a null
// table or fewer than two entries.
unsigned char nearestPaletteIndex(unsigned long color, const RGBQUAD* table, unsigned long n);

// The colour of an RGBQUAD as red | green << 8 | blue << 16.
inline uint32_t colorRefOf(const RGBQUAD& c) {
    return uint32_t(c.rgbRed) | uint32_t(c.rgbGreen) << 8 | uint32_t(c.rgbBlue) << 16;
}

}  // namespace limn

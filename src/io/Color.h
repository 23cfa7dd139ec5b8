// Colour text: the "#rrggbb" form the writers use, and parsing of a user's colour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "limn/platform.h"

namespace limn::io {

// "#rrggbb" of a contour-tree colour (blue in bits 0-7, green 8-15, red 16-23; the top byte
// is ignored).
std::string hexColor(uint32_t color);

// Reads "#rrggbb", "#rgb" (each digit doubled), the same without "#", or one of the names
// white, black, red, green, blue, gray and grey (their CSS values); case does not matter.
// The reserved byte of |out| is 0. False, |out| unchanged, for anything else.
bool parseColor(std::string_view text, RGBQUAD& out);

}  // namespace limn::io

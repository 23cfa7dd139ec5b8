// Step directions and pixel positions, shared by every subsystem.
//
// A step moves to a 4-neighbour: 0 = (+1, 0), 1 = (0, +1), 2 = (-1, 0), 3 = (0, -1). x counts
// columns from 0, y counts rows in the order of the pixel buffer (row y starts at entry
// y * width). A pixel's position is y * width + x, a 32-bit signed value; per-pixel maps are
// indexed by it, rows without padding.
#pragma once

#include <cstdint>

#include "limn/platform.h"

namespace limn {

inline constexpr int kDx[4] = {1, 0, -1, 0};
inline constexpr int kDy[4] = {0, 1, 0, -1};

inline constexpr int opposite(int d) { return (d + 2) % 4; }

// y * width + x in 32-bit arithmetic; callers keep width * height within INT32_MAX.
inline constexpr int32_t offsetOf(int x, int y, int width) { return int32_t(y * width + x); }

// Reverses a closed outline in place: new step j is the opposite of old step n - 1 - j. The
// start point stays; the path is the same, run the other way.
void reverseDirections(unsigned char* dirs, int count);

}  // namespace limn

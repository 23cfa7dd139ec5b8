// The tolerance byte the one-call entry gives the image model.
#pragma once

namespace limn {

// tolerance x 2.55 in double precision, truncated toward zero and saturated to the int range
// (the image model keeps the low byte): 100 -> 254 (2.55 is not exact), 50 -> 127, 40 -> 102,
// 101 -> 257, whose low byte is 1.
int toleranceByte(int tolerance);

}  // namespace limn

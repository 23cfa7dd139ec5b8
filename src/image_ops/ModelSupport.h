// Internal helpers shared by the preview, restitution and validation operations of the image
// model: the scratch/index buffer, writing it to the model's bitmap, and palette lookups.
#pragma once

#include <cstdint>

#include "limn/platform.h"

namespace limn::ops {

// Allocates a zero-filled index buffer of |bytes| bytes into |buf| when it has none; false
// when that fails or |bytes| is not positive (|buf| stays null).
bool ensureIndexBuffer(BYTE*& buf, int32_t bytes);

// Writes an index buffer of one byte per pixel, rows without padding, to every row of
// |bitmap|, with the colour table of |bmi| and the 8-bit header that those bytes need (a
// filter may have left a 32-bit header in |bmi|). Nothing is written without a bitmap, a
// header or a buffer, or when the buffer of |bufBytes| bytes is smaller than the bitmap.
void writeIndexBuffer(HDC dc, HBITMAP bitmap, const BITMAPINFO* bmi, const BYTE* buf,
                      int32_t bufBytes);

// Colour of an RGBQUAD as red | green << 8 | blue << 16.
inline uint32_t colorRefOf(const RGBQUAD& c) {
    return uint32_t(c.rgbRed) | uint32_t(c.rgbGreen) << 8 | uint32_t(c.rgbBlue) << 16;
}

}  // namespace limn::ops

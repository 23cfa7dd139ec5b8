// Internal helpers shared by the preview, restitution and validation operations of the image
// model: the scratch/index buffer, writing it to the model's bitmap, and palette lookups.
#pragma once

#include <cstdint>

#include "limn/platform.h"

class OutLineManipulator;

namespace limn::ops {

// Makes sure the model has its index buffer, allocating m_indexBufSize zero-filled bytes when
// it has none. False when there is none to work on: a size of 0 (silently), or memory ran out
// (after the model's "Cannot allocate memory" message).
bool prepareIndexBuffer(OutLineManipulator& model);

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

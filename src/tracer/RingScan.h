// RingScan: the growth-point search's pass over eight ring points at a time, for processors
// with 256-bit integer vectors (AVX2). Most points of a long search fail at once: their outward
// pixel lies outside the image, or is the step back, or is unvisited and of a colour outside the
// region's window. The scan classifies eight points in one go, without a branch per point, and
// returns how many of them fail in that way; the search then tests the first one that does not
// (a candidate) exactly as it tests every point. Skipping only points that fail at once, with
// the window the search holds fixed, leaves every result as the point-by-point search gives it.
#pragma once

#include <cstdint>

#include "limn/platform.h"

namespace ringscan {

// What the scan reads of the tracer, fixed for one search.
struct Frame {
    const unsigned char* visited = nullptr;  // width * height bytes plus kVisitedPadding
    const RGBQUAD* pixels = nullptr;         // width * height pixels
    // Where the tracer keeps them (may be null): per pixel, its colour (blue, green, red in
    // bytes 0 to 2) and its visited counter (byte 3), so that one load serves both tests
    // instead of a load from each of the two tables above.
    const uint32_t* cells = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0;  // width * height; size + 2 * width must stay below 2^31
    // The colour window per byte of a pixel or cell: a channel passes when low <= value <=
    // high; the fourth byte always passes.
    uint32_t low = 0;
    uint32_t high = 0;
};

// A cell of the table the scan reads: a pixel's colour and its visited counter.
inline uint32_t cellOf(const RGBQUAD& c, unsigned visited) {
    return uint32_t(c.rgbBlue) | uint32_t(c.rgbGreen) << 8 | uint32_t(c.rgbRed) << 16 |
           uint32_t(visited & 0xFF) << 24;
}

// Bytes the visited map must hold beyond its last pixel: the scan loads four bytes at each
// outward pixel.
constexpr int kVisitedPadding = 4;

// The window for a region colour (0x00BBGGRR) and a tolerance: channel c passes when
// |c - region| <= tolerance (a tolerance above 255 passes every value).
void setWindow(Frame& f, uint32_t region, uint32_t tolerance);

// True when this processor runs the scan.
bool available();

// Passes the ring points 0, 1, .. that fail at once, eight at a time, up to count (rounded down
// to a multiple of eight): the point i leaves with step dirs[i], the step into point 0 is
// prevDir, point 0 is at column x and position at (y * width + x). Returns the number s of
// points passed: the first point of a block of eight that holds a candidate is that
// candidate. Sets x and at to point s. Only when available().
int skipFailing(const Frame& f, const unsigned char* dirs, int count, int prevDir, int& x,
                int32_t& at);

// The sums of the colours to the right of ring points that lie inside the image and are not
// visited.
struct RightSums {
    int64_t count = 0, red = 0, green = 0, blue = 0;
};

// Adds to |sums| the pixels to the right of ring points 0, 1, .. up to count rounded down to a
// multiple of eight (the point i leaves with step dirs[i], point 0 is (x, y)); returns the
// points passed and sets (x, y) to the point after them. Only when available().
int sumRightPixels(const Frame& f, const unsigned char* dirs, int count, int& x, int& y,
                   RightSums& sums);

}  // namespace ringscan

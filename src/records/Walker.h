// Walker: the step tables for one image width. GeneralFuncs: static helpers on positions and
// bounding boxes.
//
// Bounding boxes are four 32-bit values in the order maximum x, maximum y, minimum x,
// minimum y; -1 means not yet computed.
#pragma once

#include <cstdint>

#include "limn/platform.h"

struct Walker {
    int32_t width;
    int32_t posStep[4];  // change of position per direction: {1, width, -1, -width}
    int32_t dx[4] = {1, 0, -1, 0};
    int32_t dy[4] = {0, 1, 0, -1};

    explicit Walker(int w) : width(w), posStep{1, w, -1, -w} {}
};

struct GeneralFuncs {
    // p = (pos mod width, pos / width), truncating; (0, 0) when width is 0 or less.
    static void cnvPosToPoint(POINT& p, const int& pos, int width);
    // Writes the box of the start point and every point reached by the steps into b[0..3].
    static void set4Bounds(int* b, int pos, const unsigned char* dirs, int count, int width);
    // True when box a lies inside box b (a box lies inside itself).
    static bool isLeftInRight(const int* a, const int* b);
};

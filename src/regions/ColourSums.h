// ColourSums: the red, green and blue sums of up to 2^32 pixels in 16 bytes.
//
// A sum of that many 8-bit values needs 40 bits, so each channel keeps its low 32 bits and a
// byte above them. The region stage keeps one per region, and at tolerance 0 a photo has
// nearly a region per pixel: three 64-bit sums there would be the largest table of a trace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "limn/platform.h"

namespace limn::regions {

struct ColourSums {
    uint32_t low[3] = {0, 0, 0};
    uint8_t high[3] = {0, 0, 0};

    // Channel c's sum (0 red, 1 green, 2 blue).
    uint64_t channel(int c) const { return uint64_t(high[c]) << 32 | low[c]; }
    // Adds sums of red, green and blue (the total stays below 2^40 a channel).
    void add(uint64_t red, uint64_t green, uint64_t blue) {
        set(0, channel(0) + red);
        set(1, channel(1) + green);
        set(2, channel(2) + blue);
    }
    void add(const ColourSums& o) { add(o.channel(0), o.channel(1), o.channel(2)); }

private:
    void set(int c, uint64_t v) {
        low[c] = uint32_t(v);
        high[c] = uint8_t(v >> 32);
    }
};

// Calls fn(label, begin, end, red, green, blue) for every run of equal labels in
// labels[begin, end), with the channel sums of the run's pixels: summed in registers, so that
// a caller adds a whole run to its table at once (neighbours mostly share a label, and adding
// pixel by pixel in memory would make every addition wait for the one before).
template <class Fn>
void forLabelRuns(const uint32_t* labels, const RGBQUAD* pixels, size_t begin, size_t end,
                  Fn&& fn) {
    for (size_t p = begin; p < end;) {
        const uint32_t l = labels[p];
        const size_t first = p;
        uint64_t red = 0, green = 0, blue = 0;
        for (; p < end && labels[p] == l; ++p) {
            red += pixels[p].rgbRed;
            green += pixels[p].rgbGreen;
            blue += pixels[p].rgbBlue;
        }
        fn(l, first, p, red, green, blue);
    }
}

}  // namespace limn::regions

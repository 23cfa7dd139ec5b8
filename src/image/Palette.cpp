/*
 * Linear search of a colour table that scores each entry by its worst channel, not by a sum.
 */
#include "image/Palette.h"

#include <algorithm>

namespace limn {

namespace {

// Subtracts the smaller from the larger, since an unsigned difference below zero would wrap to a
// huge value.
unsigned long channelDiff(unsigned long a, unsigned long b) { return a > b ? a - b : b - a; }

// The largest of the three channel differences.
unsigned long distance(unsigned long c, const RGBQUAD& e) {
    return std::max({channelDiff(c & 0xFF, e.rgbRed), channelDiff((c >> 8) & 0xFF, e.rgbGreen),
                     channelDiff((c >> 16) & 0xFF, e.rgbBlue)});
}

}  // namespace

unsigned char nearestPaletteIndex(unsigned long color, const RGBQUAD* table, unsigned long n) {
    if (!table || n < 2) return 0;
    // Keeps i within 0 to 255, so the cast to unsigned char loses nothing.
    n = std::min<unsigned long>(n, 256);
    unsigned long best = distance(color, table[0]);
    unsigned char index = 0;
    for (unsigned long i = 1; i < n; ++i) {
        const unsigned long d = distance(color, table[i]);
        if (d < best) {
            best = d;
            index = static_cast<unsigned char>(i);
        }
    }
    return index;
}

}  // namespace limn

#include "image/Palette.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace limn {

unsigned char nearestPaletteIndex(unsigned long color, const RGBQUAD* table, unsigned long n) {
    if (!table || n < 2) return 0;
    n = std::min<unsigned long>(n, 256);
    // The distance of an entry is its largest channel difference. The distances come first,
    // then their least, then the first entry at it: three plain loops the compiler can run on
    // vectors (a region colour is looked up for every region traced).
    const int r = int(color & 0xFF), g = int((color >> 8) & 0xFF), b = int((color >> 16) & 0xFF);
    uint16_t d[256];
    for (unsigned long i = 0; i < n; ++i) {
        const int dr = std::abs(r - int(table[i].rgbRed));
        const int dg = std::abs(g - int(table[i].rgbGreen));
        const int db = std::abs(b - int(table[i].rgbBlue));
        d[i] = uint16_t(std::max(dr, std::max(dg, db)));
    }
    uint16_t best = d[0];
    for (unsigned long i = 1; i < n; ++i) best = std::min(best, d[i]);
    unsigned long index = 0;
    while (d[index] != best) ++index;
    return static_cast<unsigned char>(index);
}

}  // namespace limn

// Synthetic pictures shared by the tests and the benchmarks: the patterns that stress the
// tracer (stripes, a spiral maze), as RGBQUAD buffers with rows top-down.
#pragma once

#include <cstddef>
#include <vector>

#include "limn/platform.h"

namespace limn_test {

struct Picture {
    int width = 0, height = 0;
    std::vector<RGBQUAD> pixels;
    RGBQUAD& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// w x h pixels of grey v.
inline Picture blank(int w, int h, unsigned char v) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.assign(size_t(w) * size_t(h), RGBQUAD{v, v, v, 0});
    return p;
}

// Black and white columns one pixel wide, |w| wide and |h| rows high.
inline Picture stripes(int w, int h = 20) {
    Picture p = blank(w, h, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 1; x < w; x += 2) p.at(x, y) = RGBQUAD{255, 255, 255, 0};
    return p;
}

// An n x n spiral maze: a black wall one pixel wide winding in to the centre on white.
inline Picture spiral(int n) {
    Picture p = blank(n, n, 255);
    const RGBQUAD wall{0, 0, 0, 0};
    for (int lo = 0, hi = n - 1; lo <= hi; lo += 2, hi -= 2) {
        for (int i = lo; i <= hi; ++i) {
            p.at(i, lo) = wall;
            p.at(hi, i) = wall;
            p.at(i, hi) = wall;
            if (i >= lo + 2) p.at(lo, i) = wall;
        }
        if (lo + 1 <= hi) p.at(lo + 1, lo + 2 <= hi ? lo + 2 : lo) = wall;
    }
    return p;
}

}  // namespace limn_test

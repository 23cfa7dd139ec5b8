// Connected-component labelling of a pixel grid, shared by the steps of the region stage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "records/HugePages.h"
#include "records/ParallelFor.h"

namespace limn::regions {

// The root of |a| in a union-find forest, compressing the path on the way.
inline uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t a) {
    uint32_t root = a;
    while (parent[root] != root) root = parent[root];
    while (parent[a] != root) {
        const uint32_t up = parent[a];
        parent[a] = root;
        a = up;
    }
    return root;
}

// The largest channel difference of two 0xRRGGBB colours.
inline int channelDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8)
        d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

// Labels the 4-connected components of a width x height grid of values, writing the labels over
// the values: two neighbours belong together when |joined(va, vb, a, b, vertical)| says so for
// their values va and vb (a is the left or upper neighbour of b; vertical tells which). The
// labels are 0, 1, 2, ... in row order of each component's first pixel; returns the number of
// components. Two passes with a union-find of provisional labels; no recursion.
//
// On up to |threads| threads (0: every core) in bands of rows, joined where they meet; the
// bands depend only on the grid and the numbering does not depend on them, so the labels are
// the same for every thread count. Each band keeps the values of the row above and of the row
// being labelled in buffers of a row, and its first and last rows for the join of the bands, so
// that no second map is needed. |joined| is called from several threads at once.
template <class Joined>
uint32_t labelComponentsInPlace(int width, int height, std::vector<uint32_t>& values,
                                Joined joined, int threads) {
    constexpr int kBandRows = 64;
    const size_t w = size_t(width);
    const size_t n = w * size_t(height);
    const int bands = std::max(1, (height + kBandRows - 1) / kBandRows);
    const bool banded = bands > 1 && threadCount(threads) > 1;
    const int rowsPer = banded ? kBandRows : height;
    const int pieces = banded ? bands : 1;
    // The first and last rows of every band, as they were.
    std::vector<uint32_t> edges(banded ? size_t(pieces) * 2 * w : 0);
    std::vector<uint32_t> pieceCount(size_t(pieces), 0);
    parallelFor(size_t(pieces), banded ? threads : 1, [&](size_t b) {
        const int y0 = int(b) * rowsPer, y1 = std::min(height, y0 + rowsPer);
        uint32_t* v = values.data();
        if (banded) {
            std::copy_n(v + size_t(y0) * w, w, edges.begin() + std::ptrdiff_t(2 * b * w));
            std::copy_n(v + size_t(y1 - 1) * w, w, edges.begin() + std::ptrdiff_t((2 * b + 1) * w));
        }
        std::vector<uint32_t> above(w), here(w), parent;
        auto find = [&parent](uint32_t a) { return findRoot(parent, a); };
        for (int y = y0; y < y1; ++y) {
            const size_t row = size_t(y) * w;
            std::copy_n(v + row, w, here.begin());
            for (size_t x = 0; x < w; ++x) {
                const size_t p = row + x;
                const bool left = x > 0 && joined(here[x - 1], here[x], p - 1, p, false);
                const bool up = y > y0 && joined(above[x], here[x], p - w, p, true);
                if (left && up) {
                    const uint32_t a = find(v[p - 1]);
                    const uint32_t c = find(v[p - w]);
                    if (a < c) {
                        parent[c] = a;
                        v[p] = a;
                    } else {
                        parent[a] = c;
                        v[p] = c;
                    }
                } else if (left) {
                    v[p] = v[p - 1];
                } else if (up) {
                    v[p] = v[p - w];
                } else {
                    v[p] = uint32_t(parent.size());
                    parent.push_back(uint32_t(parent.size()));
                }
            }
            std::swap(above, here);
        }
        // A component's first pixel made its smallest provisional label, which is its root,
        // and every other label points at a smaller one. One forward pass therefore numbers the
        // roots in row order and resolves every other label through an entry already final.
        uint32_t count = 0;
        for (uint32_t i = 0; i < parent.size(); ++i)
            parent[i] = parent[i] == i ? count++ : parent[parent[i]];
        for (size_t p = size_t(y0) * w; p < size_t(y1) * w; ++p) v[p] = parent[v[p]];
        pieceCount[b] = count;
    }, 1);
    if (!banded) return pieceCount[0];
    // Band b's component k becomes base[b] + k: that order is the row order of the pieces'
    // first pixels. Pieces joined across a band border keep the smallest number as their root,
    // which is the piece holding the component's first pixel.
    std::vector<uint32_t> base(size_t(bands), 0);
    uint32_t total = 0;
    for (int b = 0; b < bands; ++b) {
        base[size_t(b)] = total;
        total += pieceCount[size_t(b)];
    }
    std::vector<uint32_t> parent;
    assignLarge(parent, total, 0u, threads);
    for (uint32_t i = 0; i < total; ++i) parent[i] = i;
    auto find = [&parent](uint32_t a) { return findRoot(parent, a); };
    for (int b = 1; b < bands; ++b) {
        const uint32_t* upper = edges.data() + (2 * size_t(b - 1) + 1) * w;
        const uint32_t* lower = edges.data() + 2 * size_t(b) * w;
        const size_t row = size_t(b) * kBandRows * w;
        for (size_t x = 0; x < w; ++x) {
            const size_t up = row - w + x, down = row + x;
            if (!joined(upper[x], lower[x], up, down, true)) continue;
            const uint32_t a = find(base[size_t(b - 1)] + values[up]);
            const uint32_t c = find(base[size_t(b)] + values[down]);
            if (a < c)
                parent[c] = a;
            else if (c < a)
                parent[a] = c;
        }
    }
    std::vector<uint32_t>().swap(edges);
    std::vector<uint32_t> number;
    assignLarge(number, total, 0u, threads);
    uint32_t count = 0;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t r = find(i);
        number[i] = r == i ? count++ : number[r];
    }
    parallelFor(size_t(bands), threads, [&](size_t b) {
        const size_t from = b * kBandRows * w;
        const size_t to = std::min(n, from + size_t(kBandRows) * w);
        for (size_t p = from; p < to; ++p) values[p] = number[base[b] + values[p]];
    }, 1);
    return count;
}

// The same for a grid given only by |joined(a, b, vertical)| on positions, into |labels|
// (resized to width * height): on one thread, or on up to |threads| (0: every core).
template <class Joined>
uint32_t labelComponentsParallel(int width, int height, Joined joined,
                                 std::vector<uint32_t>& labels, int threads) {
    assignLarge(labels, size_t(width) * size_t(height), 0u, threads);
    return labelComponentsInPlace(
        width, height, labels,
        [&joined](uint32_t, uint32_t, size_t a, size_t b, bool vertical) {
            return joined(a, b, vertical);
        },
        threads);
}

template <class Joined>
uint32_t labelComponents(int width, int height, Joined joined, std::vector<uint32_t>& labels) {
    return labelComponentsParallel(width, height, joined, labels, 1);
}

}  // namespace limn::regions

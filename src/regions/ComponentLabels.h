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

// Labels the 4-connected components of a width x height grid in which two neighbours belong
// together when |joined(a, b, vertical)| says so (a is the left or upper neighbour of b;
// vertical tells which). Writes one label per pixel into |labels| (width * height entries):
// 0, 1, 2, ... in row order of each component's first pixel. Returns the number of
// components. Two passes over the grid with a union-find of provisional labels; no recursion.
template <class Joined>
uint32_t labelComponentsInto(int width, int height, Joined joined, uint32_t* labels) {
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint32_t> parent;
    auto find = [&parent](uint32_t a) { return findRoot(parent, a); };
    for (int y = 0; y < height; ++y) {
        const size_t row = size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            const size_t p = row + size_t(x);
            const bool left = x > 0 && joined(p - 1, p, false);
            const bool up = y > 0 && joined(p - size_t(width), p, true);
            if (left && up) {
                const uint32_t a = find(labels[p - 1]);
                const uint32_t b = find(labels[p - size_t(width)]);
                if (a < b) {
                    parent[b] = a;
                    labels[p] = a;
                } else {
                    parent[a] = b;
                    labels[p] = b;
                }
            } else if (left) {
                labels[p] = labels[p - 1];
            } else if (up) {
                labels[p] = labels[p - size_t(width)];
            } else {
                labels[p] = uint32_t(parent.size());
                parent.push_back(uint32_t(parent.size()));
            }
        }
    }
    // A component's first pixel made its smallest provisional label, which is its root, and
    // every other label points at a smaller one. One forward pass therefore numbers the roots
    // in row order of their components and resolves every other label through an entry that
    // is already final.
    uint32_t count = 0;
    for (uint32_t i = 0; i < parent.size(); ++i)
        parent[i] = parent[i] == i ? count++ : parent[parent[i]];
    for (size_t p = 0; p < n; ++p) labels[p] = parent[labels[p]];
    return count;
}

// The same, into |labels| (resized to width * height).
template <class Joined>
uint32_t labelComponents(int width, int height, Joined joined, std::vector<uint32_t>& labels) {
    assignLarge(labels, size_t(width) * size_t(height), 0u);
    return labelComponentsInto(width, height, joined, labels.data());
}

// The same labels, from bands of rows labelled on up to |threads| threads (0: every core) and
// joined where they meet. The bands depend only on the grid, and the numbering (row order of
// each component's first pixel) does not depend on them, so the labels are those of
// labelComponents for every thread count. |joined| is called from several threads at once.
template <class Joined>
uint32_t labelComponentsParallel(int width, int height, Joined joined,
                                 std::vector<uint32_t>& labels, int threads) {
    constexpr int kBandRows = 64;
    const int bands = std::max(1, (height + kBandRows - 1) / kBandRows);
    if (bands == 1 || threadCount(threads) == 1)
        return labelComponents(width, height, joined, labels);
    const size_t n = size_t(width) * size_t(height);
    assignLarge(labels, n, 0u, threads);
    std::vector<uint32_t> bandCount(size_t(bands), 0);
    // Each band on its own: its components numbered 0, 1, ... in row order within the band.
    parallelFor(size_t(bands), threads, [&](size_t b) {
        const int y0 = int(b) * kBandRows, y1 = std::min(height, y0 + kBandRows);
        const size_t offset = size_t(y0) * size_t(width);
        bandCount[b] = labelComponentsInto(
            width, y1 - y0,
            [&](size_t a, size_t c, bool vertical) { return joined(a + offset, c + offset, vertical); },
            labels.data() + offset);
    }, 1);
    // Band b's component k becomes base[b] + k: that order is the row order of the pieces'
    // first pixels. Pieces joined across a band border keep the smallest number as their root,
    // which is the piece holding the component's first pixel.
    std::vector<uint32_t> base(size_t(bands), 0);
    uint32_t total = 0;
    for (int b = 0; b < bands; ++b) {
        base[size_t(b)] = total;
        total += bandCount[size_t(b)];
    }
    std::vector<uint32_t> parent(total);
    for (uint32_t i = 0; i < total; ++i) parent[i] = i;
    auto find = [&parent](uint32_t a) { return findRoot(parent, a); };
    for (int b = 1; b < bands; ++b) {
        const size_t row = size_t(b) * kBandRows * size_t(width);
        for (int x = 0; x < width; ++x) {
            const size_t up = row - size_t(width) + size_t(x), down = row + size_t(x);
            if (!joined(up, down, true)) continue;
            const uint32_t a = find(base[size_t(b - 1)] + labels[up]);
            const uint32_t c = find(base[size_t(b)] + labels[down]);
            if (a < c)
                parent[c] = a;
            else if (c < a)
                parent[a] = c;
        }
    }
    std::vector<uint32_t> number(total);
    uint32_t count = 0;
    for (uint32_t i = 0; i < total; ++i) {
        const uint32_t r = find(i);
        number[i] = r == i ? count++ : number[r];
    }
    parallelFor(size_t(bands), threads, [&](size_t b) {
        const size_t from = b * kBandRows * size_t(width);
        const size_t to = std::min(n, from + size_t(kBandRows) * size_t(width));
        for (size_t p = from; p < to; ++p) labels[p] = number[base[b] + labels[p]];
    }, 1);
    return count;
}

}  // namespace limn::regions

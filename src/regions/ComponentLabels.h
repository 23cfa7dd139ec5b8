// Connected-component labelling of a pixel grid, shared by the steps of the region stage.
#pragma once

#include <cstdint>
#include <vector>

namespace limn::regions {

// Labels the 4-connected components of a width x height grid in which two neighbours belong
// together when |joined(a, b, vertical)| says so (a is the left or upper neighbour of b;
// vertical tells which). Writes one label per pixel into |labels| (resized to width * height):
// 0, 1, 2, ... in row order of each component's first pixel. Returns the number of
// components. Two passes over the grid with a union-find of provisional labels; no recursion.
template <class Joined>
uint32_t labelComponents(int width, int height, Joined joined, std::vector<uint32_t>& labels) {
    const size_t n = size_t(width) * size_t(height);
    labels.assign(n, 0);
    std::vector<uint32_t> parent;
    auto find = [&parent](uint32_t a) {
        uint32_t root = a;
        while (parent[root] != root) root = parent[root];
        while (parent[a] != root) {
            const uint32_t up = parent[a];
            parent[a] = root;
            a = up;
        }
        return root;
    };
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

}  // namespace limn::regions

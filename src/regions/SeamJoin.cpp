/*
 * Joins labels across tile borders with a union-find over label numbers. Touching pairs are
 * collected along the seams, filtered by the distance of their own means, and sorted closest
 * first. Each pair is then tested again on the means of the groups grown so far, so the order of
 * joining affects the result.
 */
#include "regions/SeamJoin.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "regions/ComponentLabels.h"
#include "regions/TraceLabels.h"

namespace limn::regions {
uint32_t LabelSums::mean() const {
    if (count == 0) return 0;
    // Rounds half up in integers: a sum of 5 over 2 pixels gives (10 + 2) / 4 = 3.
    auto round = [this](uint64_t s) {
        return uint32_t(std::min<uint64_t>((2 * s + count) / (2 * uint64_t(count)), 255));
    };
    return round(sum.channel(0)) << 16 | round(sum.channel(1)) << 8 | round(sum.channel(2));
}

std::vector<uint32_t> seamJoinRoots(const std::vector<uint32_t>& labels, int width, int height,
                                    const std::vector<int>& seamX, const std::vector<int>& seamY,
                                    std::vector<LabelSums> sums, int tolerance) {
    const uint32_t n = uint32_t(sums.size());
    std::vector<uint32_t> parent(n);
    for (uint32_t i = 0; i < n; ++i) parent[i] = i;
    if (labels.size() != size_t(width) * size_t(height)) return parent;

    // Every pair of labels that touch across a border, once.
    std::vector<uint64_t> pairs;
    auto add = [&](uint32_t a, uint32_t b) {
        if (a == b || a >= n || b >= n) return;  // kLeftOut is not a label here
        if (a > b) std::swap(a, b);
        const uint64_t key = (uint64_t(a) << 32) | b;
        // Drops only immediate repeats, which keeps the list short along a border; the sort and
        // unique below remove the rest.
        if (pairs.empty() || pairs.back() != key) pairs.push_back(key);
    };
    for (int x : seamX) {
        // A seam at 0 or at the width has pixels on one side only.
        if (x <= 0 || x >= width) continue;
        for (int y = 0; y < height; ++y) {
            const size_t p = size_t(y) * size_t(width) + size_t(x);
            add(labels[p - 1], labels[p]);
        }
    }
    for (int y : seamY) {
        if (y <= 0 || y >= height) continue;
        const size_t row = size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            add(labels[row - size_t(width) + size_t(x)], labels[row + size_t(x)]);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    struct Candidate {
        int dist;
        uint64_t pair;
    };
    std::vector<Candidate> cand;
    for (uint64_t key : pairs) {
        const int d = channelDistance(sums[key >> 32].mean(), sums[uint32_t(key)].mean());
        if (d <= tolerance) cand.push_back({d, key});
    }
    // Keys are unique and hold the smaller label in the high half, so this order is total and ties
    // go to lower labels.
    std::sort(cand.begin(), cand.end(), [](const Candidate& a, const Candidate& b) {
        return a.dist != b.dist ? a.dist < b.dist : a.pair < b.pair;
    });
    if (cand.empty()) return parent;
    std::vector<LabelSums>& group = sums;  // from here on: each root's group
    for (const Candidate& c : cand) {
        uint32_t a = findRoot(parent, uint32_t(c.pair >> 32));
        uint32_t b = findRoot(parent, uint32_t(c.pair));
        if (a == b) continue;
        // The smaller root survives, which makes the final root the smallest label of its group.
        if (a > b) std::swap(a, b);
        // With tolerance 10 and equal counts, greys 100, 108 and 116 give two candidates at
        // distance 8. The first join moves the mean to 104, and 116 is then 12 away and stays out.
        if (channelDistance(group[a].mean(), group[b].mean()) > tolerance) continue;
        group[a].add(group[b]);
        parent[b] = a;
    }
    // Replaces each remaining chain by its root, as callers read the entries directly.
    for (uint32_t i = 0; i < n; ++i) parent[i] = findRoot(parent, i);
    return parent;
}

}  // namespace limn::regions

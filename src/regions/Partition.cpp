#include "regions/Partition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "regions/ColourSums.h"
#include "regions/ComponentLabels.h"
#include "regions/TraceLabels.h"

namespace limn::regions {
namespace {

// A region while the partition is being made: any one of its pixels, its size and the sums of
// its pixels' channels (red, green, blue).
struct Acc {
    uint32_t seed = 0;
    uint32_t area = 0;
    ColourSums sum;

    void add(const Acc& o) {
        sum.add(o.sum);
        area += o.area;
    }
    double mean(int c) const { return area ? double(sum.channel(c)) / double(area) : 0.0; }
    uint32_t rounded() const {
        uint32_t v = 0;
        for (int c = 0; c < 3; ++c) {
            const uint64_t m = area ? (2 * sum.channel(c) + area) / (2 * uint64_t(area)) : 0;
            v = (v << 8) | uint32_t(std::min<uint64_t>(m, 255));
        }
        return v;
    }
};

// Every label replaced by map[label], in |threads| stretches of rows at once.
void relabel(Partition& part, const std::vector<uint32_t>& map, unsigned threads) {
    parallelFor(threads, int(threads), [&](size_t i) {
        const auto [from, to] = rowStretch(i, threads, size_t(part.height), size_t(part.width));
        uint32_t* l = part.labels.data();
        for (size_t p = from; p < to; ++p) l[p] = map[l[p]];
    }, 1);
}

std::vector<Acc> accumulate(const Partition& part, const RGBQUAD* pixels, unsigned threads) {
    // (In huge pages where it is large: the speck merge reads it at the labels of each speck's
    // neighbours, and with 4 KB pages nearly every such read in noise walked the page table.)
    std::vector<Acc> acc;
    assignLarge(acc, part.count, Acc{}, int(threads));
    // The seed is the region's first pixel.
    forLabelRunsInStretches(
        part.labels.data(), pixels, part.width, part.height, threads,
        [&](uint32_t l, size_t begin, size_t end, uint64_t r, uint64_t g, uint64_t b) {
            Acc& a = acc[l];
            if (a.area == 0) a.seed = uint32_t(begin);
            a.area += uint32_t(end - begin);
            a.sum.add(r, g, b);
        },
        [&](uint32_t l, uint32_t area, uint64_t r, uint64_t g, uint64_t b) {
            acc[l].area += area;
            acc[l].sum.add(r, g, b);
        });
    return acc;
}

// Renumbers the labels in row order of each region's first pixel, dropping unused numbers.
void renumber(Partition& part, uint32_t used) {
    std::vector<uint32_t> map;
    assignLarge(map, used, UINT32_MAX);
    uint32_t count = 0;
    for (uint32_t& l : part.labels) {
        if (map[l] == UINT32_MAX) map[l] = count++;
        l = map[l];
    }
    part.count = count;
}

// The same numbers from the regions' first pixels (their seeds), on the threads: the regions
// left (those of any area) in order of their seeds.
void renumberBySeeds(Partition& part, const std::vector<Acc>& acc, unsigned threads) {
    std::vector<std::pair<uint32_t, uint32_t>> order;  // seed, label
    for (uint32_t l = 0; l < part.count; ++l)
        if (acc[l].area > 0) order.emplace_back(acc[l].seed, l);
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> map;
    assignLarge(map, part.count, 0u, int(threads));
    for (uint32_t k = 0; k < order.size(); ++k) map[order[k].second] = k;
    relabel(part, map, threads);
    part.count = uint32_t(order.size());
}

// Adjacent regions whose rounded mean colours are equal become one.
void joinEqualColours(Partition& part, std::vector<Acc>& acc, int threads, unsigned passes) {
    const int w = part.width, h = part.height;
    // The neighbouring pairs of such regions are found in bands of rows on the threads. Each
    // union below links the larger root under the smaller, so every group ends with its
    // smallest label as root, in whatever order the pairs come. The colours are worked out
    // as the pairs are met, not kept in a table: where nearly every pixel is a region of its
    // own (noise, a one-pixel checkerboard), such a table and the union's would be two of the
    // largest of the trace, and such pictures seldom have a pair to join.
    constexpr int kBandRows = 64;
    const size_t bands = size_t((h + kBandRows - 1) / kBandRows);
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> pairs(bands);
    const std::vector<uint32_t>& labels = part.labels;
    parallelFor(
        bands, threads,
        [&](size_t band) {
            std::vector<std::pair<uint32_t, uint32_t>>& out = pairs[band];
            auto consider = [&](uint32_t a, uint32_t ka, uint32_t b, uint32_t kb) {
                if (ka != kb) return;
                if (!out.empty() && out.back() == std::make_pair(a, b)) return;
                out.emplace_back(a, b);
            };
            const int y0 = int(band) * kBandRows, y1 = std::min(h, y0 + kBandRows);
            for (int y = y0; y < y1; ++y) {
                const size_t row = size_t(y) * size_t(w);
                // The colour of the label last seen on this row and on the row below.
                uint32_t here = labels[row], hereKey = acc[here].rounded();
                uint32_t below = UINT32_MAX, belowKey = 0;
                for (int x = 0; x < w; ++x) {
                    const size_t p = row + size_t(x);
                    const uint32_t a = labels[p];
                    if (a != here) {
                        here = a;
                        hereKey = acc[a].rounded();
                    }
                    const uint32_t ka = hereKey;
                    if (x + 1 < w && labels[p + 1] != a) {
                        here = labels[p + 1];
                        hereKey = acc[here].rounded();
                        consider(a, ka, here, hereKey);
                    }
                    if (y + 1 < h && labels[p + size_t(w)] != a) {
                        const uint32_t b = labels[p + size_t(w)];
                        if (b != below) {
                            below = b;
                            belowKey = acc[b].rounded();
                        }
                        consider(a, ka, b, belowKey);
                    }
                }
            }
        },
        1);
    bool found = false;
    for (const auto& band : pairs) found = found || !band.empty();
    if (!found) return;
    std::vector<uint32_t> parent(part.count);
    for (uint32_t i = 0; i < part.count; ++i) parent[i] = i;
    bool any = false;
    for (const auto& band : pairs) {
        for (auto [a, b] : band) {
            a = findRoot(parent, a);
            b = findRoot(parent, b);
            if (a == b) continue;
            if (a > b) std::swap(a, b);
            parent[b] = a;
            any = true;
        }
    }
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>>().swap(pairs);
    if (!any) return;
    for (uint32_t i = 0; i < part.count; ++i) findRoot(parent, i);  // every entry its root
    relabel(part, parent, passes);
    for (uint32_t i = 0; i < part.count; ++i) {
        const uint32_t r = findRoot(parent, i);
        if (r == i) continue;
        acc[r].add(acc[i]);
        acc[r].seed = std::min(acc[r].seed, acc[i].seed);
        acc[i].area = 0;
    }
}

// Merges the regions below |speckle| pixels, smallest first, each into its closest neighbour,
// except details: regions of |detail| pixels or more that stand out from every neighbour.
void mergeSpecks(Partition& part, std::vector<Acc>& acc, int speckle, int detail) {
    if (speckle < 2) return;
    const int w = part.width, h = part.height;
    const uint32_t limit = uint32_t(speckle);
    constexpr uint32_t kMark = UINT32_MAX;
    const uint32_t keepFrom = detail > 0 ? uint32_t(detail) : limit;
    // buckets[size]: the regions to take at that size, in turn: those of that size at the
    // start, in label order, then those that grew to it, in the order they did. The regions
    // of one pixel at the start are the first bucket, which no region can grow into: it is
    // walked over the table itself (in noise nearly every label is one, and a list of them
    // would be one of the largest tables of the trace).
    std::vector<std::vector<uint32_t>> buckets(limit);
    {
        // Each bucket is made at its size, without the slack of growing.
        std::vector<uint32_t> sizes(limit, 0);
        for (uint32_t i = 0; i < part.count; ++i)
            if (acc[i].area > 1 && acc[i].area < limit) ++sizes[acc[i].area];
        for (uint32_t size = 2; size < limit; ++size) buckets[size].reserve(sizes[size]);
    }
    for (uint32_t i = 0; i < part.count; ++i)
        if (acc[i].area > 1 && acc[i].area < limit) buckets[acc[i].area].push_back(i);
    // A region that grows is queued again at its new size; its older entry is stale (regions
    // only grow, so a region has its size once). A bucket that is full and at least a quarter
    // stale drops its stale entries before it grows, keeping the order of the others (on
    // every fill, the scans would cost noise a sixth more time).
    std::vector<uint32_t> stale(limit, 0);  // stale entries of each bucket not yet taken
    auto queue = [&](uint32_t region) {
        const uint32_t size = acc[region].area;
        std::vector<uint32_t>& b = buckets[size];
        if (b.size() == b.capacity() && 4 * size_t(stale[size]) >= b.size() && !b.empty()) {
            b.erase(std::remove_if(b.begin(), b.end(),
                                   [&](uint32_t r) { return acc[r].area != size; }),
                    b.end());
            stale[size] = 0;
        }
        b.push_back(region);
    };

    std::vector<uint32_t> pixels, stack;
    struct Border {
        uint32_t region;
        uint32_t length;
    };
    std::vector<Border> borders;
    std::vector<uint32_t>& labels = part.labels;
    for (uint32_t size = 1; size < limit; ++size) {
        // Merges only push regions into larger buckets, so this bucket is complete and keeps
        // its length.
        const size_t entries = size == 1 ? size_t(part.count) : buckets[size].size();
        for (size_t k = 0; k < entries; ++k) {
            const uint32_t s = size == 1 ? uint32_t(k) : buckets[size][k];
            if (acc[s].area != size) continue;  // merged away, or grown since it was queued
            // Collect the region's pixels (marking them) and its borders with each neighbour.
            pixels.clear();
            borders.clear();
            stack.assign(1, acc[s].seed);
            labels[acc[s].seed] = kMark;
            while (!stack.empty()) {
                const uint32_t p = stack.back();
                stack.pop_back();
                pixels.push_back(p);
                const int x = int(p % uint32_t(w)), y = int(p / uint32_t(w));
                const uint32_t nb[4] = {x + 1 < w ? p + 1 : kMark, y + 1 < h ? p + w : kMark,
                                        x > 0 ? p - 1 : kMark, y > 0 ? p - w : kMark};
                for (uint32_t q : nb) {
                    if (q == kMark) continue;
                    const uint32_t l = labels[q];
                    if (l == kMark) continue;
                    if (l == s) {
                        labels[q] = kMark;
                        stack.push_back(q);
                        continue;
                    }
                    auto it = std::find_if(borders.begin(), borders.end(),
                                           [l](const Border& b) { return b.region == l; });
                    if (it == borders.end())
                        borders.push_back({l, 1});
                    else
                        ++it->length;
                }
            }
            if (borders.empty()) {  // the only region of the image
                for (uint32_t p : pixels) labels[p] = s;
                continue;
            }
            double mean[3];
            for (int c = 0; c < 3; ++c) mean[c] = acc[s].mean(c);
            const Border* best = nullptr;
            double bestDist = 0.0;
            for (const Border& b : borders) {
                double d = 0.0;
                for (int c = 0; c < 3; ++c) {
                    const double e = acc[b.region].mean(c) - mean[c];
                    d += e * e;
                }
                if (!best || d < bestDist ||
                    (d == bestDist && (b.length > best->length ||
                                       (b.length == best->length && b.region < best->region)))) {
                    best = &b;
                    bestDist = d;
                }
            }
            if (size >= keepFrom && bestDist > kDetailDistance * kDetailDistance) {
                for (uint32_t p : pixels) labels[p] = s;  // a detail, not a speck
                continue;
            }
            const uint32_t t = best->region;
            for (uint32_t p : pixels) labels[p] = t;
            // (t's entry in a bucket still to come goes stale; the current one is not dropped.)
            if (acc[t].area > size && acc[t].area < limit) ++stale[acc[t].area];
            acc[t].add(acc[s]);
            acc[t].seed = std::min(acc[t].seed, acc[s].seed);
            acc[s].area = 0;
            if (acc[t].area < limit) queue(t);
        }
        buckets[size] = std::vector<uint32_t>();
    }
}

}  // namespace

Partition connectedRegions(std::vector<uint32_t>&& traceLabels, const RGBQUAD* pixels, int width,
                           int height, int threads) {
    Partition part;
    part.width = width;
    part.height = height;
    part.labels = std::move(traceLabels);
    part.count = labelComponentsInPlace(
        width, height, part.labels,
        [pixels](uint32_t la, uint32_t lb, size_t a, size_t b, bool) {
            if (la != lb) return false;
            return la != kLeftOut || rgbOf(pixels[a]) == rgbOf(pixels[b]);
        },
        threads);
    return part;
}

double softSeamShare(const Partition& part, const RGBQUAD* pixels, const std::vector<int>& seamX,
                     const std::vector<int>& seamY, int soft) {
    if (part.count == 0 || (seamX.empty() && seamY.empty())) return 0.0;
    const int w = part.width, h = part.height;
    const std::vector<uint32_t>& labels = part.labels;
    // A soft pair: two neighbours in different regions although their colours are close.
    auto softPair = [&](size_t p, size_t q) {
        return labels[p] != labels[q] && channelDistance(rgbOf(pixels[p]), rgbOf(pixels[q])) <= soft;
    };
    // Soft pairs across a line between columns x - 1 and x (rows y - 1 and y), counted on the
    // seam and on the lines kOffset pixels to either side, where the picture is much the same
    // but no tile border runs: what the seam has beyond them is what the tiles added.
    constexpr int kOffset = 6;
    int64_t total = 0, excess = 0;
    auto column = [&](int x) {
        int64_t n = 0;
        for (int y = 0; y < h; ++y) {
            const size_t p = size_t(y) * size_t(w) + size_t(x);
            n += softPair(p - 1, p);
        }
        return n;
    };
    auto row = [&](int y) {
        int64_t n = 0;
        for (int x = 0; x < w; ++x) {
            const size_t p = size_t(y) * size_t(w) + size_t(x);
            n += softPair(p - size_t(w), p);
        }
        return n;
    };
    for (int x : seamX) {
        if (x - kOffset < 1 || x + kOffset >= w) continue;
        total += h;
        excess += std::max<int64_t>(0, column(x) - (column(x - kOffset) + column(x + kOffset)) / 2);
    }
    for (int y : seamY) {
        if (y - kOffset < 1 || y + kOffset >= h) continue;
        total += w;
        excess += std::max<int64_t>(0, row(y) - (row(y - kOffset) + row(y + kOffset)) / 2);
    }
    return total ? double(excess) / double(total) : 0.0;
}

void joinAndMerge(Partition& part, const RGBQUAD* pixels, int speckle, int detail,
                  int threads) {
    if (part.count == 0) return;
    const unsigned passes = mapPassThreads(part.labels.size(), part.height, threads);
    std::vector<Acc> acc = accumulate(part, pixels, passes);
    joinEqualColours(part, acc, threads, passes);
    mergeSpecks(part, acc, speckle, detail);
    // (With nearly a region per pixel the table of regions is freed first instead.)
    if (passes > 1 && uint64_t(part.count) * 16 <= part.labels.size()) {
        renumberBySeeds(part, acc, passes);
        return;
    }
    std::vector<Acc>().swap(acc);
    renumber(part, part.count);
}

}  // namespace limn::regions

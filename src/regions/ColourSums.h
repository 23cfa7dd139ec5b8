// ColourSums: the red, green and blue sums of up to 2^32 pixels in 16 bytes.
//
// A sum of that many 8-bit values needs 40 bits, so each channel keeps its low 32 bits and a
// byte above them. The region stage keeps one per region, and at tolerance 0 a photo has
// nearly a region per pixel: three 64-bit sums there would be the largest table of a trace.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "limn/platform.h"
#include "records/ParallelFor.h"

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

// The threads that share a pass over a map of |pixels| in |rows| rows: one for small maps (where
// starting the threads would cost more than the pass), else up to one a row.
inline unsigned mapPassThreads(size_t pixels, int rows, int threads) {
    if (pixels < (size_t(1) << 16)) return 1;
    return std::min<unsigned>(threadCount(threads), unsigned(std::max(rows, 1)));
}

// Stretch |piece| of |pieces| of a map of |rows| rows of |width|: its first and its end position.
inline std::pair<size_t, size_t> rowStretch(size_t piece, size_t pieces, size_t rows, size_t width) {
    return {rows * piece / pieces * width, rows * (piece + 1) / pieces * width};
}

// The runs of a width x height label map whose labels are numbered 0, 1, ... in row order of
// each label's first pixel, in |threads| stretches of rows at once. The labels of the regions
// that begin in a stretch follow the largest label of the stretches above it, so that stretch
// alone sees their first pixels: own(label, begin, end, red, green, blue) takes their runs, in
// row order within the stretch, on its thread, and no other thread calls it for those labels.
// The runs of regions begun above a stretch are summed per label in a small cache and given to
// spill(label, pixels, red, green, blue) afterwards, on the calling thread. With one thread,
// own takes every run.
template <class Own, class Spill>
void forLabelRunsInStretches(const uint32_t* labels, const RGBQUAD* pixels, int width, int height,
                             unsigned threads, Own&& own, Spill&& spill) {
    const size_t rows = size_t(std::max(height, 0)), w = size_t(std::max(width, 0));
    threads = unsigned(std::min<size_t>(std::max(threads, 1u), std::max<size_t>(rows, 1)));
    if (threads == 1) {
        forLabelRuns(labels, pixels, 0, rows * w, own);
        return;
    }
    auto bounds = [&](size_t i) { return rowStretch(i, threads, rows, w); };
    std::vector<uint32_t> largest;
    auto findLargest = [&] {
        largest.assign(threads, 0);
        parallelFor(threads, int(threads), [&](size_t i) {
            const auto [from, to] = bounds(i);
            uint32_t m = 0;
            for (size_t p = from; p < to; ++p) m = std::max(m, labels[p]);
            largest[i] = m;
        }, 1);
    };
    findLargest();
    // A stretch whose regions begun above it leave the cache often (thin stripes cross every
    // row, each a run of its own) sums them in a table by label instead, of an entry of 32
    // bytes for every label below its own. With very many regions for the pixels, fewer
    // stretches keep those tables within about 4 bytes a pixel.
    {
        const uint64_t regions = uint64_t(*std::max_element(largest.begin(), largest.end())) + 1;
        const uint64_t fit = std::max<uint64_t>(1, uint64_t(rows * w) / (8 * regions));
        if (fit < threads) {
            threads = unsigned(fit);
            if (threads == 1) {
                forLabelRuns(labels, pixels, 0, rows * w, own);
                return;
            }
            findLargest();
        }
    }
    struct Entry {
        uint32_t label = UINT32_MAX;
        uint32_t count = 0;
        uint64_t red = 0, green = 0, blue = 0;
    };
    std::vector<std::vector<Entry>> spills(threads);
    parallelFor(threads, int(threads), [&](size_t i) {
        uint32_t ownFrom = 0;  // the first label of a region that begins in this stretch
        for (size_t k = 0; k < i; ++k) ownFrom = std::max(ownFrom, largest[k] + 1);
        constexpr size_t kCache = 64;
        constexpr size_t kByLabel = size_t(1) << 14;  // list entries before the table is made
        Entry cache[kCache];
        std::vector<Entry>& out = spills[i];
        bool byLabel = false;  // |out| is the table: entry l for label l
        auto add = [&](const Entry& e) {
            if (!byLabel) {
                out.push_back(e);
                if (out.size() < kByLabel) return;
                std::vector<Entry> table(ownFrom);
                for (const Entry& x : out) {
                    Entry& t = table[x.label];
                    t.count += x.count;
                    t.red += x.red;
                    t.green += x.green;
                    t.blue += x.blue;
                }
                out.swap(table);
                byLabel = true;
                return;
            }
            Entry& t = out[e.label];
            t.count += e.count;
            t.red += e.red;
            t.green += e.green;
            t.blue += e.blue;
        };
        const auto [from, to] = bounds(i);
        forLabelRuns(labels, pixels, from, to,
                     [&](uint32_t l, size_t begin, size_t end, uint64_t r, uint64_t g,
                         uint64_t b) {
                         if (l >= ownFrom) {
                             own(l, begin, end, r, g, b);
                             return;
                         }
                         Entry& c = cache[l % kCache];
                         if (c.label != l) {
                             if (c.label != UINT32_MAX) add(c);
                             c = Entry{l};
                         }
                         c.count += uint32_t(end - begin);
                         c.red += r;
                         c.green += g;
                         c.blue += b;
                     });
        for (const Entry& c : cache)
            if (c.label != UINT32_MAX) add(c);
        if (byLabel) {  // the labels that had runs here, in label order
            size_t kept = 0;
            for (uint32_t l = 0; l < out.size(); ++l)
                if (out[l].count > 0) {
                    out[kept] = out[l];
                    out[kept++].label = l;
                }
            out.resize(kept);
        }
    }, 1);
    for (const std::vector<Entry>& in : spills)
        for (const Entry& c : in) spill(c.label, c.count, c.red, c.green, c.blue);
}

}  // namespace limn::regions

#include "regions/Boundaries.h"

#include <algorithm>
#include <cstring>

#include "records/Directions.h"
#include "records/HugePages.h"
#include "records/ParallelFor.h"
#include "regions/ColourSums.h"

namespace limn::regions {
namespace {

// A pixel's sides: 0 right, 1 bottom, 2 left, 3 top (the direction of the neighbour across).
// Walking a side with its pixel on the right goes in direction side + 1, from the corner that
// sideStart gives.
inline void sideStart(int x, int y, int side, int& cx, int& cy) {
    cx = x + (side == 0 || side == 1 ? 1 : 0);
    cy = y + (side == 1 || side == 2 ? 1 : 0);
}

struct Follower {
    const uint32_t* labels;
    int width, height;
    uint8_t* walked;  // sides already walked, one bit each; null: not marked

    uint32_t at(int x, int y) const { return labels[size_t(y) * size_t(width) + size_t(x)]; }
    bool in(int x, int y, uint32_t r) const {
        return x >= 0 && y >= 0 && x < width && y < height && at(x, y) == r;
    }

    // Walks the ring through side |side| of pixel (x, y): |onStep|(d) for each step, and
    // |onBottom|(x, y) each time the walk runs along the bottom side of pixel (x, y).
    template <class OnStep, class OnBottom>
    void follow(int x, int y, int side, OnStep onStep, OnBottom onBottom) const {
        const uint32_t r = at(x, y);
        const int x0 = x, y0 = y, s0 = side;
        do {
            if (walked) walked[size_t(y) * size_t(width) + size_t(x)] |= uint8_t(1u << side);
            if (side == 1) onBottom(x, y);
            const int d = (side + 1) & 3;
            onStep(d);
            // The pixels ahead of the corner reached: beside this one (same side of the
            // boundary) and diagonally across.
            const int ax = x + kDx[d], ay = y + kDy[d];
            if (in(ax, ay, r)) {
                const int lx = ax + kDx[side], ly = ay + kDy[side];
                if (in(lx, ly, r)) {  // turn left onto the diagonal pixel
                    x = lx;
                    y = ly;
                    side = (side + 3) & 3;
                } else {  // straight on
                    x = ax;
                    y = ay;
                }
            } else {  // turn right, staying on this pixel
                side = d;
            }
        } while (x != x0 || y != y0 || side != s0);
    }

    // The ring through side |side| of pixel (x, y), with its steps only when |kKeep|.
    template <bool kKeep, class OnBottom>
    Ring walk(int x, int y, int side, OnBottom onBottom) const {
        Ring ring;
        sideStart(x, y, side, ring.startX, ring.startY);
        if constexpr (kKeep)
            follow(x, y, side, [&](int d) { ring.dirs.push_back(uint8_t(d)); }, onBottom);
        else
            follow(x, y, side, [](int) {}, onBottom);
        return ring;
    }

    // The number of steps of that ring.
    size_t length(int x, int y, int side) const {
        size_t n = 0;
        follow(x, y, side, [&](int) { ++n; }, [](int, int) {});
        return n;
    }
};

// The scan behind traceBoundaries and tableBoundaries: the regions' colours, areas and first
// pixels, their outer rings, their hole rings found at their topmost edges in row order, and
// the nesting. |sink| keeps what its kind of result holds (Sink::kKeep: the rings' steps):
//   counted(color, area)            the colour and area of every region
//   outer(r, ring)                  region r's outer ring
//   nextHole(r)                     the number the next hole of r gets
//   place(inner, r, hole)           region inner lies in that hole of r
//   hole(r, p, ring)                r's next hole ring, from the bottom side of pixel p
//   placed(r), beside(r, a)         whether r is placed; r lies where region a lies
// and is given the first pixels at the end (done(first)).
template <class Sink>
void scanBoundaries(const Partition& part, const RGBQUAD* pixels, int threads, Sink& sink) {
    const int w = part.width, h = part.height;
    const size_t n = part.labels.size();

    // Areas, colours and first pixels (the labels are numbered in row order of the regions'
    // first pixels).
    const unsigned passes = mapPassThreads(n, h, threads);
    std::vector<uint32_t> first(part.count, UINT32_MAX);
    {
        // The colour sums take 16 bytes a region: with nearly a region per pixel they are made
        // for a share of the regions at a time, one pass over the map each, so that they stay
        // within about 4 bytes a pixel.
        const uint64_t sumBytes = uint64_t(part.count) * sizeof(ColourSums);
        const uint32_t shares =
            uint32_t(std::clamp<uint64_t>((sumBytes + 4 * n - 1) / (4 * n), 1, 8));
        std::vector<uint32_t> area(part.count, 0), color(part.count, 0);
        std::vector<ColourSums> sums;
        for (uint32_t share = 0; share < shares; ++share) {
            const uint32_t lo = uint32_t(uint64_t(part.count) * share / shares);
            const uint32_t hi = uint32_t(uint64_t(part.count) * (share + 1) / shares);
            sums.assign(hi - lo, ColourSums{});
            auto add = [&](uint32_t r, size_t pixelsIn, uint64_t red, uint64_t green,
                           uint64_t blue) {
                if (share == 0) area[r] += uint32_t(pixelsIn);
                if (r >= lo && r < hi) sums[r - lo].add(red, green, blue);
            };
            forLabelRunsInStretches(
                part.labels.data(), pixels, w, h, passes,
                [&](uint32_t r, size_t begin, size_t end, uint64_t red, uint64_t green,
                    uint64_t blue) {
                    if (first[r] == UINT32_MAX) first[r] = uint32_t(begin);
                    add(r, end - begin, red, green, blue);
                },
                [&](uint32_t r, uint32_t pixelsIn, uint64_t red, uint64_t green, uint64_t blue) {
                    add(r, pixelsIn, red, green, blue);
                });
            for (uint32_t r = lo; r < hi; ++r) {
                const uint64_t a = area[r];
                uint32_t c = 0;
                for (int k = 0; k < 3; ++k)
                    c = (c << 8) | uint32_t(std::min<uint64_t>(
                                       (2 * sums[r - lo].channel(k) + a) / (2 * a), 255));
                color[r] = c;
            }
        }
        std::vector<ColourSums>().swap(sums);
        sink.counted(std::move(color), std::move(area));
    }

    std::vector<uint8_t> walked;
    assignLarge(walked, n, uint8_t(0), threads);
    const Follower f{part.labels.data(), w, h, walked.data()};
    auto none = [](int, int) {};
    // A walk marks the sides of its own region's pixels only, so the regions' outer rings can
    // be walked at once.
    parallelFor(
        part.count, threads,
        [&](size_t r) {
            const int x = int(first[r] % uint32_t(w)), y = int(first[r] / uint32_t(w));
            sink.outer(uint32_t(r), f.walk<Sink::kKeep>(x, y, 3, none));
        },
        64);

    // Hole rings, at their topmost edge: the bottom side of a pixel whose lower neighbour is
    // of another region. Walking a hole ring over the pixel above another region's first
    // pixel makes the hole that region's place.
    //
    // The pixels whose bottom side is on a boundary that no outer ring took are marked first,
    // in bands on the threads; the walks in row order then visit only those not taken since,
    // passing eight pixels at a time elsewhere.
    constexpr uint8_t kBottom = 2, kOpen = 16;
    constexpr size_t kBandRows = 64;
    const size_t rowsAbove = size_t(std::max(h - 1, 0));
    parallelFor((rowsAbove + kBandRows - 1) / kBandRows, int(passes), [&](size_t band) {
        const size_t from = band * kBandRows * size_t(w);
        const size_t to = std::min(rowsAbove, (band + 1) * kBandRows) * size_t(w);
        const uint32_t* l = part.labels.data();
        uint8_t* m = walked.data();
        for (size_t p = from; p < to; ++p)
            if (!(m[p] & kBottom) && l[p + size_t(w)] != l[p]) m[p] |= kOpen;
    }, 1);
    const size_t scanned = rowsAbove * size_t(w);
    for (size_t p = 0; p < scanned; ++p) {
        if (p + 8 <= scanned) {
            uint64_t word;
            std::memcpy(&word, walked.data() + p, 8);
            if (!(word & (uint64_t(kOpen) * 0x0101010101010101ull))) {
                p += 7;
                continue;
            }
        }
        if ((walked[p] & (kOpen | kBottom)) != kOpen) continue;
        const int x = int(p % size_t(w)), y = int(p / size_t(w));
        const uint32_t r = part.labels[p];
        const auto hole = sink.nextHole(r);
        auto place = [&](int bx, int by) {
            if (by + 1 >= h) return;
            const size_t below = size_t(by + 1) * size_t(w) + size_t(bx);
            const uint32_t inner = part.labels[below];
            if (first[inner] == below) sink.place(inner, r, hole);
        };
        sink.hole(r, uint32_t(p), f.walk<Sink::kKeep>(x, y, 1, place));
    }
    std::vector<uint8_t>().swap(walked);

    // Regions not placed by a hole lie beside the region above their first pixel, which comes
    // earlier in row order.
    for (uint32_t r = 0; r < part.count; ++r) {
        if (sink.placed(r) || first[r] < uint32_t(w)) continue;
        sink.beside(r, part.labels[first[r] - uint32_t(w)]);
    }
    sink.done(std::move(first));
}

// A RegionSet: every ring's steps, the nesting as each region's parent and hole.
struct SetSink {
    static constexpr bool kKeep = true;
    RegionSet& set;

    void counted(std::vector<uint32_t>&& color, std::vector<uint32_t>&& area) {
        for (size_t r = 0; r < set.regions.size(); ++r) {
            set.regions[r].color = color[r];
            set.regions[r].area = area[r];
        }
    }
    void outer(uint32_t r, Ring&& ring) { set.regions[r].outer = std::move(ring); }
    int nextHole(uint32_t r) const { return int(set.regions[r].holes.size()); }
    void place(uint32_t inner, uint32_t r, int hole) {
        set.regions[inner].parent = int(r);
        set.regions[inner].parentHole = hole;
    }
    void hole(uint32_t r, uint32_t, Ring&& ring) { set.regions[r].holes.push_back(std::move(ring)); }
    bool placed(uint32_t r) const { return set.regions[r].parentHole >= 0; }
    void beside(uint32_t r, uint32_t a) {
        set.regions[r].parent = set.regions[a].parent;
        set.regions[r].parentHole = set.regions[a].parentHole;
    }
    void done(std::vector<uint32_t>&&) {}
};

// A RegionTable: where the rings start, the holes numbered in row order of their topmost edge
// while scanning, then grouped by region.
struct TableSink {
    static constexpr bool kKeep = false;
    static constexpr uint32_t kNone = UINT32_MAX;
    RegionTable& table;
    std::vector<uint32_t> holeCount;     // per region
    std::vector<uint32_t> scanOwner;     // per hole in scan order: its region
    std::vector<uint32_t> scanStart;     // and its pixel
    std::vector<uint32_t> parentScan;    // per region: the hole it lies in (scan order), or kNone

    void counted(std::vector<uint32_t>&& color, std::vector<uint32_t>&& area) {
        table.color = std::move(color);
        table.area = std::move(area);
        holeCount.assign(table.color.size(), 0);
        parentScan.assign(table.color.size(), kNone);
    }
    void outer(uint32_t, Ring&&) {}
    uint32_t nextHole(uint32_t) const { return uint32_t(scanOwner.size()); }
    void place(uint32_t inner, uint32_t, uint32_t hole) { parentScan[inner] = hole; }
    void hole(uint32_t r, uint32_t p, Ring&&) {
        scanOwner.push_back(r);
        scanStart.push_back(p);
        ++holeCount[r];
    }
    bool placed(uint32_t r) const { return parentScan[r] != kNone; }
    void beside(uint32_t r, uint32_t a) { parentScan[r] = parentScan[a]; }

    void done(std::vector<uint32_t>&& first) {
        table.first = std::move(first);
        const size_t regions = table.color.size(), holes = scanOwner.size();
        // Each region's holes together, in scan order; scanOwner becomes each scanned hole's
        // number in that order.
        table.holesAt.assign(regions + 1, 0);
        for (size_t r = 0; r < regions; ++r) table.holesAt[r + 1] = table.holesAt[r] + holeCount[r];
        std::vector<uint32_t>().swap(holeCount);
        table.holeStart.assign(holes, 0);
        {
            std::vector<uint32_t> cursor(table.holesAt.begin(), table.holesAt.end() - 1);
            for (size_t k = 0; k < holes; ++k) {
                const uint32_t at = cursor[scanOwner[k]]++;
                table.holeStart[at] = scanStart[k];
                scanOwner[k] = at;
            }
        }
        std::vector<uint32_t>().swap(scanStart);
        // The regions of each hole, in region order; those in none after the last hole's.
        table.childrenAt.assign(holes + 2, 0);
        auto holeOf = [&](size_t r) {
            return parentScan[r] == kNone ? holes : size_t(scanOwner[parentScan[r]]);
        };
        for (size_t r = 0; r < regions; ++r) ++table.childrenAt[holeOf(r) + 1];
        for (size_t k = 0; k + 1 < table.childrenAt.size(); ++k)
            table.childrenAt[k + 1] += table.childrenAt[k];
        table.children.assign(regions, 0);
        {
            std::vector<uint32_t> cursor(table.childrenAt.begin(), table.childrenAt.end() - 1);
            for (size_t r = 0; r < regions; ++r) table.children[cursor[holeOf(r)]++] = uint32_t(r);
        }
    }
};

}  // namespace

RegionSet traceBoundaries(const Partition& part, const RGBQUAD* pixels, int threads) {
    RegionSet set;
    set.width = part.width;
    set.height = part.height;
    if (part.count == 0 || part.labels.empty()) return set;
    set.regions.resize(part.count);
    SetSink sink{set};
    scanBoundaries(part, pixels, threads, sink);
    return set;
}

RegionTable tableBoundaries(Partition&& part, const RGBQUAD* pixels, int threads) {
    RegionTable table;
    if (part.count == 0 || part.labels.empty()) return table;
    table.width = part.width;
    table.height = part.height;
    {
        TableSink sink{table, {}, {}, {}, {}};
        scanBoundaries(part, pixels, threads, sink);
    }
    table.labels = std::move(part.labels);
    return table;
}

namespace {

// |fn|(follower, x, y) with a follower over the table's map that marks nothing, at the pixel of
// position |p|.
template <class Fn>
auto atPixel(const RegionTable& t, uint32_t p, Fn fn) {
    const Follower f{t.labels.data(), t.width, t.height, nullptr};
    return fn(f, int(p % uint32_t(t.width)), int(p / uint32_t(t.width)));
}

// A ring's walk, its steps kept, from the top side of a region's first pixel (side 3) or the
// bottom side of a hole's pixel (side 1).
Ring ringAt(const RegionTable& t, uint32_t p, int side) {
    return atPixel(t, p, [&](const Follower& f, int x, int y) {
        return f.walk<true>(x, y, side, [](int, int) {});
    });
}

size_t lengthAt(const RegionTable& t, uint32_t p, int side) {
    return atPixel(t, p, [&](const Follower& f, int x, int y) { return f.length(x, y, side); });
}

}  // namespace

Ring RegionTable::outerRing(uint32_t r) const { return ringAt(*this, first[r], 3); }
Ring RegionTable::holeRing(uint32_t hole) const { return ringAt(*this, holeStart[hole], 1); }
size_t RegionTable::outerLength(uint32_t r) const { return lengthAt(*this, first[r], 3); }
size_t RegionTable::holeLength(uint32_t hole) const { return lengthAt(*this, holeStart[hole], 1); }

}  // namespace limn::regions

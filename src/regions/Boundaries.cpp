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
    const Partition& part;
    std::vector<uint8_t> walked;  // sides already walked, one bit each

    int w() const { return part.width; }
    int h() const { return part.height; }
    uint32_t at(int x, int y) const { return part.labels[size_t(y) * size_t(w()) + size_t(x)]; }
    bool in(int x, int y, uint32_t r) const {
        return x >= 0 && y >= 0 && x < w() && y < h() && at(x, y) == r;
    }

    // Walks the ring through side |side| of pixel (x, y) and returns it. Each time the walk
    // runs along the bottom side of a pixel, |onBottom|(x, y) is called with that pixel.
    template <class OnBottom>
    Ring walk(int x, int y, int side, OnBottom onBottom) {
        Ring ring;
        sideStart(x, y, side, ring.startX, ring.startY);
        const uint32_t r = at(x, y);
        const int x0 = x, y0 = y, s0 = side;
        do {
            walked[size_t(y) * size_t(w()) + size_t(x)] |= uint8_t(1u << side);
            if (side == 1) onBottom(x, y);
            const int d = (side + 1) & 3;
            ring.dirs.push_back(uint8_t(d));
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
        return ring;
    }
};

}  // namespace

RegionSet traceBoundaries(const Partition& part, const RGBQUAD* pixels, int threads) {
    RegionSet set;
    set.width = part.width;
    set.height = part.height;
    const int w = part.width, h = part.height;
    const size_t n = part.labels.size();
    if (part.count == 0 || n == 0) return set;
    set.regions.resize(part.count);

    // Areas, colours and first pixels (the labels are numbered in row order of the regions'
    // first pixels).
    const unsigned passes = mapPassThreads(n, h, threads);
    std::vector<uint32_t> first(part.count, UINT32_MAX);
    {
        std::vector<uint64_t> sums(size_t(part.count) * 3, 0);
        auto add = [&](uint32_t r, size_t area, uint64_t red, uint64_t green, uint64_t blue) {
            set.regions[r].area += int64_t(area);
            sums[3 * r] += red;
            sums[3 * r + 1] += green;
            sums[3 * r + 2] += blue;
        };
        forLabelRunsInStretches(
            part.labels.data(), pixels, w, h, passes,
            [&](uint32_t r, size_t begin, size_t end, uint64_t red, uint64_t green,
                uint64_t blue) {
                if (first[r] == UINT32_MAX) first[r] = uint32_t(begin);
                add(r, end - begin, red, green, blue);
            },
            [&](uint32_t r, uint32_t area, uint64_t red, uint64_t green, uint64_t blue) {
                add(r, area, red, green, blue);
            });
        for (uint32_t r = 0; r < part.count; ++r) {
            const uint64_t a = uint64_t(set.regions[r].area);
            uint32_t c = 0;
            for (int k = 0; k < 3; ++k)
                c = (c << 8) | uint32_t(std::min<uint64_t>((2 * sums[3 * r + k] + a) / (2 * a), 255));
            set.regions[r].color = c;
        }
    }

    Follower f{part, {}};
    assignLarge(f.walked, n, uint8_t(0), threads);
    auto none = [](int, int) {};
    // A walk marks the sides of its own region's pixels only, so the regions' outer rings can
    // be walked at once.
    parallelFor(
        part.count, threads,
        [&](size_t r) {
            const int x = int(first[r] % uint32_t(w)), y = int(first[r] / uint32_t(w));
            set.regions[r].outer = f.walk(x, y, 3, none);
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
        uint8_t* m = f.walked.data();
        for (size_t p = from; p < to; ++p)
            if (!(m[p] & kBottom) && l[p + size_t(w)] != l[p]) m[p] |= kOpen;
    }, 1);
    const size_t scanned = rowsAbove * size_t(w);
    for (size_t p = 0; p < scanned; ++p) {
        if (p + 8 <= scanned) {
            uint64_t word;
            std::memcpy(&word, f.walked.data() + p, 8);
            if (!(word & (uint64_t(kOpen) * 0x0101010101010101ull))) {
                p += 7;
                continue;
            }
        }
        if ((f.walked[p] & (kOpen | kBottom)) != kOpen) continue;
        const int x = int(p % size_t(w)), y = int(p / size_t(w));
        const uint32_t r = part.labels[p];
        Region& owner = set.regions[r];
        const int hole = int(owner.holes.size());
        auto place = [&](int bx, int by) {
            if (by + 1 >= h) return;
            const size_t below = size_t(by + 1) * size_t(w) + size_t(bx);
            const uint32_t inner = part.labels[below];
            if (first[inner] == below) {
                set.regions[inner].parent = int(r);
                set.regions[inner].parentHole = hole;
            }
        };
        owner.holes.push_back(f.walk(x, y, 1, place));
    }

    // Regions not placed by a hole lie beside the region above their first pixel, which comes
    // earlier in row order.
    for (uint32_t r = 0; r < part.count; ++r) {
        Region& reg = set.regions[r];
        if (reg.parentHole >= 0 || first[r] < uint32_t(w)) continue;
        const Region& beside = set.regions[part.labels[first[r] - uint32_t(w)]];
        reg.parent = beside.parent;
        reg.parentHole = beside.parentHole;
    }
    return set;
}

}  // namespace limn::regions

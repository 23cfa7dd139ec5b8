#include "regions/TraceLabels.h"

#include <algorithm>
#include <utility>

#include "records/Directions.h"
#include "records/HugePages.h"
#include "regions/ComponentLabels.h"
#include "regions/Partition.h"

namespace limn::regions {
namespace {

// One claim per pixel. 0: none. A ring claim (bit 31 set) names the region whose ring runs
// through the pixel; the first one stays. An outward claim names the region grown beyond a
// ring that faces the pixel (kClaimLeftOut: none was grown); the last one stays, and a ring
// claim always wins over it.
constexpr uint32_t kRingBit = 0x80000000u;
constexpr uint32_t kClaimLeftOut = 0x7FFFFFFFu;
constexpr uint8_t kCutRight = 1;  // the edge between a pixel and its right neighbour is cut
constexpr uint8_t kCutDown = 2;   // the edge between a pixel and the one below is cut

struct Walk {
    int width;
    int height;
    std::vector<uint32_t>& claims;
    std::vector<uint8_t>& cuts;

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    size_t pos(int x, int y) const { return size_t(y) * size_t(width) + size_t(x); }

    // Walks one ring of the region |owner|; |beyond| is the outward claim for the pixels it
    // faces. At a point entered by step dIn and left by step dOut the outward side of each
    // step is the step's direction plus one; the point's own outward edges are those swept
    // from the entering side clockwise to the leaving side: one on a straight, two at an
    // outward corner, three at the tip of a one-pixel spike, none at an inward corner.
    void ring(POINT start, const unsigned char* steps, int n, uint32_t owner, uint32_t beyond) {
        if (!steps || n <= 0) return;
        int x = start.x, y = start.y;
        int dIn = steps[n - 1] & 3;
        for (int i = 0; i < n; ++i) {
            const int dOut = steps[i] & 3;
            if (inside(x, y)) {
                const size_t p = pos(x, y);
                if (!(claims[p] & kRingBit)) claims[p] = kRingBit | (owner + 1);
                const int oIn = (dIn + 1) & 3, oOut = (dOut + 1) & 3;
                const int sides = (oIn - oOut + 1) & 3;
                for (int j = 0; j < sides; ++j) face(x, y, (oIn - j) & 3, beyond);
            }
            x += kDx[dOut];
            y += kDy[dOut];
            dIn = dOut;
        }
    }

    void face(int x, int y, int side, uint32_t beyond) {
        const int qx = x + kDx[side], qy = y + kDy[side];
        if (!inside(qx, qy)) return;
        switch (side) {
            case 0: cuts[pos(x, y)] |= kCutRight; break;
            case 1: cuts[pos(x, y)] |= kCutDown; break;
            case 2: cuts[pos(qx, qy)] |= kCutRight; break;
            default: cuts[pos(qx, qy)] |= kCutDown; break;
        }
        uint32_t& c = claims[pos(qx, qy)];
        if (!(c & kRingBit)) c = beyond;
    }
};

// Majority vote (Boyer-Moore) of one piece's ring claims and of its outward claims.
struct Vote {
    uint32_t ring = 0, ringCount = 0;
    uint32_t out = 0, outCount = 0;
};

void vote(uint32_t& cand, uint32_t& count, uint32_t v) {
    if (count == 0) {
        cand = v;
        count = 1;
    } else if (cand == v) {
        ++count;
    } else {
        --count;
    }
}

}  // namespace

TraceLabeller::TraceLabeller(int width, int height, int threads)
    : m_width(width), m_height(height) {
    assignLarge(m_claims, size_t(width) * size_t(height), 0u, threads);
    assignLarge(m_cuts, size_t(width) * size_t(height), uint8_t(0), threads);
}

void TraceLabeller::reset() {
    if (m_dirty) {
        std::fill(m_claims.begin(), m_claims.end(), 0u);
        std::fill(m_cuts.begin(), m_cuts.end(), uint8_t(0));
    }
    m_next = 1;
    m_records = 0;
    m_full = false;
    m_dirty = false;
}

uint32_t TraceLabeller::add(const ListOfOutLines& r, uint32_t owner) {
    return add(r.start, r.dirs, r.count, r.pixelCount >= 0, owner);
}

uint32_t TraceLabeller::add(POINT start, const unsigned char* steps, int count, bool grown,
                            uint32_t owner) {
    if (m_full || m_next >= kClaimLeftOut - 1) {  // no room for more labels
        m_full = true;
        return 0;
    }
    const uint32_t self = m_next++;
    ++m_records;
    m_dirty = true;
    Walk walk{m_width, m_height, m_claims, m_cuts};
    walk.ring(start, steps, count, owner, grown ? self + 1 : kClaimLeftOut);
    return self;
}

std::vector<uint32_t> traceLabels(const AllOutLines& trace, int width, int height, POINT seed,
                                  TraceLabelStats* stats) {
    TraceLabeller labeller(width, height);
    // Depth first in growth order: a record, its child list (what grew beyond it), then its
    // next sibling. Each entry is a record and the index of the region that recorded it.
    if (trace.root) {
        std::vector<std::pair<const ListOfOutLines*, uint32_t>> stack;
        if (trace.root->child) stack.emplace_back(trace.root->child, 0);
        while (!stack.empty()) {
            auto [r, owner] = stack.back();
            stack.pop_back();
            const uint32_t self = labeller.add(*r, owner);
            if (self == 0) break;
            if (r->next) stack.emplace_back(r->next, owner);
            if (r->child) stack.emplace_back(r->child, self);
        }
    }
    return labeller.finish(trace.root != nullptr, seed, stats);
}

std::vector<uint32_t> TraceLabeller::finish(bool haveRoot, POINT seed, TraceLabelStats* stats,
                                            int threads) {
    TraceLabelStats st;
    st.records = m_records;
    const int width = m_width, height = m_height;
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint32_t> claims = std::move(m_claims);
    std::vector<uint8_t> cuts = std::move(m_cuts);
    std::vector<uint32_t> piece;
    const uint32_t pieces = labelComponentsParallel(
        width, height,
        [&cuts](size_t a, size_t, bool vertical) {
            return !(cuts[a] & (vertical ? kCutDown : kCutRight));
        },
        piece, threads);
    cuts = std::vector<uint8_t>();
    st.components = pieces;

    // The votes run in pixel order (a majority vote depends on it); the labels they give are
    // written in bands of rows on the threads.
    std::vector<Vote> votes(pieces);
    for (size_t p = 0; p < n; ++p) {
        const uint32_t c = claims[p];
        if (!c) continue;
        Vote& v = votes[piece[p]];
        if (c & kRingBit)
            vote(v.ring, v.ringCount, c);
        else
            vote(v.out, v.outCount, c);
    }
    constexpr size_t kBandPixels = size_t(1) << 16;
    const size_t bands = (n + kBandPixels - 1) / kBandPixels;
    std::vector<int64_t> disputed(bands, 0);
    parallelFor(
        bands, threads,
        [&](size_t band) {
            const size_t end = std::min(n, (band + 1) * kBandPixels);
            int64_t d = 0;
            for (size_t p = band * kBandPixels; p < end; ++p) {
                const Vote& v = votes[piece[p]];
                uint32_t label = kLeftOut;
                if (v.ring)
                    label = (v.ring & ~kRingBit) - 1;
                else if (v.out && v.out != kClaimLeftOut)
                    label = v.out - 1;
                if ((claims[p] & kRingBit) && claims[p] != v.ring) ++d;
                claims[p] = label;
            }
            disputed[band] = d;
        },
        1);
    for (int64_t d : disputed) st.disputed += d;
    if (haveRoot && seed.x >= 0 && seed.y >= 0 && seed.x < width && seed.y < height &&
        width >= 3 && height >= 3) {
        // The block lies inside the image: a seed on an edge starts one pixel further in.
        const int cx = std::clamp(int(seed.x), 1, width - 2);
        const int cy = std::clamp(int(seed.y), 1, height - 2);
        for (int y = cy - 1; y <= cy + 1; ++y)
            for (int x = cx - 1; x <= cx + 1; ++x) {
                uint32_t& l = claims[size_t(y) * size_t(width) + size_t(x)];
                if (l == 0) l = kLeftOut;
            }
    }
    for (uint32_t l : claims)
        if (l == kLeftOut) ++st.leftOut;
    if (stats) *stats = st;
    return claims;
}

uint32_t labelLeftOut(std::vector<uint32_t>& labels, const RGBQUAD* pixels, int width,
                      int height, uint32_t first) {
    uint32_t next = first;
    std::vector<size_t> stack;
    for (size_t start = 0; start < labels.size(); ++start) {
        if (labels[start] != kLeftOut) continue;
        const uint32_t colour = rgbOf(pixels[start]);
        const uint32_t label = next++;
        labels[start] = label;
        stack.assign(1, start);
        while (!stack.empty()) {
            const size_t p = stack.back();
            stack.pop_back();
            const int x = int(p % size_t(width)), y = int(p / size_t(width));
            const size_t nb[4] = {x > 0 ? p - 1 : p, x + 1 < width ? p + 1 : p,
                                  y > 0 ? p - size_t(width) : p,
                                  y + 1 < height ? p + size_t(width) : p};
            for (size_t q : nb)
                if (labels[q] == kLeftOut && rgbOf(pixels[q]) == colour) {
                    labels[q] = label;
                    stack.push_back(q);
                }
        }
    }
    return next - first;
}

}  // namespace limn::regions

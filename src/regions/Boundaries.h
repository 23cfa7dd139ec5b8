// Boundaries: the rings of every region of a partition, by crack following on its label map.
#pragma once

#include "regions/Partition.h"
#include "regions/RegionStage.h"

namespace limn::regions {

// The regions of |part| (numbered in row order of their first pixel) with their colour (the
// rounded mean of their pixels), area, outer ring, hole rings and nesting; see RegionStage.h.
//
// The boundary of a region runs along the pixel edges between it and other regions or the
// image border, with the region on the right. Where two of its pixels touch only at a corner
// the ring turns away from the diagonal one, so each 4-connected region has exactly one outer
// ring, and the pixels around it are treated as 8-connected. Each region's outer ring starts
// at its first pixel; then one scan in row order finds every hole ring at its topmost edge.
// The region whose hole holds another is found from the pixel above that other's first
// pixel: if the edge between them is on a hole ring of the pixel's region, that region is the
// parent, otherwise the two lie side by side and share a parent. The outer rings are walked
// on up to |threads| threads (0: every core); the result is the same for every count.
RegionSet traceBoundaries(const Partition& part, const RGBQUAD* pixels, int threads = 1);

// The regions of a partition without their rings' steps, for a writer that walks each ring
// when it writes it: the label map, each region's colour, area and first pixel, where each
// hole ring starts, and the nesting as the list of regions in each hole. About 20 bytes a
// region beside the map, where a RegionSet holds every ring's steps and 80 bytes a region.
// The rings, the colours, the areas and the nesting are traceBoundaries'.
struct RegionTable {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> labels;     // the partition's map
    std::vector<uint32_t> color;      // per region: 0xRRGGBB, the rounded mean of its pixels
    std::vector<uint32_t> area;       // per region: pixels owned
    std::vector<uint32_t> first;      // per region: position (y * width + x) of its first pixel
    std::vector<uint32_t> holesAt;    // region r's holes are holesAt[r] .. holesAt[r + 1] - 1,
                                      // in row order of their topmost edge
    std::vector<uint32_t> holeStart;  // per hole: the pixel on whose bottom side its ring starts
    // The regions in hole h, in region order: children[childrenAt[h] .. childrenAt[h + 1]);
    // the regions in no hole follow the last hole's (h = holeCount()).
    std::vector<uint32_t> childrenAt;
    std::vector<uint32_t> children;

    size_t regionCount() const { return color.size(); }
    size_t holeCount() const { return holeStart.size(); }
    // The rings as traceBoundaries gives them: region r's outer ring, a hole's ring.
    Ring outerRing(uint32_t r) const;
    Ring holeRing(uint32_t hole) const;
    // Their steps' counts, walked without keeping them.
    size_t outerLength(uint32_t r) const;
    size_t holeLength(uint32_t hole) const;

    // Visits the nesting in pre-order, a record before what it holds, as the exact output
    // numbers its records after the image frame (record 0): region(r, depth, parent, number)
    // for each region, hole(h, r, depth, parent, number) for each hole h of region r, right
    // after r and before the next, each followed by the regions in it. parent is the number of
    // the record holding the one visited. Walks with a stack of its own (nesting of any depth).
    template <class OnRegion, class OnHole>
    void preOrder(OnRegion&& region, OnHole&& hole) const {
        struct Open {
            bool holes;         // the holes of a region, else the regions of a hole
            uint32_t next, end;  // holes: hole numbers; regions: positions in |children|
            uint32_t region;    // holes: whose
            int record, depth;  // the record holding what comes next, and their depth
        };
        const uint32_t holes = uint32_t(holeCount());
        int records = 1;  // the image frame
        std::vector<Open> stack{{false, childrenAt[holes], childrenAt[holes + 1], 0, 0, 1}};
        while (!stack.empty()) {
            Open& o = stack.back();
            if (o.next == o.end) {
                stack.pop_back();
                continue;
            }
            const uint32_t k = o.next++;
            const int record = records++, depth = o.depth, parent = o.record;
            if (o.holes) {
                const uint32_t r = o.region;
                hole(k, r, depth, parent, record);
                stack.push_back({false, childrenAt[k], childrenAt[k + 1], 0, record, depth + 1});
            } else {
                const uint32_t r = children[k];
                region(r, depth, parent, record);
                if (holesAt[r] != holesAt[r + 1])
                    stack.push_back({true, holesAt[r], holesAt[r + 1], r, record, depth + 1});
            }
        }
    }
};

// The table of |part|'s regions (the partition's map moves into it). No regions for an empty
// partition.
RegionTable tableBoundaries(Partition&& part, const RGBQUAD* pixels, int threads = 1);

}  // namespace limn::regions

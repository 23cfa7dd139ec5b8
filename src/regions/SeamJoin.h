// SeamJoin: which traced regions of a tiled trace are pieces of one region cut by a tile border.
#pragma once

#include <cstdint>
#include <vector>

#include "limn/platform.h"
#include "regions/ColourSums.h"

namespace limn::regions {

// The colour sums of one label's pixels.
struct LabelSums {
    ColourSums sum;
    uint32_t count = 0;

    void add(const LabelSums& o) {
        sum.add(o.sum);
        count += o.count;
    }
    // The mean colour, rounded, as 0xRRGGBB.
    uint32_t mean() const;
};

// Given a label map of width x height pixels whose labels (below |sums.size()|, or kLeftOut)
// come from tiles traced on their own, and the colour sums of every label: the label each
// label joins, the smallest of its group, or itself. Two labels that meet across a tile
// border (|seamX|: the x of every vertical border, between columns x - 1 and x; |seamY| the y
// of every horizontal one) join when their mean colours, rounded, differ by at most
// |tolerance| in every channel. The pairs are taken closest colours first (ties: lower
// labels), and a pair joins only while the means of the two groups built so far still lie
// within |tolerance|, so that chains of joins cannot drift further than one tolerance. The
// outcome depends only on the inputs. Time: the seam pixels plus the labels. The sums are
// taken over and become the groups' sums as they join (with a label per pixel, as at
// tolerance 0, a copy would be the largest table of the trace).
std::vector<uint32_t> seamJoinRoots(const std::vector<uint32_t>& labels, int width, int height,
                                    const std::vector<int>& seamX, const std::vector<int>& seamY,
                                    std::vector<LabelSums> sums, int tolerance);

}  // namespace limn::regions

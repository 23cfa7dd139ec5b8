// Partition: the image cut into 4-connected regions, as a label per pixel, and the steps that
// make the final regions from the traced ones.
#pragma once

#include <cstdint>
#include <vector>

#include "limn/platform.h"

namespace limn::regions {

struct Partition {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> labels;  // region of each pixel, row by row
    uint32_t count = 0;            // regions 0 .. count - 1, numbered in row order of their
                                   // first pixel
};

// 4-connected components of equal trace label (see TraceLabels.h); pixels labelled kLeftOut
// group with left-out neighbours of exactly their colour.
// On up to |threads| threads (0: every core); the result is the same for every count.
// The trace labels' map becomes the partition's.
Partition connectedRegions(std::vector<uint32_t>&& traceLabels, const RGBQUAD* pixels,
                           int width, int height, int threads = 1);

// How much a tiled trace's borders show: the neighbours across each tile seam (|seamX|: the x
// of every vertical seam, between columns x - 1 and x; |seamY| the y of every horizontal one)
// that lie in different regions although their colours differ by at most |soft| in every
// channel, beyond the same count on the lines 6 pixels to either side, as a share of all
// pairs across the seams. A border through smooth shading where the tiles placed their colour
// steps differently scores high; borders that run through flat colour or along edges score
// about 0. 0 without seams.
double softSeamShare(const Partition& part, const RGBQUAD* pixels, const std::vector<int>& seamX,
                     const std::vector<int>& seamY, int soft);

// Joins every two adjacent regions whose mean colours, rounded to 8 bits a channel, are equal;
// then merges each region of fewer than |speckle| pixels, smallest first (ties: lower
// number), into the adjacent region whose mean colour is closest (Euclidean RGB; ties: the
// longer shared border, then the lower number), updating the means, until no region below
// |speckle| is left (or only one region is), except that a region of |detail| pixels or more
// (detail > 0) whose mean colour lies farther than kDetailDistance from every neighbour's
// stays. Renumbers the result in row order. Each merge walks only the pixels of the small
// region, so the whole costs at most speckle times the pixel count and is linear in practice.
// The joining scans the image on up to |threads| threads (0: every core), with the same result
// for every count.
void joinAndMerge(Partition& part, const RGBQUAD* pixels, int speckle, int detail,
                  int threads = 1);

// How far (Euclidean RGB, 0..441) a region's colour must lie from all its neighbours' for it to
// count as a detail rather than a speck.
inline constexpr double kDetailDistance = 96.0;

// The colour of a pixel as 0xRRGGBB.
inline uint32_t rgbOf(const RGBQUAD& q) {
    return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | uint32_t(q.rgbBlue);
}

}  // namespace limn::regions

// TraceLabels: which region of a whole-image trace owns each pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "limn/platform.h"
#include "records/ListOfOutLines.h"

namespace limn::regions {

// The label of pixels that no traced region took.
inline constexpr uint32_t kLeftOut = 0xFFFFFFFFu;

// What the labelling saw, for measurements and tests.
struct TraceLabelStats {
    int64_t records = 0;      // outline records walked (the root not counted)
    int64_t components = 0;   // pieces of the image between the outlines
    int64_t disputed = 0;     // outline pixels whose piece went to another region
    int64_t leftOut = 0;      // pixels no region took, start block included
};

// Labels every pixel of a width x height image with the traced region that owns it: the
// index of the trace tree record whose far side the region is, records numbered in the order
// the tracer grew them (depth first, the root 0 for the seed region), or kLeftOut.
//
// How ownership is read from the tree. Every outline is a ring through the pixels of the
// region that recorded it (the region grown from its parent record; the seed region for the
// root's children), and the pixels on its outward side, where the next region grows from it,
// lie beyond one pixel edge each. The rings' outward edges cut the image into pieces, each of
// which lies in one region:
// - a ring pixel belongs to the region of the first ring, in growth order, that runs through
//   it (a ring inherits the stretches its region could not grow past from the ring it grew
//   from, and those pixels stay with the earlier region);
// - a piece takes the region most of its ring pixels belong to; a piece without ring pixels
//   (the inside of a hole whose region recorded no ring) takes the region grown beyond the
//   last ring that faces it, or kLeftOut when that ring's far side was never grown.
// The tracer takes the 3 x 3 block around its seed into the seed region without looking at
// its colours; when |seed| is given (x >= 0), those of the block's pixels that are still the
// seed region's are labelled kLeftOut, so that their colours decide where they go.
// Linear in the pixel count plus the total ring length; iterative.
std::vector<uint32_t> traceLabels(const AllOutLines& trace, int width, int height, POINT seed,
                                  TraceLabelStats* stats = nullptr);

// traceLabels in two steps, for a caller that is handed the records one by one while the trace
// runs (and may free their steps afterwards): add every record below the root in growth order,
// each with the index add returned for the record that recorded it (0 for the root), then
// finish. The labels are those traceLabels gives for the same tree.
class TraceLabeller {
public:
    // May throw std::bad_alloc (it holds 5 bytes per pixel). Their pages are provided on up to
    // |threads| threads (0: every core).
    TraceLabeller(int width, int height, int threads = 1);
    // Forgets every record added.
    void reset();
    // Walks the record's ring; returns the record's index (numbered from 1 in the order added).
    uint32_t add(const ListOfOutLines& record, uint32_t owner);
    // The same for a record given by its ring (|count| steps from |start|) and whether the
    // region beyond it was grown (its pixelCount is not negative).
    uint32_t add(POINT start, const unsigned char* steps, int count, bool grown, uint32_t owner);
    // The labels; |haveRoot| says whether there was a tree at all, |seed| as for traceLabels.
    // Runs on up to |threads| threads (0: every core), with the same labels for every count.
    // Call once.
    std::vector<uint32_t> finish(bool haveRoot, POINT seed, TraceLabelStats* stats = nullptr,
                                 int threads = 1);

private:
    int m_width, m_height;
    std::vector<uint32_t> m_claims;
    std::vector<uint8_t> m_cuts;
    uint32_t m_next = 1;
    int64_t m_records = 0;
    bool m_full = false;
    bool m_dirty = false;
};

// Gives the 4-connected groups of exactly one colour among the pixels of a width x height
// label map labelled kLeftOut the labels first, first + 1, ... in row order of their first
// pixel, so that they can be told apart from other tiles' pixels; returns how many there are.
// Iterative.
uint32_t labelLeftOut(std::vector<uint32_t>& labels, const RGBQUAD* pixels, int width,
                      int height, uint32_t first);

}  // namespace limn::regions

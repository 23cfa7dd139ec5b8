// The contour-tree component: the tree of coloured, nested outlines that a trace returns.
//
// A QvCtree record is one closed outline. Its members, in this order, are what the library
// writes and hosts read: the frame flag, the list of records nested directly inside it
// (QvCtree::Holes elements), the step count, the record's own copy of the direction string,
// the start position (y * width + x), the colour, the number of Bezier points and the points.
//
// Coordinates of the Bezier points, as the library stores them: pixel coordinates of the traced
// buffer plus 1.0, the curve running through the centres of the region's border pixels
// ((x + 1, y + 1) is the centre of pixel (x, y), y counting buffer rows). flipShiftCTree
// converts them into the left-top frame; see there.
//
// Ownership: a record owns its direction string, its points and its hole list; every Holes
// element owns the record it holds and the rest of the list. qvctr_deleteQvCtree releases a
// whole tree, iteratively, however long its lists or deep its nesting.
#ifndef LIMN_QVCT_H
#define LIMN_QVCT_H

#include <stdint.h>

#include "limn/platform.h"

#ifdef __cplusplus

struct QvCtreePoint {
    double x;
    double y;
};

class LIMN_API QvCtree {
public:
    struct Holes {
        QvCtree* tree;  // the nested record, owned
        Holes* next;    // the next element, owned
    };

    int32_t isFrame = 0;       // 1 for a frame (a piece of region without colour of its own)
    Holes* holes = nullptr;    // first nested record
    int32_t count = 0;         // steps of the outline
    unsigned char* dirs = nullptr;  // own copy of the direction string, |count| bytes
    int32_t startPos = 0;      // start point as y * width + x
    uint32_t color = 0;        // blue in bits 0-7, green 8-15, red 16-23 (RGBQUAD bytes)
    int32_t bezierCount = 0;   // number of Bezier points, 3 * segments + 1, 0 when none
    QvCtreePoint* points = nullptr;  // |bezierCount| points; the last equals the first
    int32_t width = 0;         // image width that startPos refers to (from init)
    int32_t paletteIndex = -1; // nearest entry of the caller's table (mergeIntoPalette), -1 none

    QvCtree() = default;
    ~QvCtree();
    QvCtree(const QvCtree&) = delete;
    QvCtree& operator=(const QvCtree&) = delete;

    // Stores an own copy of |count| steps from |dirs| (count 0 or a null string: no steps), the
    // count, the start position and the width. False, with the record unchanged, when the copy
    // cannot be allocated or count is negative.
    bool init(unsigned char* dirs, int count, int startPos, int width);
    // Appends a new element holding a new empty record at the end of the hole list in constant
    // time; null when memory runs out.
    Holes* addTail();
    // Allocates the point array for |n| points, zero-filled, replacing an earlier one; false
    // (no array, bezierCount 0) when n < 1 or memory runs out. bezierCount is left to the caller.
    bool newBezier(int n);

    // Number of records nested directly in this one.
    int holeCount() const;

private:
    Holes* m_tail = nullptr;
};

extern "C" {
#endif

#ifndef __cplusplus
typedef struct QvCtree QvCtree;
#endif

// A new empty record, or null when memory runs out.
LIMN_API QvCtree* qvctr_newQvCtree(void);
// Releases the record and everything nested in it; null is accepted.
LIMN_API void qvctr_deleteQvCtree(QvCtree* tree);

// Brings the points of every record into the left-top frame of a bitmap stored bottom-up
// (the platform's native row order, height > 0): for an image of |width| x |height| pixels,
//     x' = x - 0.5,    y' = (height + 0.5) - y.
// The +1.0 of the stored coordinates is taken off and replaced by the pixel centre, so that
// pixel (i, j) of the picture as seen (j from the top) covers [i, i + 1] x [j, j + 1] and an
// outline through its centre passes (i + 0.5, j + 0.5). Flipping the rows reverses the turning
// sense of every curve. Step strings and start positions are left in buffer rows. A null tree
// or a height below 1 changes nothing.
LIMN_API void flipShiftCTree(QvCtree* tree, int width, int height);

// Gives every record of the tree the index of the nearest entry of the caller's colour table
// (|count| entries; squared RGB distance, lowest index among equals) in paletteIndex. The
// table is not changed. A null tree, a null table or a count below 1 does nothing.
LIMN_API void mergeIntoPalette(QvCtree* tree, RGBQUAD* palette, int count);

#ifdef __cplusplus
}
#endif

#endif

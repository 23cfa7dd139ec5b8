// GrowingOutLine: the closed outline a region grows from, a ring of steps through the region's
// border pixels, with the loop that the last growth step split off.
//
// Ring layout. The steps live in the circular buffer `dirs` of `capacity` slots: step i of the
// outline (the step leaving point i; point 0 is `startPos`) is in slot (ringStart + i) mod
// capacity, for i from 0 to count - 1. Moving the start along the ring (rotateStart) and
// replacing a stretch at the start by an arc (spliceArc) therefore cost time proportional to
// the steps moved, not to the ring's length, and the outline never needs to be copied into
// order between growth steps. copySteps and normalizeRing give the steps in order from the start.
//
// Point lookup. With attachImage, every slot also records the position (y * width + x) of the
// point its step leaves, each pixel records the slot of its last entry and how often it is on
// the ring, and every row and column counts the ring's points in it. indexOfPoint then answers
// from the pixel's slot in constant time (walking only for a pixel that is on the ring more
// than once), and boxContains compares bounding boxes by walking only the split-off loop: the
// columns (rows) a closed 4-connected ring passes through form one interval, so the ring
// reaches column c on the far side of a shared point exactly when it has a point in column c.
// Without attachImage both walk the ring, with the same results.
//
// Buffers grow (doubling) instead of refusing steps, so outlines of any length can be built;
// an outline that fits the initial capacity is built exactly as it would be in a fixed buffer.
#pragma once

#include <cstdint>

#include "limn/platform.h"
#include "records/OutLineChain.h"

class GrowingOutLine : public OutLineChain {
public:
    int32_t growPos = -1;            // position marked by the last successful first step
    int32_t ringStart = 0;           // slot of the step that leaves startPos
    bool innerPending = false;       // a loop was split off in the last growth step
    int32_t innerCount = 0;          // steps of that loop
    unsigned char* innerDirs = nullptr;  // that loop, from startPos, in order; capacity bytes

    // Buffers of |capacity| steps (secondSize has no effect) for an image of |width| columns.
    GrowingOutLine(int capacity, int secondSize, int width);
    ~GrowingOutLine() override;
    GrowingOutLine(const GrowingOutLine&) = delete;
    GrowingOutLine& operator=(const GrowingOutLine&) = delete;

    // Sets up the point lookup for an image of width x |height| pixels (the ring must be empty),
    // with the pages of its per-pixel tables provided on up to |threads| threads (0: every
    // core). False when the tables cannot be allocated; the outline then works by walking.
    bool attachImage(int height, int threads = 1);
    // The per-pixel slot table (null before attachImage), for a caller to use as scratch while
    // the ring is not being grown: the ring reads an entry only after checking it against its
    // own slots (walking when the check fails), and loading a ring rewrites the entries of all
    // its points, so what others write there changes no result.
    int32_t* lendSlotTable() { return m_slotOf; }
    // All step buffers exist.
    bool hasBuffers() const { return dirs && scratch && innerDirs && m_points; }

    // Step i from the start (i reduced by count once when it reaches count); 0 without steps.
    int stepAt(int i) const {
        if (!dirs || count <= 0) return 0;
        if (i >= count) i -= count;
        if (i < 0 || i >= count) return 0;
        return dirs[slotOf(i)];
    }
    // The step leaving startPos; 0 without steps.
    int firstStep() const { return dirs && count > 0 ? dirs[ringStart] : 0; }
    // Direction from startPos to the point before it; -10 when count < 2.
    int lastStepBack() const { return count < 2 ? -10 : (stepAt(count - 1) + 2) % 4; }
    // Moves startPos one step along the ring.
    void rotateStart() {
        if (!dirs || count <= 0) return;
        const int h = ringStart;
        const int d = dirs[h] & 3;
        const int t = slotOf(count);  // the slot behind the last step; h for a full buffer
        if (t != h) {
            dirs[t] = dirs[h];
            if (m_points) {
                const int32_t pos = m_points[h];
                m_points[t] = pos;
                if (pos >= 0 && m_slotOf && m_slotOf[pos] == h) m_slotOf[pos] = t;
            }
        }
        startPos.x += dx[d];
        startPos.y += dy[d];
        ringStart = h + 1 == capacity ? 0 : h + 1;
    }
    // Moves startPos k steps along the ring: the ring k rotateStart calls give, in one pass
    // (a move by more than half the ring takes the other way round, so the steps may sit in
    // other slots).
    void rotateStartBy(int k);
    // Number of steps from startPos after which (x, y) is first reached; 0 for startPos itself,
    // -10 when the point is not on the outline.
    int indexOfPoint(int x, int y) const;
    // Brings the steps into slot order: step i in dirs[i], ringStart 0. The outline itself is
    // unchanged.
    void normalizeRing();
    // Replaces the outline's first k steps by the arc: the outline then leaves the arc's first
    // pixel, follows the arc to point k, the old outline around to the arc's start, and closes
    // with the arc's first step. False (nothing changed) for k outside 0..count, an empty arc or
    // when the buffers cannot grow.
    bool spliceArc(const OutLineChain& arc, int k);
    // The outline touches itself at the pixel q = startPos moved by |d|, its point k (1 to
    // count - 1), and splits into the outline loop, steps k..count-1 and d, and the split-off
    // loop, opposite(d) and steps 0..k-1; both start at q. Until chooseOuterLoop the longer
    // of the two is held in the ring. False when the buffers cannot grow.
    bool splitOneStep(int d, int k);
    // The arc, which left startPos with step d and ran m = arc.count - 1 steps beside the
    // outline, reached point k (m <= k < count): the outline loop is steps k..count-1 followed
    // by the whole arc, the split-off loop opposite(d) and steps m..k-1; both start at the
    // arc's end. As for splitOneStep, the longer is held in the ring until chooseOuterLoop.
    bool splitAtArc(const OutLineChain& arc, int k);
    // True when the bounding box of the outline loop contains that of the split-off loop
    // (equal boxes contain each other); true when there is no split-off loop.
    bool boxContains() const;
    // Keeps as outline (in the ring) the outline loop when its box contains the other's, else
    // the split-off loop; the other one is then in innerDirs.
    void chooseOuterLoop();

    // Empties the ring (count 0, ringStart 0).
    void resetRing();
    // Replaces the ring by |n| steps from |d| starting at |start|; false when the buffers cannot
    // grow (the ring is then empty).
    bool loadRing(const unsigned char* d, int n, POINT start);
    // Registers the steps dirs[0..count) from startPos as the ring (ringStart must be 0). Used
    // after the steps were written with addStep or copied into dirs directly.
    void indexRing();
    // Makes room for |n| steps in every buffer, keeping the ring; false when that fails.
    bool reserveRing(int64_t n);
    // Copies the count steps in order from startPos into |dest|.
    void copySteps(unsigned char* dest) const;

protected:
    bool growExtra(int32_t newCapacity) override;

private:
    int slotOf(int i) const {
        int s = ringStart + i;
        return s >= capacity ? s - capacity : s;
    }
    bool tracked(int x, int y) const {
        return m_slotOf && x >= 0 && y >= 0 && x < width && y < m_height;
    }
    void addPoint(int slot, int x, int y);
    void removePoint(int slot, int x, int y);
    void pushFront(int d, POINT p);
    void pushBack(int d, POINT p);
    void popFront();
    // spliceArc's steps with the point lookup attached (room already made).
    void spliceTracked(const OutLineChain& arc, int k);
    // Removes steps from the back until |keep| remain; |end| is the point the last one leads to.
    void dropBackTo(int keep, POINT end);
    int walkIndexOf(int x, int y) const;
    void walkBox(const unsigned char* d, int n, bool ring, int32_t* box) const;
    void exchangeLoops();

    int32_t* m_points = nullptr;    // per slot: position of the point the step leaves, -1 off image
    int32_t m_extraCapacity = 0;    // slots in innerDirs and m_points
    int32_t m_height = 0;
    int32_t* m_slotOf = nullptr;    // per pixel: slot of its last entry on the ring
    uint8_t* m_onRing = nullptr;    // per pixel: times on the ring (255 = many, walk)
    int32_t* m_colCount = nullptr;  // per column: ring points in it
    int32_t* m_rowCount = nullptr;  // per row: ring points in it
    int64_t m_offImage = 0;         // ring points outside the image (lookups then walk)
    bool m_swapped = false;         // after a split: the ring holds the split-off loop and
                                    // innerDirs the outline loop, until chooseOuterLoop
};

// OutLineChain: the direction tables and, when built with a capacity, two step buffers in which
// an outline is built step by step.
//
// Buffers grow on demand (doubling) instead of refusing steps, so an outline of any length can
// be built; a chain built without a capacity has no buffers and refuses every step.
#pragma once

#include <cstdint>

#include "limn/platform.h"

class OutLineChain {
public:
    int32_t count = 0;       // steps stored
    POINT curPos{0, 0};      // point reached after the last stored step
    POINT startPos{0, 0};    // point before the first step
    unsigned char* dirs = nullptr;     // step directions, |capacity| bytes, owned
    unsigned char* scratch = nullptr;  // second buffer of the same size, owned
    int32_t dx[4] = {1, 0, -1, 0};
    int32_t dy[4] = {0, 1, 0, -1};
    int32_t capacity = 0;  // bytes in each buffer
    int32_t width = 0;     // image width, for positions

    // Direction tables only; no buffers.
    OutLineChain() = default;
    // Two zero-filled buffers of |capacity| bytes; |secondSize| has no effect. When the buffers
    // cannot be allocated the chain has none (and capacity 0).
    OutLineChain(int capacity, int secondSize, int width);
    virtual ~OutLineChain();
    OutLineChain(const OutLineChain&) = delete;
    OutLineChain& operator=(const OutLineChain&) = delete;

    POINT nextPoint(int d, int x, int y) const { return POINT{x + dx[d & 3], y + dy[d & 3]}; }
    void setFirstDir(unsigned char d) {
        if (dirs) dirs[0] = d;
    }
    unsigned char getFirstDir() const { return dirs ? dirs[0] : 0; }

    // Stores d at index i, growing the buffers when i reaches the capacity; adds 1 to count and
    // moves curPos by d. False (nothing changed) without buffers, for i < 0, or when the
    // buffers cannot grow.
    bool addStep(int d, int i);
    bool appendStep(int d) { return addStep(d, count); }
    // Appends the opposite of the first step.
    bool closeArc();

    // Makes both buffers hold at least |n| bytes, keeping their contents; false when they
    // cannot grow (the chain is then unchanged). A chain without buffers gets them.
    bool reserve(int64_t n);

protected:
    // Extra buffers of a derived chain grow with these two; called by reserve() after dirs
    // and scratch have grown to |newCapacity|. Default: nothing to grow.
    virtual bool growExtra(int32_t newCapacity);
};

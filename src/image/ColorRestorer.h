// ColorRestorer: the work record of the colour restitution. It holds a point map of one code
// per pixel position and the flood queue, and floods the region beside an outline.
//
// Point-map codes: 0 free, 1 outline point (a border of the flood), 11 filled.
// Positions are y * width + x over the whole image, rows without padding.
//
// Clearing touches only what was written since the last clear (the filled positions, which the
// queue lists, and the outline points marked), so a restitution costs time in proportion to
// the regions it paints, not to the image size per region.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/ImageMemory.h"
#include "image/PositionQueue.h"
#include "limn/platform.h"

class ColorRestorer {
public:
    enum : unsigned char { kFree = 0, kOutline = 1, kFilled = 11 };

    // A work record for a |width| x |height| image. isValid() is false for a size of 0 or
    // less, a pixel count beyond 32-bit positions, or when the map or the queue could not be
    // allocated.
    ColorRestorer(int width, int height);
    ~ColorRestorer();
    ColorRestorer(const ColorRestorer&) = delete;
    ColorRestorer& operator=(const ColorRestorer&) = delete;

    bool isValid() const { return m_valid; }

    // Sets every written entry of the map back to free and empties the queue.
    void clear();

    // Writes kOutline at the points of an outline given by its start point and steps: the
    // point reached after every step (the start point last). Points outside the image are
    // skipped.
    void markOutline(int x, int y, const unsigned char* dirs, int count);
    // The same for an outline given by its start position, walked by positions: the start
    // point first, then the point after every step but the last.
    void markOutlineByPos(int32_t startPos, const unsigned char* dirs, int count);

    // Bounding box of pixels, inclusive.
    struct Box {
        int64_t minX, minY, maxX, maxY;
        bool contains(int64_t x, int64_t y) const {
            return x >= minX && x <= maxX && y >= minY && y <= maxY;
        }
    };
    // The box of the points of an outline given by its start point and steps.
    static Box boxOf(int64_t x, int64_t y, const unsigned char* dirs, int count);

    // Floods the region beside an outline. The outline is walked from its start point; after
    // each step, the pixel one step in the direction (d + 1) mod 4 of that step d (the leaving
    // direction turned a quarter from +x towards +y) is a seed when it lies inside the image
    // and is free. Each seed is filled (kFilled) with every free pixel 4-connected to it, all
    // pushed onto the queue; the search then goes on after that seed. With |otherSide| the
    // seeds lie in the direction (d + 3) mod 4 instead.
    // With a |limit|, the flood stops as soon as it fills a pixel outside that box and the
    // result is false (the region found is not bounded where it should be); otherwise true.
    bool flood(int x, int y, const unsigned char* dirs, int count, bool otherSide = false,
               const Box* limit = nullptr);

    // Fields of the work record.
    int32_t width = 0;
    int32_t height = 0;
    int32_t size = 0;                            // width * height
    limn::image::CBuffer<unsigned char> pointMap;  // size entries
    std::unique_ptr<PositionQueue> queue;        // room for size positions
    int32_t outlinesMarked = 0;                  // outlines marked so far

private:
    void markPos(int32_t pos);
    bool fill(int32_t seed, const Box* limit);

    bool m_valid = false;
    // Outline points written since the last clear. When this list cannot grow, m_fullClear
    // makes the next clear() reset the whole map instead.
    std::vector<int32_t> m_marked;
    bool m_fullClear = false;
};

/*
 * Marks pixel outlines given as direction strings in a map of the image and flood-fills the free
 * pixels beside them. The marking calls come first, because a fill stops only at pixels that are
 * no longer free. The position queue drives the fill and also records what it reached, so clear()
 * can undo one round without touching the whole map.
 */
#include "image/ColorRestorer.h"

#include <cstring>
#include <new>

#include "records/Directions.h"

ColorRestorer::ColorRestorer(int w, int h) : width(w), height(h) {
    // The product is formed in 64 bits because positions are 32-bit: 50000 x 50000 is 2500000000,
    // above 2147483647, and is refused, which leaves the object not valid.
    if (w <= 0 || h <= 0 || int64_t(w) * int64_t(h) > INT32_MAX) return;
    size = w * h;
    pointMap = limn::image::allocBuffer<unsigned char>(size_t(size));
    queue.reset(new (std::nothrow) PositionQueue(size));
    m_valid = pointMap && queue && queue->isValid();
}

ColorRestorer::~ColorRestorer() = default;

void ColorRestorer::clear() {
    if (!m_valid) return;
    if (m_fullClear) {
        std::memset(pointMap.get(), 0, size_t(size));
        m_fullClear = false;
    } else {
        // Relies on the queue still holding positions that next() has already handed out.
        for (int32_t i = 0, n = queue->size(); i < n; ++i) pointMap[queue->at(i)] = kFree;
        for (int32_t pos : m_marked) pointMap[pos] = kFree;
    }
    m_marked.clear();
    queue->clear();
}

// Returning early on a marked pixel keeps duplicates out of the list. If the list cannot grow, the
// next clear() wipes the whole map instead.
void ColorRestorer::markPos(int32_t pos) {
    if (pointMap[pos] == kOutline) return;
    if (!m_fullClear) {
        try {
            m_marked.push_back(pos);
        } catch (const std::bad_alloc&) {
            m_fullClear = true;
        }
    }
    pointMap[pos] = kOutline;
}

void ColorRestorer::markOutline(int x0, int y0, const unsigned char* dirs, int count) {
    if (!m_valid || !dirs) return;
    ++outlinesMarked;
    int64_t x = x0, y = y0;
    for (int k = 0; k < count; ++k) {
        const int d = dirs[k] & 3;
        x += limn::kDx[d];
        y += limn::kDy[d];
        if (x >= 0 && x < width && y >= 0 && y < height) markPos(int32_t(y * width + x));
    }
}

// Marks before stepping, whereas markOutline steps first; for a closed string both mark the same
// pixels. Only the position is tested, so a step past a row's end lands in the neighbouring row.
void ColorRestorer::markOutlineByPos(int32_t startPos, const unsigned char* dirs, int count) {
    if (!m_valid || !dirs) return;
    ++outlinesMarked;
    const int64_t step[4] = {1, width, -1, -int64_t(width)};
    int64_t p = startPos;
    for (int k = 0; k < count; ++k) {
        if (p >= 0 && p < size) markPos(int32_t(p));
        p += step[dirs[k] & 3];
    }
}

ColorRestorer::Box ColorRestorer::boxOf(int64_t x, int64_t y, const unsigned char* dirs,
                                        int count) {
    Box b{x, y, x, y};
    for (int k = 0; dirs && k < count; ++k) {
        const int d = dirs[k] & 3;
        x += limn::kDx[d];
        y += limn::kDy[d];
        if (x < b.minX) b.minX = x;
        if (x > b.maxX) b.maxX = x;
        if (y < b.minY) b.minY = y;
        if (y > b.maxY) b.maxY = y;
    }
    return b;
}

bool ColorRestorer::fill(int32_t seed, const Box* limit) {
    // Marking before pushing lets each pixel enter the queue once at most between clears, so a
    // capacity of size is enough.
    pointMap[seed] = kFilled;
    queue->push(seed);
    for (int32_t p = queue->next(); p >= 0; p = queue->next()) {
        const int32_t x = p % width, y = p / width;
        // Stopping here leaves pixels filled and positions waiting in the queue until clear().
        if (limit && !limit->contains(x, y)) return false;
        const int32_t nb[4] = {x >= 1 ? p - 1 : -1, y < height - 1 ? p + width : -1,
                               x < width - 1 ? p + 1 : -1, y >= 1 ? p - width : -1};
        for (int32_t q : nb) {
            if (q >= 0 && pointMap[q] == kFree) {
                pointMap[q] = kFilled;
                queue->push(q);
            }
        }
    }
    return true;
}

bool ColorRestorer::flood(int x0, int y0, const unsigned char* dirs, int count, bool otherSide,
                          const Box* limit) {
    if (!m_valid || !dirs) return true;
    int64_t x = x0, y = y0;
    for (int k = 0; k < count; ++k) {
        const int d = dirs[k] & 3;
        x += limn::kDx[d];
        y += limn::kDy[d];
        // A quarter turn either way from the step: for d = 3 this gives 0, or 2 for the other
        // side.
        const int turned = (d + (otherSide ? 3 : 1)) & 3;
        const int64_t tx = x + limn::kDx[turned], ty = y + limn::kDy[turned];
        // The seed must lie in the image itself: a position test alone would let a seed beside
        // the first or last column wrap into the neighbouring row.
        if (tx < 0 || tx >= width || ty < 0 || ty >= height) continue;
        const int32_t t = int32_t(ty * width + tx);
        if (pointMap[t] == kFree && !fill(t, limit)) return false;
    }
    return true;
}

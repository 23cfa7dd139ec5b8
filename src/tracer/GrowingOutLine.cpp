#include "tracer/GrowingOutLine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "records/Directions.h"
#include "records/HugePages.h"

GrowingOutLine::GrowingOutLine(int cap, int secondSize, int w) : OutLineChain(cap, secondSize, w) {
    if (capacity > 0) {
        innerDirs = static_cast<unsigned char*>(std::calloc(size_t(capacity), 1));
        m_points = static_cast<int32_t*>(std::calloc(size_t(capacity), sizeof(int32_t)));
        if (!innerDirs || !m_points) {
            std::free(innerDirs);
            std::free(m_points);
            innerDirs = nullptr;
            m_points = nullptr;
        } else {
            m_extraCapacity = capacity;
        }
    }
}

GrowingOutLine::~GrowingOutLine() {
    std::free(innerDirs);
    std::free(m_points);
    std::free(m_slotOf);
    std::free(m_onRing);
    std::free(m_colCount);
    std::free(m_rowCount);
}

bool GrowingOutLine::attachImage(int height, int threads) {
    if (m_slotOf || count != 0) return m_slotOf != nullptr;
    if (width < 1 || height < 1 ||
        (long long)width * height > std::numeric_limits<int32_t>::max())
        return false;
    const size_t size = size_t(width) * size_t(height);
    m_slotOf = static_cast<int32_t*>(std::calloc(size, sizeof(int32_t)));
    m_onRing = static_cast<uint8_t*>(std::calloc(size, 1));
    limn::adviseHugePages(m_slotOf, size * sizeof(int32_t));
    limn::adviseHugePages(m_onRing, size);
    // Every ring point writes both tables, scattered over the whole image.
    limn::prefaultPages(m_slotOf, size * sizeof(int32_t), threads);
    limn::prefaultPages(m_onRing, size, threads);
    m_colCount = static_cast<int32_t*>(std::calloc(size_t(width), sizeof(int32_t)));
    m_rowCount = static_cast<int32_t*>(std::calloc(size_t(height), sizeof(int32_t)));
    if (!m_slotOf || !m_onRing || !m_colCount || !m_rowCount) {
        std::free(m_slotOf);
        std::free(m_onRing);
        std::free(m_colCount);
        std::free(m_rowCount);
        m_slotOf = nullptr;
        m_onRing = nullptr;
        m_colCount = m_rowCount = nullptr;
        return false;
    }
    m_height = height;
    m_offImage = 0;
    return true;
}

bool GrowingOutLine::growExtra(int32_t newCapacity) {
    if (newCapacity <= m_extraCapacity) return true;
    auto* in = static_cast<unsigned char*>(std::calloc(size_t(newCapacity), 1));
    auto* pts = static_cast<int32_t*>(std::calloc(size_t(newCapacity), sizeof(int32_t)));
    if (!in || !pts) {
        std::free(in);
        std::free(pts);
        return false;
    }
    if (innerDirs) std::memcpy(in, innerDirs, size_t(m_extraCapacity));
    if (m_points) std::memcpy(pts, m_points, size_t(m_extraCapacity) * sizeof(int32_t));
    std::free(innerDirs);
    std::free(m_points);
    innerDirs = in;
    m_points = pts;
    m_extraCapacity = newCapacity;
    return true;
}

bool GrowingOutLine::reserveRing(int64_t n) {
    if (n <= capacity && n <= m_extraCapacity) return true;
    normalizeRing();  // growing copies the buffers in slot order
    return reserve(n) && m_extraCapacity >= n;
}

// ---- point bookkeeping ----

namespace {
// The moves of the four step directions, as constants (the chain's own tables are members,
// which a loop that stores through byte pointers would reload at every point).
constexpr int kStepX[4] = {1, 0, -1, 0};
constexpr int kStepY[4] = {0, 1, 0, -1};

// The point lookup's tables, copied out of the members so that a loop keeps them in registers.
struct PointTables {
    int32_t* points;
    int32_t* slotOf;
    uint8_t* onRing;
    int32_t* cols;
    int32_t* rows;
    int width, height;
    // Registers point (x, y), which the step in |slot| leaves; false for a point outside the
    // image, which gets no entry.
    bool add(int slot, int x, int y) const {
        if (unsigned(x) >= unsigned(width) || unsigned(y) >= unsigned(height)) {
            points[slot] = -1;
            return false;
        }
        const int32_t pos = y * width + x;
        points[slot] = pos;
        slotOf[pos] = slot;
        if (onRing[pos] != 255) ++onRing[pos];  // 255 sticks: such a pixel is walked for
        ++cols[x];
        ++rows[y];
        return true;
    }
    // Takes out the entry of the step in |slot|, which leaves point (x, y); false for a point
    // outside the image, which has none.
    bool remove(int slot, int x, int y) const {
        const int32_t pos = points[slot];
        if (pos < 0) return false;
        if (onRing[pos] != 255) --onRing[pos];
        --cols[x];
        --rows[y];
        return true;
    }
};
}  // namespace

void GrowingOutLine::addPoint(int slot, int x, int y) {
    if (!m_points) return;
    if (!m_slotOf) {
        m_points[slot] = -1;
        return;
    }
    const PointTables tables{m_points, m_slotOf, m_onRing, m_colCount, m_rowCount, width, m_height};
    if (!tables.add(slot, x, y)) ++m_offImage;
}

void GrowingOutLine::removePoint(int slot, int x, int y) {
    if (!m_slotOf || !m_points) return;
    const PointTables tables{m_points, m_slotOf, m_onRing, m_colCount, m_rowCount, width, m_height};
    if (!tables.remove(slot, x, y)) --m_offImage;
}

void GrowingOutLine::pushFront(int d, POINT p) {
    ringStart = ringStart == 0 ? capacity - 1 : ringStart - 1;
    dirs[ringStart] = static_cast<unsigned char>(d);
    addPoint(ringStart, p.x, p.y);
    ++count;
    startPos = p;
}

void GrowingOutLine::pushBack(int d, POINT p) {
    const int s = slotOf(count);
    dirs[s] = static_cast<unsigned char>(d);
    addPoint(s, p.x, p.y);
    ++count;
}

void GrowingOutLine::popFront() {
    const int s = ringStart;
    removePoint(s, startPos.x, startPos.y);
    const int d = dirs[s] & 3;
    startPos.x += dx[d];
    startPos.y += dy[d];
    ringStart = s + 1 == capacity ? 0 : s + 1;
    --count;
}

// ---- ring access ----

void GrowingOutLine::normalizeRing() {
    if (!dirs || ringStart == 0) return;
    if (ringStart + count <= capacity) {
        std::memmove(dirs, dirs + ringStart, size_t(count));
        if (m_points) std::memmove(m_points, m_points + ringStart, size_t(count) * sizeof(int32_t));
    } else {
        std::rotate(dirs, dirs + ringStart, dirs + capacity);
        if (m_points) std::rotate(m_points, m_points + ringStart, m_points + capacity);
    }
    ringStart = 0;
    if (m_slotOf && m_points)
        for (int i = 0; i < count; ++i)
            if (m_points[i] >= 0) m_slotOf[m_points[i]] = i;
}

void GrowingOutLine::copySteps(unsigned char* dest) const {
    if (!dest || !dirs || count <= 0) return;
    const int first = std::min(count, capacity - ringStart);
    std::memcpy(dest, dirs + ringStart, size_t(first));
    if (count > first) std::memcpy(dest + first, dirs, size_t(count - first));
}

int GrowingOutLine::walkIndexOf(int x, int y) const {
    if (m_slotOf && m_offImage == 0 && tracked(x, y)) {
        const int32_t pos = y * width + x;
        for (int k = 1; k < count; ++k) {
            const int s = slotOf(k);
            if (m_points[s] == pos) {
                if (m_onRing[pos] == 1) m_slotOf[pos] = s;
                return k;
            }
        }
        return -10;
    }
    POINT p = startPos;
    for (int k = 1; k <= count; ++k) {
        const int d = dirs[slotOf(k - 1)] & 3;
        p.x += dx[d];
        p.y += dy[d];
        if (p.x == x && p.y == y) return k;
    }
    return -10;
}

int GrowingOutLine::indexOfPoint(int x, int y) const {
    if (x == startPos.x && y == startPos.y) return 0;
    if (!dirs || count <= 0) return -10;
    if (m_slotOf && m_offImage == 0) {
        if (!tracked(x, y)) return -10;
        const int32_t pos = y * width + x;
        const uint8_t times = m_onRing[pos];
        if (times == 0) return -10;
        if (times == 1) {
            const int32_t s = m_slotOf[pos];
            if (s >= 0 && s < capacity && m_points[s] == pos) {
                int i = s - ringStart;
                if (i < 0) i += capacity;
                if (i < count) return i;
            }
        }
    }
    return walkIndexOf(x, y);
}

void GrowingOutLine::rotateStartBy(int k) {
    if (!dirs || count <= 0 || k <= 0) return;
    // The members in locals: the stores to the slot table could otherwise alias them, and
    // they would be read anew for every step.
    unsigned char* const d = dirs;
    int32_t* const points = m_points;
    int32_t* const slots = m_slotOf;
    const int cap = capacity;
    int h = ringStart;
    int t = slotOf(count);  // the slot behind the last step; h for a full buffer
    int32_t sx = 0, sy = 0;
    // (Written without reading it first: a pixel's slot is read only after a check against
    // m_points, so pointing it at the moved entry of the pixel is always right.)
    auto moved = [&](int from, int len) {
        for (int i = from; i < from + len; ++i) {
            const int st = d[i] & 3;
            sx += kStepX[st];
            sy += kStepY[st];
            if (points && slots) {
                const int32_t pos = points[i];
                if (pos >= 0) slots[pos] = i;
            }
        }
    };
    if (t == h) {
        for (; k > 0; --k) {
            const int st = d[h] & 3;
            sx += kStepX[st];
            sy += kStepY[st];
            if (++h == cap) h = 0;
        }
    } else if (2 * int64_t(k) <= count) {
        // The first k steps move behind the last, in stretches that wrap at neither end of the
        // buffer. A stretch moves back by the buffer's free slots or on by count, more than it
        // holds, so a block move gives what the move step by step would.
        while (k > 0) {
            const int len = std::min(k, std::min(cap - h, cap - t));
            std::memmove(d + t, d + h, size_t(len));
            if (points) std::memmove(points + t, points + h, size_t(len) * sizeof(int32_t));
            moved(t, len);
            k -= len;
            h += len;
            if (h == cap) h = 0;
            t += len;
            if (t == cap) t = 0;
        }
    } else {
        // Moving the start k steps on gives the same ring as moving it count - k steps back:
        // the last count - k steps move in front of the first, each on by the free slots,
        // the last stretch first, so that no step is overwritten before it moved. Only the
        // slots the steps sit in differ, and nothing depends on those.
        int j = count - k;
        int e = t;  // behind the stretches still to move
        int into = h;  // behind where they go
        while (j > 0) {
            if (e == 0) e = cap;
            if (into == 0) into = cap;
            const int len = std::min(j, std::min(e, into));
            std::memmove(d + into - len, d + e - len, size_t(len));
            if (points)
                std::memmove(points + into - len, points + e - len, size_t(len) * sizeof(int32_t));
            moved(into - len, len);
            j -= len;
            e -= len;
            into -= len;
        }
        h = into == cap ? 0 : into;
        sx = -sx;
        sy = -sy;
    }
    startPos.x += sx;
    startPos.y += sy;
    ringStart = h;
}

// ---- splice and split ----

bool GrowingOutLine::spliceArc(const OutLineChain& arc, int k) {
    const int m = arc.count;
    if (!hasBuffers() || !arc.dirs || m < 1 || k < 0 || k > count) return false;
    if (!reserveRing(int64_t(count) - k + m)) return false;
    if (m_slotOf) {
        spliceTracked(arc, k);
        return true;
    }
    for (int j = 0; j < k; ++j) popFront();
    // The arc's steps 1 .. m-1 go in front, walked back from the arc's end (the outline's old
    // point k); its first step, leaving the arc's start, closes the ring.
    POINT p = arc.curPos;
    for (int j = m - 1; j >= 1; --j) {
        const int d = arc.dirs[j] & 3;
        p.x -= dx[d];
        p.y -= dy[d];
        pushFront(d, p);
    }
    pushBack(arc.dirs[0] & 3, arc.startPos);
    curPos = startPos;
    return true;
}

void GrowingOutLine::spliceTracked(const OutLineChain& arc, int k) {
    // What spliceArc does through popFront, pushFront and pushBack, with the lookup tables in
    // locals (see resetRing).
    const PointTables tables{m_points, m_slotOf, m_onRing, m_colCount, m_rowCount, width, m_height};
    unsigned char* d = dirs;
    const int cap = capacity;
    int s = ringStart;
    int x = startPos.x, y = startPos.y;
    int64_t off = 0;
    for (int j = 0; j < k; ++j) {
        if (!tables.remove(s, x, y)) --off;
        const int st = d[s] & 3;
        x += kStepX[st];
        y += kStepY[st];
        if (++s == cap) s = 0;
    }
    // The arc's steps 1 .. m-1 go in front, walked back from the arc's end.
    const POINT popped{x, y};
    x = arc.curPos.x;
    y = arc.curPos.y;
    const int m = arc.count;
    for (int j = m - 1; j >= 1; --j) {
        const int st = arc.dirs[j] & 3;
        x -= kStepX[st];
        y -= kStepY[st];
        s = s == 0 ? cap - 1 : s - 1;
        d[s] = static_cast<unsigned char>(st);
        if (!tables.add(s, x, y)) ++off;
    }
    if (m == 1) {  // nothing pushed in front: the start is where the pops left it
        x = popped.x;
        y = popped.y;
    }
    ringStart = s;
    count += m - 1 - k;
    startPos = POINT{x, y};
    const int back = slotOf(count);
    d[back] = static_cast<unsigned char>(arc.dirs[0] & 3);
    if (!tables.add(back, arc.startPos.x, arc.startPos.y)) ++off;
    ++count;
    m_offImage += off;
    curPos = startPos;
}

void GrowingOutLine::dropBackTo(int keep, POINT end) {
    // Steps are removed from the back; |end| is the point the last step leads to (the start
    // point of the ring as it stood), so each removed step's own point is found walking back.
    POINT t = end;
    while (count > keep) {
        const int s = slotOf(count - 1);
        const int d = dirs[s] & 3;
        t.x -= dx[d];
        t.y -= dy[d];
        removePoint(s, t.x, t.y);
        --count;
    }
}

// Both splits leave the longer loop in the ring and the shorter in innerDirs, so that a split
// costs time in the shorter loop only; chooseOuterLoop then settles which one is the outline.

bool GrowingOutLine::splitOneStep(int d, int k) {
    if (!hasBuffers() || k < 0 || k > count) return false;
    const int n = count;
    if (!reserveRing(std::max<int64_t>(int64_t(n) - k + 1, int64_t(k) + 1))) return false;
    const POINT p = startPos;
    const POINT q{p.x + dx[d & 3], p.y + dy[d & 3]};
    if (k + 1 <= n - k + 1) {
        // Ring: steps k .. n-1 and d. Split-off loop: opposite(d) and steps 0 .. k-1.
        innerDirs[0] = static_cast<unsigned char>(limn::opposite(d & 3));
        for (int j = 0; j < k; ++j) {
            innerDirs[j + 1] = dirs[ringStart];
            popFront();
        }
        pushBack(d & 3, p);
        innerCount = k + 1;
        m_swapped = false;
    } else {
        // Ring: opposite(d) and steps 0 .. k-1 (the split-off loop). innerDirs: the outline
        // loop, steps k .. n-1 and d.
        for (int j = k; j < n; ++j) innerDirs[j - k] = dirs[slotOf(j)];
        innerDirs[n - k] = static_cast<unsigned char>(d & 3);
        dropBackTo(k, p);
        pushFront(limn::opposite(d & 3), q);
        innerCount = n - k + 1;
        m_swapped = true;
    }
    curPos = startPos;
    return true;
}

bool GrowingOutLine::splitAtArc(const OutLineChain& arc, int k) {
    const int c = arc.count;
    const int m = c - 1;
    const int n = count;
    if (!hasBuffers() || !arc.dirs || c < 1 || k < m || k > n) return false;
    if (!reserveRing(std::max<int64_t>(int64_t(n) - k + c, int64_t(k) - m + 1))) return false;
    const int d = arc.dirs[0] & 3;
    const POINT p = startPos;
    if (k - m + 1 <= n - k + c) {
        // Ring: steps k .. n-1 and the whole arc. Split-off loop: opposite(d), steps m .. k-1.
        innerDirs[0] = static_cast<unsigned char>(limn::opposite(d));
        int ii = 1;
        for (int j = 0; j < k; ++j) {
            if (j >= m) innerDirs[ii++] = dirs[ringStart];
            popFront();
        }
        POINT a = arc.startPos;
        for (int j = 0; j < c; ++j) {
            const int s = arc.dirs[j] & 3;
            pushBack(s, a);
            a.x += dx[s];
            a.y += dy[s];
        }
        innerCount = k - m + 1;
        m_swapped = false;
    } else {
        // Ring: opposite(d) and steps m .. k-1 (the split-off loop). innerDirs: the outline
        // loop, steps k .. n-1 and the arc. Steps 0 .. m-1 drop off the outline either way.
        int ii = 0;
        for (int j = k; j < n; ++j) innerDirs[ii++] = dirs[slotOf(j)];
        for (int j = 0; j < c; ++j) innerDirs[ii++] = arc.dirs[j];
        for (int j = 0; j < m; ++j) popFront();
        dropBackTo(k - m, p);
        pushFront(limn::opposite(d), arc.curPos);
        innerCount = n - k + c;
        m_swapped = true;
    }
    curPos = startPos;
    return true;
}

void GrowingOutLine::walkBox(const unsigned char* d, int n, bool ring, int32_t* box) const {
    POINT p = startPos;
    box[0] = box[2] = p.x;
    box[1] = box[3] = p.y;
    for (int j = 0; j + 1 < n; ++j) {
        const int s = (ring ? stepAt(j) : d[j]) & 3;
        p.x += dx[s];
        p.y += dy[s];
        box[0] = std::max(box[0], p.x);
        box[1] = std::max(box[1], p.y);
        box[2] = std::min(box[2], p.x);
        box[3] = std::min(box[3], p.y);
    }
}

bool GrowingOutLine::boxContains() const {
    if (innerCount <= 0) return true;
    int32_t in[4];  // max x, max y, min x, min y of the loop in innerDirs
    walkBox(innerDirs, innerCount, false, in);
    const bool fast = m_slotOf && m_offImage == 0 && count > 0 && tracked(in[0], in[1]) &&
                      tracked(in[2], in[3]);
    // Both loops hold startPos, so each extreme of the walked loop lies on the far side of
    // startPos, and the ring's columns and rows are intervals around startPos.
    if (!m_swapped) {
        // innerDirs holds the split-off loop: does the ring reach each of its extremes?
        if (fast)
            return m_colCount[in[0]] > 0 && m_rowCount[in[1]] > 0 && m_colCount[in[2]] > 0 &&
                   m_rowCount[in[3]] > 0;
        int32_t out[4];
        walkBox(nullptr, count, true, out);
        return out[0] >= in[0] && out[1] >= in[1] && out[2] <= in[2] && out[3] <= in[3];
    }
    // The ring holds the split-off loop: does it stay inside the box of innerDirs?
    if (fast) {
        auto beyondX = [&](int x) { return x >= 0 && x < width && m_colCount[x] > 0; };
        auto beyondY = [&](int y) { return y >= 0 && y < m_height && m_rowCount[y] > 0; };
        return !beyondX(in[0] + 1) && !beyondY(in[1] + 1) && !beyondX(in[2] - 1) &&
               !beyondY(in[3] - 1);
    }
    int32_t ring[4];
    walkBox(nullptr, count, true, ring);
    return in[0] >= ring[0] && in[1] >= ring[1] && in[2] <= ring[2] && in[3] <= ring[3];
}

void GrowingOutLine::exchangeLoops() {
    const int n = count;
    const int ni = innerCount;
    copySteps(scratch);
    resetRing();
    if (ni > 0) std::memcpy(dirs, innerDirs, size_t(ni));
    count = ni;
    indexRing();
    if (n > 0) std::memcpy(innerDirs, scratch, size_t(n));
    innerCount = n;
}

void GrowingOutLine::chooseOuterLoop() {
    // The outline loop goes on when its box contains the other's, else the split-off loop.
    const bool keepOutlineLoop = boxContains();
    if (keepOutlineLoop == m_swapped) exchangeLoops();
    m_swapped = false;
}

// ---- loading ----

void GrowingOutLine::resetRing() {
    // The members the loops read are copied to locals: the byte-sized stores could, as far as
    // the compiler can tell, change them, which would reload them per point.
    const int n = count;
    const int cap = capacity;
    const unsigned char* d = dirs;
    const int32_t* points = m_points;
    uint8_t* onRing = m_onRing;
    if (m_slotOf && points && d && int64_t(n) * 2 > int64_t(width) + m_height) {
        // A long ring: its pixels' counters are cleared through the stored positions and the
        // row and column counts, which hold ring points only, outright.
        int s = ringStart;
        for (int i = 0; i < n; ++i) {
            const int32_t pos = points[s];
            if (pos >= 0) onRing[pos] = 0;
            if (++s == cap) s = 0;
        }
        std::memset(m_colCount, 0, size_t(width) * sizeof(int32_t));
        std::memset(m_rowCount, 0, size_t(m_height) * sizeof(int32_t));
    } else if (m_slotOf && points && d) {
        const PointTables tables{m_points, m_slotOf, onRing, m_colCount, m_rowCount, width,
                                 m_height};
        int x = startPos.x, y = startPos.y;
        int s = ringStart;
        for (int i = 0; i < n; ++i) {
            tables.remove(s, x, y);  // (the count of points outside is cleared below)
            const int k = d[s] & 3;
            x += kStepX[k];
            y += kStepY[k];
            if (++s == cap) s = 0;
        }
    }
    count = 0;
    ringStart = 0;
    m_offImage = 0;
    m_swapped = false;
}

void GrowingOutLine::indexRing() {
    if (!dirs || !m_points) return;
    const int n = count;
    const int cap = capacity;
    const unsigned char* d = dirs;
    int32_t* points = m_points;
    int s = ringStart;
    if (!m_slotOf) {
        for (int i = 0; i < n; ++i) {
            points[s] = -1;
            if (++s == cap) s = 0;
        }
        return;
    }
    const PointTables tables{points, m_slotOf, m_onRing, m_colCount, m_rowCount, width, m_height};
    int x = startPos.x, y = startPos.y;
    int64_t off = 0;
    for (int i = 0; i < n; ++i) {
        if (!tables.add(s, x, y)) ++off;
        const int k = d[s] & 3;
        x += kStepX[k];
        y += kStepY[k];
        if (++s == cap) s = 0;
    }
    m_offImage += off;
}

bool GrowingOutLine::loadRing(const unsigned char* d, int n, POINT start) {
    resetRing();
    startPos = curPos = start;
    if (n < 0 || (n > 0 && !d)) return false;
    if (!reserveRing(n) || !dirs) return false;
    if (n > 0) std::memcpy(dirs, d, size_t(n));
    count = n;
    indexRing();
    return true;
}

// Validation and clean-up of a finished outline tree: closure and self-intersection checks,
// double-line elimination, contour weights and the substitutes for small spots. The checks and
// the double-line elimination use the index buffer as a scratch map of one byte per pixel
// (positions y * width + x) and leave their marks in it.
//
// The walks over a tree visit the records in the order of the recursion "a record, then its
// following records, then its children" (walkRecords), without using the call stack, and
// report running out of memory for the walk instead of giving a partial answer.
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/OutLineManipulator.h"
#include "image/RecordWalk.h"

namespace {

// Calls f(pos) with the position of the point reached after every step of |o| (the start
// point last); f returns false to stop the walk, and so does the result.
template <class F>
bool walkPositions(const ListOfOutLines* o, const int32_t* dx, const int32_t* dy, int width, F f) {
    if (!o->dirs) return true;
    int64_t x = o->start.x, y = o->start.y;
    for (int k = 0; k < o->count; ++k) {
        const int d = o->dirs[k] & 3;
        x += dx[d];
        y += dy[d];
        if (!f(y * width + x)) return false;
    }
    return true;
}

// The self-intersection walk on a map that is clear where the outline runs: each point is
// marked 1; a point found marked already ends the walk with false. Points outside the map are
// passed over. Marked positions are appended to |written| when it is given; when the list
// cannot grow, |lost| is set.
bool selfIntersectWalk(const ListOfOutLines* o, const int32_t* dx, const int32_t* dy, int width,
                       BYTE* map, int32_t mapSize, std::vector<int32_t>* written, bool* lost) {
    return walkPositions(o, dx, dy, width, [&](int64_t pos) {
        if (pos < 0 || pos >= mapSize) return true;
        if (map[pos] != 0) return false;
        map[pos] = 1;
        if (written && !*lost) {
            try {
                written->push_back(int32_t(pos));
            } catch (const std::bad_alloc&) {
                *lost = true;
            }
        }
        return true;
    });
}

int saturate(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : int(v); }

// A new record with |r|'s colour, steps, start, pixel count, palette index and contour weight
// (status -1, a frame), or null when memory runs out.
std::unique_ptr<ListOfOutLines> copyOfOutline(const ListOfOutLines& r) {
    std::unique_ptr<ListOfOutLines> copy(new (std::nothrow) ListOfOutLines(r.color));
    if (!copy) return nullptr;
    if (r.dirs) {
        if (!copy->FreeAllocAndPutData(r.dirs, r.count > 0 ? r.count : 0, r.start)) return nullptr;
    } else {
        copy->count = 0;  // no string: an empty outline rather than a count without steps
        copy->start = r.start;
    }
    copy->pixelCount = r.pixelCount;
    copy->paletteIndex = r.paletteIndex;
    copy->contourWeight = r.contourWeight;
    return copy;
}

}  // namespace

bool OutLineManipulator::checkLoops(ListOfOutLines* o) {
    if (!o) return true;
    if (!o->dirs) return o->count <= 0;
    int64_t x = o->start.x, y = o->start.y;
    for (int k = 0; k < o->count; ++k) {
        const int d = o->dirs[k] & 3;
        x += m_dirs.dx[d];
        y += m_dirs.dy[d];
    }
    return x == o->start.x && y == o->start.y;
}

bool OutLineManipulator::checkSelfIntersect(ListOfOutLines* o) {
    if (!o) return true;
    // Without a map (size 0) every point lies outside it and is passed over; when the map
    // cannot be had, nothing could be checked.
    if (bool result; !scratchReady(result)) return result;
    std::memset(m_indexBuf.get(), 0, size_t(m_indexBufSize));
    return selfIntersectWalk(o, m_dirs.dx, m_dirs.dy, m_width, m_indexBuf.get(), m_indexBufSize,
                             nullptr, nullptr);
}

bool OutLineManipulator::checkOutLinesAll(ListOfOutLines* o) {
    if (!o) return true;
    // Without a map (size 0) the self-intersection checks pass every point over and only the
    // loops are checked.
    bool haveMap = true;
    if (bool result; !scratchReady(result)) {
        if (!result) return false;
        haveMap = false;
    }
    // The map is cleared in full before the first self-intersection check, as that check does;
    // before each later one only the points the previous check marked are cleared.
    bool cleared = false, lost = false, passed = true;
    std::vector<int32_t> written;
    auto check = [&](ListOfOutLines* r) {
        if (!checkLoops(r)) return false;
        if (!haveMap) return true;
        if (!cleared || lost) {
            std::memset(m_indexBuf.get(), 0, size_t(m_indexBufSize));
            cleared = true;
            lost = false;
        } else {
            for (int32_t pos : written) m_indexBuf[pos] = 0;
        }
        written.clear();
        return selfIntersectWalk(r, m_dirs.dx, m_dirs.dy, m_width, m_indexBuf.get(),
                                 m_indexBufSize, &written, &lost);
    };
    try {
        // After the first failure the walk descends no further and checks nothing more.
        limn::walkRecords(o, [&](ListOfOutLines* r) { return passed ? r->child : nullptr; },
                          [&](ListOfOutLines* r, size_t) { passed = passed && check(r); });
    } catch (const std::bad_alloc&) {
        return outOfMemory();  // the records not reached are not checked
    }
    return passed;
}

bool OutLineManipulator::isOutLineOK(ListOfOutLines* o) {
    if (!o) return true;
    if (bool result; !scratchReady(result)) return true;
    // The walk stops (false from the visitor) at the first free point.
    return !walkPositions(o, m_dirs.dx, m_dirs.dy, m_width, [&](int64_t pos) {
        return pos < 0 || pos >= m_indexBufSize || m_indexBuf[pos] != 0;
    });
}

void OutLineManipulator::markNeighborhood(ListOfOutLines* o, int r, int v) {
    if (!o || r < 0 || m_width <= 0) return;
    if (bool result; !scratchReady(result)) return;
    const int64_t w = m_width, size = m_indexBufSize, rr = r;
    // For a point at pos, the square is pos + i + j * width for i, j in -r .. r. For each j
    // the indices pos + j * width - r .. pos + j * width + r are consecutive (the square runs
    // on into the neighbouring row near the left and right edges); only the ends of the buffer
    // clip them, so each of these runs is one fill.
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    walkPositions(o, m_dirs.dx, m_dirs.dy, m_width, [&](int64_t pos) {
        int64_t jLow = -rr, jHigh = rr;
        // Keep the rows whose run meets 0 .. size - 1.
        const int64_t jMin = -floorDiv(pos + rr, w);  // smallest j with pos + j * w + r >= 0
        const int64_t jMax = floorDiv(size - 1 + rr - pos, w);
        if (jMin > jLow) jLow = jMin;
        if (jMax < jHigh) jHigh = jMax;
        for (int64_t j = jLow; j <= jHigh; ++j) {
            int64_t from = pos + j * w - rr, to = pos + j * w + rr;
            if (from < 0) from = 0;
            if (to > size - 1) to = size - 1;
            if (from <= to) std::memset(m_indexBuf.get() + from, v, size_t(to - from + 1));
        }
        return true;
    });
}

bool OutLineManipulator::elimDoublelines(ListOfOutLines* o, int r) {
    if (bool result; !scratchReady(result)) return result;
    std::memset(m_indexBuf.get(), 0, size_t(m_indexBufSize));
    return elimDoublelinesRec(o, r);
}

bool OutLineManipulator::elimDoublelinesRec(ListOfOutLines* o, int r) {
    try {
        limn::walkRecords(o, limn::childOf, [&](ListOfOutLines* rec, size_t) {
            // A part is kept when one of its points lies outside the marked neighbourhood of
            // every part kept before it.
            for (ListOfOutLines* p = rec->parts; p; p = p->next) {
                if (isOutLineOK(p)) {
                    p->status = 1;
                    markNeighborhood(p, r, 1);
                } else {
                    p->status = 0;
                }
            }
        });
        return true;
    } catch (const std::bad_alloc&) {
        return outOfMemory();  // the records not reached keep their marks
    }
}

bool OutLineManipulator::setContourWeight(ListOfOutLines* o) {
    if (!o || o->contourWeight != 0) return true;
    // weight(r) = r's stored weight when it is not 0; otherwise r's pixel count plus the
    // weights of its child list, stored into r. A post-order walk over the child lists that
    // does not descend below a stored weight; sums[d] collects the weights of the children of
    // the record at depth d.
    std::vector<int64_t> sums;
    try {
        limn::walkPreOrder<ListOfOutLines, ListOfOutLines*>(
            o, [](ListOfOutLines* r) { return r->contourWeight != 0 ? nullptr : r->child; },
            [](ListOfOutLines* c) { return c; }, [](ListOfOutLines* c) { return c->next; },
            [&](ListOfOutLines* r, size_t depth) {
                if (sums.size() <= depth) sums.resize(depth + 1);
                sums[depth] = r->pixelCount;
            },
            [&](ListOfOutLines* r, size_t depth) {
                if (r->contourWeight == 0) r->contourWeight = saturate(sums[depth]);
                if (depth > 0) sums[depth - 1] += r->contourWeight;
            });
        return true;
    } catch (const std::bad_alloc&) {
        return outOfMemory();  // the weights computed so far are kept; they are exact
    }
}

bool OutLineManipulator::eliminateSmallWeightSpots(ListOfOutLines* o, int t) {
    if (!o) return true;
    // spotPass(r) depends only on r's own fields and on the pass of its first child, so the
    // records are settled children first: listed in the order the walk leaves them, each with
    // the index of its first child in the list. The list is complete before anything changes.
    struct Entry {
        ListOfOutLines* record;
        int64_t firstChild;  // index in the list, or -1
    };
    std::vector<Entry> order;
    std::vector<ListOfOutLines*> path;  // the record at every depth of the walk
    std::vector<int64_t> firstChild;    // per depth: the list index of that record's child
    try {
        limn::walkRecords(
            o, limn::childOf,
            [&](ListOfOutLines* r, size_t depth) {
                if (path.size() <= depth) {
                    path.resize(depth + 1);
                    firstChild.resize(depth + 1);
                }
                path[depth] = r;
                firstChild[depth] = -1;
            },
            [&](ListOfOutLines* r, size_t depth) {
                const int64_t index = int64_t(order.size());
                order.push_back({r, firstChild[depth]});
                if (depth > 0 && path[depth - 1]->child == r) firstChild[depth - 1] = index;
            });
    } catch (const std::bad_alloc&) {
        return outOfMemory();  // nothing changed yet
    }
    // The value and the dominant record of every pass, by list index.
    std::vector<int> value;
    std::vector<ListOfOutLines*> dominant;
    try {
        value.assign(order.size(), -1);
        dominant.assign(order.size(), nullptr);
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }

    for (size_t k = 0; k < order.size(); ++k) {
        ListOfOutLines* r = order[k].record;
        const int64_t ci = order[k].firstChild;
        const int w = ci >= 0 ? value[size_t(ci)] : -1;
        ListOfOutLines* dc = ci >= 0 ? dominant[size_t(ci)] : nullptr;
        if (r->substitute) {
            ListOfOutLines::deleteTree(r->substitute);
            r->substitute = nullptr;
        }
        if (r->count > 0 && int64_t(r->contourWeight) - w <= t) {
            // The spot is small enough to be painted as one: a substitute whose only part is
            // a copy of the record, in the palette index of the dominant record below it.
            // A substitute that cannot be made is simply missing.
            std::unique_ptr<ListOfOutLines> s(new (std::nothrow) ListOfOutLines(r->color));
            std::unique_ptr<ListOfOutLines> part = s ? copyOfOutline(*r) : nullptr;
            if (s && part) {
                s->parts = part.release();
                s->paletteIndex = dc ? dc->paletteIndex : r->paletteIndex;
                s->color = r->color;
                s->contourWeight = r->contourWeight;
                s->pixelCount = r->pixelCount;
                r->substitute = s.release();
            }
            dominant[k] = r->substitute;
            value[k] = r->contourWeight;
        } else {
            dominant[k] = r->pixelCount > w ? r : dc;
            value[k] = r->pixelCount > w ? r->pixelCount : w;
        }
    }
    return true;
}

int OutLineManipulator::culcWeigtToler(double f) {
    const double v = 0.05 * f * m_size;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return int(v);
}

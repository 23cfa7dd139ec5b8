// Validation and clean-up of a finished outline tree: closure and self-intersection checks,
// double-line elimination, contour weights and the substitutes for small spots. The checks and
// the double-line elimination use the index buffer as a scratch map of one byte per pixel
// (positions y * width + x) and leave their marks in it.
//
// Every walk over a tree keeps its pending lists on an explicit work stack, in the order a
// depth-first recursion would visit them (a record, then its following records, then its
// children), so sibling lists of any length and trees of any depth need no call stack.
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "image/OutLineManipulator.h"
#include "image_ops/ModelSupport.h"
#include "tracer/OutLinePartsBuilder.h"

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
    if (!limn::ops::prepareIndexBuffer(*this)) return true;
    std::memset(m_indexBuf, 0, size_t(m_indexBufSize));
    return selfIntersectWalk(o, m_dirs.dx, m_dirs.dy, m_width, m_indexBuf, m_indexBufSize, nullptr,
                             nullptr);
}

bool OutLineManipulator::checkOutLinesAll(ListOfOutLines* o) {
    if (!o) return true;
    // The map is cleared in full before the first self-intersection check, as that check does;
    // before each later one only the points the previous check marked are cleared.
    bool cleared = false, lost = false;
    std::vector<int32_t> written;
    std::vector<ListOfOutLines*> work;
    try {
        work.push_back(o);
        while (!work.empty()) {
            ListOfOutLines* r = work.back();
            work.pop_back();
            if (!checkLoops(r)) return false;
            if (!limn::ops::prepareIndexBuffer(*this)) return true;
            if (!cleared || lost) {
                std::memset(m_indexBuf, 0, size_t(m_indexBufSize));
                cleared = true;
                lost = false;
            } else {
                for (int32_t pos : written) m_indexBuf[pos] = 0;
            }
            written.clear();
            if (!selfIntersectWalk(r, m_dirs.dx, m_dirs.dy, m_width, m_indexBuf, m_indexBufSize,
                                   &written, &lost))
                return false;
            if (r->child) work.push_back(r->child);
            if (r->next) work.push_back(r->next);
        }
    } catch (const std::bad_alloc&) {
        // No memory for the work stack: the records not reached are not checked.
    }
    return true;
}

bool OutLineManipulator::isOutLineOK(ListOfOutLines* o) {
    if (!o) return true;
    if (!limn::ops::prepareIndexBuffer(*this)) return true;
    // The walk stops (false from the visitor) at the first free point.
    return !walkPositions(o, m_dirs.dx, m_dirs.dy, m_width, [&](int64_t pos) {
        return pos < 0 || pos >= m_indexBufSize || m_indexBuf[pos] != 0;
    });
}

void OutLineManipulator::markNeighborhood(ListOfOutLines* o, int r, int v) {
    if (!o || r < 0 || m_width <= 0) return;
    if (!limn::ops::prepareIndexBuffer(*this)) return;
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
            if (from <= to) std::memset(m_indexBuf + from, v, size_t(to - from + 1));
        }
        return true;
    });
}

void OutLineManipulator::elimDoublelines(ListOfOutLines* o, int r) {
    if (!limn::ops::prepareIndexBuffer(*this)) return;
    std::memset(m_indexBuf, 0, size_t(m_indexBufSize));
    elimDoublelinesRec(o, r);
}

void OutLineManipulator::elimDoublelinesRec(ListOfOutLines* o, int r) {
    if (!o) return;
    std::vector<ListOfOutLines*> work;
    try {
        work.push_back(o);
        while (!work.empty()) {
            ListOfOutLines* rec = work.back();
            work.pop_back();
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
            if (rec->child) work.push_back(rec->child);
            if (rec->next) work.push_back(rec->next);
        }
    } catch (const std::bad_alloc&) {
    }
}

void OutLineManipulator::setContourWeight(ListOfOutLines* o) {
    if (!o || o->contourWeight != 0) return;
    // weight(r) = r's stored weight when it is not 0; otherwise r's pixel count plus the
    // weights of its child list, stored into r. Computed after the children, on a stack of
    // records whose children are still being summed.
    struct Frame {
        ListOfOutLines* record;
        ListOfOutLines* nextChild;
        int64_t sum;
    };
    std::vector<Frame> work;
    try {
        work.push_back({o, o->child, o->pixelCount});
        while (!work.empty()) {
            Frame& f = work.back();
            if (ListOfOutLines* c = f.nextChild) {
                f.nextChild = c->next;
                if (c->contourWeight != 0)
                    f.sum += c->contourWeight;
                else
                    work.push_back({c, c->child, c->pixelCount});  // f is not used after this
                continue;
            }
            const int weight = saturate(f.sum);
            f.record->contourWeight = weight;
            work.pop_back();
            if (!work.empty()) work.back().sum += weight;
        }
    } catch (const std::bad_alloc&) {
    }
}

void OutLineManipulator::eliminateSmallWeightSpots(ListOfOutLines* o, int t) {
    if (!o) return;
    // The records of the pass, in the order a recursion over next and child links meets them.
    // Every record's value depends only on its own fields and on the value of its first child,
    // so the records are settled in reverse order, children before their parents.
    std::vector<ListOfOutLines*> order;
    std::vector<int64_t> firstChild;  // index in order of the record's first child, or -1
    struct Pending {
        ListOfOutLines* record;
        int64_t parent;  // index of the record whose first child this is, or -1
    };
    std::vector<Pending> work;
    std::vector<int> value;
    std::vector<ListOfOutLines*> dominant;
    try {
        work.push_back({o, -1});
        while (!work.empty()) {
            const Pending p = work.back();
            work.pop_back();
            const int64_t index = int64_t(order.size());
            order.push_back(p.record);
            firstChild.push_back(-1);
            if (p.parent >= 0) firstChild[size_t(p.parent)] = index;
            if (p.record->child) work.push_back({p.record->child, index});
            if (p.record->next) work.push_back({p.record->next, -1});
        }
        value.assign(order.size(), -1);
        dominant.assign(order.size(), nullptr);
    } catch (const std::bad_alloc&) {
        return;  // nothing changed yet
    }

    for (size_t k = order.size(); k-- > 0;) {
        ListOfOutLines* r = order[k];
        const int64_t ci = firstChild[k];
        const int w = ci >= 0 ? value[size_t(ci)] : -1;
        ListOfOutLines* dc = ci >= 0 ? dominant[size_t(ci)] : nullptr;
        if (r->substitute) {
            ListOfOutLines::deleteTree(r->substitute);
            r->substitute = nullptr;
        }
        if (r->count > 0 && int64_t(r->contourWeight) - w <= t) {
            // The spot is small enough to be painted as one: a substitute whose only part is
            // a copy of the record, in the palette index of the dominant record below it.
            ListOfOutLines* s = new (std::nothrow) ListOfOutLines(r->color);
            ListOfOutLines* part = s ? OutLinePartsBuilder::copyOutLine(r) : nullptr;
            if (s && part) {
                s->parts = part;
                s->paletteIndex = dc ? dc->paletteIndex : r->paletteIndex;
                s->color = r->color;
                s->contourWeight = r->contourWeight;
                s->pixelCount = r->pixelCount;
                r->substitute = s;
            } else {
                delete s;  // the substitute is simply missing
                s = nullptr;
            }
            dominant[k] = s;
            value[k] = r->contourWeight;
        } else {
            dominant[k] = r->pixelCount > w ? r : dc;
            value[k] = r->pixelCount > w ? r->pixelCount : w;
        }
    }
}

int OutLineManipulator::culcWeigtToler(double f) {
    const double v = 0.05 * f * m_size;
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return int(v);
}

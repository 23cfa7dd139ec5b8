// Boundary following: one trace from a seed, the growth steps that push the ring outward, and
// the recording of finished outlines.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "records/Directions.h"
#include "tracer/Morvex.h"
#include "tracer/OutLinePartsBuilder.h"
#include "tracer/RingScan.h"

RetVal Morvex::DoMorvex_(AllOutLines& out, CPoint seed, int limit) {
    m_outlineCount = 0;
    m_outlineLimit = limit;
    const int r = DoMorvex(out, seed);
    if (m_outlineCount > m_outlineLimit) return MV_LIMIT_EXCEEDED;
    return r == 1 ? MV_TRACED : MV_NOT_TRACED;
}

int Morvex::DoMorvex(AllOutLines& out, CPoint seed) {
    if (!m_valid) return -1;
    if (!IsPointValid(seed)) return -7;
    // The scan's table of cells lives for this trace only (the pixels may change between
    // traces), and is made once the searches have walked enough points for it to pay (see
    // DoFirstStep).
    m_scanRuns = ringscan::available() && m_pixels && m_visited &&
                 int64_t(m_size) + 2 * int64_t(m_width) < (int64_t(1) << 31);
    m_walkedBeforeScan = m_scanRuns ? 0 : -1;
    m_searchLength = 0;
    struct DropCells {
        Morvex& m;
        ~DropCells() {
            std::vector<uint32_t>().swap(m.m_scanCells);
            m.m_walkedBeforeScan = -1;
            m.m_scanRuns = false;
        }
    } dropCells{*this};
    m_mousePos = seed;
    POINT p = seed;
    Initialization(p);
    if (m_mode == 1) {
        DoOneOutline();
    } else {
        while (DoOneOutline()) {
        }
    }
    if (!assembleResultTree()) return -1;
    if (m_mode == 3) generateAllOutlines(m_resultRoot->child);
    // Past the limit the tree is neither split nor handed over; it dies with the tracer.
    if (m_outlineCount > m_outlineLimit) return 1;
    if (m_mode == 1 || m_mode == 2) {
        RePaintRegion();
        if (m_hBitmap && m_bmi) {
            const LONG h = m_bmi->bmiHeader.biHeight;
            SetDIBits(m_hdc, m_hBitmap, 0, UINT(h < 0 ? -h : h), m_indexBuf, m_bmi,
                      DIB_RGB_COLORS);
        }
    }
    if (m_partsBuilder) {
        if (m_buildParts)
            m_partsBuilder->splitAllParts(m_resultRoot);
        else
            m_partsBuilder->splitParts(m_resultRoot);  // the root's parts only
    }
    // The last report comes before the hand-over: a progress hook that stops the trace by
    // throwing then leaves the tree with the tracer, which frees it.
    reportProgress();
    if (out.root != m_resultRoot) ListOfOutLines::deleteTree(out.root);
    out.root = m_resultRoot;
    out.width = m_width;
    out.height = m_height;
    out.size = m_size;
    m_resultRoot = nullptr;
    return 1;
}

void Morvex::Initialization(POINT& p) {
    // Outside the image there is no block to start from (only a host's setMousepos can ask).
    if (!IsPointValid(p) || !m_outline) return;
    if (p.x == 0) p.x = 1;
    if (p.x == m_width - 1) p.x = m_width - 2;
    if (p.y == 0) p.y = 1;
    if (p.y == m_height - 1) p.y = m_height - 2;
    unsigned long c = 0;
    if (GetColor(c, p.x, p.y)) m_regionColor = uint32_t(c);
    m_startPoint = CPoint(p);
    m_ringRecord = nullptr;
    m_outline->resetRing();
    AddColorOfPoint(p);
    SetVisited(p);
    const POINT s{p.x - 1, p.y + 1};
    AddColorOfPoint(s);
    SetVisited(s);
    m_outline->startPos = m_outline->curPos = s;
    static constexpr int kRing[8] = {0, 0, 3, 3, 2, 2, 1, 1};
    for (int i = 0; i < 8; ++i) {
        m_outline->addStep(kRing[i], i);
        AddColorOfPoint(m_outline->curPos);  // the eighth step is back on the start pixel
        if (i < 7) SetVisited(m_outline->curPos);
    }
    m_outline->ringStart = 0;
    m_outline->indexRing();
    UpdateRegionColor();
}

bool Morvex::queueCurrentOutline() {
    ListOfOutLines* node;
    if (!m_outlinesHead) {
        node = new (std::nothrow) ListOfOutLines(m_regionColor);
        if (!node) return false;
        m_outlinesHead = m_outlinesTail = node;
    } else {
        if (!m_outlinesTail) return false;
        node = m_outlinesTail->AllocAndAddQueue(m_regionColor);
        if (node == m_outlinesTail) return false;
        m_outlinesTail = node;
    }
    // A record of exactly the outline's length, steps in order from the start.
    const int n = m_outline->count;
    auto* buf = static_cast<unsigned char*>(std::calloc(size_t(n > 0 ? n : 1), 1));
    m_ringRecord = nullptr;
    if (buf) {
        m_outline->copySteps(buf);
        node->dirs = buf;
        node->count = n;
        node->start = m_outline->startPos;
        m_ringRecord = node;
    }
    return true;
}

bool Morvex::DoOneOutline() {
    while (addArcToOutline() != 0) {
    }
    if (m_outline->count > m_minLength) {
        ++m_outlineCount;
        if (!queueCurrentOutline()) return false;
        reportProgress();
    }
    if (!m_innerOutlines) return false;
    ListOfOutLines* top = m_innerOutlines;
    m_innerOutlines = top->next;
    top->next = nullptr;
    m_ringRecord = nullptr;
    const bool loaded = m_outline->loadRing(top->dirs, top->count, top->start);
    delete top;
    return loaded;
}

bool Morvex::DoOneOutlineDebugAut12() {
    if (m_outline->count > m_minLength) {
        if (!queueCurrentOutline()) return false;
    }
    if (!m_innerOutlines) return false;
    ListOfOutLines* top = m_innerOutlines;
    m_innerOutlines = top->next;
    top->next = nullptr;
    m_ringRecord = nullptr;
    const bool loaded = m_outline->loadRing(top->dirs, top->count, top->start);
    delete top;
    if (!loaded) return false;
    ++m_outlineCount;
    return true;
}

int Morvex::addArcToOutline() {
    m_ringRecord = nullptr;
    if ((++m_growthSteps & 4095) == 0) reportProgress();
    int r = DoFirstStep();
    if (r == 0) return 0;
    if (r == 1) {
        r = createAddArc();
        if (r == 0) return 0;
    }
    if (m_outline->innerPending && m_outline->innerCount > m_minLength)
        r = SaveInnerOutline() ? 1 : 0;
    UpdateRegionColor();
    return r;
}

namespace {
// How many of the steps from |slot| on (at most |limit|, wrapping at |capacity|) equal |cur|.
int sameStepRun(const unsigned char* dirs, int slot, int capacity, int cur, int limit) {
    const uint64_t pattern = uint64_t(cur) * 0x0101010101010101ull;
    int run = 0;
    while (run < limit) {
        const int here = std::min(limit - run, capacity - slot);
        int i = 0;
        for (; i + 8 <= here; i += 8) {
            uint64_t w;
            std::memcpy(&w, dirs + slot + i, 8);
            const uint64_t diff = w ^ pattern;
            if (diff) return run + i + __builtin_ctzll(diff) / 8;
        }
        for (; i < here; ++i)
            if (dirs[slot + i] != cur) return run + i;
        run += here;
        slot = 0;
    }
    return run;
}
}  // namespace

int Morvex::DoFirstStep() {
    GrowingOutLine& o = *m_outline;
    o.growPos = -1;
    o.innerPending = false;
    o.innerCount = 0;
    const int n = o.count;
    if (m_walkedBeforeScan >= 0) {
        // The cells take 4 bytes a pixel and a write at every visit. They pay where the
        // searches walk the rings over and over, as round the slowly changing colours of
        // shading; traces that walk fewer than 4 points a pixel go without them.
        m_walkedBeforeScan += m_searchLength;
        if (m_walkedBeforeScan > int64_t(m_size) * 4) {
            makeScanCells();
            m_walkedBeforeScan = -1;
        }
    }
    if (n < 2 || !o.dirs || !m_visited) return firstStepByRotation();
    // The search walks the ring from its start without moving it: a search that goes all the
    // way round leaves the ring as it was, and one that stops moves the start once, by the
    // points it passed. The tests below do not depend on where the ring starts (whether a
    // pixel lies on the ring does not).
    int back = o.lastStepBack();
    int slot = o.ringStart;  // the buffer slot of step t
    const unsigned char* dirs = o.dirs;
    const int capacity = o.capacity;
    // What the loop reads of the tracer is copied to locals: as far as the compiler can tell,
    // the calls on the rare paths could change the members, which would reload them per point.
    const BYTE* visited = m_visited;
    // The point that step t leaves is followed by its column x and its position
    // y * width + x (step direction k adds step[k]); its row is worked out only where a point
    // is taken. A pixel in a column of the image lies inside it exactly when its position is
    // in 0..size-1.
    const int64_t stride = m_width;
    const int64_t step[4] = {1, stride, -1, -stride};
    const unsigned width = unsigned(m_width);
    const uint64_t size = uint64_t(m_size);
    int x = o.startPos.x;
    int64_t at = int64_t(o.startPos.y) * stride + x;
    auto rowOf = [stride](int64_t pos, int col) { return int((pos - col) / stride); };
    // Most outward pixels fail the colour test at once, which has no side effect: with the
    // pixels at hand (no averaging) that test is made here, before the full one.
    const RGBQUAD* direct = m_avgRadius == 0 ? m_pixels : nullptr;
    const ColourWindow window(m_regionColor, m_tolerance);
    // Past the first points (most searches stop within a few), the points are passed eight at
    // a time where all eight fail at once, and the loop below tests the first that does not.
    // (The scan's frame is filled when it is first needed: most searches end before.)
    constexpr int kScalarLead = 16;
    const bool wide = direct && m_scanRuns && n > kScalarLead + 8;
    ringscan::Frame frame;
    bool framed = false;
    int t = 0;
    while (t < n) {
        if (wide && t >= kScalarLead && t + 8 <= n && slot + 8 <= capacity) {
            if (!framed) {
                frame = scanFrame();
                ringscan::setWindow(frame, m_regionColor, m_tolerance);
                framed = true;
            }
            int32_t at32 = int32_t(at);
            const int ahead = std::min(n - t, capacity - slot);
            const int s = ringscan::skipFailing(frame, dirs + slot, ahead, (back + 2) & 3, x, at32);
            if (s > 0) {
                at = at32;
                t += s;
                slot += s;
                back = (dirs[slot - 1] + 2) % 4;
                if (slot == capacity) slot = 0;
                if (t == n) break;
            }
        }
        const int cur = dirs[slot];
        if (++slot == capacity) slot = 0;
        const int d = (cur + 1) % 4;
        if (d != back) {
            const int qx = x + kDirX[d];
            const int64_t q = at + step[d];
            if (unsigned(qx) < width && uint64_t(q) < size) {
                const int pos = int(q);
                if (!visited[pos]) {
                    const RGBQUAD* px = direct ? &direct[pos] : nullptr;
                    const bool fails = px && window.fails(*px);
                    if (!fails && outwardStepOK(POINT{qx, rowOf(q, qx)}, cur)) {
                        const POINT p{x, rowOf(at, x)};
                        o.rotateStartBy(t);
                        m_arc->count = 0;
                        m_arc->startPos = m_arc->curPos = p;
                        m_arc->addStep(d, 0);
                        o.growPos = pos;
                        SetVisited(POINT{qx, rowOf(q, qx)});
                        m_searchLength = t;
                        return 1;
                    }
                } else if (o.indexOfPoint(qx, rowOf(q, qx)) >= 0) {
                    // (A visited pixel that is not on this outline, one of an outline recorded
                    // before or one that dropped off this one, offers no split: this point
                    // cannot grow now.)
                    o.rotateStartBy(t);
                    m_searchLength = t;
                    return SolveOneStepIntersect(d, POINT{qx, rowOf(q, qx)}) ? 2 : 0;
                }
            } else {
                // The outward pixel is outside the image: the ring runs along its edge, and
                // every following point reached by the same step lies on that edge too, with
                // its outward pixel outside as well. The run is passed in one go.
                const int run = sameStepRun(dirs, slot, capacity, cur, n - 1 - t);
                if (run > 0) {
                    t += run;
                    slot += run;
                    if (slot >= capacity) slot -= capacity;
                    x += run * kDirX[cur & 3];
                    at += run * step[cur & 3];
                }
            }
        }
        back = (cur + 2) % 4;
        x += kDirX[cur & 3];
        at += step[cur & 3];
        ++t;
    }
    m_searchLength = n;
    return 0;
}

int Morvex::firstStepByRotation() {
    // The search point by point, moving the ring's start along (rings of fewer than two steps).
    GrowingOutLine& o = *m_outline;
    const int n = o.count;
    int t = 0;
    for (; t < n; ++t) {
        const int back = o.lastStepBack();
        const int cur = o.firstStep();
        const int d = (cur + 1) % 4;
        if (d == back) {
            o.rotateStart();
            continue;
        }
        const POINT p = o.startPos;
        const POINT q = GetNextPoint(d, p);
        if (!IsPointValid(q)) {
            o.rotateStart();
            continue;
        }
        if (VisitedReached(q)) {
            if (o.indexOfPoint(q.x, q.y) < 0) {
                o.rotateStart();
                continue;
            }
            m_searchLength = t;
            return SolveOneStepIntersect(d, q) ? 2 : 0;
        }
        if (!TwoStepsOK(d, cur, p)) {
            o.rotateStart();
            continue;
        }
        m_arc->count = 0;
        m_arc->startPos = m_arc->curPos = p;
        m_arc->addStep(d, 0);
        o.growPos = q.y * m_width + q.x;
        SetVisited(q);
        m_searchLength = t;
        return 1;
    }
    m_searchLength = t;
    return 0;
}

bool Morvex::outwardStepOK(POINT q1, int cur) {
    // TwoStepsOK for a growth point whose outward pixel q1 is inside the image and unvisited.
    const unsigned long c = GetPointAvarageColor(q1, m_avgRadius);
    if (!IsColorAcceptable(c)) return false;
    addSample(c);  // kept even when the pixel beside fails
    const POINT q2 = GetNextPoint(cur, q1);
    if (!IsPointValid(q2)) return false;
    // q2 is the arc's first pixel beside the outline. Visited but not on this outline it
    // would fail there at once and leave a one-pixel spike: the point cannot grow now.
    if (m_visited[q2.y * m_width + q2.x]) return m_outline->indexOfPoint(q2.x, q2.y) >= 0;
    return IsColorAcceptable(GetPointAvarageColor(q2, m_avgRadius));
}

bool Morvex::TwoStepsOK(int d, int cur, POINT p) {
    const POINT q1 = GetNextPoint(d, p);
    const POINT q2 = GetNextPoint(cur, q1);
    if (!IsPointOK(true, q1)) return false;
    bool reached = false;
    if (!IsPointOK(false, q2, reached)) return false;
    // q2 is the arc's first pixel beside the outline. Visited but not on this outline it
    // would fail there at once and leave a one-pixel spike: the point cannot grow now.
    return !reached || m_outline->indexOfPoint(q2.x, q2.y) >= 0;
}

bool Morvex::IsPointOK(bool takeSample, POINT q, bool& visitedReached) {
    if (!IsPointValid(q)) return false;
    if (VisitedReached(q)) {
        visitedReached = true;
        return true;
    }
    const unsigned long c = GetPointAvarageColor(q, m_avgRadius);
    if (!IsColorAcceptable(c)) return false;
    if (takeSample) addSample(c);  // the sample AddColorOfPoint(q) takes
    return true;
}

bool Morvex::IsPointOK(bool takeSample, POINT q) {
    bool unused = false;
    return IsPointOK(takeSample, q, unused);
}

int Morvex::extendArcDirect(int limit) {
    // What the loop of createAddArc does for the pixels that pass (inside the image, not
    // visited, of an acceptable colour), with the members it reads in locals: the byte stores
    // to the visited map would otherwise reload them at every step. It stops before the first
    // other pixel, which the loop then tests as always.
    const GrowingOutLine& o = *m_outline;
    OutLineChain& arc = *m_arc;
    const unsigned char* ring = o.dirs;
    const int ringCapacity = o.capacity;
    int slot = o.ringStart;
    unsigned char* steps = arc.dirs;
    BYTE* visited = m_visited;
    const RGBQUAD* pixels = m_pixels;
    const unsigned width = unsigned(m_width), height = unsigned(m_height);
    const ColourWindow window(m_regionColor, m_tolerance);
    int x = arc.curPos.x, y = arc.curPos.y;
    int64_t red = 0, green = 0, blue = 0;
    int i = 0;
    for (; i < limit; ++i) {
        const int di = ring[slot];
        const int qx = x + kDirX[di & 3], qy = y + kDirY[di & 3];
        if (unsigned(qx) >= width || unsigned(qy) >= height) break;
        const size_t pos = size_t(qy) * width + unsigned(qx);
        if (visited[pos]) break;
        const RGBQUAD& c = pixels[pos];
        if (window.fails(c)) break;
        red += c.rgbRed;
        green += c.rgbGreen;
        blue += c.rgbBlue;
        visited[pos] = 1;  // (it was 0)
        steps[i + 1] = static_cast<unsigned char>(di);
        x = qx;
        y = qy;
        if (++slot == ringCapacity) slot = 0;
    }
    m_colorCount += i;
    m_sumRed += red;
    m_sumGreen += green;
    m_sumBlue += blue;
    m_visitedPixels += i;
    arc.count += i;
    arc.curPos = POINT{x, y};
    return i;
}

int Morvex::createAddArc() {
    GrowingOutLine& o = *m_outline;
    OutLineChain& arc = *m_arc;
    const int n = o.count;
    bool reached = false;
    int i = 0;
    // With the pixels at hand, the run of passing pixels is walked first (within the arc's
    // buffer as it stands, which the loop below grows when it must).
    if (m_avgRadius == 0 && m_pixels && m_visited && o.dirs && arc.dirs && arc.count == 1) {
        i = extendArcDirect(std::min(n, arc.capacity - 1));
        if (!m_scanCells.empty()) {
            // The scan's cells of the pixels the arc took (steps 1 .. i from its first pixel),
            // in a pass of their own, so that the walk above is the same with or without them.
            POINT p = arc.startPos;
            p = GetNextPoint(arc.dirs[0], p);
            for (int j = 1; j <= i; ++j) {
                p = GetNextPoint(arc.dirs[j], p);
                m_scanCells[size_t(p.y) * size_t(m_width) + size_t(p.x)] |= 1u << 24;
            }
        }
    }
    for (; i < n; ++i) {
        const int di = o.stepAt(i);
        const POINT q = GetNextPoint(di, arc.curPos);
        if (!IsPointOK(true, q, reached)) break;
        if (reached) {
            // The arc met a visited pixel. On this outline it closes the arc (or splits the
            // outline); off it (index -10) the pixel fails like one of another colour.
            const int k = o.indexOfPoint(q.x, q.y);
            if (k < 0) break;
            arc.addStep(di, i + 1);
            if (k <= arc.count) return o.spliceArc(arc, k) ? 1 : 0;
            SolveIntersect(k);
            return 2;
        }
        SetVisited(q);
        arc.addStep(di, i + 1);
    }
    if (i == n) return 0;
    // A pixel failed: the arc steps back onto the outline's point i and replaces the stretch
    // it ran beside.
    arc.closeArc();
    return o.spliceArc(arc, arc.count - 2) ? 1 : 0;
}

int Morvex::getOLnumber(ListOfOutLines* list) {
    // Records without a child list, over the list and all its sub-lists.
    int n = 0;
    try {
        std::vector<ListOfOutLines*> work;
        if (list) work.push_back(list);
        while (!work.empty()) {
            ListOfOutLines* r = work.back();
            work.pop_back();
            for (; r; r = r->next) {
                if (r->child)
                    work.push_back(r->child);
                else
                    ++n;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return n;
}

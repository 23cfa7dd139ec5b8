// Whole-image outline generation: the result tree of a trace, the level-by-level growth of the
// region behind every outline, and the tracer's small operations on outline trees.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "records/Directions.h"
#include "tracer/Morvex.h"
#include "tracer/OutLinePartsBuilder.h"
#include "tracer/RingScan.h"

bool Morvex::assembleResultTree() {
    ListOfOutLines::deleteTree(m_resultRoot);
    m_resultRoot = nullptr;
    auto* root = new (std::nothrow) ListOfOutLines(0);
    if (!root) return false;
    // One reversed copy of every outline of the seed region, each inserted at the head.
    for (const ListOfOutLines* r = m_outlinesHead; r; r = r->next) {
        ListOfOutLines* c = OutLinePartsBuilder::copyOutLine(r);
        if (!c) continue;
        m_partsBuilder->reverseOutLine(c);
        c->next = root->parts;
        root->parts = c;
    }
    root->child = m_outlinesHead;
    m_outlinesHead = m_outlinesTail = nullptr;
    root->pixelCount = regionPixelCount();
    root->paletteIndex = GetNearestColor(m_regionColor, m_palette, m_paletteSize);
    root->color = m_regionColor;
    m_resultRoot = root;
    return true;
}

void Morvex::takeRegion(ListOfOutLines* o) {
    ListOfOutLines::deleteTree(o->child);  // a record traced twice gets the newer level
    o->child = m_outlinesHead;
    o->pixelCount = regionPixelCount();
    // (Without parts lists the records go to a caller that reads their outlines and colours
    // only: the palette search, a scan of up to 256 entries per region, is left out.)
    o->paletteIndex = m_buildParts ? GetNearestColor(m_regionColor, m_palette, m_paletteSize) : 0;
    o->color = m_regionColor;
    m_outlinesHead = m_outlinesTail = nullptr;
}

bool Morvex::generateAllOutlines(ListOfOutLines* first) {
    // Depth first with an explicit stack of the records whose child lists are being walked:
    // a record's next level, then all levels below it, then its parts, then its next sibling.
    try {
        std::vector<ListOfOutLines*> open;
        ListOfOutLines* cur = first;
        for (;;) {
            while (cur) {
                if (!GenerateNextLevelOutlines(cur)) return false;
                if (m_recordHook) {
                    m_recordHook(m_recordUser, *cur, open.empty() ? *m_resultRoot : *open.back());
                    if (!m_buildParts) {
                        std::free(cur->dirs);
                        cur->dirs = nullptr;
                        cur->count = 0;
                    }
                }
                if (cur->child) {
                    open.push_back(cur);
                    cur = cur->child;
                    continue;
                }
                if (m_partsBuilder && m_buildParts) m_partsBuilder->resolveParts(cur);
                cur = cur->next;
            }
            if (open.empty()) return true;
            ListOfOutLines* done = open.back();
            open.pop_back();
            if (m_partsBuilder && m_buildParts) m_partsBuilder->resolveParts(done);
            cur = done->next;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool Morvex::GenerateNextLevelOutlines(ListOfOutLines* o) {
    if (!o) return true;
    if (!GenerateInitBoundChain(o)) return true;
    while (DoOneOutline()) {
    }
    takeRegion(o);
    reportProgress();
    return m_outlineCount <= m_outlineLimit;
}

bool Morvex::GenerateInitBoundChain(ListOfOutLines* o) {
    if (!o || !m_outline) return false;
    GrowingOutLine& ring = *m_outline;
    ++m_stats.nextLevels;
    // Load the outline; its start is the current point, ringStart the current index. When the
    // outline is the one last copied from the ring, and the ring has not changed since, the
    // ring holds it already: the same steps from the same start (in other buffer slots, which
    // no result depends on), with its point lookup in place.
    const bool inRing = o == m_ringRecord && o->dirs && o->count == ring.count &&
                        o->start.x == ring.startPos.x && o->start.y == ring.startPos.y;
    m_ringRecord = nullptr;
    if (inRing) {
        ring.curPos = ring.startPos;
    } else {
        ring.resetRing();
        ring.startPos = ring.curPos = o->start;
    }
    if (!inRing && o->dirs && o->count > 0) {
        if (!ring.reserveRing(o->count)) return false;
        int n = 0, index = 0;
        POINT s = o->start;
        if (o->GetData(ring.dirs, ring.capacity, n, s, index)) {
            ring.count = n;
            ring.startPos = ring.curPos = s;
            ring.ringStart = index;
            ring.indexRing();
        }
    }

    // Start colour: a run of up to four pixels to the right of the first points, then the one
    // pixel to the right of each later point, while valid and not yet visited.
    int64_t count = 0, sr = 0, sg = 0, sb = 0;
    const int n = ring.count;
    // The walk goes once round the ring, which is then as it was: it is walked, not rotated.
    POINT walk = ring.startPos;
    int slot = ring.ringStart;
    int t = 0;
    // Once four pixels are in, with the pixels and the visited map at hand, the loop below
    // takes over.
    const bool direct = m_pixels && m_visited;
    for (; t < n && (count < 4 || !direct); ++t) {
        POINT p{walk.x + 1, walk.y};
        do {
            if (!IsPointValid(p)) break;
            const int pos = p.y * m_width + p.x;
            if (m_visited && m_visited[pos]) break;
            unsigned long c = 0;
            if (m_pixels) {
                const RGBQUAD& q = m_pixels[pos];
                c = (unsigned long)q.rgbRed | (unsigned long)q.rgbGreen << 8 |
                    (unsigned long)q.rgbBlue << 16;
            } else {
                GetColor(c, p.x, p.y);
            }
            ++count;
            sr += c & 0xFF;
            sg += (c >> 8) & 0xFF;
            sb += (c >> 16) & 0xFF;
            ++p.x;
        } while (count < 4);
        walk = GetNextPoint(ring.dirs[slot], walk);
        if (++slot == ring.capacity) slot = 0;
    }
    // From then on each point adds the one pixel to its right, when that is inside the image
    // and not visited: the same walk with the tables in locals.
    if (t < n) {
        const unsigned char* dirs = ring.dirs;
        const int capacity = ring.capacity;
        const BYTE* visited = m_visited;
        const RGBQUAD* pixels = m_pixels;
        const unsigned width = unsigned(m_width), height = unsigned(m_height);
        int x = walk.x, y = walk.y;
        int64_t added = 0, r = 0, g = 0, b = 0;
        auto onePoint = [&]() {
            const unsigned qx = unsigned(x + 1);
            if (qx < width && unsigned(y) < height) {
                const size_t pos = size_t(y) * width + qx;
                if (!visited[pos]) {
                    const RGBQUAD& q = pixels[pos];
                    ++added;
                    r += q.rgbRed;
                    g += q.rgbGreen;
                    b += q.rgbBlue;
                }
            }
            const int d = dirs[slot] & 3;
            x += kDirX[d];
            y += kDirY[d];
            if (++slot == capacity) slot = 0;
            ++t;
        };
        // Eight points at a time where the processor can, in the stretches of the ring that do
        // not wrap round its buffer (point by point up to the buffer's end).
        if (m_scanRuns && n - t >= 64) {
            const ringscan::Frame frame = scanFrame();
            ringscan::RightSums sums;
            while (n - t >= 8) {
                const int len = std::min(n - t, capacity - slot);
                if (len < 8) {
                    for (int i = 0; i < len; ++i) onePoint();
                    continue;
                }
                const int done = ringscan::sumRightPixels(frame, dirs + slot, len, x, y, sums);
                t += done;
                slot += done;
                if (slot == capacity) slot = 0;
            }
            added += sums.count;
            r += sums.red;
            g += sums.green;
            b += sums.blue;
        }
        while (t < n) onePoint();
        count += added;
        sr += r;
        sg += g;
        sb += b;
    }
    if (count == 0) count = 1;
    m_regionColor = (uint32_t(sr / count) & 0xFF) | (uint32_t(sg / count) & 0xFF) << 8 |
                    (uint32_t(sb / count) & 0xFF) << 16;
    m_colorCount = count;
    m_sumRed = sr;
    m_sumGreen = sg;
    m_sumBlue = sb;

    // The first step is only probed here; the growth searches again from the same point.
    int r = DoFirstStep();
    if (ring.growPos >= 0) SetVisited(ring.growPos, 0);
    if (r == 1) return true;

    // Fallback: probe every point with the colour of its outward pixel.
    ++m_stats.fallbackSearches;
    // A probe whose search goes all the way round without a first step leaves the ring as it
    // was and shows that the ring touches itself nowhere; until a probe finds a first step,
    // nothing then changes the ring or the visited map. From then on a probe succeeds exactly
    // when one of the ring's points whose outward pixels are open accepts the probe's colour,
    // so the probes that cannot succeed are answered from that short list instead of another
    // search round the whole ring, and the ring's start is moved only when a search runs.
    // (The samples a failing search adds do not matter: every probe that finds a first step
    // restarts the sums.)
    FallbackCandidates cand;
    bool haveCandidates = false;
    bool searching = true;
    const int m = ring.count;
    int owed = 0;              // rotations of the ring's start not yet carried out
    POINT at = ring.startPos;  // the point the loop is at (the start moved by |owed| steps)
    for (int t = 0; t < m; ++t) {
        if (searching) {
            const int d = (ring.stepAt(owed) + 1) % 4;
            const POINT p = GetNextPoint(d, at);
            if (IsPointValid(p)) {
                unsigned long c = 0;
                GetColor(c, p.x, p.y);
                m_regionColor = uint32_t(c);
                ++m_stats.fallbackProbes;
                if (haveCandidates && !cand.accepts(uint32_t(c), m_tolerance)) {
                    m_stats.fallbackRotations += m;  // once round, back where it began
                } else {
                    ring.rotateStartBy(owed);
                    owed = 0;
                    r = DoFirstStep();
                    m_stats.fallbackRotations += m_searchLength;
                    if (r != 0) {
                        m_colorCount = 1;
                        m_sumRed = c & 0xFF;
                        m_sumGreen = (c >> 8) & 0xFF;
                        m_sumBlue = (c >> 16) & 0xFF;
                    }
                    if (ring.growPos >= 0) SetVisited(ring.growPos, 0);
                    if (r != 0) {
                        searching = false;
                    } else if (m_searchLength == ring.count) {
                        if (!haveCandidates) haveCandidates = collectFallbackCandidates(cand);
                    } else {
                        haveCandidates = false;  // (a split that could not be made)
                    }
                    at = ring.startPos;
                }
            }
            if (searching) at = GetNextPoint(ring.stepAt(owed), at);
        }
        ++owed;
    }
    // Whole turns of the ring leave it as it is.
    ring.rotateStartBy(owed % std::max(ring.count, 1));
    if (r == 1) ++m_stats.fallbackFound;
    return r == 1;
}

bool Morvex::FallbackCandidates::accepts(uint32_t c, uint32_t tolerance) {
    if (c == lastRejected && hasRejected) return false;
    for (const Entry& e : entries) {
        if (ColorDist(e.outward, c) > tolerance) continue;
        if (e.anyBeside || ColorDist(e.beside, c) <= tolerance) return true;
    }
    lastRejected = c;
    hasRejected = true;
    return false;
}

bool Morvex::collectFallbackCandidates(FallbackCandidates& cand) {
    // The tests of DoFirstStep at every point of the ring, without the colour: points that can
    // never start an arc are left out; a point where the ring touches itself gives up (false).
    GrowingOutLine& o = *m_outline;
    const int n = o.count;
    if (n <= 0 || !o.dirs) return false;
    cand.entries.clear();
    cand.hasRejected = false;
    POINT p = o.startPos;
    int prev = o.stepAt(n - 1);
    for (int j = 0; j < n; ++j) {
        const int cur = o.stepAt(j);
        const int back = n < 2 ? -10 : (prev + 2) % 4;
        const int d = (cur + 1) % 4;
        prev = cur;
        const POINT here = p;
        p = GetNextPoint(cur, p);
        if (d == back) continue;
        const POINT q1 = GetNextPoint(d, here);
        if (!IsPointValid(q1)) continue;
        if (VisitedReached(q1)) {
            if (o.indexOfPoint(q1.x, q1.y) < 0) continue;
            return false;
        }
        const POINT q2 = GetNextPoint(cur, q1);
        if (!IsPointValid(q2)) continue;
        FallbackCandidates::Entry e;
        e.outward = uint32_t(GetPointAvarageColor(q1, m_avgRadius));
        if (VisitedReached(q2)) {
            if (o.indexOfPoint(q2.x, q2.y) < 0) continue;
            e.anyBeside = true;
        } else {
            e.beside = uint32_t(GetPointAvarageColor(q2, m_avgRadius));
            if (ColorDist(e.outward, e.beside) > 2 * m_tolerance) continue;  // no colour fits both
        }
        try {
            cand.entries.push_back(e);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    return true;
}

ListOfOutLines* Morvex::delSmallOutlines(ListOfOutLines*& list) {
    // Every sibling chain is filtered in place; the kept records' child lists are filtered in
    // turn from a work list. Removed records go with their children and parts.
    auto isSmall = [this](const ListOfOutLines* r) {
        return r->start.x != -1 && r->count < m_minLength;
    };
    auto filter = [&](ListOfOutLines* h, std::vector<ListOfOutLines*>& kept) {
        ListOfOutLines* head = nullptr;
        ListOfOutLines* tail = nullptr;
        while (h) {
            ListOfOutLines* nx = h->next;
            h->next = nullptr;
            if (isSmall(h)) {
                delete h;
            } else {
                if (tail)
                    tail->next = h;
                else
                    head = h;
                tail = h;
                kept.push_back(h);
            }
            h = nx;
        }
        return head;
    };
    try {
        std::vector<ListOfOutLines*> kept;
        ListOfOutLines* head = filter(list, kept);
        if (head != list) list = nullptr;  // the first record was removed
        for (size_t i = 0; i < kept.size(); ++i) {
            ListOfOutLines* r = kept[i];
            r->child = filter(r->child, kept);
        }
        return head;
    } catch (const std::bad_alloc&) {
        return list;
    }
}

int Morvex::getTotalPointNum(ListOfOutLines* tree) {
    long long total = 0;
    try {
        std::vector<ListOfOutLines*> work;
        if (tree) work.push_back(tree);
        while (!work.empty()) {
            ListOfOutLines* r = work.back();
            work.pop_back();
            for (; r; r = r->next) {
                total += r->count;
                if (r->child) work.push_back(r->child);
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return int(std::min<long long>(total, 0x7FFFFFFF));
}

int Morvex::getPointIndex(ListOfOutLines* ol, POINT p) {
    if (!ol) return -10;
    if (p.x == ol->start.x && p.y == ol->start.y) return 0;
    POINT c = ol->start;
    for (int k = 1; ol->dirs && k < ol->count; ++k) {
        c = GetNextPoint(ol->dirs[k - 1], c);
        if (c.x == p.x && c.y == p.y) return k;
    }
    return -10;
}

void Morvex::normalizeOutLine(ListOfOutLines* ol, POINT p, int index) {
    if (!ol || !ol->dirs || ol->count <= 0) return;
    if (index < 0) index = getPointIndex(ol, p);
    // A point off the outline (or an index beyond it) leaves the outline as it is.
    if (index < 0 || index >= ol->count) return;
    POINT s = ol->start;
    for (int k = 0; k < index; ++k) s = GetNextPoint(ol->dirs[k], s);
    std::rotate(ol->dirs, ol->dirs + index, ol->dirs + ol->count);
    ol->start = s;  // the point at |index|: p itself whenever p is that point
}

int Morvex::findEndCoincidence(unsigned char* map, ListOfOutLines* ol, POINT& end) {
    if (!map || !ol) return -10;
    POINT p = ol->start;
    if (IsPointValid(p)) map[GetOffset(p.x, p.y, m_width)] = 4;
    for (int k = 0; ol->dirs && k < ol->count; ++k) {
        p = GetNextPoint(ol->dirs[k], p);
        if (!IsPointValid(p)) continue;
        unsigned char& b = map[GetOffset(p.x, p.y, m_width)];
        if (b == 4) return -20;
        if (b == 1) {
            end = p;
            return k + 1;
        }
        b = 4;
    }
    return -10;
}

bool Morvex::checkOutLine(ListOfOutLines* ol) {
    if (!ol) return false;
    POINT p = ol->start;
    for (int k = 0; ol->dirs && k < ol->count; ++k) p = GetNextPoint(ol->dirs[k], p);
    return p.x == ol->start.x && p.y == ol->start.y;
}

void Morvex::markOutline(unsigned char* map, ListOfOutLines* ol, int value) {
    if (!map || !ol) return;
    POINT p = ol->start;
    for (int k = 0; ol->dirs && k < ol->count; ++k) {
        p = GetNextPoint(ol->dirs[k], p);
        if (IsPointValid(p)) map[GetOffset(p.x, p.y, m_width)] = static_cast<unsigned char>(value);
    }
}

int Morvex::checkOutlineCovered(unsigned char* map, ListOfOutLines* ol, int value) {
    if (!map || !ol) return 0;
    int differ = 0;
    POINT p = ol->start;
    for (int k = 0; ol->dirs && k < ol->count; ++k) {
        p = GetNextPoint(ol->dirs[k], p);
        const unsigned char b =
            IsPointValid(p) ? map[GetOffset(p.x, p.y, m_width)] : static_cast<unsigned char>(0);
        if (b != static_cast<unsigned char>(value)) ++differ;
    }
    return differ;
}

bool Morvex::checkCoveredByChilds(unsigned char* map, ListOfOutLines* ol) {
    if (!ol) return true;
    for (ListOfOutLines* r = ol->parts; r; r = r->next) markOutline(map, r, 40);
    for (ListOfOutLines* r = ol->child; r; r = r->next) markOutline(map, r, 40);
    return true;
}

ExportOutLineTree* Morvex::createOutLineOutPutTree(AllOutLines&) { return nullptr; }

#include "tracer/OutLinePartsBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "records/Directions.h"

namespace {

// Steps a record really has: its count when it has a direction string, else none.
int lengthOf(const ListOfOutLines* r) { return (r && r->dirs && r->count > 0) ? r->count : 0; }

bool samePoint(POINT a, POINT b) { return a.x == b.x && a.y == b.y; }

void pushPart(ListOfOutLines* owner, ListOfOutLines* rec) {
    if (!owner || !rec) return;
    rec->next = owner->parts;
    owner->parts = rec;
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// Work storage

void OutLinePartsBuilder::FreeDeleter::operator()(void* p) const { std::free(p); }

void OutLinePartsBuilder::IntTable::reset(size_t expected) {
    size_t want = 16;
    while (want < expected * 2) want <<= 1;
    if (want > m_slots.size()) {
        m_slots.assign(want, Slot{});
    } else {
        std::fill(m_slots.begin(), m_slots.begin() + ptrdiff_t(want), Slot{});
    }
    m_mask = want - 1;
    m_count = 0;
}

size_t OutLinePartsBuilder::IntTable::slotOf(int32_t key) const {
    uint64_t h = uint64_t(uint32_t(key)) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 29)) & m_mask;
}

int32_t* OutLinePartsBuilder::IntTable::find(int32_t key) {
    if (m_slots.empty() || key < 0) return nullptr;
    for (size_t i = slotOf(key);; i = (i + 1) & m_mask) {
        Slot& slot = m_slots[i];
        if (slot.key < 0) return nullptr;
        if (slot.key == key) return &slot.value;
    }
}

int32_t* OutLinePartsBuilder::IntTable::insert(int32_t key, int32_t value) {
    if (key < 0) return nullptr;
    if (m_slots.empty() || (m_count + 1) * 2 > m_mask + 1) grow();
    for (size_t i = slotOf(key);; i = (i + 1) & m_mask) {
        Slot& slot = m_slots[i];
        if (slot.key < 0) {
            slot = Slot{key, value};
            ++m_count;
            return &slot.value;
        }
        if (slot.key == key) return &slot.value;
    }
}

void OutLinePartsBuilder::IntTable::grow() {
    std::vector<Slot> live;
    live.reserve(m_count);
    for (size_t i = 0; i <= m_mask && i < m_slots.size(); ++i)
        if (m_slots[i].key >= 0) live.push_back(m_slots[i]);
    size_t want = m_slots.empty() ? 16 : (m_mask + 1) * 2;
    m_slots.assign(want, Slot{});
    m_mask = want - 1;
    m_count = 0;
    for (const Slot& old : live) *insert(old.key, old.value) = old.value;
}

void OutLinePartsBuilder::EntryMap::reset(size_t expected) {
    m_index.reset(expected);
    m_entries.clear();
    m_entries.reserve(expected);
}

OutLinePartsBuilder::PointEntry* OutLinePartsBuilder::EntryMap::at(int index) {
    int32_t* slot = m_index.find(index);
    return slot ? &m_entries[size_t(*slot)] : nullptr;
}

void OutLinePartsBuilder::EntryMap::set(int index, PointEntry entry) {
    if (index < 0) return;
    if (int32_t* slot = m_index.find(index)) {
        m_entries[size_t(*slot)] = entry;  // a later entry replaces an earlier one
        return;
    }
    m_entries.push_back(entry);
    m_index.insert(index, int32_t(m_entries.size() - 1));
}

// ----------------------------------------------------------------------------------------------
// Construction

OutLinePartsBuilder::OutLinePartsBuilder(int size, int w) : width(w), mapSize(size) {
    if (size > 0 && w > 0)
        pointMap.reset(static_cast<unsigned char*>(std::calloc(size_t(size), 1)));
    scratch.reset(new (std::nothrow) ListOfOutLines(0xFF0000));
}

OutLinePartsBuilder::~OutLinePartsBuilder() {
    PartSegment::deleteList(segments);
    PartCrossing::deleteList(crossings);
}

bool OutLinePartsBuilder::isValid() const {
    return pointMap != nullptr && scratch != nullptr && width > 0 && mapSize > 0;
}

// ----------------------------------------------------------------------------------------------
// Point map

void OutLinePartsBuilder::writeCode(POINT p, unsigned char code) {
    if (!inMap(p)) return;
    int32_t pos = int32_t(int64_t(p.y) * width + p.x);
    if (pointMap[size_t(pos)] == 0 && code != 0 && !m_mapDirty) {
        try {
            m_touched.push_back(pos);
        } catch (...) {
            m_mapDirty = true;  // the next clear wipes the whole map instead
        }
    }
    pointMap[size_t(pos)] = code;
}

void OutLinePartsBuilder::clearPointMap() {
    if (!pointMap) return;
    if (m_mapDirty) {
        std::memset(pointMap.get(), 0, size_t(mapSize));
        m_mapDirty = false;
    } else {
        for (int32_t pos : m_touched) pointMap[size_t(pos)] = 0;
    }
    m_touched.clear();
}

// ----------------------------------------------------------------------------------------------
// Record operations

ListOfOutLines* OutLinePartsBuilder::copyOutLine(const ListOfOutLines* r) {
    if (!r) return nullptr;
    auto* rec = new (std::nothrow) ListOfOutLines(r->color);
    if (!rec) return nullptr;
    if (r->dirs) {
        if (!rec->FreeAllocAndPutData(r->dirs, r->count > 0 ? r->count : 0, r->start)) {
            delete rec;
            return nullptr;
        }
    } else {
        rec->count = 0;  // no string: an empty outline rather than a count without steps
        rec->start = r->start;
    }
    rec->pixelCount = r->pixelCount;
    rec->paletteIndex = r->paletteIndex;
    rec->contourWeight = r->contourWeight;
    rec->isFrame = true;
    rec->status = -1;
    return rec;
}

void OutLinePartsBuilder::reverseOutLine(ListOfOutLines* r) {
    if (!r) return;
    limn::reverseDirections(r->dirs, lengthOf(r));
}

void OutLinePartsBuilder::markPoints(const ListOfOutLines* r, unsigned char code) {
    int n = lengthOf(r);
    if (n == 0) return;
    POINT p = r->start;
    for (int k = 0; k < n; ++k) {
        step(p, r->dirs[k]);
        writeCode(p, code);
    }
}

int OutLinePartsBuilder::indexOnOutLine(const ListOfOutLines* r, int x, int y) const {
    if (!r) return -10;
    POINT target{x, y};
    POINT p = r->start;
    if (samePoint(p, target)) return 0;
    int n = lengthOf(r);
    for (int k = 1; k < n; ++k) {
        step(p, r->dirs[k - 1]);
        if (samePoint(p, target)) return k;
    }
    return -10;
}

int OutLinePartsBuilder::indexAlongCurrent(POINT p) {
    // Same answer as indexOnOutLine on the resolved outline, from a table built once per
    // resolution: the first index at which each pixel occurs.
    if (m_lentTable) {
        // The same from the lent table: every point's position, then the table entries written
        // from the last index to the first, so that each pixel keeps its first index. A read is
        // checked against the stored positions, so what the table held before does not matter.
        int n = lengthOf(current);
        if (!m_currentIndexed) {
            m_currentPos.resize(size_t(n));
            POINT q = current ? current->start : POINT{0, 0};
            for (int k = 0; k < n; ++k) {
                if (k > 0) step(q, current->dirs[k - 1]);
                m_currentPos[size_t(k)] = inMap(q) ? positionOf(q) : -1;
            }
            for (int k = n; k-- > 0;)
                if (m_currentPos[size_t(k)] >= 0) m_lentTable[m_currentPos[size_t(k)]] = k;
            m_currentIndexed = true;
        }
        if (!inMap(p)) return -10;
        const int32_t pos = positionOf(p);
        const int32_t v = m_lentTable[pos];
        return (v >= 0 && v < n && m_currentPos[size_t(v)] == pos) ? v : -10;
    }
    if (!m_currentIndexed) {
        int n = lengthOf(current);
        m_currentIndex.reset(size_t(n));
        if (current) {
            POINT q = current->start;
            for (int k = 0; k < n; ++k) {
                if (k > 0) step(q, current->dirs[k - 1]);
                if (inMap(q)) m_currentIndex.insert(positionOf(q), k);
            }
        }
        m_currentIndexed = true;
    }
    int32_t* v = inMap(p) ? m_currentIndex.find(positionOf(p)) : nullptr;
    return v ? *v : -10;
}

// ----------------------------------------------------------------------------------------------
// Resolution

bool OutLinePartsBuilder::loadScratch(const ListOfOutLines* o) {
    int n = lengthOf(o);
    if (n > m_scratchCapacity) {
        auto* grown = static_cast<unsigned char*>(std::realloc(scratch->dirs, size_t(n)));
        if (!grown) return false;
        scratch->dirs = grown;
        m_scratchCapacity = n;
    }
    for (int j = 0; j < n; ++j)
        scratch->dirs[j] = static_cast<unsigned char>(limn::opposite(o->dirs[n - 1 - j]));
    scratch->count = n;
    scratch->start = o->start;
    scratch->color = o->color;
    return true;
}

void OutLinePartsBuilder::markScratch() {
    const ListOfOutLines* r = scratch.get();
    int n = lengthOf(r);
    m_scratchPos.resize(size_t(n));
    m_scratchClosed = false;
    if (n == 0) return;
    POINT p = r->start;
    m_scratchPos[0] = inMap(p) ? positionOf(p) : -1;
    for (int k = 0; k < n; ++k) {
        step(p, r->dirs[k]);
        int32_t pos = -1;
        if (inMap(p)) {
            pos = positionOf(p);
            unsigned char& code = pointMap[size_t(pos)];
            if (code == 0 && !m_mapDirty) {
                try {
                    m_touched.push_back(pos);
                } catch (...) {
                    m_mapDirty = true;  // the next clear wipes the whole map instead
                }
            }
            code = kOnParent;  // what writeCode does
        }
        if (k + 1 < n) m_scratchPos[size_t(k) + 1] = pos;
    }
    m_scratchClosed = samePoint(p, r->start);
}

void OutLinePartsBuilder::resolveAsOnePiece(ListOfOutLines* o) {
    // Every child taken as a free hole: reversed copies in the reverse of child order, behind an
    // unreversed copy of the outline, as for a region that no child cuts. Used when the builder
    // has no work storage, and in place of an assembly that could not close all of its parts.
    // The children are free holes then, so their frame flags are set to say so.
    for (ListOfOutLines* c = o->child; c; c = c->next) {
        c->isFrame = true;
        if (ListOfOutLines* rec = copyOutLine(c)) {
            reverseOutLine(rec);
            pushPart(o, rec);
        }
    }
    pushPart(o, copyOutLine(o));
    if (o->child) o->allHolesFree = true;
}

void OutLinePartsBuilder::discardPartsBefore(ListOfOutLines* o, ListOfOutLines* keep) {
    // Removes the records inserted at the head of o's parts list since it began with |keep|.
    while (o->parts && o->parts != keep) {
        ListOfOutLines* rec = o->parts;
        o->parts = rec->next;
        rec->next = nullptr;
        delete rec;
    }
}

void OutLinePartsBuilder::releaseResolution() {
    PartCrossing::deleteList(crossings);  // they point into the segments
    crossings = nullptr;
    PartSegment::deleteList(segments);
    segments = nullptr;
    pointEntries.reset(0);
    m_currentIndexed = false;
    m_childrenMarked = false;
    m_scratchClosed = false;
    m_scratchPos.clear();
}

void OutLinePartsBuilder::resolveParts(ListOfOutLines* o) {
    if (!o) return;
    if (!isValid()) {
        resolveAsOnePiece(o);
        return;
    }
    ListOfOutLines* before = o->parts;
    m_openPart = false;
    bool complete = false;
    try {
        if (!o->child) {
            pushPart(o, copyOutLine(o));
            return;
        }
        releaseResolution();
        current = o;
        if (!loadScratch(o)) {
            current = nullptr;
            resolveAsOnePiece(o);
            return;
        }
        int n = scratch->count;
        clearPointMap();
        markScratch();

        bool attached = false;
        for (ListOfOutLines* c = o->child; c; c = c->next) findChildSegments(c, attached);

        if (attached) {
            for (ListOfOutLines* c = o->child; c; c = c->next) markPoints(c, kOnChild);
            m_childrenMarked = true;
            indexSegmentsImpl();
            int s0 = -1;
            if (n > 0) {
                WalkPosition w{0, -1, scratch->start};
                if (walkCode(w) == kCrossing) s0 = pointEntries.at(0)->crossing->turn ? 1 : 0;
            }
            walkPartsImpl(0, s0, scratch->start);
        } else {
            pushPart(o, copyOutLine(o));
            o->allHolesFree = true;
        }
        complete = !m_openPart;
    } catch (...) {
        // Memory ran short in the middle: handled below like an assembly that did not close.
    }
    if (!complete) {
        // The walk left a part that does not return to its first point, or it was cut short.
        // On traced images this happens where children meet the outline at single pixels: two
        // segments that end at one pixel of S, of which the crossing there keeps only one, so
        // that the part arriving on the other meets the first one's used mark. Such a part
        // cannot be kept, and dropping it would lose its piece: the whole region is described
        // instead as the outline with every child as a hole, which covers it.
        discardPartsBefore(o, before);
        resolveAsOnePiece(o);
    }
    releaseResolution();
    current = nullptr;
}

void OutLinePartsBuilder::findChildSegments(ListOfOutLines* c, bool& attached) {
    if (!c || !current) return;
    int n = lengthOf(c);
    int f = -1;
    POINT fpos{0, 0};
    bool twice = false;
    POINT pos = c->start;
    for (int k = 0; k < n; ++k) {
        if (k > 0) step(pos, c->dirs[k - 1]);
        if (readCode(pos) == kOnParent) {
            if (f < 0) {
                f = k;
                fpos = pos;
            } else {
                twice = true;
                break;
            }
        }
    }
    if (!twice) {
        if (ListOfOutLines* rec = copyOutLine(c)) {
            reverseOutLine(rec);
            pushPart(current, rec);
        }
        return;
    }

    attached = true;
    c->isFrame = false;
    int on = lengthOf(current);
    int k = indexAlongCurrent(fpos);
    bool following = k >= 0 && on > 0;
    POINT parent = fpos;
    POINT previous = fpos;
    pos = fpos;
    for (int i = f; i < n; ++i) {
        step(pos, c->dirs[i]);
        if (following) {
            step(parent, current->dirs[k]);
            k = (k + 1 == on) ? 0 : k + 1;
            if (!samePoint(parent, pos)) {
                recordSegment(c, i, previous);
                following = false;
                // A child that parts from S by stepping straight onto another point of S (across
                // a one-pixel slit of the outline) runs along S from there: the stretch with
                // which it leaves that point is a segment too, and without it the piece on the
                // far side of the slit has no way back and is lost.
                int idx = readCode(pos) == kOnParent ? indexAlongCurrent(pos) : -1;
                if (idx >= 0) {
                    following = true;
                    k = idx;
                    parent = pos;
                }
            }
        } else if (readCode(pos) == kOnParent) {
            int idx = indexAlongCurrent(pos);
            if (idx >= 0) {  // always found for a closed outline; a damaged one is skipped
                following = true;
                k = idx;
                parent = pos;
            }
        }
        previous = pos;
    }
}

void OutLinePartsBuilder::recordSegment(ListOfOutLines* c, int index, POINT start) {
    int n = lengthOf(c);
    if (n == 0 || index < 0 || index >= n) return;
    POINT p = start;
    int taken = 0;
    bool found = false;
    for (int j = index; taken < n;) {
        step(p, c->dirs[j]);
        ++taken;
        j = (j + 1 == n) ? 0 : j + 1;
        if (readCode(p) == kOnParent) {
            found = true;
            break;
        }
    }
    if (!found) return;

    auto* seg = new (std::nothrow) PartSegment;
    if (!seg) return;
    seg->directions = static_cast<unsigned char*>(std::malloc(size_t(taken)));
    if (!seg->directions) {
        delete seg;
        return;
    }
    int head = std::min(taken, n - index);
    std::memcpy(seg->directions, c->dirs + index, size_t(head));
    if (taken > head) std::memcpy(seg->directions + head, c->dirs, size_t(taken - head));
    seg->capacity = taken;
    seg->length = taken;
    seg->startX = start.x;
    seg->startY = start.y;
    seg->endX = p.x;
    seg->endY = p.y;
    seg->next = segments;
    segments = seg;
}

void OutLinePartsBuilder::indexSegments() {
    try {
        indexSegmentsImpl();
    } catch (...) {
        // Nothing was relinked before the allocations; the lists stay as they were.
    }
}

void OutLinePartsBuilder::indexSegmentsImpl() {
    int n = scratch ? lengthOf(scratch.get()) : 0;

    // Every allocation comes first, so a shortage leaves the lists untouched.
    m_listSegments.clear();
    for (PartSegment* s = segments; s; s = s->next) m_listSegments.push_back(s);
    size_t count = m_listSegments.size();
    m_listNext.assign(count * 2, -1);
    if (!m_lentTable) m_segmentLists.reset(count * 2);
    m_matched.clear();
    m_matched.reserve(count);
    m_byEnd.reset(count);
    pointEntries.reset(count);

    // Per pixel, the segments that start or end there, in list order: the walk along S below
    // then looks at exactly the segments each point can match, in the order of the list. (A
    // segment end outside the map can match no point of S inside it, and S's own points
    // outside the map have no code; both are left out.)
    //
    // Entry 2i stands for the start of segment i, 2i + 1 for its end. With the lent table the
    // list heads live there, by position; the entries go in in decreasing order (each list is
    // in increasing order either way), so the value found at a position belongs to this pass
    // exactly when it names an entry at that position above the one going in (an entry put in
    // earlier). The table's entries for the resolved outline are overwritten here.
    m_currentIndexed = false;
    auto entryAt = [&](int32_t e, int32_t pos) {
        if (e < 0 || size_t(e) >= count * 2) return false;
        const PartSegment* s = m_listSegments[size_t(e) / 2];
        const POINT sp{s->startX, s->startY};
        if (e % 2 == 0) return inMap(sp) && positionOf(sp) == pos;
        const POINT ep{s->endX, s->endY};
        return inMap(ep) && !samePoint(sp, ep) && positionOf(ep) == pos;
    };
    auto putEntry = [&](int32_t pos, int32_t e) {
        if (m_lentTable) {
            const int32_t v = m_lentTable[pos];
            m_listNext[size_t(e)] = (v > e && entryAt(v, pos)) ? v : -1;
            m_lentTable[pos] = e;
        } else {
            int32_t* head = m_segmentLists.insert(pos, -1);
            m_listNext[size_t(e)] = *head;
            *head = e;
        }
    };
    for (size_t si = count; si-- > 0;) {
        PartSegment* s = m_listSegments[si];
        POINT sp{s->startX, s->startY};
        POINT ep{s->endX, s->endY};
        if (inMap(ep) && !samePoint(sp, ep)) putEntry(positionOf(ep), int32_t(si * 2 + 1));
        if (inMap(sp)) putEntry(positionOf(sp), int32_t(si * 2));
    }

    // Locate both ends along S; a segment is matched once both are known, and moves at once to
    // the head of the matched list. A segment that starts and ends at the same point is matched
    // at that point.
    PartSegment* matched = nullptr;
    size_t unmatched = count;
    POINT p = scratch ? scratch->start : POINT{0, 0};
    for (int k = 0; k < n && unmatched > 0; ++k) {
        if (k > 0) step(p, scratch->dirs[k - 1]);
        // (m_scratchPos, when filled, holds exactly these points' positions.)
        const int32_t at = size_t(k) < m_scratchPos.size() ? m_scratchPos[size_t(k)]
                           : inMap(p)                     ? positionOf(p)
                                                          : -1;
        if (at < 0) continue;
        // Segment ends are points of children: once the children are marked, a point of
        // another code cannot match and needs no look-up.
        if (m_childrenMarked && pointMap[size_t(at)] != kOnChild) continue;
        int32_t first = -1;
        if (m_lentTable) {
            const int32_t v = m_lentTable[at];
            if (entryAt(v, at)) first = v;
        } else if (const int32_t* head = m_segmentLists.find(at)) {
            first = *head;
        }
        for (int32_t e = first; e >= 0; e = m_listNext[size_t(e)]) {
            PartSegment* s = m_listSegments[size_t(e) / 2];
            if (s->startIndex >= 0 && s->endIndex >= 0) continue;
            bool isMatch;
            if (s->startX == p.x && s->startY == p.y) {
                s->startIndex = k;
                if (s->endX == p.x && s->endY == p.y) s->endIndex = k;
                isMatch = s->endIndex >= 0;
            } else {
                s->endIndex = k;
                isMatch = s->startIndex >= 0;
            }
            if (isMatch) {
                s->next = matched;
                matched = s;
                --unmatched;
            }
        }
    }
    for (PartSegment* s : m_listSegments)
        if (s->startIndex < 0 || s->endIndex < 0) {
            s->next = nullptr;
            delete s;
        }
    segments = matched;
    m_listSegments.clear();

    // The segment ending at each index (a later one in list order replaces an earlier one).
    for (PartSegment* s = segments; s; s = s->next) {
        m_matched.push_back(s);
        int32_t at = int32_t(m_matched.size() - 1);
        *m_byEnd.insert(s->endIndex, at) = at;
    }

    PartCrossing::deleteList(crossings);
    crossings = nullptr;
    for (PartSegment* s : m_matched) {
        int k = s->startIndex;
        POINT sp{s->startX, s->startY};
        if (int32_t* in = m_byEnd.find(k)) {
            if (auto* x = new (std::nothrow) PartCrossing) {
                x->incoming = m_matched[size_t(*in)];
                x->outgoing = s;
                x->index = k;
                x->next = crossings;
                crossings = x;
                pointEntries.set(k, PointEntry{nullptr, x});
                writeCode(sp, kCrossing);
                continue;
            }
        }
        // A later segment starting at the same index replaces an earlier one here.
        pointEntries.set(k, PointEntry{s, nullptr});
        writeCode(sp, kSegmentStart);
    }
    m_matched.clear();
    orderCrossings();
}

void OutLinePartsBuilder::orderCrossings() {
    int n = scratch ? lengthOf(scratch.get()) : 0;
    for (PartCrossing* x = crossings; x; x = x->next) {
        if (!x->incoming || !x->outgoing) continue;
        int a = x->incoming->startIndex - x->index;
        int b = x->outgoing->endIndex - x->index;
        if (a < 0) a += n;  // distances forward along S
        if (b < 0) b += n;
        x->turn = b < a ? 1 : 0;
    }
}

// ----------------------------------------------------------------------------------------------
// The assembly walk

int OutLinePartsBuilder::walkCode(WalkPosition& pos) {
    // The code at a walk position. Codes 7 and 10 stand for what starts at this index of S; when
    // S passes a pixel more than once the pixel's code may belong to another of its indices, so
    // the entry of this index decides (no entry: a plain point shared with a child).
    int c = codeAt(pos);
    if (c == kSegmentStart || c == kCrossing) {
        const PointEntry* e = pointEntries.at(pos.index);
        c = (e && e->crossing) ? kCrossing : (e && e->segment) ? kSegmentStart : kOnChild;
    }
    if (c == kCrossing) {
        if (pos.sub != 0 && pos.sub != 1) pos.sub = 0;
    } else {
        pos.sub = -1;
    }
    return c;
}

void OutLinePartsBuilder::advance(WalkPosition& pos) {
    int n = scratch->count;
    step(pos.point, scratch->dirs[pos.index]);
    pos.index = (pos.index + 1 >= n) ? 0 : pos.index + 1;
    pos.sub = -1;  // every caller reads the new position through walkCode next, which makes
                   // it 0 on arriving at a crossing
}

bool OutLinePartsBuilder::findStop(WalkPosition& pos) {
    int n = scratch ? lengthOf(scratch.get()) : 0;
    if (n == 0 || pos.index < 0 || pos.index >= n) return false;
    for (int advances = 0;;) {
        int c = walkCode(pos);
        if (c == kCrossing) {
            PartCrossing* x = pointEntries.at(pos.index)->crossing;
            unsigned char& st = x->state[pos.sub];
            if (st == kUsed) return false;
            if (st == kPending) st = kUsed;
            if (pos.sub == x->outgoingState()) return true;
            if (pos.sub == 0) {
                pos.sub = 1;
                continue;
            }
        } else if (c == kOnParent || c == kSegmentStart) {
            return true;
        } else if (c == kUsed) {
            return false;
        } else if (c == kPending) {
            writeCode(pos.point, kUsed);
        }
        if (advances == n) return false;  // one full turn of S
        advance(pos);
        ++advances;
    }
}

bool OutLinePartsBuilder::findNextSegmentStart(WalkPosition& pos) {
    int n = scratch ? lengthOf(scratch.get()) : 0;
    if (n == 0 || pos.index < 0 || pos.index >= n) return false;
    for (int advances = 0;;) {
        int c = walkCode(pos);
        if (c == kCrossing) {
            PartCrossing* x = pointEntries.at(pos.index)->crossing;
            if (x->state[pos.sub] == kUsed) return false;
            if (pos.sub == x->outgoingState()) return true;
            if (pos.sub == 0) {
                pos.sub = 1;
                continue;
            }
        } else if (c == kSegmentStart) {
            return true;
        } else if (c == kUsed) {
            return false;
        }
        if (advances == n) return false;  // one full turn of S
        advance(pos);
        ++advances;
    }
}

void OutLinePartsBuilder::setAside(WalkPosition& pos) {
    int c = walkCode(pos);
    if (c == kPending) {
        writeCode(pos.point, kUsed);
        advance(pos);
    } else if (c == kCrossing) {
        PartCrossing* x = pointEntries.at(pos.index)->crossing;
        if (x->state[pos.sub] == kPending) {
            x->state[pos.sub] = kUsed;
            if (x->turn)
                advance(pos);
            else
                pos.sub = 1;
        }
    }
}

PartSegment* OutLinePartsBuilder::takeSegment(const WalkPosition& at) {
    WalkPosition pos = at;
    int c = walkCode(pos);
    PartSegment* seg = nullptr;
    if (c == kSegmentStart) {
        seg = pointEntries.at(pos.index)->segment;
        if (!seg || seg->taken) return nullptr;
        writeCode(POINT{seg->startX, seg->startY}, kPending);
    } else if (c == kCrossing) {
        PartCrossing* x = pointEntries.at(pos.index)->crossing;
        seg = x->outgoing;
        if (!seg || seg->taken || pos.sub != x->outgoingState()) return nullptr;
        x->state[pos.sub] = kPending;
    } else {
        return nullptr;
    }
    seg->taken = true;  // every segment is taken at most once
    return seg;
}

OutLinePartsBuilder::EndMark OutLinePartsBuilder::markSegmentEnd(const PartSegment* seg) {
    EndMark mark{nullptr, -1, POINT{seg->endX, seg->endY}};
    if (readCode(mark.point) == kCrossing) {
        const PointEntry* e = pointEntries.at(seg->endIndex);
        if (PartCrossing* x = e ? e->crossing : nullptr) {
            mark.crossing = x;
            mark.sub = x->incomingState();
        }
    }
    setEndMark(mark, kUsed);
    return mark;
}

void OutLinePartsBuilder::setEndMark(const EndMark& mark, unsigned char code) {
    if (mark.crossing)
        mark.crossing->state[mark.sub] = code;
    else
        writeCode(mark.point, code);
}

void OutLinePartsBuilder::appendParentStretch(PartSegment* part, int a, int u, int b, int v,
                                              POINT r) {
    int n = scratch ? lengthOf(scratch.get()) : 0;
    if (!part || n == 0 || a < 0 || a >= n || b < 0 || b >= n) return;
    if (!(a == b && (u == v || (u == 0 && v == 1)))) {
        if (a < b) {
            part->append(scratch->dirs + a, b - a);
        } else {
            part->append(scratch->dirs + a, n - a);
            part->append(scratch->dirs, b);
        }
    }
    part->endX = r.x;
    part->endY = r.y;
    part->endIndex = b;
}

void OutLinePartsBuilder::appendSegment(PartSegment* part, const PartSegment* seg) {
    if (!part || !seg) return;
    if (seg == part) {  // cannot happen: each segment is taken once; never read a freed string
        part->broken = true;
        return;
    }
    part->append(seg->directions, seg->length);
    part->endX = seg->endX;
    part->endY = seg->endY;
    part->endIndex = seg->endIndex;
}

void OutLinePartsBuilder::makePartOutLine(PartSegment* part) {
    if (!part || !current || !scratch) return;
    // A part whose string could not grow, or whose steps do not lead back to its first point, is
    // not closed: it is never inserted, and the resolution is marked so that resolveParts
    // replaces what it assembled.
    if (part->broken || part->length <= 0 || !part->directions || !returnsToStart(part)) {
        m_openPart = true;
        return;
    }
    auto* rec = new (std::nothrow) ListOfOutLines(scratch->color);
    if (!rec) {
        m_openPart = true;  // the piece would be lost: replaced like an unclosed part
        return;
    }
    if (part->capacity > part->length) {
        if (auto* fit =
                static_cast<unsigned char*>(std::realloc(part->directions, size_t(part->length))))
            part->directions = fit;
    }
    rec->dirs = part->directions;
    rec->count = part->length;
    rec->start = POINT{part->startX, part->startY};
    part->directions = nullptr;
    part->length = 0;
    part->capacity = 0;
    rec->isFrame = false;
    pushPart(current, rec);
    reverseOutLine(rec);
}

bool OutLinePartsBuilder::returnsToStart(const PartSegment* part) const {
    int64_t x = 0, y = 0;
    for (int k = 0; k < part->length; ++k) {
        x += directions.dx[part->directions[k] & 3];
        y += directions.dy[part->directions[k] & 3];
    }
    return x == 0 && y == 0;
}

void OutLinePartsBuilder::walkParts(int index, int sub, int x, int y) {
    try {
        walkPartsImpl(index, sub, POINT{x, y});
    } catch (...) {
        // Memory ran short: the parts closed so far stay in the list.
    }
}

void OutLinePartsBuilder::walkPartsImpl(int index, int sub, POINT p) {
    int n = scratch ? lengthOf(scratch.get()) : 0;
    if (!current || n == 0 || index < 0 || index >= n) return;

    // One frame per walk that has taken a segment and waits for the walk from that segment's
    // start (the pieces on the other side) to finish. The steps come in the order a recursion
    // would take them: take, mark the end used, walk the other side, mark the end pending,
    // go on along S.
    struct Frame {
        PartSegment* part;  // the part under construction: its first segment
        PartSegment* seg;   // the segment taken last
        EndMark mark;       // where that segment's end is marked
    };
    std::vector<Frame> stack;
    WalkPosition pos{index, sub, p};
    bool entering = true;
    for (;;) {
        if (entering) {
            entering = false;
            setAside(pos);
            if (findStop(pos) && findNextSegmentStart(pos)) {
                if (PartSegment* seg = takeSegment(pos)) {
                    EndMark mark = markSegmentEnd(seg);
                    stack.push_back(Frame{seg, seg, mark});
                    entering = true;  // walk on from the segment's start
                    continue;
                }
            }
        }
        if (stack.empty()) return;
        Frame& f = stack.back();
        setEndMark(f.mark, kPending);
        WalkPosition e{f.seg->endIndex, f.mark.sub, POINT{f.seg->endX, f.seg->endY}};
        int a = e.index;
        int u = e.sub;
        bool found = findNextSegmentStart(e);
        appendParentStretch(f.part, a, u, e.index, e.sub, e.point);
        if (found) {
            if (PartSegment* seg = takeSegment(e)) {
                appendSegment(f.part, seg);
                f.seg = seg;
                f.mark = markSegmentEnd(seg);
                pos = e;
                entering = true;
                continue;
            }
        }
        makePartOutLine(f.part);  // back at its first point: closed
        stack.pop_back();
        if (m_openPart) return;  // the resolution is replaced as a whole; no need to go on
    }
}

// ----------------------------------------------------------------------------------------------
// Split pass

void OutLinePartsBuilder::splitAllParts(ListOfOutLines* tree) {
    if (!tree || !isValid()) return;
    try {
        // A record, then its next sibling's whole subtree, then its children: the child is
        // pushed first so that the sibling comes off the stack before it.
        std::vector<ListOfOutLines*> work;
        work.push_back(tree);
        while (!work.empty()) {
            ListOfOutLines* r = work.back();
            work.pop_back();
            splitParts(r);
            if (r->child) work.push_back(r->child);
            if (r->next) work.push_back(r->next);
        }
    } catch (...) {
        // Memory ran short: the records visited so far are split, the others keep their parts.
    }
}

void OutLinePartsBuilder::splitParts(ListOfOutLines* r) {
    if (!r || !isValid()) return;
    ListOfOutLines* list = r->parts;
    r->parts = nullptr;
    ListOfOutLines* tail = nullptr;
    while (list) {
        if (ListOfOutLines* rec = takeSimpleLoop(list)) {
            if (tail)
                tail->next = rec;
            else
                r->parts = rec;
            tail = rec;
        }
    }
}

ListOfOutLines* OutLinePartsBuilder::takeSimpleLoop(ListOfOutLines*& list) {
    ListOfOutLines* h = list;
    if (!h) return nullptr;
    auto unlink = [&]() {
        list = h->next;
        h->next = nullptr;
    };
    if (!isValid()) {  // cannot be examined: kept as it is
        unlink();
        return h;
    }
    int n = lengthOf(h);

    // Count the visits of every point; a point seen before makes the part not simple, and the
    // last such point is remembered. Counts stop at 255.
    clearPointMap();
    bool simple = true;
    bool outside = false;
    int repeatIndex = -1;
    POINT repeat{0, 0};
    POINT p = h->start;
    for (int k = 0; k < n; ++k) {
        if (k > 0) step(p, h->dirs[k - 1]);
        if (!inMap(p)) {
            outside = true;
            break;
        }
        unsigned char b = readCode(p);
        if (b != 255) writeCode(p, static_cast<unsigned char>(b + 1));
        if (b != 0) {
            simple = false;
            repeatIndex = k;
            repeat = p;
        }
    }
    if (n < 4) {
        unlink();
        delete h;
        return nullptr;
    }
    if (simple || outside) {  // a part leaving the image cannot be counted: kept unchanged
        unlink();
        return h;
    }

    // From the remembered point, go forward to the first point visited once; the point before
    // it (t, index j) is where the loop that closes first starts.
    int idx = repeatIndex;
    POINT q = repeat;
    int j = -1;
    POINT t{0, 0};
    bool found = false;
    for (int examined = 0; examined < n; ++examined) {
        if (readCode(q) == 1) {
            found = true;
            break;
        }
        t = q;
        j = idx;
        step(q, h->dirs[idx]);
        idx = (idx + 1 == n) ? 0 : idx + 1;
    }
    if (!found || j < 0) {  // every point is passed twice or more
        unlink();
        delete h;
        return nullptr;
    }

    // Rotated to start at j, the part returns to t first at m: steps 0 .. m - 1 are that loop.
    auto rotated = [&](int i) { return h->dirs[(j + i < n) ? j + i : j + i - n]; };
    POINT w = t;
    int m = -1;
    for (int i = 1; i < n; ++i) {
        step(w, rotated(i - 1));
        if (samePoint(w, t)) {
            m = i;
            break;
        }
    }
    if (m < 0) {  // t was counted twice, so this does not happen; keep the part as it is
        unlink();
        return h;
    }
    auto* loopDirs = static_cast<unsigned char*>(std::malloc(size_t(m)));
    auto* restDirs = static_cast<unsigned char*>(std::malloc(size_t(n - m)));
    auto* loop = new (std::nothrow) ListOfOutLines(h->color);
    if (!loopDirs || !restDirs || !loop) {
        std::free(loopDirs);
        std::free(restDirs);
        delete loop;
        unlink();
        return h;
    }
    for (int i = 0; i < m; ++i) loopDirs[i] = rotated(i);
    for (int i = m; i < n; ++i) restDirs[i - m] = rotated(i);

    // The loop takes all of the part's values (not its links).
    loop->status = h->status;
    std::memcpy(loop->bounds, h->bounds, sizeof loop->bounds);
    loop->pixelCount = h->pixelCount;
    loop->paletteIndex = h->paletteIndex;
    loop->contourWeight = h->contourWeight;
    loop->isFrame = h->isFrame;
    loop->allHolesFree = h->allHolesFree;
    loop->dirs = loopDirs;
    loop->count = m;
    loop->start = t;

    std::free(h->dirs);
    h->dirs = restDirs;
    h->count = n - m;
    h->start = t;

    loop->next = h->next;
    h->next = loop;
    return nullptr;  // the rest stays first and is examined again
}

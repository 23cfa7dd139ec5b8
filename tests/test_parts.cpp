// limn-test-libs: limn_tracer limn_io
// Outline parts assembly: free and attached children, the assembly walk over segments and
// crossings, assemblies that cannot close, the split pass, deep inputs on a small stack, damaged
// input, and the parts of traced images.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/OutLineManipulator.h"
#include "io/Formats.h"
#include "records/ListOfOutLines.h"
#include "tracer/Morvex.h"
#include "tracer/TraceImage.h"
#include "tracer/OutLinePartsBuilder.h"
#include "support/SmallStack.h"

namespace {

using Dirs = std::vector<unsigned char>;

ListOfOutLines* makeOutline(int x, int y, const Dirs& d, uint32_t color = 0x112233) {
    auto* r = new ListOfOutLines(color);
    EXPECT_TRUE(r->FreeAllocAndPutData(d.data(), int32_t(d.size()), POINT{x, y}));
    return r;
}

Dirs repeat(unsigned char d, int n) { return Dirs(size_t(n), d); }

Dirs join(std::initializer_list<Dirs> parts) {
    Dirs out;
    for (const Dirs& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Clockwise on screen (y grows downwards): right along the top, down, left, up.
Dirs rectangle(int w, int h) {
    return join({repeat(0, w - 1), repeat(1, h - 1), repeat(2, w - 1), repeat(3, h - 1)});
}

Dirs dirsOf(const ListOfOutLines* r) { return Dirs(r->dirs, r->dirs + r->count); }

std::vector<POINT> pointsOf(const ListOfOutLines* r) {
    static const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
    std::vector<POINT> pts;
    POINT p = r->start;
    for (int k = 0; k < r->count; ++k) {
        pts.push_back(p);
        p.x += dx[r->dirs[k] & 3];
        p.y += dy[r->dirs[k] & 3];
    }
    pts.push_back(p);  // where the last step leads
    return pts;
}

bool isClosed(const ListOfOutLines* r) {
    std::vector<POINT> pts = pointsOf(r);
    return pts.back().x == r->start.x && pts.back().y == r->start.y;
}

// Twice the signed area of the closed polygon through the points; the sign gives the sense.
long long signedArea(const ListOfOutLines* r) {
    std::vector<POINT> pts = pointsOf(r);
    long long a = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        a += (long long)pts[i].x * pts[i + 1].y - (long long)pts[i + 1].x * pts[i].y;
    return a;
}

std::vector<ListOfOutLines*> listOf(ListOfOutLines* head) {
    std::vector<ListOfOutLines*> v;
    for (; head; head = head->next) v.push_back(head);
    return v;
}

void addChildren(ListOfOutLines* o, std::initializer_list<ListOfOutLines*> children) {
    ListOfOutLines* tail = nullptr;
    for (ListOfOutLines* c : children) {
        if (tail)
            tail->next = c;
        else
            o->child = c;
        tail = c;
    }
}

// The parts of one resolution as plain values, for comparing two builders.
using PartValues = std::vector<std::pair<std::pair<int, int>, Dirs>>;
PartValues valuesOf(ListOfOutLines* o) {
    PartValues v;
    for (ListOfOutLines* p : listOf(o->parts)) v.push_back({{p->start.x, p->start.y}, dirsOf(p)});
    return v;
}

// The 7 x 7 ring used by most cases: points x, y in 0 .. 6, clockwise from (0, 0).
ListOfOutLines* square7() { return makeOutline(0, 0, rectangle(7, 7), 0x445566); }

// A child that shares the left side rows 2-4 and the right side rows 2-4 with the ring and
// crosses it along rows 2 and 4: the band between ring and child falls into a top and a bottom
// piece.
ListOfOutLines* bandChild() {
    return makeOutline(0, 4, join({repeat(3, 2), repeat(0, 6), repeat(1, 2), repeat(2, 6)}));
}

}  // namespace

TEST(PartsRecords, CopyKeepsValuesAndReverseRunsBack) {
    ListOfOutLines* r = makeOutline(1, 3, {0, 0, 3, 3, 2, 2, 1, 1}, 0xABCDEF);
    r->pixelCount = 77;
    r->paletteIndex = 5;
    r->contourWeight = 9;
    r->isFrame = false;
    r->status = 1;
    r->child = makeOutline(0, 0, {0, 2});
    ListOfOutLines* c = OutLinePartsBuilder::copyOutLine(r);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(dirsOf(c), dirsOf(r));
    EXPECT_NE(c->dirs, r->dirs);
    EXPECT_EQ(c->color, 0xABCDEFu);
    EXPECT_EQ(c->pixelCount, 77);
    EXPECT_EQ(c->paletteIndex, 5);
    EXPECT_EQ(c->contourWeight, 9);
    EXPECT_TRUE(c->isFrame);
    EXPECT_EQ(c->status, -1);
    EXPECT_EQ(c->child, nullptr);
    EXPECT_EQ(c->next, nullptr);

    OutLinePartsBuilder b(100, 10);
    b.reverseOutLine(c);
    EXPECT_EQ(dirsOf(c), (Dirs{3, 3, 0, 0, 1, 1, 2, 2}));
    EXPECT_EQ(c->start.x, 1);
    EXPECT_EQ(c->start.y, 3);
    EXPECT_TRUE(isClosed(c));
    EXPECT_EQ(b.indexOnOutLine(r, 1, 3), 0);
    EXPECT_EQ(b.indexOnOutLine(r, 3, 3), 2);
    EXPECT_EQ(b.indexOnOutLine(r, 9, 9), -10);
    EXPECT_EQ(OutLinePartsBuilder::copyOutLine(nullptr), nullptr);
    delete c;
    delete r;
}

TEST(PartsResolve, OutlineWithoutChildrenGetsItsCopy) {
    OutLinePartsBuilder b(49, 7);
    ASSERT_TRUE(b.isValid());
    ListOfOutLines* o = square7();
    b.resolveParts(o);
    std::vector<ListOfOutLines*> parts = listOf(o->parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(dirsOf(parts[0]), dirsOf(o));
    EXPECT_TRUE(parts[0]->isFrame);
    EXPECT_FALSE(o->allHolesFree);  // set only by the children's classification
    delete o;
}

TEST(PartsResolve, ChildrenTouchingInOnePointAtMostAreFreeHoles) {
    OutLinePartsBuilder b(49, 7);
    ListOfOutLines* o = square7();
    // Touches the ring only at (0, 3), by a spur from (1, 3).
    ListOfOutLines* touching = makeOutline(1, 2, {0, 1, 1, 2, 3, 2, 0, 3});
    ListOfOutLines* inside = makeOutline(3, 3, {0, 1, 2, 3});
    addChildren(o, {touching, inside});
    b.resolveParts(o);

    std::vector<ListOfOutLines*> parts = listOf(o->parts);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(dirsOf(parts[0]), dirsOf(o));  // unreversed copy of the outline first
    EXPECT_EQ(parts[0]->color, o->color);
    ListOfOutLines* expectInside = OutLinePartsBuilder::copyOutLine(inside);
    ListOfOutLines* expectTouching = OutLinePartsBuilder::copyOutLine(touching);
    b.reverseOutLine(expectInside);
    b.reverseOutLine(expectTouching);
    EXPECT_EQ(dirsOf(parts[1]), dirsOf(expectInside));  // reversed, in reverse child order
    EXPECT_EQ(dirsOf(parts[2]), dirsOf(expectTouching));
    for (ListOfOutLines* p : parts) EXPECT_TRUE(p->isFrame);
    EXPECT_TRUE(o->allHolesFree);
    EXPECT_TRUE(touching->isFrame);
    EXPECT_TRUE(inside->isFrame);
    EXPECT_EQ(listOf(o->child).size(), 2u);
    delete expectInside;
    delete expectTouching;
    delete o;
}

TEST(PartsResolve, ChildSharingTwoStretchesCutsTheRegionInTwo) {
    OutLinePartsBuilder b(49, 7);
    ListOfOutLines* o = square7();
    ListOfOutLines* c = bandChild();
    addChildren(o, {c});
    b.resolveParts(o);

    std::vector<ListOfOutLines*> parts = listOf(o->parts);
    ASSERT_EQ(parts.size(), 2u);
    // Top piece (closed last, so first): up the left side, along the top, down to row 2, back
    // along the child's row 2.
    EXPECT_EQ(parts[0]->start.x, 0);
    EXPECT_EQ(parts[0]->start.y, 2);
    EXPECT_EQ(dirsOf(parts[0]), join({repeat(3, 2), repeat(0, 6), repeat(1, 2), repeat(2, 6)}));
    // Bottom piece.
    EXPECT_EQ(parts[1]->start.x, 6);
    EXPECT_EQ(parts[1]->start.y, 4);
    EXPECT_EQ(dirsOf(parts[1]), join({repeat(1, 2), repeat(2, 6), repeat(3, 2), repeat(0, 6)}));
    for (ListOfOutLines* p : parts) {
        EXPECT_TRUE(isClosed(p));
        EXPECT_FALSE(p->isFrame);
        EXPECT_EQ(p->color, o->color);
        EXPECT_GT(signedArea(p) * signedArea(o), 0) << "part runs against the outline";
    }
    EXPECT_FALSE(c->isFrame);
    EXPECT_EQ(o->child, c);
    EXPECT_FALSE(o->allHolesFree);
    delete o;
}

TEST(PartsResolve, TurnFlagDecidesWhereAPartGoesAtACrossing) {
    struct Case {
        const char* name;
        std::vector<std::pair<POINT, Dirs>> children;
        std::vector<std::pair<POINT, Dirs>> parts;
    };
    const Case cases[] = {
        // One child leaves the left side at (0, 2), touches the right side at (6, 3) and comes
        // back at (0, 4): the crossing at (6, 3) has no turn, so each part goes on along the
        // ring after the child's stretch, and the region falls into two pieces.
        {"pinch without turn",
         {{{0, 4}, {3, 3, 0, 0, 0, 0, 0, 1, 0, 2, 1, 2, 2, 2, 2, 2}}},
         {{{0, 2}, {3, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 3, 2, 2, 2, 2, 2}},
          {{6, 3}, {1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 0, 0, 0, 0, 0, 3, 0}}}},
        // Two children: the lower one arrives at (6, 3) from (0, 4), the upper one leaves from
        // (6, 3) to (0, 2). The turn is set, so the part runs from the one straight into the
        // other and closes over (0, 3): one piece between the two holes.
        {"crossing with turn",
         {{{0, 4}, {0, 0, 0, 0, 0, 3, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3}},
          {{6, 3}, {2, 3, 2, 2, 2, 2, 2, 3, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1}}},
         {{{0, 4}, {3, 3, 0, 0, 0, 0, 0, 1, 0, 2, 1, 2, 2, 2, 2, 2}}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        OutLinePartsBuilder b(49, 7);
        ListOfOutLines* o = square7();
        ListOfOutLines* tail = nullptr;
        for (const auto& ch : tc.children) {
            ListOfOutLines* c = makeOutline(ch.first.x, ch.first.y, ch.second);
            ASSERT_TRUE(isClosed(c));
            if (tail)
                tail->next = c;
            else
                o->child = c;
            tail = c;
        }
        b.resolveParts(o);
        std::vector<ListOfOutLines*> parts = listOf(o->parts);
        ASSERT_EQ(parts.size(), tc.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i]->start.x, tc.parts[i].first.x);
            EXPECT_EQ(parts[i]->start.y, tc.parts[i].first.y);
            EXPECT_EQ(dirsOf(parts[i]), tc.parts[i].second) << "part " << i;
            EXPECT_TRUE(isClosed(parts[i]));
            EXPECT_FALSE(parts[i]->isFrame);
            EXPECT_GT(signedArea(parts[i]) * signedArea(o), 0);
        }
        for (ListOfOutLines* c : listOf(o->child)) EXPECT_FALSE(c->isFrame);
        delete o;
    }
}

TEST(PartsResolve, CrossingOrderUsesDistancesAlongTheOutline) {
    // The pinch of the turn-flag table on a ring that starts at (0, 3) and carries a spur of 36
    // steps through an extra row, so that the outline (60 steps) is longer than the map (56
    // pixels). The crossing's distances wrap past the start: they must be taken modulo the
    // outline's length, or the top piece comes out as a stray, unclosed stretch.
    Dirs ring = {3, 3, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1};
    for (int i = 0; i < 17; ++i) ring.insert(ring.end(), {0, 2});
    ring.insert(ring.end(), {3, 2, 2, 2, 3, 3, 3});
    ASSERT_EQ(ring.size(), 60u);
    OutLinePartsBuilder b(7 * 8, 7);
    ListOfOutLines* o = makeOutline(0, 3, ring);
    ASSERT_TRUE(isClosed(o));
    o->child = makeOutline(0, 4, {3, 3, 0, 0, 0, 0, 0, 1, 0, 2, 1, 2, 2, 2, 2, 2});
    b.resolveParts(o);
    std::vector<ListOfOutLines*> parts = listOf(o->parts);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->start.x, 6);  // the bottom piece, with the spur
    EXPECT_EQ(parts[0]->start.y, 3);
    EXPECT_EQ(parts[0]->count, 18 + 36);
    EXPECT_EQ(parts[1]->start.x, 0);
    EXPECT_EQ(parts[1]->start.y, 2);
    EXPECT_EQ(dirsOf(parts[1]), (Dirs{3, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, 3, 2, 2, 2, 2, 2}));
    for (ListOfOutLines* p : parts) EXPECT_TRUE(isClosed(p));
    delete o;
}

TEST(PartsResolve, SegmentStartOnAPixelTheOutlinePassesTwice) {
    // The ring of the previous case passes (3, 6), the foot of its spur, twice. A child follows
    // the ring from (6, 4) down and along the bottom to (3, 6) and leaves it there: its segment
    // is located at the later pass, and the earlier pass of the same pixel has no segment. The
    // walk treats that pass as a plain shared point, takes the segment at the later one and
    // closes the part where it meets the used pixel again.
    Dirs ring = {3, 3, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1};
    for (int i = 0; i < 17; ++i) ring.insert(ring.end(), {0, 2});
    ring.insert(ring.end(), {3, 2, 2, 2, 3, 3, 3});
    OutLinePartsBuilder b(7 * 8, 7);
    ListOfOutLines* o = makeOutline(0, 3, ring);
    o->child = makeOutline(6, 4, {1, 1, 2, 2, 2, 3, 3, 0, 0, 0});
    b.resolveParts(o);
    std::vector<ListOfOutLines*> parts = listOf(o->parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->start.x, 3);
    EXPECT_EQ(parts[0]->start.y, 6);
    EXPECT_EQ(parts[0]->count, 5 + 19);
    EXPECT_TRUE(isClosed(parts[0]));
    EXPECT_GT(signedArea(parts[0]) * signedArea(o), 0);
    EXPECT_FALSE(o->child->isFrame);
    delete o;
}

TEST(PartsResolve, ChildLeavingAndReturningAtOnePointKeepsItsLoop) {
    // The child runs up the left side from (0, 4) to (0, 3), loops through (1, 3), (2, 3),
    // (2, 2), (1, 2) back to (0, 3) and steps down to (0, 4): a segment that starts and ends at
    // (0, 3). It is located at that point, so the part holds the loop besides the whole ring.
    OutLinePartsBuilder b(49, 7);
    ListOfOutLines* o = square7();
    ListOfOutLines* c = makeOutline(0, 4, {3, 0, 0, 3, 2, 1, 2, 1});
    o->child = c;
    b.resolveParts(o);
    std::vector<ListOfOutLines*> parts = listOf(o->parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0]->count, 6 + 24);
    EXPECT_TRUE(isClosed(parts[0]));
    std::set<std::pair<int, int>> pts;
    for (POINT p : pointsOf(parts[0])) pts.insert({p.x, p.y});
    for (POINT p : pointsOf(o)) EXPECT_TRUE(pts.count({p.x, p.y}));
    for (POINT p : pointsOf(c)) EXPECT_TRUE(pts.count({p.x, p.y}));
    delete o;
}

TEST(PartsResolve, AssemblyThatCannotCloseDescribesTheRegionAsOnePiece) {
    // A cut-down of outlines from a traced clip-art image, where two-pixel-wide children meet a
    // ring at single pixels. The walk leaves a part that stops short of its first point;
    // such a part is never kept, and the region is described as for children that do not cut
    // it: the outline's copy, then reversed copies of all children in reverse order, every child
    // a free hole. Nothing of the region is lost, and every part is closed.
    struct Case {
        const char* name;
        int width, height;
        std::pair<POINT, Dirs> outline;
        std::vector<std::pair<POINT, Dirs>> children;
    };
    const Case cases[] = {
        // A ring through 12 pixels of a 4 x 4 image around (1, 1) and (2, 2); the children are
        // the squares over columns 0-1 and 1-2 of rows 1-2. Two segments end at (1, 2), one of
        // each child: the crossing there keeps one of them as its incoming segment, so the part
        // that arrives on the other meets the first one's used mark and ends at (1, 2), short
        // of its first point (2, 1).
        {"two segments end at one pixel",
         4,
         4,
         {{0, 1}, {3, 0, 0, 1, 0, 1, 1, 2, 2, 3, 2, 3}},
         {{{1, 1}, {1, 2, 3, 0}}, {{1, 2}, {3, 0, 1, 2}}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        OutLinePartsBuilder b(tc.width * tc.height, tc.width);
        ListOfOutLines* o = makeOutline(tc.outline.first.x, tc.outline.first.y, tc.outline.second);
        ASSERT_TRUE(isClosed(o));
        ListOfOutLines* tail = nullptr;
        for (const auto& ch : tc.children) {
            ListOfOutLines* c = makeOutline(ch.first.x, ch.first.y, ch.second);
            ASSERT_TRUE(isClosed(c));
            if (tail)
                tail->next = c;
            else
                o->child = c;
            tail = c;
        }
        b.resolveParts(o);

        std::vector<ListOfOutLines*> parts = listOf(o->parts);
        std::vector<ListOfOutLines*> children = listOf(o->child);
        ASSERT_EQ(parts.size(), children.size() + 1);
        EXPECT_EQ(parts[0]->start.x, o->start.x);
        EXPECT_EQ(parts[0]->start.y, o->start.y);
        EXPECT_EQ(dirsOf(parts[0]), dirsOf(o));
        EXPECT_EQ(parts[0]->color, o->color);
        for (size_t i = 0; i < children.size(); ++i) {
            ListOfOutLines* expect = OutLinePartsBuilder::copyOutLine(children[i]);
            b.reverseOutLine(expect);
            const ListOfOutLines* p = parts[parts.size() - 1 - i];
            EXPECT_EQ(p->start.x, expect->start.x);
            EXPECT_EQ(p->start.y, expect->start.y);
            EXPECT_EQ(dirsOf(p), dirsOf(expect)) << "child " << i;
            delete expect;
            EXPECT_TRUE(children[i]->isFrame) << "child " << i;
        }
        for (ListOfOutLines* p : parts) {
            EXPECT_TRUE(isClosed(p));
            EXPECT_TRUE(p->isFrame);
        }
        EXPECT_TRUE(o->allHolesFree);
        // The split pass keeps them as they are: each is a simple loop.
        b.splitParts(o);
        EXPECT_EQ(listOf(o->parts).size(), children.size() + 1);
        delete o;
    }
}

TEST(PartsResolve, ChildSteppingAcrossASlitOfTheOutlineCutsBothPieces) {
    // A ring of two loops in a 5 x 5 image that pass (1, 2) and (2, 2), next to each other but
    // far apart along the ring: a slit. The first child, the square over columns 1-2 of rows
    // 1-2, runs along the ring from (2, 1) to (2, 2), steps across the slit onto (1, 2) and
    // leaves the ring there for (1, 1). Both of its stretches are segments: the one-step
    // crossing of the slit and the stretch (1, 2), (1, 1), (2, 1) that leaves from where it
    // landed. With both, each loop of the ring becomes a closed part of its own; without the
    // second, the piece beyond the slit had no way back (its part did not close, or, with more
    // children around, it was silently left out and its holes were nested in the wrong piece).
    OutLinePartsBuilder b(25, 5);
    ListOfOutLines* o = makeOutline(1, 3, {3, 2, 3, 3, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 2, 3});
    o->child = makeOutline(2, 2, {2, 3, 0, 1});
    o->child->next = makeOutline(1, 1, {3, 0, 1, 2});
    b.resolveParts(o);
    b.splitParts(o);

    std::vector<ListOfOutLines*> parts = listOf(o->parts);
    ASSERT_EQ(parts.size(), 2u);
    // The lower loop, closed across the slit, and the upper-left one; both in the ring's
    // direction, neither a frame.
    EXPECT_EQ(parts[0]->start.x, 2);
    EXPECT_EQ(parts[0]->start.y, 2);
    EXPECT_EQ(dirsOf(parts[0]), (Dirs{0, 0, 1, 1, 2, 2, 2, 3, 3, 0}));
    EXPECT_EQ(parts[1]->start.x, 1);
    EXPECT_EQ(parts[1]->start.y, 1);
    EXPECT_EQ(dirsOf(parts[1]), (Dirs{1, 2, 3, 3, 0, 1}));
    for (ListOfOutLines* p : parts) {
        EXPECT_TRUE(isClosed(p));
        EXPECT_FALSE(p->isFrame);
        EXPECT_GT(signedArea(p) * signedArea(o), 0);
    }
    EXPECT_FALSE(o->allHolesFree);
    for (ListOfOutLines* c = o->child; c; c = c->next) EXPECT_FALSE(c->isFrame);
    delete o;
}

TEST(PartsResolve, ReusedBuilderGivesTheSameResultsAsFreshOnes) {
    // The map is cleared only where the previous resolution wrote; results must not depend on
    // what came before. Sequences of the cases above, on one builder and on fresh ones.
    auto build = [](int which) {
        ListOfOutLines* o = square7();
        switch (which) {
            case 0:
                o->child = bandChild();
                break;
            case 1:
                o->child = makeOutline(0, 4, {3, 3, 0, 0, 0, 0, 0, 1, 0, 2, 1, 2, 2, 2, 2, 2});
                break;
            case 2:
                o->child = makeOutline(0, 4, {3, 0, 0, 3, 2, 1, 2, 1});
                break;
            case 3:
                o->child = makeOutline(3, 3, {0, 1, 2, 3});
                break;
            default:
                break;
        }
        return o;
    };
    OutLinePartsBuilder shared(49, 7);
    const int order[] = {0, 3, 1, 2, 0, 4, 2, 1, 3, 0};
    for (int which : order) {
        ListOfOutLines* a = build(which);
        ListOfOutLines* f = build(which);
        shared.resolveParts(a);
        OutLinePartsBuilder fresh(49, 7);
        fresh.resolveParts(f);
        EXPECT_EQ(valuesOf(a), valuesOf(f)) << "case " << which;
        EXPECT_FALSE(valuesOf(a).empty());
        delete a;
        delete f;
    }
    // The split pass shares the map too.
    ListOfOutLines* r = square7();
    r->parts = makeOutline(2, 1, {1, 2, 3, 2, 3, 0, 1, 0});
    shared.splitParts(r);
    EXPECT_EQ(listOf(r->parts).size(), 2u);
    delete r;
}

TEST(PartsSplit, KeepsSimpleDropsDegenerateAndCutsFigureEights) {
    struct Case {
        const char* name;
        POINT start;
        Dirs dirs;
        std::vector<std::pair<POINT, Dirs>> kept;
    };
    Dirs saturated;
    for (int i = 0; i < 257; ++i) saturated.insert(saturated.end(), {0, 1, 2, 3});
    const Case cases[] = {
        {"one pixel square, length 4", {3, 3}, {0, 1, 2, 3}, {{{3, 3}, {0, 1, 2, 3}}}},
        {"length 3", {3, 3}, {0, 1, 2}, {}},
        {"length 2", {3, 3}, {0, 2}, {}},
        {"length 0", {3, 3}, {}, {}},
        // Two squares meeting at (1, 1), started inside the lower right one: the loop that
        // closes first at (1, 1) goes right behind the rest.
        {"figure eight",
         {2, 1},
         {1, 2, 3, 2, 3, 0, 1, 0},
         {{{1, 1}, {2, 3, 0, 1}}, {{1, 1}, {0, 1, 2, 3}}}},
        {"forth and back", {0, 0}, {0, 0, 0, 2, 2, 2}, {}},
        {"forth and back twice", {0, 0}, {0, 2, 0, 2}, {}},
        // 257 visits of every point: the counts stay at 255 instead of wrapping round to 1, so
        // every point is passed more than once and the part goes.
        {"counts saturate", {4, 4}, saturated, {}},
    };
    OutLinePartsBuilder b(100, 10);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ListOfOutLines* r = square7();
        // The case's part between two simple neighbours, whose order must survive.
        ListOfOutLines* before = makeOutline(6, 6, {0, 1, 2, 3});
        ListOfOutLines* part = makeOutline(tc.start.x, tc.start.y, tc.dirs);
        ListOfOutLines* after = makeOutline(7, 0, {0, 1, 2, 3});
        before->next = part;
        part->next = after;
        r->parts = before;
        b.splitParts(r);
        std::vector<ListOfOutLines*> parts = listOf(r->parts);
        ASSERT_EQ(parts.size(), tc.kept.size() + 2);
        EXPECT_EQ(parts.front(), before);
        EXPECT_EQ(parts.back(), after);
        for (size_t i = 0; i < tc.kept.size(); ++i) {
            ListOfOutLines* p = parts[i + 1];
            EXPECT_EQ(p->start.x, tc.kept[i].first.x);
            EXPECT_EQ(p->start.y, tc.kept[i].first.y);
            EXPECT_EQ(dirsOf(p), tc.kept[i].second) << "kept " << i;
            EXPECT_EQ(p->color, 0x112233u);
        }
        delete r;
    }
}

TEST(PartsSplit, VisitsEveryRecordOfTheTree) {
    OutLinePartsBuilder b(100, 10);
    ListOfOutLines* root = square7();
    ListOfOutLines* sibling = square7();
    ListOfOutLines* grandchild = square7();
    root->child = square7();
    root->child->next = sibling;
    sibling->child = grandchild;
    std::vector<ListOfOutLines*> all = {root, root->child, sibling, grandchild};
    for (ListOfOutLines* r : all) r->parts = makeOutline(2, 1, {1, 2, 3, 2, 3, 0, 1, 0});
    b.splitAllParts(root);
    for (ListOfOutLines* r : all) EXPECT_EQ(listOf(r->parts).size(), 2u);
    delete root;
}

TEST(PartsDeep, LongChainsOnASmallStack) {
    // A comb: a ring 6 rows high with k two-column bars, each sharing a stretch of the top and
    // of the bottom with it. The walk goes from bar to bar before any part closes, k + 1 levels
    // deep; splitAllParts runs over a 100 000 deep child chain and a 100 000 long sibling list.
    const int k = 50000;
    const int w = 3 * k + 3, h = 6;
    size_t partCount = 0;
    bool allClosed = true;
    size_t chainParts = 0, siblingParts = 0;
    runWithSmallStack([&] {
        OutLinePartsBuilder b(w * h, w);
        ListOfOutLines* o = makeOutline(0, 0, rectangle(w, h));
        ListOfOutLines* tail = nullptr;
        for (int j = 0; j < k; ++j) {
            ListOfOutLines* bar =
                makeOutline(3 * j + 2, 0, join({{0}, repeat(1, h - 1), {2}, repeat(3, h - 1)}));
            if (tail)
                tail->next = bar;
            else
                o->child = bar;
            tail = bar;
        }
        b.resolveParts(o);
        for (ListOfOutLines* p : listOf(o->parts)) {
            ++partCount;
            allClosed = allClosed && isClosed(p) && !p->isFrame;
        }
        delete o;

        const int n = 100000;
        ListOfOutLines* chain = square7();
        ListOfOutLines* list = square7();
        ListOfOutLines* deepest = chain;
        ListOfOutLines* last = list;
        for (int i = 0; i < n; ++i) {
            deepest->parts = makeOutline(2, 1, {1, 2, 3, 2, 3, 0, 1, 0});
            deepest->child = square7();
            deepest = deepest->child;
            last->parts = makeOutline(2, 1, {1, 2, 3, 2, 3, 0, 1, 0});
            last->next = square7();
            last = last->next;
        }
        b.splitAllParts(chain);
        b.splitAllParts(list);
        for (ListOfOutLines* r = chain; r; r = r->child) chainParts += listOf(r->parts).size();
        for (ListOfOutLines* r = list; r; r = r->next) siblingParts += listOf(r->parts).size();
        delete chain;
        delete list;
    });
    EXPECT_EQ(partCount, size_t(k + 1));
    EXPECT_TRUE(allClosed);
    EXPECT_EQ(chainParts, 200000u);
    EXPECT_EQ(siblingParts, 200000u);
}

TEST(PartsRobustness, DamagedAndRandomOutlinesNeverBreakMemory) {
    std::mt19937 rng(12345);
    const int w = 12, hgt = 10;
    auto randomLoop = [&](int maxLen) {
        // A random walk out and the same way back: closed, touching itself freely.
        std::uniform_int_distribution<int> coord(0, w - 1), row(0, hgt - 1), dir(0, 3);
        std::uniform_int_distribution<int> len(1, maxLen);
        Dirs out;
        int n = len(rng);
        for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(dir(rng)));
        Dirs loop = out;
        for (int i = n; i-- > 0;) loop.push_back(static_cast<unsigned char>((out[i] + 2) % 4));
        return makeOutline(coord(rng), row(rng), loop);
    };
    for (int round = 0; round < 400; ++round) {
        OutLinePartsBuilder b(w * hgt, w);
        ListOfOutLines* o = round % 3 == 0 ? makeOutline(0, 0, rectangle(w, hgt)) : randomLoop(20);
        ListOfOutLines* tail = nullptr;
        int children = round % 7;
        for (int i = 0; i < children; ++i) {
            ListOfOutLines* c = randomLoop(15);
            if (i == 2) c->count /= 2;  // shorter than its string: not closed
            if (i == 3) {               // leaves the image and does not close
                Dirs d = repeat(2, 30);
                c->FreeAllocAndPutData(d.data(), 30, POINT{1, 1});
            }
            if (i == 4) {  // a count without a string
                std::free(c->dirs);
                c->dirs = nullptr;
                c->count = 12;
            }
            if (tail)
                tail->next = c;
            else
                o->child = c;
            tail = c;
        }
        b.resolveParts(o);
        b.splitAllParts(o);
        for (ListOfOutLines* p : listOf(o->parts)) {
            ASSERT_GE(p->count, 0);
            if (p->count > 0) {
                ASSERT_NE(p->dirs, nullptr);
            }
        }
        delete o;
    }
    // An unusable builder still gives every outline its parts and splits nothing.
    OutLinePartsBuilder broken(0, 0);
    EXPECT_FALSE(broken.isValid());
    ListOfOutLines* o = square7();
    o->child = bandChild();
    broken.resolveParts(o);
    EXPECT_EQ(listOf(o->parts).size(), 2u);
    broken.splitAllParts(o);
    EXPECT_EQ(listOf(o->parts).size(), 2u);
    delete o;
}

namespace {

// The whole-image trace of the one-call entry; the caller owns the tree at all.root.
bool traceImage(std::vector<RGBQUAD>& pixels, int w, int h, int tolerancePercent, AllOutLines& all) {
    limn::TracedImage t =
        limn::traceImage(pixels.data(), w, h, limn::TraceParams{tolerancePercent, 0, 1 << 30});
    all.root = t.tree.release();
    all.width = w;
    all.height = h;
    all.size = w * h;
    return all.root != nullptr;
}

// Every part of every record of a traced image is closed and inside the image, and a record
// whose children are all free holes has no child marked attached.
void checkTracedParts(const std::string& path, int tolerancePercent) {
    SCOPED_TRACE(path + " tolerance " + std::to_string(tolerancePercent));
    limn::io::ReadResult img = limn::io::readImage(path);
    ASSERT_TRUE(img.ok()) << img.message;
    const int w = img.image.width, h = img.image.height;
    AllOutLines all;
    ASSERT_TRUE(traceImage(img.image.pixels, w, h, tolerancePercent, all));
    std::unique_ptr<ListOfOutLines, void (*)(ListOfOutLines*)> owner(all.root,
                                                                     ListOfOutLines::deleteTree);
    long parts = 0, open = 0, offImage = 0, inconsistent = 0;
    std::vector<ListOfOutLines*> stack{all.root};
    while (!stack.empty()) {
        ListOfOutLines* r = stack.back();
        stack.pop_back();
        for (; r; r = r->next) {
            for (ListOfOutLines* p = r->parts; p; p = p->next) {
                ++parts;
                if (!isClosed(p)) ++open;
                for (POINT q : pointsOf(p))
                    if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) {
                        ++offImage;
                        break;
                    }
            }
            if (r != all.root && r->allHolesFree)
                for (ListOfOutLines* c = r->child; c; c = c->next)
                    if (!c->isFrame) ++inconsistent;
            if (r->child) stack.push_back(r->child);
        }
    }
    EXPECT_GT(parts, 0);
    EXPECT_EQ(open, 0) << "of " << parts << " parts";
    EXPECT_EQ(offImage, 0) << "of " << parts << " parts";
    EXPECT_EQ(inconsistent, 0);
}

}  // namespace

TEST(PartsTraced, BundledImagesHaveOnlyClosedParts) {
    for (const char* name : {"clip_lamp.png", "icon_tango_terminal32.png"})
        for (int tolerance : {5, 20, 25})
            checkTracedParts(std::string(LIMN_TEST_DATA) + "/" + name, tolerance);
}

TEST(PartsTraced, CorpusImagesHaveOnlyClosedParts) {
    namespace fs = std::filesystem;
    const fs::path dir(LIMN_SHARED_CORPUS);
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    // The clip art, icons and small photographs: the smaller images, where outlines meet at
    // single pixels most often.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (e.path().extension() == ".png" &&
            (n.rfind("clip_", 0) == 0 || n.rfind("icon_", 0) == 0 || n == "photo_coffee.png"))
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files)
        for (int tolerance : {5, 20}) checkTracedParts(f.string(), tolerance);
}

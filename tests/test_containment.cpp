// limn-test-libs: limn_containment
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "containment/CntmTreeCreator.h"
#include "records/Directions.h"
#include "records/ExportOutLineTree.h"
#include "records/ListOfOutLines.h"
#include "support/SmallStack.h"

// ---------------------------------------------------------------------------------------------
// Allocation fault injection: when g_failAt is 0 or more, the allocation with that number (counted
// from the last arm()) fails: nothrow forms return null, the others throw std::bad_alloc.
namespace {
long g_failAt = -1;
long g_allocs = 0;
bool g_injected = false;

void* allocate(std::size_t n, bool nothrow) {
    if (g_failAt >= 0 && g_allocs++ == g_failAt) {
        g_injected = true;
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n ? n : 1);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void arm(long k) {
    g_allocs = 0;
    g_injected = false;
    g_failAt = k;
}
void disarm() { g_failAt = -1; }
}  // namespace

void* operator new(std::size_t n) { return allocate(n, false); }
void* operator new[](std::size_t n) { return allocate(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n, true);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n, true);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Exposes the creator's building blocks to the tests.
struct Creator : CntmTreeCreator {
    using CntmTreeCreator::CntmTreeCreator;
    using CntmTreeCreator::addFrameToFrame;
    using CntmTreeCreator::addFreeHolesToAppropriateParts;
    using CntmTreeCreator::cleanBuffer;
    using CntmTreeCreator::cmp1and2_OL_4boundsTest;
    using CntmTreeCreator::doesFrameBoundBitmap;
    using CntmTreeCreator::getContainer;
    using CntmTreeCreator::invertOutLineDir;
    using CntmTreeCreator::m_markMapBytes;
    using CntmTreeCreator::m_pendingHoles;
    using CntmTreeCreator::markFrame;
    using CntmTreeCreator::markHoles;
    using CntmTreeCreator::set4Bounds;
    using CntmTreeCreator::setLargestHoleFirst;
};

// The ring through the border pixels of the w x h rectangle at (x, y), run as the tracer runs an
// outer outline: from the top-left corner down, right, up and left.
std::vector<unsigned char> ringDirs(int w, int h) {
    std::vector<unsigned char> d;
    for (int i = 0; i < h - 1; ++i) d.push_back(1);
    for (int i = 0; i < w - 1; ++i) d.push_back(0);
    for (int i = 0; i < h - 1; ++i) d.push_back(3);
    for (int i = 0; i < w - 1; ++i) d.push_back(2);
    return d;
}

ListOfOutLines* rec(uint32_t color, int x, int y, int w, int h, bool free = true) {
    auto* r = new ListOfOutLines(color);
    auto d = ringDirs(w, h);
    EXPECT_TRUE(r->FreeAllocAndPutData(d.data(), int32_t(d.size()), POINT{x, y}));
    r->isFrame = free;
    return r;
}

ListOfOutLines* addChild(ListOfOutLines* parent, ListOfOutLines* c) {
    ListOfOutLines** slot = &parent->child;
    while (*slot) slot = &(*slot)->next;
    *slot = c;
    return c;
}

ListOfOutLines* addPart(ListOfOutLines* parent, ListOfOutLines* c) {
    ListOfOutLines** slot = &parent->parts;
    while (*slot) slot = &(*slot)->next;
    *slot = c;
    c->isFrame = false;
    return c;
}

ExportOutLineTree* enode(int x, int y, int w, int h, int width) {
    auto d = ringDirs(w, h);
    return new ExportOutLineTree(d.data(), int(d.size()), y * width + x);
}

std::vector<ExportOutLineTree*> holesOf(const ExportOutLineTree* t) {
    std::vector<ExportOutLineTree*> v;
    for (HoleLink* l = t->holes; l; l = l->next) v.push_back(l->tree);
    return v;
}

bool sameDirs(const ExportOutLineTree* n, const ListOfOutLines* r, bool reversed) {
    if (n->count != r->count) return false;
    std::vector<unsigned char> d(r->dirs, r->dirs + r->count);
    if (reversed) limn::reverseDirections(d.data(), int(d.size()));
    for (int i = 0; i < n->count; ++i)
        if (n->dirs[i] != d[size_t(i)]) return false;
    return true;
}

uint32_t colorOf(const ExportOutLineTree* t) { return t->colorRef(); }

}  // namespace

TEST(CntmTreeCreator, ValidityAndArguments) {
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {4, -1}, {70000, 70000}}) {
        Creator c(w, h);
        EXPECT_FALSE(c.isValid()) << w << "x" << h;
        ListOfOutLines root(1);
        AllOutLines all{&root, w, h, 0};
        ExportOutLinesStruct holder(nullptr, 0);
        EXPECT_FALSE(c.createCntmTree(holder, all));
        EXPECT_EQ(holder.root, nullptr);
    }
    Creator c(8, 6);
    ASSERT_TRUE(c.isValid());
    EXPECT_EQ(c.m_markMapBytes, size_t(8 * 6 * 4));  // one 32-bit node index per pixel

    // A null root leaves the holder as it was; another size is refused.
    auto* kept = new ExportOutLineTree(nullptr, 0, 0);
    ExportOutLinesStruct holder(kept, 3);
    EXPECT_TRUE(c.createCntmTree(holder, AllOutLines{nullptr, 8, 6, 48}));
    EXPECT_EQ(holder.root, kept);
    EXPECT_EQ(holder.width, 3);
    ListOfOutLines root(1);
    addChild(&root, rec(2, 0, 0, 8, 6));
    EXPECT_FALSE(c.createCntmTree(holder, AllOutLines{&root, 8, 7, 56}));
    EXPECT_EQ(holder.root, kept);
}

TEST(CntmTreeCreator, BoxTests) {
    Creator c(20, 20);
    struct Case {
        int ax, ay, aw, ah, bx, by, bw, bh;
        CntmTreeCreator::Compare expected;
    } cases[] = {
        {2, 2, 5, 5, 2, 2, 5, 5, CntmTreeCreator::secondInFirst},  // equal boxes
        {3, 3, 2, 2, 2, 2, 5, 5, CntmTreeCreator::firstInSecond},  // a strictly inside b
        {2, 2, 5, 5, 3, 3, 2, 2, CntmTreeCreator::secondInFirst},  // b strictly inside a
        {2, 2, 5, 5, 2, 2, 6, 5, CntmTreeCreator::firstInSecond},  // one pixel wider on the right
        {2, 2, 5, 5, 4, 4, 5, 5, CntmTreeCreator::notNested},      // overlapping
        {0, 0, 3, 3, 10, 10, 3, 3, CntmTreeCreator::notNested},    // apart
    };
    for (const Case& k : cases) {
        std::unique_ptr<ListOfOutLines> a(rec(0, k.ax, k.ay, k.aw, k.ah));
        std::unique_ptr<ListOfOutLines> b(rec(0, k.bx, k.by, k.bw, k.bh));
        EXPECT_EQ(c.cmp1and2_OL_4boundsTest(a.get(), b.get()), k.expected);
        EXPECT_EQ(a->bounds[0], k.ax + k.aw - 1);
        EXPECT_EQ(a->bounds[1], k.ay + k.ah - 1);
        EXPECT_EQ(a->bounds[2], k.ax);
        EXPECT_EQ(a->bounds[3], k.ay);
        std::unique_ptr<ExportOutLineTree> na(enode(k.ax, k.ay, k.aw, k.ah, 20));
        std::unique_ptr<ExportOutLineTree> nb(enode(k.bx, k.by, k.bw, k.bh, 20));
        EXPECT_EQ(c.cmp1and2_OL_4boundsTest(na.get(), nb.get()), k.expected);
        EXPECT_EQ(na->bounds[0], a->bounds[0]);
        EXPECT_EQ(na->bounds[3], a->bounds[3]);
    }
    // A computed box is kept and reused.
    std::unique_ptr<ListOfOutLines> a(rec(0, 1, 1, 3, 3));
    std::unique_ptr<ListOfOutLines> b(rec(0, 1, 1, 3, 3));
    a->bounds[0] = 100;
    a->bounds[1] = 100;
    a->bounds[2] = 0;
    a->bounds[3] = 0;
    EXPECT_EQ(c.cmp1and2_OL_4boundsTest(b.get(), a.get()), CntmTreeCreator::firstInSecond);
    // The ring through all border pixels.
    std::unique_ptr<ExportOutLineTree> border(enode(0, 0, 20, 20, 20));
    std::unique_ptr<ExportOutLineTree> inner(enode(1, 1, 18, 18, 20));
    EXPECT_TRUE(c.doesFrameBoundBitmap(border.get()));
    EXPECT_FALSE(c.doesFrameBoundBitmap(inner.get()));
}

TEST(CntmTreeCreator, SetLargestHoleFirst) {
    Creator c(20, 20);
    auto run = [&](std::vector<int> order) {
        // Boxes A inside B inside C (0, 1, 2); |order| gives the order of the list.
        const int geo[3][4] = {{5, 5, 3, 3}, {4, 4, 6, 6}, {2, 2, 12, 12}};
        ExportOutLineTree t(nullptr, 0, 0);
        ExportOutLineTree* made[3];
        for (int k = 0; k < 3; ++k) made[k] = enode(geo[k][0], geo[k][1], geo[k][2], geo[k][3], 20);
        for (size_t i = order.size(); i-- > 0;) t.insertHoleAtHead(made[order[i]]);
        c.setLargestHoleFirst(&t);
        std::vector<int> got;
        for (ExportOutLineTree* h : holesOf(&t))
            for (int k = 0; k < 3; ++k)
                if (h == made[k]) got.push_back(k);
        // Appending must still work after the reorder (the list's tail is kept right).
        t.appendLink(new HoleLink(new ExportOutLineTree(nullptr, 0, 0), nullptr));
        EXPECT_EQ(holesOf(&t).size(), 4u);
        return got;
    };
    EXPECT_EQ(run({0, 1, 2}), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(run({2, 0, 1}), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(run({1, 2, 0}), (std::vector<int>{2, 1, 0}));
    ExportOutLineTree empty(nullptr, 0, 0);
    c.setLargestHoleFirst(&empty);
    EXPECT_EQ(empty.holes, nullptr);
}

TEST(CntmTreeCreator, AddFrameToFrame) {
    Creator c(20, 20);
    ExportOutLineTree t(nullptr, 0, 0);
    auto* a = new ExportOutLineTree(nullptr, 0, 1);
    t.insertHoleAtHead(a);
    // A frame's contents are moved, the frame itself is deleted.
    auto* frame = new ExportOutLineTree(nullptr, 0, 2);
    auto* x = new ExportOutLineTree(nullptr, 0, 3);
    auto* y = new ExportOutLineTree(nullptr, 0, 4);
    frame->insertHoleAtHead(y);
    frame->insertHoleAtHead(x);
    c.addFrameToFrame(&t, frame);
    EXPECT_EQ(holesOf(&t), (std::vector<ExportOutLineTree*>{a, x, y}));
    // An outline becomes the second hole.
    auto* f = new ExportOutLineTree(nullptr, 0, 5);
    f->setTypeAsOutLine();
    c.addFrameToFrame(&t, f);
    EXPECT_EQ(holesOf(&t), (std::vector<ExportOutLineTree*>{a, f, x, y}));
    // An outline into an empty node becomes its only hole; null arguments change nothing.
    ExportOutLineTree u(nullptr, 0, 0);
    auto* g = new ExportOutLineTree(nullptr, 0, 6);
    g->setTypeAsOutLine();
    c.addFrameToFrame(&u, g);
    EXPECT_EQ(holesOf(&u), (std::vector<ExportOutLineTree*>{g}));
    c.addFrameToFrame(&u, nullptr);
    EXPECT_EQ(holesOf(&u).size(), 1u);
}

TEST(CntmTreeCreator, ContainerByLeftwardRay) {
    const int W = 24;
    Creator c(W, 10);
    // Two pieces side by side in one row; the hole lies in the right one.
    ExportOutLineTree frame(nullptr, 0, 0);
    auto* left = enode(1, 1, 8, 8, W);
    auto* right = enode(10, 1, 8, 8, W);
    frame.insertHoleAtHead(left);
    frame.insertHoleAtHead(right);
    auto* hole = enode(13, 4, 2, 2, W);
    auto* atColumn0 = enode(0, 5, 2, 2, W);
    c.cleanBuffer();
    c.markHoles(&frame);
    EXPECT_EQ(c.getContainer(hole), right);
    EXPECT_EQ(c.getContainer(atColumn0), nullptr);  // nothing left of column 0
    // A start point on a piece's outline belongs to that piece, not to the one left of it.
    std::unique_ptr<ExportOutLineTree> onEdge(enode(10, 4, 2, 2, W));
    EXPECT_EQ(c.getContainer(onEdge.get()), right);
    std::unique_ptr<ExportOutLineTree> onCorner(enode(1, 3, 2, 2, W));
    onCorner->startPos = 1 * W + 1;  // (1, 1): the left piece's corner
    EXPECT_EQ(c.getContainer(onCorner.get()), left);
    std::unique_ptr<ExportOutLineTree> beyond(enode(0, 0, 2, 2, W));
    beyond->startPos = W * 10 + 3;  // off the image
    EXPECT_EQ(c.getContainer(beyond.get()), nullptr);
    EXPECT_EQ(c.getContainer(nullptr), nullptr);

    c.m_pendingHoles.push_back(hole);
    EXPECT_EQ(c.addFreeHolesToAppropriateParts(), nullptr);
    EXPECT_EQ(holesOf(right), (std::vector<ExportOutLineTree*>{hole}));

    // A hole without container is handed back; the queue keeps the rest.
    auto* other = enode(15, 3, 2, 2, W);
    c.m_pendingHoles.push_back(atColumn0);
    c.m_pendingHoles.push_back(other);
    EXPECT_EQ(c.addFreeHolesToAppropriateParts(), atColumn0);
    delete atColumn0;
    EXPECT_EQ(c.m_pendingHoles.size(), 1u);
    EXPECT_EQ(c.addFreeHolesToAppropriateParts(), nullptr);
    EXPECT_EQ(holesOf(right), (std::vector<ExportOutLineTree*>{hole, other}));

    // Later drawing overwrites earlier; clearing forgets everything drawn.
    ExportOutLineTree v(nullptr, 0, 0);
    std::copy(right->bounds, right->bounds + 4, v.bounds);  // v stands for right's region
    c.markFrame(&v, right);
    std::unique_ptr<ExportOutLineTree> probe(enode(12, 2, 2, 2, W));
    EXPECT_EQ(c.getContainer(probe.get()), &v);
    c.cleanBuffer();
    EXPECT_EQ(c.getContainer(probe.get()), nullptr);
}

TEST(CntmTreeCreator, ContainerScanMatchesRowIndexOnManyHoles) {
    // Many holes in one wide piece: past the direct-scan allowance the drawn points are indexed
    // by row; both ways must give the same containers.
    const int W = 3000, H = 40;
    Creator c(W, H);
    ExportOutLineTree frame(nullptr, 0, 0);
    auto* piece = enode(0, 0, W, H, W);
    auto* inner = enode(W / 2, 10, 20, 20, W);
    frame.insertHoleAtHead(piece);
    frame.insertHoleAtHead(inner);
    c.cleanBuffer();
    c.markHoles(&frame);
    std::vector<std::unique_ptr<ExportOutLineTree>> holes;
    for (int i = 0; i < 400; ++i) {
        const int x = 1 + (i * 7919) % (W - 3), y = 1 + (i * 31) % (H - 3);
        holes.emplace_back(enode(x, y, 2, 2, W));
        // The inner box holds the hole when the hole lies inside it; a hole right of it in its
        // rows meets its outline first, but that outline cannot contain it, so the ray runs on
        // to the piece's left side.
        const bool inside = y >= 10 && y + 1 <= 29 && x >= W / 2 && x + 1 <= W / 2 + 19;
        ExportOutLineTree* expected = inside ? inner : piece;
        EXPECT_EQ(c.getContainer(holes.back().get()), expected) << x << "," << y;
    }
}

TEST(CntmTreeCreator, InvertAndEditAndConvert) {
    Creator c(10, 10);
    unsigned char* d = static_cast<unsigned char*>(std::calloc(8, 1));
    const unsigned char in[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    std::copy(in, in + 8, d);
    c.invertOutLineDir(d, 8);
    EXPECT_EQ(std::vector<unsigned char>(d, d + 8), (std::vector<unsigned char>{1, 1, 0, 0, 3, 3, 2, 2}));
    std::free(d);

    // editExTree through nested frames: frames take the colour of the nearest enclosing
    // outline, frames inside frames in turn.
    ExportOutLineTree root(nullptr, 0, 0);
    root.setTypeAsOutLine();
    root.setColor(0x123456);
    auto* f1 = new ExportOutLineTree(nullptr, 0, 0);
    auto* f2 = new ExportOutLineTree(nullptr, 0, 0);
    auto* o = new ExportOutLineTree(nullptr, 0, 0);
    o->setTypeAsOutLine();
    o->setColor(0xABCDEF);
    auto* f3 = new ExportOutLineTree(nullptr, 0, 0);
    root.insertHoleAtHead(f1);
    f1->insertHoleAtHead(f2);
    f2->insertHoleAtHead(o);
    o->insertHoleAtHead(f3);
    c.editExTree(&root);
    EXPECT_EQ(colorOf(f1), 0x123456u);
    EXPECT_EQ(colorOf(f2), 0x123456u);
    EXPECT_EQ(colorOf(o), 0xABCDEFu);
    EXPECT_EQ(colorOf(f3), 0xABCDEFu);
    c.editExTree(nullptr);

    // convertToOldFasionTree on [H1, H2] with H3 in H1: L, R(H2), R(H1); H3 keeps its string.
    ExportOutLineTree* t = enode(0, 0, 10, 10, 10);
    t->setColor(0x010203);
    ExportOutLineTree* h1 = enode(1, 1, 5, 5, 10);
    ExportOutLineTree* h2 = enode(6, 6, 3, 3, 10);
    ExportOutLineTree* h3 = enode(2, 2, 2, 2, 10);
    h1->setColor(0x111111);
    h2->setColor(0x222222);
    h3->setColor(0x333333);
    t->insertHoleAtHead(h2);
    t->insertHoleAtHead(h1);
    h1->insertHoleAtHead(h3);
    const unsigned char* h3dirs = h3->dirs;
    ListOfOutLines* l = c.convertToOldFasionTree(t);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->next, nullptr);
    ASSERT_NE(l->next->next, nullptr);
    EXPECT_EQ(l->next->next->next, nullptr);
    EXPECT_EQ(l->color, 0x010203u);
    EXPECT_EQ(l->count, 36);
    EXPECT_EQ(l->start.x, 0);
    EXPECT_EQ(l->next->color, 0x222222u);
    EXPECT_EQ(l->next->start.x, 6);
    EXPECT_EQ(l->next->start.y, 6);
    EXPECT_EQ(l->next->count, 8);
    EXPECT_EQ(l->next->next->color, 0x111111u);
    EXPECT_EQ(l->next->next->count, 16);
    EXPECT_EQ(t->dirs, nullptr);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(h1->dirs, nullptr);
    EXPECT_EQ(h3->dirs, h3dirs);  // deeper nodes are left intact
    EXPECT_EQ(h3->count, 4);
    EXPECT_EQ(holesOf(t), (std::vector<ExportOutLineTree*>{h1, h2}));
    delete l;
    delete t;
    EXPECT_EQ(c.convertToOldFasionTree(nullptr), nullptr);
}

TEST(CntmTreeCreator, DiscInUniformBackground) {
    // Traced from a seed inside the disc: the root's child is the disc's outline; the region
    // beyond it (the background) ends at the image border.
    const uint32_t disc = 0x0000FF, bg = 0x00FF00;
    auto* root = new ListOfOutLines(disc);
    ListOfOutLines* d = addChild(root, rec(disc, 3, 3, 4, 4));
    d->color = bg;  // the colour of the region grown from the disc's outline
    d->allHolesFree = true;
    ListOfOutLines* b = addChild(d, rec(bg, 0, 0, 12, 10));
    b->allHolesFree = true;
    Creator c(12, 10);
    ExportOutLinesStruct holder(nullptr, 0);
    ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{root, 12, 10, 120}));
    EXPECT_TRUE(root->allHolesFree);
    ExportOutLineTree* t = holder.root;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(holder.width, 12);
    EXPECT_EQ(t->type, 0);
    EXPECT_EQ(colorOf(t), bg);
    EXPECT_TRUE(sameDirs(t, b, true));
    EXPECT_EQ(t->startPos, 0);
    auto hs = holesOf(t);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0]->type, 0);
    EXPECT_EQ(colorOf(hs[0]), disc);
    EXPECT_TRUE(sameDirs(hs[0], d, true));
    EXPECT_EQ(hs[0]->startPos, 3 * 12 + 3);
    EXPECT_EQ(hs[0]->holes, nullptr);
    // The trace tree is only read.
    EXPECT_EQ(d->count, 12);
    // A second call replaces the tree.
    ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{root, 12, 10, 120}));
    ASSERT_NE(holder.root, nullptr);
    EXPECT_EQ(holesOf(holder.root).size(), 1u);
    delete root;
}

namespace {

// A seed region (root) with the border as its extern frame and one free hole H whose region is
// cut into two pieces by an attached child A; H's region holds the free holes |dots|.
struct CutRegion {
    ListOfOutLines* root;
    ListOfOutLines *h, *a, *left, *right;
    std::vector<ListOfOutLines*> dots;
    explicit CutRegion(std::vector<std::array<int, 2>> dotAt) {
        root = new ListOfOutLines(0x10);
        root->allHolesFree = true;
        addChild(root, rec(0x20, 0, 0, 24, 12))->allHolesFree = true;
        h = addChild(root, rec(0x30, 0, 1, 20, 10));
        h->allHolesFree = false;
        left = addPart(h, rec(0x30, 1, 1, 8, 10));
        right = addPart(h, rec(0x30, 10, 1, 10, 10));
        a = addChild(h, rec(0x40, 9, 1, 2, 10, false));
        for (auto [x, y] : dotAt) dots.push_back(addChild(h, rec(0x50, x, y, 2, 2)));
    }
    ~CutRegion() { delete root; }
};

}  // namespace

TEST(CntmTreeCreator, HolesGoToThePieceAroundThemAndNoneIsLost) {
    // Dot 0 lies in the right piece, dot 1 in the left; dot 2 starts in column 0 and meets no
    // outline, so it is nested in the region's own node instead of being lost.
    CutRegion cr({{14, 4}, {3, 5}, {0, 8}});
    Creator c(24, 12);
    ExportOutLinesStruct holder(nullptr, 0);
    ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{cr.root, 24, 12, 288}));
    ExportOutLineTree* t = holder.root;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(colorOf(t), 0x10u);
    auto top = holesOf(t);
    ASSERT_EQ(top.size(), 1u);
    ExportOutLineTree* hn = top[0];
    EXPECT_EQ(hn->type, 1);                 // the cut region is a frame
    EXPECT_EQ(colorOf(hn), colorOf(t));     // ... coloured by the node that holds it
    auto in = holesOf(hn);
    // Pieces in reverse order of the parts list, the unplaced dot after the head, then A.
    ASSERT_EQ(in.size(), 4u);
    ExportOutLineTree *right = in[0], *a = in[1], *dot2 = in[2], *left = in[3];
    EXPECT_TRUE(sameDirs(right, cr.right, false));
    EXPECT_TRUE(sameDirs(left, cr.left, false));
    EXPECT_TRUE(sameDirs(a, cr.a, false));
    EXPECT_TRUE(sameDirs(dot2, cr.dots[2], false));
    EXPECT_EQ(right->type, 0);
    EXPECT_EQ(colorOf(right), 0x30u);
    EXPECT_EQ(colorOf(a), 0x40u);
    auto inRight = holesOf(right);
    ASSERT_EQ(inRight.size(), 1u);
    EXPECT_TRUE(sameDirs(inRight[0], cr.dots[0], false));
    EXPECT_EQ(colorOf(inRight[0]), 0x50u);
    auto inLeft = holesOf(left);
    ASSERT_EQ(inLeft.size(), 1u);
    EXPECT_TRUE(sameDirs(inLeft[0], cr.dots[1], false));
    EXPECT_TRUE(c.m_pendingHoles.empty());
}

TEST(CntmTreeCreator, CutOuterRegionWithAndWithoutPieces) {
    // Seed region S (outer outline E1) inside a ring region R that ends at the border E2. R is
    // cut by an attached child A into a left and a right piece and holds two free dots.
    auto build = [](bool withPieces) {
        auto* root = new ListOfOutLines(0x01);
        ListOfOutLines* e1 = addChild(root, rec(0x02, 6, 4, 4, 4));
        e1->allHolesFree = false;
        addChild(e1, rec(0x03, 0, 0, 20, 12));            // E2, the border
        addChild(e1, rec(0x04, 9, 0, 2, 12, false));       // A, attached
        addChild(e1, rec(0x05, 3, 3, 2, 2));                // dot in the left piece
        addChild(e1, rec(0x06, 14, 3, 2, 2));               // dot in the right piece
        if (withPieces) {
            addPart(e1, rec(0x02, 0, 0, 10, 12));
            addPart(e1, rec(0x02, 10, 0, 10, 12));
        }
        return root;
    };
    {
        ListOfOutLines* root = build(true);
        Creator c(20, 12);
        ExportOutLinesStruct holder(nullptr, 0);
        ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{root, 20, 12, 240}));
        ExportOutLineTree* n = holder.root;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->type, 0);
        EXPECT_EQ(colorOf(n), 0x02u);
        EXPECT_TRUE(sameDirs(n, root->child->child, true));
        auto top = holesOf(n);
        // F (the right piece, first of the equal-sized pieces) and the dot whose ray meets
        // F's outline, which is drawn with the outer node.
        ASSERT_EQ(top.size(), 2u);
        ExportOutLineTree* f = top[0];
        EXPECT_EQ(f->type, 1);
        EXPECT_EQ(colorOf(f), 0x02u);
        EXPECT_EQ(colorOf(top[1]), 0x06u);
        auto inF = holesOf(f);
        // The other piece, then the previous level's node and A after it.
        ASSERT_EQ(inF.size(), 3u);
        EXPECT_EQ(inF[0]->type, 0);
        EXPECT_EQ(inF[0]->startPos, 0);
        EXPECT_EQ(colorOf(inF[1]), 0x01u);  // the seed region's node
        EXPECT_EQ(colorOf(inF[2]), 0x04u);
        auto inLeft = holesOf(inF[0]);
        ASSERT_EQ(inLeft.size(), 1u);
        EXPECT_EQ(colorOf(inLeft[0]), 0x05u);
        delete root;
    }
    {
        // No assembled piece: the level is built as an uncut one, A's subtree included.
        ListOfOutLines* root = build(false);
        Creator c(20, 12);
        ExportOutLinesStruct holder(nullptr, 0);
        ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{root, 20, 12, 240}));
        ExportOutLineTree* n = holder.root;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(colorOf(n), 0x02u);
        auto top = holesOf(n);
        ASSERT_EQ(top.size(), 4u);
        EXPECT_EQ(colorOf(top[0]), 0x01u);  // the previous level first
        EXPECT_EQ(colorOf(top[1]), 0x04u);  // A
        EXPECT_EQ(colorOf(top[2]), 0x06u);  // free holes in reverse child order
        EXPECT_EQ(colorOf(top[3]), 0x05u);
        delete root;
    }
}

TEST(CntmTreeCreator, AttachedExternFrameBuildsFrameLevel) {
    // The region R beyond the seed's outer outline E1 has an outer outline E2 that touches E1
    // at two points: R's level is a frame holding R's piece (with R's free dot) and the seed's
    // node; the next level, the border, holds that frame, which takes its colour.
    auto* root = new ListOfOutLines(0x01);
    ListOfOutLines* e1 = addChild(root, rec(0x02, 2, 2, 4, 4));
    e1->allHolesFree = false;
    ListOfOutLines* e2 = addChild(e1, rec(0x03, 1, 1, 14, 6, false));
    addChild(e1, rec(0x07, 12, 3, 2, 2));
    addPart(e1, rec(0x02, 9, 1, 6, 6));
    e2->allHolesFree = true;
    addChild(e2, rec(0x09, 0, 0, 16, 8));
    Creator c(16, 8);
    ExportOutLinesStruct holder(nullptr, 0);
    ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{root, 16, 8, 128}));
    ExportOutLineTree* n = holder.root;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, 0);
    EXPECT_EQ(colorOf(n), 0x03u);
    auto top = holesOf(n);
    ASSERT_EQ(top.size(), 1u);
    ExportOutLineTree* frame = top[0];
    EXPECT_EQ(frame->type, 1);
    EXPECT_EQ(colorOf(frame), 0x03u);
    EXPECT_TRUE(sameDirs(frame, e2, true));
    auto in = holesOf(frame);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(colorOf(in[0]), 0x02u);  // the piece, holding the dot
    ASSERT_EQ(holesOf(in[0]).size(), 1u);
    EXPECT_EQ(colorOf(holesOf(in[0])[0]), 0x07u);
    EXPECT_EQ(colorOf(in[1]), 0x01u);  // the seed's node, after the head
    EXPECT_EQ(in[1]->type, 0);
    delete root;
}

TEST(CntmTreeCreator, EveryAllocationFailureIsReportedWithoutLeaks) {
    // Each allocation of a build, in turn, fails: the build reports false, the holder keeps
    // its tree, and nothing leaks or is freed twice (checked by the sanitizers).
    CutRegion cr({{14, 4}, {3, 5}, {0, 8}});
    Creator c(24, 12);
    auto* kept = new ExportOutLineTree(nullptr, 0, 0);
    ExportOutLinesStruct holder(kept, 7);
    int failures = 0;
    for (long k = 0; k < 10000; ++k) {
        arm(k);
        const bool ok = c.createCntmTree(holder, AllOutLines{cr.root, 24, 12, 288});
        const bool injected = g_injected;
        disarm();
        if (!injected) {
            EXPECT_TRUE(ok);
            break;
        }
        ++failures;
        EXPECT_FALSE(ok) << "allocation " << k;
        EXPECT_EQ(holder.root, kept);
        EXPECT_EQ(holder.width, 7);
    }
    EXPECT_GT(failures, 10);
    EXPECT_NE(holder.root, kept);  // the last, undisturbed build replaced it

    // The conversion gives null or a shorter list, never a broken one.
    for (long k = 0; k < 3; ++k) {
        ExportOutLineTree* t = enode(0, 0, 4, 4, 24);
        t->insertHoleAtHead(enode(1, 1, 2, 2, 24));
        arm(k);
        ListOfOutLines* l = c.convertToOldFasionTree(t);
        disarm();
        if (k == 0) {
            EXPECT_EQ(l, nullptr);
            EXPECT_NE(t->dirs, nullptr);
        } else {
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->next != nullptr, k > 1);
        }
        delete l;
        delete t;
    }
}

TEST(CntmTreeCreator, DeepNestingOnSmallStack) {
    // Thousands of levels each way: a chain of enclosing regions (the outward walk), a chain of
    // holes each in the one before (the inward walk), and a chain of cut regions whose free hole
    // is placed by a pass at every level. Built, edited, converted and deleted on a 1 MiB stack.
    const int depth = 3000;
    runWithSmallStack([&] {
        const int W = 2 * depth + 16, H = 8;
        // Outward: root -> E1 -> E2 -> ... each the extern frame of the one before.
        {
            auto* root = new ListOfOutLines(1);
            ListOfOutLines* o = root;
            for (int i = 0; i < depth; ++i) {
                o = addChild(o, rec(uint32_t(i + 2), 0, 0, 4, 4));
                o->allHolesFree = true;
            }
            Creator c(W, H);
            ExportOutLinesStruct holder(nullptr, 0);
            ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{root, W, H, W * H}));
            int levels = 0;
            for (ExportOutLineTree* t = holder.root; t; t = t->holes ? t->holes->tree : nullptr)
                ++levels;
            EXPECT_EQ(levels, depth);
            ListOfOutLines* l = c.convertToOldFasionTree(holder.root);
            ASSERT_NE(l, nullptr);
            EXPECT_NE(l->next, nullptr);
            delete l;
            ListOfOutLines::deleteTree(root);
        }
        // Inward, free holes in free holes, and cut regions whose hole needs a pass.
        for (bool cut : {false, true}) {
            auto* root = new ListOfOutLines(1);
            root->allHolesFree = true;
            addChild(root, rec(2, 0, 0, W, H));
            ListOfOutLines* o = addChild(root, rec(3, 1, 1, 4, 4));
            for (int i = 1; i < depth; ++i) {
                o->allHolesFree = !cut;
                if (cut) addPart(o, rec(4, 2 * i - 1, 1, W - 2 * i, 4));  // holds the next hole
                o = addChild(o, rec(uint32_t(i + 3), 2 * i + 3, 1, 4, 4));
            }
            o->allHolesFree = true;
            Creator c(W, H);
            ExportOutLinesStruct holder(nullptr, 0);
            ASSERT_TRUE(c.createCntmTree(holder, AllOutLines{root, W, H, W * H}));
            int levels = 0;
            for (ExportOutLineTree* t = holder.root; t; t = t->holes ? t->holes->tree : nullptr)
                ++levels;
            EXPECT_EQ(levels, cut ? 2 * depth : depth + 1) << cut;
            ListOfOutLines* l = c.convertToOldFasionTree(holder.root);
            ASSERT_NE(l, nullptr);
            delete l;
            ListOfOutLines::deleteTree(root);
        }
    });
}

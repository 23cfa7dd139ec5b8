// limn-test-libs: limn_records
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <vector>

#include "records/Directions.h"
#include "records/ExportOutLineTree.h"
#include "records/ListOfOutLines.h"
#include "records/OutLineChain.h"
#include "records/Walker.h"
#include "support/SmallStack.h"

namespace {

// Directions 0, 1, 2, 3 step right, down, left, up with y pointing down. From (1, 3) this ring
// goes to (3, 3), (3, 1), (1, 1) and back to (1, 3).
std::vector<unsigned char> ring8() { return {0, 0, 3, 3, 2, 2, 1, 1}; }

// Each byte indexes the step tables directly, so it must be 0 to 3.
POINT walk(POINT p, const unsigned char* d, int n) {
    for (int i = 0; i < n; ++i) {
        p.x += limn::kDx[d[i]];
        p.y += limn::kDy[d[i]];
    }
    return p;
}

// Uses startPos as a label so that list order can be read back with tags(). The node has no
// direction string, and the caller owns it until it is put into a tree.
ExportOutLineTree* node(int tag) {
    auto* t = new ExportOutLineTree(nullptr, 0, 0);
    t->startPos = tag;
    return t;
}

// Lists the direct holes from head to tail, without descending; a link with no tree shows as -1.
std::vector<int> tags(const ExportOutLineTree* t) {
    std::vector<int> v;
    for (HoleLink* h = t->holes; h; h = h->next) v.push_back(h->tree ? h->tree->startPos : -1);
    return v;
}

}  // namespace

TEST(Positions, OffsetAndBackAndReversal) {
    // Row times width plus column: 2 * 10 + 3 = 23, and 23 splits back into 23 % 10 = 3 and 23 /
    // 10 = 2.
    EXPECT_EQ(limn::offsetOf(3, 2, 10), 23);
    POINT p;
    GeneralFuncs::cnvPosToPoint(p, 23, 10);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 2);
    GeneralFuncs::cnvPosToPoint(p, 23, 0);  // no division by zero
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);

    auto d = ring8();
    // Walking a path backwards reverses the order and turns every step by two. The ring read
    // backwards is 1 1 2 2 3 3 0 0, and turned it is 3 3 0 0 1 1 2 2.
    limn::reverseDirections(d.data(), int(d.size()));
    EXPECT_EQ(d, (std::vector<unsigned char>{3, 3, 0, 0, 1, 1, 2, 2}));
    POINT end = walk(POINT{1, 3}, d.data(), int(d.size()));
    EXPECT_EQ(end.x, 1);
    EXPECT_EQ(end.y, 3);
}

TEST(OutLineChain, StepsGrowBeyondInitialCapacity) {
    OutLineChain c(4, 4, 10);
    // Steps alternate right and down, so 150000 of them end at 75000 in both axes. The position
    // checks would show a step lost while the buffer grows.
    for (int i = 0; i < 150000; ++i) ASSERT_TRUE(c.appendStep(i % 2 ? 1 : 0));
    EXPECT_EQ(c.count, 150000);
    EXPECT_GE(c.capacity, 150000);
    EXPECT_EQ(c.curPos.x, 75000);
    EXPECT_EQ(c.curPos.y, 75000);
    EXPECT_EQ(c.dirs[149999], 1);
    EXPECT_TRUE(c.closeArc());  // opposite of the first step (0) is 2
    EXPECT_EQ(c.dirs[150000], 2);

    OutLineChain none;  // no buffers: every step refused
    EXPECT_FALSE(none.appendStep(0));
    EXPECT_EQ(none.getFirstDir(), 0);
}

TEST(ListOfOutLines, DefaultsAndData) {
    ListOfOutLines r(0x123456);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.start.x, -1);
    EXPECT_EQ(r.pixelCount, -1);
    EXPECT_TRUE(r.isFrame);
    EXPECT_EQ(r.bounds[0], -1);
    ListOfOutLines d;
    EXPECT_EQ(d.color, 0u);

    auto s = ring8();
    ASSERT_TRUE(r.FreeAllocAndPutData(s.data(), 8, POINT{1, 3}));
    EXPECT_EQ(r.count, 8);
    // Filled with 9, which is no direction, and the outputs below start at -1, so values GetData
    // failed to write would be noticed.
    std::vector<unsigned char> out(8, 9);
    int n = -1, idx = -1;
    POINT st{};
    r.GetData(out.data(), n, st, idx);
    EXPECT_EQ(out, s);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(st.y, 3);
    EXPECT_FALSE(r.GetData(out.data(), 7, n, st, idx));  // too small a destination

    // A zero-length string still gets a buffer, so dirs tells an empty outline from one without
    // data.
    ASSERT_TRUE(r.FreeAllocAndPutData(nullptr, 0, POINT{2, 2}));  // allocated empty string
    EXPECT_NE(r.dirs, nullptr);
    EXPECT_EQ(r.count, 0);
    // A failed copy keeps the old string, count and start.
    EXPECT_FALSE(r.FreeAllocAndPutData(s.data(), -1, POINT{5, 5}));
    EXPECT_NE(r.dirs, nullptr);
    EXPECT_EQ(r.start.x, 2);
}

TEST(ListOfOutLines, LinkingOrder) {
    auto* a = new ListOfOutLines(1);
    // The new record goes right behind the one it is called on, not in front of it: 1 2, then 1 3
    // 2, then 1 4 3 2.
    a->AllocAndAddToHead(2);
    a->AllocAndAddToHead(3);
    a->AllocAndAddToHead(4);
    std::vector<uint32_t> order;
    for (auto* r = a; r; r = r->next) order.push_back(r->color);
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 4, 3, 2}));
    // This one does go in front of a, and the returned record is the new head. The cleanup
    // therefore deletes head; deleting a would leave it behind.
    ListOfOutLines* head = a->AllocAndAddHead(0);
    EXPECT_EQ(head->next, a);
    ListOfOutLines* tail = a->next->next->next;
    ListOfOutLines* q = tail->AllocAndAddQueue(5);
    EXPECT_EQ(tail->next, q);
    delete head;
}

// A destructor that called itself for each record would need stack in proportion to the list
// length or nesting depth, which the small stack does not offer.
TEST(ListOfOutLines, DeletesHugeListsAndDeepTreesWithoutRecursion) {
    runWithSmallStack([] {
        // 100 000 siblings, each with parts and a substitute, and a chain nested 10 000 deep.
        auto* root = new ListOfOutLines(0);
        ListOfOutLines* last = root;
        for (int i = 0; i < 100000; ++i) {
            // Appends from the last record and keeps the returned one, so building the list does
            // not depend on a walk from the root.
            last = last->AllocAndAddQueue(i);
            last->parts = new ListOfOutLines(1);
            last->substitute = new ListOfOutLines(2);
            unsigned char d[4] = {0, 1, 2, 3};
            last->FreeAllocAndPutData(d, 4, POINT{0, 0});
        }
        ListOfOutLines* deep = root;
        for (int i = 0; i < 10000; ++i) {
            deep->child = new ListOfOutLines(3);
            deep = deep->child;
        }
        delete root;  // ASan reports any leak or double free
    });
}

TEST(ExportOutLineTree, ColourAndLists) {
    ExportOutLineTree t(nullptr, 0, 0);
    EXPECT_EQ(t.type, 1);
    EXPECT_EQ(t.valid, 1);
    t.setColor(0x123456);  // red 0x56, green 0x34, blue 0x12
    EXPECT_EQ(t.color.rgbBlue, 0x12);
    EXPECT_EQ(t.color.rgbGreen, 0x34);
    EXPECT_EQ(t.color.rgbRed, 0x56);
    EXPECT_EQ(t.colorRef(), 0x123456u);

    ExportOutLineTree n(nullptr, 0, 0);
    ASSERT_TRUE(n.insertHoleAfterHead(node(1)));  // empty list: only element
    ASSERT_TRUE(n.insertHoleAfterHead(node(2)));
    ASSERT_TRUE(n.insertHoleAfterHead(node(3)));
    EXPECT_EQ(tags(&n), (std::vector<int>{1, 3, 2}));

    // Its two holes, 5 and 6, move over as a block in their own order and leave other empty but
    // usable, as the later insert of 8 shows.
    auto* other = node(9);
    other->insertHoleAtHead(node(5));
    other->insertHoleAfterHead(node(6));
    n.moveAddHolesToTail(other);
    EXPECT_EQ(tags(&n), (std::vector<int>{1, 3, 2, 5, 6}));
    EXPECT_EQ(other->holes, nullptr);
    n.moveAddHolesToTail(&n);  // itself: no cycle
    n.moveReplaceHoles(&n);    // itself: the list stays
    EXPECT_EQ(tags(&n), (std::vector<int>{1, 3, 2, 5, 6}));
    n.insertHoleAfterHead(node(7));
    other->insertHoleAtHead(node(8));
    n.moveAddHolesToTail(other);  // the tail survives the edits above
    EXPECT_EQ(tags(&n), (std::vector<int>{1, 7, 3, 2, 5, 6, 8}));

    // The first hole stays, and its former siblings become holes of that hole, in unchanged order.
    n.moveHolesToFirstOne();
    EXPECT_EQ(tags(&n), (std::vector<int>{1}));
    EXPECT_EQ(tags(n.holes->tree), (std::vector<int>{7, 3, 2, 5, 6, 8}));

    // The hole moves together with its subtree, so other now owns node 1 and the six nodes under
    // it.
    n.moveFirstHole(other);
    EXPECT_EQ(n.holes, nullptr);
    EXPECT_EQ(tags(other), (std::vector<int>{1}));
    n.moveReplaceHoles(other);  // deletes other's list, gives it ours (empty)
    EXPECT_EQ(other->holes, nullptr);
    delete other;
}

TEST(ExportOutLineTree, AppendsInLinearTimeAndDeletesDeepTrees) {
    runWithSmallStack([] {
        auto* big = node(0);
        for (int i = 0; i < 100000; ++i) {
            auto* f = node(i);
            f->insertHoleAtHead(node(i));
            big->moveAddHolesToTail(f);  // tail pointer: no walk per call
            // The hole now belongs to big, so this frees only the emptied f.
            delete f;
        }
        int n = 0;
        for (HoleLink* h = big->holes; h; h = h->next) ++n;
        EXPECT_EQ(n, 100000);
        // The nesting starts at big itself, so one delete has to cope with a very long list and a
        // very deep chain at once.
        ExportOutLineTree* deep = big;
        for (int i = 0; i < 10000; ++i) {
            auto* c = node(i);
            deep->insertHoleAtHead(c);
            deep = c;
        }
        delete big;
    });
}

TEST(GeneralFuncs, BoundsAndContainment) {
    unsigned char d[3] = {0, 0, 1};
    int b[4];
    // From 23, which is (3, 2), the steps lead to (4, 2), (5, 2) and (5, 3). The order is largest
    // x, largest y, smallest x, smallest y, hence 5 3 3 2.
    GeneralFuncs::set4Bounds(b, 23, d, 3, 10);
    EXPECT_EQ(std::vector<int>(b, b + 4), (std::vector<int>{5, 3, 3, 2}));
    // Only the largest x differs. Containment includes equality, so a box lies within itself.
    int a[4] = {5, 3, 3, 2}, wider[4] = {6, 3, 3, 2};
    EXPECT_TRUE(GeneralFuncs::isLeftInRight(a, a));
    EXPECT_TRUE(GeneralFuncs::isLeftInRight(a, wider));
    EXPECT_FALSE(GeneralFuncs::isLeftInRight(wider, a));
    // In a picture 10 wide, one row down adds 10 to a position and one row up subtracts 10.
    Walker w(10);
    EXPECT_EQ(w.posStep[1], 10);
    EXPECT_EQ(w.posStep[3], -10);
}

TEST(ExportOutLineTree, ConvertIntoOldRecords) {
    unsigned char d[8] = {0, 0, 3, 3, 2, 2, 1, 1};
    auto* t = new ExportOutLineTree(d, 8, 23);
    t->setColor(0x0000FF);
    // Position 44 is (4, 4) at width 10 and 33 is (3, 3). The differing start rows and string
    // lengths identify the records after conversion.
    t->addHoleAtHead(d, 8, 44);  // becomes H2 after the next insert at head
    t->addHoleAtHead(d, 4, 33);  // H1
    t->holes->tree->insertHoleAtHead(node(7));  // deeper node: not converted
    // The conversion consumes the tree and sets t to null, so only the returned list is left to
    // delete. The result is the outer outline, then H2, then H1, and the colour set on the outer
    // outline appears on the H2 record too.
    ListOfOutLines* l = convertExpIntoOldOl(t, 10);
    EXPECT_EQ(t, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->count, 8);
    EXPECT_EQ(l->start.x, 3);
    EXPECT_EQ(l->start.y, 2);
    ASSERT_NE(l->next, nullptr);
    EXPECT_EQ(l->next->start.y, 4);  // R(H2) first: holes follow in reverse order
    EXPECT_EQ(l->next->color, 0x0000FFu);
    ASSERT_NE(l->next->next, nullptr);
    EXPECT_EQ(l->next->next->count, 4);
    // Ends after three records, which shows that node 7 was left out.
    EXPECT_EQ(l->next->next->next, nullptr);
    delete l;
}

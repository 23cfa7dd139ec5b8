// limn-test-libs: limn_interface
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "image/OutLineManipulator.h"
#include "tracer/TraceImage.h"
#include "interface/qvMngr.h"
#include "limn/limn.h"

namespace {

RGBQUAD rgb(int r, int g, int b) { return RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0}; }

// A w x h image of |bg| with a centred rectangle of |fg|.
std::vector<RGBQUAD> boxImage(int w, int h, RGBQUAD bg, RGBQUAD fg) {
    std::vector<RGBQUAD> px(size_t(w) * h, bg);
    for (int y = h / 4; y < h - h / 4; ++y)
        for (int x = w / 4; x < w - w / 4; ++x) px[size_t(y) * w + x] = fg;
    return px;
}

std::vector<unsigned char> square(int side) {
    std::vector<unsigned char> d;
    for (int dir : {0, 1, 2, 3})
        for (int i = 0; i < side; ++i) d.push_back(static_cast<unsigned char>(dir));
    return d;
}

ExportOutLineTree* nodeOfLength(int n) {
    std::vector<unsigned char> d(size_t(n), 0);
    return new ExportOutLineTree(d.data(), n, 0);
}

int countRecords(const QvCtree* t) {
    int n = 1;
    for (auto* h = t->holes; h; h = h->next) n += countRecords(h->tree);
    return n;
}

}  // namespace

TEST(Entry, TraceOfABoxGivesNestedClosedCurves) {
    auto px = boxImage(40, 30, rgb(255, 255, 255), rgb(200, 0, 0));
    QvCtree* tree = reinterpret_cast<QvCtree*>(1);  // set to null first by the entry
    ASSERT_EQ(mv1_qvDravin1Bmp(tree, px.data(), 40, 30, 10, 0, 1000, 1, 0.0), LIMN_OK);
    ASSERT_NE(tree, nullptr);
    EXPECT_GE(countRecords(tree), 2);
    // The root is the white border ring; the red box is nested in it.
    EXPECT_EQ(tree->color, 0x00FFFFFFu);
    ASSERT_NE(tree->holes, nullptr);
    const QvCtree* box = tree->holes->tree;
    EXPECT_EQ(box->color, 0x00C80000u);
    ASSERT_GE(box->bezierCount, 4);
    EXPECT_EQ((box->bezierCount - 1) % 3, 0);
    EXPECT_EQ(box->points[0].x, box->points[box->bezierCount - 1].x);
    EXPECT_EQ(box->points[0].y, box->points[box->bezierCount - 1].y);
    mv1_delQvCTree(tree);
    EXPECT_EQ(tree, nullptr);
    mv1_delQvCTree(tree);  // null: nothing happens
}

TEST(Entry, ResultCodes) {
    auto px = boxImage(40, 30, rgb(255, 255, 255), rgb(0, 0, 200));
    QvCtree* tree = nullptr;
    // Two pixels wide: every attempt is skipped.
    EXPECT_EQ(mv1_qvDravin1Bmp(tree, px.data(), 2, 30, 10, 0, 1000, 1, 0.0), LIMN_NO_OUTLINE);
    EXPECT_EQ(tree, nullptr);
    // No outline may be recorded: all nine attempts end at the limit.
    EXPECT_EQ(mv1_qvDravin1Bmp(tree, px.data(), 40, 30, 10, 0, 0, 1, 0.0), LIMN_OUTLINE_LIMIT);
    EXPECT_EQ(tree, nullptr);
    // Sizes that do not describe a buffer are refused, not read.
    EXPECT_EQ(mv1_qvDravin1Bmp(tree, nullptr, 40, 30, 10, 0, 1000, 1, 0.0), LIMN_NO_OUTLINE);
    EXPECT_EQ(mv1_qvDravin1Bmp(tree, px.data(), 0, 30, 10, 0, 1000, 1, 0.0), LIMN_NO_OUTLINE);
    EXPECT_EQ(mv1_qvDravin1Bmp(tree, px.data(), 70000, 70000, 10, 0, 1000, 1, 0.0),
              LIMN_NO_OUTLINE);
    // Huge and negative tolerances saturate instead of overflowing.
    EXPECT_EQ(mv1_qvDravin1Bmp(tree, px.data(), 40, 30, 2000000000, 0, 1000, 1, 0.0), LIMN_OK);
    mv1_delQvCTree(tree);
    EXPECT_EQ(mv1_qvDravin1Bmp(tree, px.data(), 40, 30, -2000000000, 0, 1000, 1, 0.0), LIMN_OK);
    mv1_delQvCTree(tree);
}

TEST(Entry, BitmapVariants) {
    QvCtree* tree = reinterpret_cast<QvCtree*>(0x10);
    EXPECT_EQ(mv1_qvDravin1H(tree, nullptr, 10, 0, 1000, 1, 0.0), LIMN_OK);
    EXPECT_EQ(tree, reinterpret_cast<QvCtree*>(0x10));  // untouched
    EXPECT_EQ(mv1_qvDravin1HLeftTop(tree, nullptr, 10, nullptr, 0, 0, 1000, 1, 0.0), LIMN_OK);
    EXPECT_EQ(tree, reinterpret_cast<QvCtree*>(0x10));
    tree = nullptr;

    HBITMAP eight = limn_create_dib(20, 20, 8, nullptr, 0);
    EXPECT_EQ(mv1_qvDravin1H(tree, eight, 10, 0, 1000, 1, 0.0), LIMN_NO_OUTLINE);
    limn_delete_dib(eight);

    const int w = 40, h = 30;
    auto px = boxImage(w, h, rgb(255, 255, 255), rgb(0, 150, 0));
    HBITMAP bm = limn_create_dib(w, h, 32, nullptr, 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(limn_dib_row(bm, y), px.data() + size_t(y) * w, size_t(w) * 4);
    QvCtree* plain = nullptr;
    ASSERT_EQ(mv1_qvDravin1H(plain, bm, 10, 0, 1000, 1, 0.0), LIMN_OK);
    RGBQUAD palette[2] = {rgb(0, 0, 0), rgb(0, 160, 0)};
    ASSERT_EQ(mv1_qvDravin1HLeftTop(tree, bm, 10, palette, 2, 0, 1000, 1, 0.0), LIMN_OK);
    // LeftTop: the same curves, moved into the left-top frame of a bottom-up bitmap.
    ASSERT_EQ(tree->bezierCount, plain->bezierCount);
    for (int i = 0; i < tree->bezierCount; ++i) {
        EXPECT_DOUBLE_EQ(tree->points[i].x, plain->points[i].x - 0.5);
        EXPECT_DOUBLE_EQ(tree->points[i].y, h + 0.5 - plain->points[i].y);
    }
    ASSERT_NE(tree->holes, nullptr);
    EXPECT_EQ(tree->holes->tree->paletteIndex, 1);
    mv1_delQvCTree(tree);
    mv1_delQvCTree(plain);

    // A failed trace with a palette: no flip, the merge is called with a null tree.
    EXPECT_EQ(mv1_qvDravin1BmpLeftTop(tree, px.data(), 2, h, 10, palette, 2, 0, 1000, 1, 0.0),
              LIMN_NO_OUTLINE);
    EXPECT_EQ(tree, nullptr);
    limn_delete_dib(bm);
}

TEST(OutputStage, DelSmallOutLnKeepsRootAndDropsSubtrees) {
    auto* root = nodeOfLength(3);  // shorter than the minimum, but the root always stays
    auto* a = nodeOfLength(8);
    auto* b = nodeOfLength(12);
    auto* c = nodeOfLength(10);
    b->insertHoleAtHead(nodeOfLength(4));
    root->insertHoleAtHead(c);
    root->insertHoleAtHead(b);
    root->insertHoleAtHead(a);
    root->insertHoleAtHead(nullptr);  // a link without node stays
    qvMngr m(10, 10);
    m.delSmallOutLn(10, root);
    std::vector<int> counts;
    for (HoleLink* l = root->holes; l; l = l->next) counts.push_back(l->tree ? l->tree->count : -1);
    EXPECT_EQ(counts, (std::vector<int>{-1, 12, 10}));
    EXPECT_EQ(b->holes, nullptr);
    EXPECT_TRUE(root->insertHoleAfterHead(nodeOfLength(5)));  // the tail pointer is still sound
    delete root;
}

TEST(OutputStage, CopyKeepsShapeAndConversionGivesClosedPoints) {
    auto sq = square(6);
    auto* root = new ExportOutLineTree(sq.data(), int(sq.size()), 23);
    root->setColor(0x0000FF);
    root->setTypeAsOutLine();
    root->insertHoleAtHead(nodeOfLength(4));
    root->insertHoleAfterHead(nodeOfLength(6));
    qvMngr m(10, 10);
    QvCtree* q = nullptr;
    ASSERT_TRUE(m.createQvCTree(q, root, 10));
    EXPECT_EQ(q->isFrame, 0);
    EXPECT_EQ(q->color, 0x00FF0000u);  // red in bits 16-23
    ASSERT_EQ(q->holeCount(), 2);
    EXPECT_EQ(q->holes->tree->count, 4);
    EXPECT_EQ(q->holes->next->tree->count, 6);
    EXPECT_EQ(q->holes->tree->isFrame, 1);
    delete root;  // the copy owns its own strings

    ASSERT_TRUE(m.convBmToBezier(q, 1, 10));
    ASSERT_EQ(q->bezierCount, 13);  // the square gives four segments
    EXPECT_EQ(q->points[12].x, q->points[0].x);
    EXPECT_EQ(q->points[12].y, q->points[0].y);
    // Start position 23 with width 10 is the point (3, 2): every point lies on the square
    // from (3, 2) to (9, 8), shifted by 1.0.
    for (int i = 0; i < 13; ++i) {
        EXPECT_GE(q->points[i].x, 4.0 - 1e-9);
        EXPECT_LE(q->points[i].x, 10.0 + 1e-9);
        EXPECT_GE(q->points[i].y, 3.0 - 1e-9);
        EXPECT_LE(q->points[i].y, 9.0 + 1e-9);
    }
    QvCtree empty;
    EXPECT_TRUE(m.convBmToBezier(&empty, 1, 10));  // no steps: no points, true
    EXPECT_EQ(empty.bezierCount, 0);
    qvctr_deleteQvCtree(q);
}

TEST(Entry, ToleranceBytes) {
    struct Case {
        int percent, byte, kept;
    };
    const Case cases[] = {{100, 254, 254}, {50, 127, 127}, {40, 102, 102}, {101, 257, 1},
                          {0, 0, 0},       {2000000000, 2147483647, 255}};
    RGBQUAD px[9] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(limn::toleranceByte(c.percent), c.byte);
        OutLineManipulator m(px, 3, 3, limn::toleranceByte(c.percent), 0, 3, 0);
        const uint32_t k = uint32_t(c.kept);
        EXPECT_EQ(m.tolerance(), k | k << 8 | k << 16);
    }
}

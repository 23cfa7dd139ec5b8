// limn-test-libs: limn_platform
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "limn/platform.h"
#include "limn/qvct.h"
#include "platform/mfc.h"
#include "support/FailingNew.h"
#include "support/SmallStack.h"

namespace {

// Exercises the platform layer's bitmaps, message hook and client DC, then the QvCtree records
// that hold points, a colour and nested holes. The bitmap tests push pixels in with SetDIBits and
// read them back with GetDIBits, passing an Info as header plus colour table, which the calls also
// fill in. The tree tests build a root with addTail and newBezier, run flipShiftCTree and
// mergeIntoPalette over it, and release it through the root. Shared state is limited to the
// message handler and the g_newFails switch, and the tests that set them put them back.
struct Info {
    BITMAPINFOHEADER h{};
    RGBQUAD colors[256]{};
};
// 40 header bytes plus 256 entries of 4 bytes make 1064, so a full 8-bit table fits behind the
// header.
static_assert(sizeof(Info) == LIMN_BITMAPINFO_BLOCK);

// BITMAPINFO declares a single colour entry, so the storage for the other 255 comes from Info;
// results land in the caller's object.
BITMAPINFO* asInfo(Info& i) { return reinterpret_cast<BITMAPINFO*>(&i); }

}  // namespace

TEST(Dib, DescriptionAndHeaderQuery) {
    HBITMAP bm = limn_create_dib(5, -3, 32, nullptr, 0);  // top-down
    ASSERT_NE(bm, nullptr);
    BITMAP d{};
    ASSERT_EQ(GetObjectA(bm, sizeof d, &d), int(sizeof d));
    EXPECT_EQ(d.bmWidth, 5);
    EXPECT_EQ(d.bmHeight, 3);
    EXPECT_EQ(d.bmBitsPixel, 32);
    EXPECT_EQ(d.bmBits, limn_dib_row(bm, 0));
    // 8 bytes cannot hold a BITMAP, so the call returns 0 instead of a partial description.
    EXPECT_EQ(GetObjectA(bm, 8, &d), 0);
    EXPECT_EQ(GetObjectA(nullptr, sizeof d, &d), 0);

    Info info;
    info.h.biSize = 40;
    // A null buffer with biBitCount still 0 makes this a header query. The negative height
    // survives here, while GetObjectA reports it as 3.
    ASSERT_EQ(GetDIBits(nullptr, bm, 0, 1, nullptr, asInfo(info), DIB_RGB_COLORS), 1);
    EXPECT_EQ(info.h.biWidth, 5);
    EXPECT_EQ(info.h.biHeight, -3);
    EXPECT_EQ(info.h.biBitCount, 32);
    limn_delete_dib(bm);

    EXPECT_EQ(limn_create_dib(0, 3, 32, nullptr, 0), nullptr);
    EXPECT_EQ(limn_create_dib(3, 3, 24, nullptr, 0), nullptr);
    EXPECT_EQ(limn_create_dib(100000, 100000, 32, nullptr, 0), nullptr);  // over 2^31 bytes
}

TEST(Dib, EightBitRowsAreUnpaddedBothWays) {
    // 5 pixels wide: storage rows are padded to 8 bytes, transfers use 5.
    RGBQUAD table[3] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}};
    HBITMAP bm = limn_create_dib(5, 2, 8, table, 3);
    ASSERT_EQ(limn_dib_stride(bm), 8);
    BYTE in[10] = {0, 1, 2, 1, 0, 2, 2, 2, 1, 1};
    Info info;
    info.h.biSize = 40;
    info.h.biWidth = 5;
    info.h.biHeight = 2;
    info.h.biBitCount = 8;
    std::memcpy(info.colors, table, sizeof table);
    ASSERT_EQ(SetDIBits(nullptr, bm, 0, 2, in, asInfo(info), DIB_RGB_COLORS), 2);
    // Row 1 starts at in[5], which is 2. Reading the input with the 8-byte storage stride would
    // start it at in[8], which is 1.
    EXPECT_EQ(limn_dib_row(bm, 1)[0], 2);

    BYTE out[10] = {};
    Info back;
    back.h.biSize = 40;
    back.h.biWidth = 5;
    back.h.biHeight = 2;
    back.h.biBitCount = 8;
    ASSERT_EQ(GetDIBits(nullptr, bm, 0, 2, out, asInfo(back), DIB_RGB_COLORS), 2);
    EXPECT_EQ(0, std::memcmp(in, out, 10));
    EXPECT_EQ(back.colors[1].rgbRed, 255);

    // The same bitmap read as 32-bit pixels expands the table; reserved byte 0.
    RGBQUAD px[10];
    back.h.biBitCount = 32;
    ASSERT_EQ(GetDIBits(nullptr, bm, 0, 2, px, asInfo(back), DIB_RGB_COLORS), 2);
    EXPECT_EQ(px[1].rgbRed, 255);
    EXPECT_EQ(px[2].rgbBlue, 255);
    back.h.biBitCount = 24;  // other bit counts are refused
    EXPECT_EQ(GetDIBits(nullptr, bm, 0, 2, px, asInfo(back), DIB_RGB_COLORS), 0);
    limn_delete_dib(bm);
}

TEST(Dib, ThirtyTwoBitReadAsIndicesUsesFixedTable) {
    HBITMAP bm = limn_create_dib(2, 1, 32, nullptr, 0);
    RGBQUAD px[2] = {{0, 0, 250, 0}, {128, 128, 128, 0}};
    Info info;
    info.h.biSize = 40;
    info.h.biWidth = 2;
    info.h.biHeight = 1;
    info.h.biBitCount = 32;
    ASSERT_EQ(SetDIBits(nullptr, bm, 0, 1, px, asInfo(info), DIB_RGB_COLORS), 1);
    BYTE idx[2];
    info.h.biBitCount = 8;
    ASSERT_EQ(GetDIBits(nullptr, bm, 0, 1, idx, asInfo(info), DIB_RGB_COLORS), 1);
    // Index 180 is red level 5 with green and blue at level 0; the input red of 250 shows that an
    // exact 255 is not needed.
    EXPECT_EQ(idx[0], 5 * 36);  // pure red cube corner
    // The table was still zero before GetDIBits, so the grey found here was written by that call.
    const RGBQUAD& grey = info.colors[idx[1]];
    EXPECT_NEAR(grey.rgbRed, 128, 4);
    EXPECT_EQ(grey.rgbRed, grey.rgbBlue);
    limn_delete_dib(bm);
}

TEST(Platform, MessageHookAndClientDc) {
    // Static storage lets the lambda use the string without a capture, and the string keeps its
    // own copy of the text.
    static std::string seen;
    limn_set_message_handler([](const char* t) { seen = t; });
    AfxMessageBox("Cannot allocate memory");
    EXPECT_EQ(seen, "Cannot allocate memory");
    // Clearing the handler keeps later tests from running this lambda.
    limn_set_message_handler(nullptr);
    CView view;
    CClientDC dc(&view);
    EXPECT_NE(HDC(dc), nullptr);
}

TEST(QvCtree, InitHolesAndPoints) {
    QvCtree* t = qvctr_newQvCtree();
    unsigned char d[4] = {0, 1, 2, 3};
    ASSERT_TRUE(t->init(d, 4, 23, 10));
    d[0] = 3;  // own copy
    EXPECT_EQ(t->dirs[0], 0);
    EXPECT_EQ(t->startPos, 23);
    QvCtree::Holes* a = t->addTail();
    QvCtree::Holes* b = t->addTail();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(t->holes, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(t->holeCount(), 2);
    EXPECT_FALSE(t->newBezier(0));
    ASSERT_TRUE(t->newBezier(4));
    EXPECT_EQ(t->points[3].x, 0.0);
    qvctr_deleteQvCtree(t);
    qvctr_deleteQvCtree(nullptr);
}

TEST(QvCtree, FlipShiftAndPalette) {
    QvCtree* t = qvctr_newQvCtree();
    t->newBezier(1);
    // newBezier makes room for the points; the test sets the count in use itself.
    t->bezierCount = 1;
    t->points[0] = {1.0, 1.0};  // centre of pixel (0, 0) = bottom row of a 4-row bitmap
    t->color = 0x00FF0000;      // red
    QvCtree* h = t->addTail()->tree;
    h->newBezier(1);
    h->bezierCount = 1;
    h->points[0] = {3.0, 4.0};  // centre of pixel (2, 3) = top row
    // Blue 0xF0 is 240, not in the palette; 255 at index 1 is only 15 away, so the nearest entry
    // wins.
    h->color = 0x000000F0;      // blue
    // x becomes x - 0.5 and y becomes height + 0.5 - y, so the root's (1, 1) gives (0.5, 3.5) and
    // the hole's (3, 4) gives (2.5, 0.5).
    flipShiftCTree(t, 3, 4);
    EXPECT_DOUBLE_EQ(t->points[0].x, 0.5);
    EXPECT_DOUBLE_EQ(t->points[0].y, 3.5);
    EXPECT_DOUBLE_EQ(h->points[0].x, 2.5);
    EXPECT_DOUBLE_EQ(h->points[0].y, 0.5);

    RGBQUAD pal[3] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}};
    mergeIntoPalette(t, pal, 3);
    EXPECT_EQ(t->paletteIndex, 2);
    EXPECT_EQ(h->paletteIndex, 1);
    // A null tree and an empty palette must both be accepted without a crash.
    mergeIntoPalette(nullptr, pal, 3);
    mergeIntoPalette(t, pal, 0);
    qvctr_deleteQvCtree(t);
}

TEST(QvCtree, FlipAndPaletteChangeAllRecordsOrNone) {
    // A root with two holes, each with one point and a colour.
    QvCtree* t = qvctr_newQvCtree();
    // Braced initialisers run left to right, so the root comes first. The pointers are borrowed;
    // the root still owns the holes.
    std::vector<QvCtree*> records{t, t->addTail()->tree, t->addTail()->tree};
    for (QvCtree* r : records) {
        ASSERT_TRUE(r->newBezier(1));
        r->bezierCount = 1;
        r->points[0] = {2.0, 2.0};
        r->color = 0x00FF0000;
    }
    RGBQUAD pal[2] = {{0, 0, 0, 0}, {0, 0, 255, 0}};
    // Without memory for the walk no record changes, none is left half done.
    limn::test::g_newFails = true;
    flipShiftCTree(t, 4, 4);
    mergeIntoPalette(t, pal, 2);
    // Switched back before the checks, since the test framework may itself allocate.
    limn::test::g_newFails = false;
    for (QvCtree* r : records) {
        EXPECT_DOUBLE_EQ(r->points[0].x, 2.0);
        EXPECT_DOUBLE_EQ(r->points[0].y, 2.0);
        EXPECT_EQ(r->paletteIndex, -1);
    }
    // A record already shifted by the failed call would now move twice and end at x = 1.0 instead
    // of 1.5.
    flipShiftCTree(t, 4, 4);
    mergeIntoPalette(t, pal, 2);
    for (QvCtree* r : records) {
        EXPECT_DOUBLE_EQ(r->points[0].x, 1.5);
        EXPECT_DOUBLE_EQ(r->points[0].y, 2.5);
        EXPECT_EQ(r->paletteIndex, 1);
    }
    qvctr_deleteQvCtree(t);
}

TEST(QvCtree, DeepAndWideTreesDeleteIteratively) {
    // ASSERT_NE returns from the enclosing function on failure, so it leaves just this lambda.
    runWithSmallStack([] {
        QvCtree* root = qvctr_newQvCtree();
        for (int i = 0; i < 100000; ++i) ASSERT_NE(root->addTail(), nullptr);
        QvCtree* deep = root;
        // The chain of 10000 levels hangs behind 100000 siblings, so recursion along either next
        // or tree would have to fit in the small stack.
        for (int i = 0; i < 10000; ++i) deep = deep->addTail()->tree;
        flipShiftCTree(root, 10, 10);
        qvctr_deleteQvCtree(root);
    });
}

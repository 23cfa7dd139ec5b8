// limn-test-libs: limn_image_ops
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "image/OutLineManipulator.h"
#include "limn/platform.h"
#include "platform/mfc.h"
#include "tracer/Morvex.h"

namespace {

// The default colour reads blue 30, green 20, red 10, following the field order of RGBQUAD.
std::vector<RGBQUAD> uniform(int w, int h, RGBQUAD c = RGBQUAD{30, 20, 10, 0}) {
    return std::vector<RGBQUAD>(size_t(w) * size_t(h), c);
}

// An 8-bit bitmap whose pixel (x, y) of storage row y holds index (x + 3 y) mod 7, with a
// 7-entry colour table; |height| < 0 makes it top-down.
HBITMAP indexedBitmap(int w, int height) {
    RGBQUAD table[7];
    // The three channels differ for every entry but 0, so swapped channels show: entry 3 is blue
    // 30, green 60, red 90.
    for (int i = 0; i < 7; ++i) table[i] = RGBQUAD{BYTE(10 * i), BYTE(20 * i), BYTE(30 * i), 0};
    HBITMAP bm = limn_create_dib(w, height, 8, table, 7);
    const int rows = height < 0 ? -height : height;
    for (int y = 0; y < rows; ++y) {
        BYTE* row = limn_dib_row(bm, y);
        // Each row starts 3 further on (0, 3, 6, 2 for the first four), so a swapped or shifted
        // row changes the values. For example, x = 4, y = 3 gives 13 mod 7 = 6.
        for (int x = 0; x < w; ++x) row[x] = BYTE((x + 3 * y) % 7);
    }
    return bm;
}

// The message hook takes a plain function pointer, which cannot carry state, so the text is kept
// in a global.
std::string g_message;
void captureMessage(const char* text) { g_message = text; }

}  // namespace

TEST(ImageModel, IsNotCopyable) {
    // Checked at compile time: making the class copyable breaks the build of this test instead of
    // failing at run time.
    static_assert(!std::is_copy_constructible_v<OutLineManipulator>);
    static_assert(!std::is_copy_assignable_v<OutLineManipulator>);
}

TEST(ImageModel, PixelBufferConstructorSetsUpHeaderBuffersAndParameters) {
    auto px = uniform(7, 5);
    OutLineManipulator m(px.data(), 7, 5, 300, 12, 3, 1);
    EXPECT_EQ(m.width(), 7);
    EXPECT_EQ(m.height(), 5);
    EXPECT_EQ(m.size(), 35);
    EXPECT_EQ(m.pixels(), px.data());
    // The model works on the caller's pixels, so px has to outlive it.
    EXPECT_FALSE(m.ownsPixels());
    ASSERT_NE(m.header(), nullptr);
    EXPECT_EQ(m.header()->bmiHeader.biSize, 40u);
    // One byte per pixel without row padding: 7 x 5 = 35, where rows padded to 4 bytes would give
    // 40.
    EXPECT_EQ(m.header()->bmiHeader.biSizeImage, 35u);
    EXPECT_EQ(m.indexBufferSize(), 35);
    ASSERT_NE(m.indexBuffer(), nullptr);
    for (int i = 0; i < 35; ++i) EXPECT_EQ(m.indexBuffer()[i], 0);
    EXPECT_EQ(m.paletteSize(), 256);
    // The colour table follows the 40-byte header directly in the same block of memory.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(m.palette()), reinterpret_cast<const BYTE*>(m.header()) + 40);
    EXPECT_EQ(m.tolerance(), 0x2C2C2Cu);  // 300: only the low byte 44, in every colour byte
    EXPECT_EQ(m.minLength(), 12);
    EXPECT_EQ(m.mode(), 3);
    EXPECT_EQ(m.avgRadius(), 1);
    EXPECT_EQ(m.bitmap(), nullptr);
    EXPECT_EQ(m.sourceHdc(), nullptr);
    EXPECT_EQ(m.filterSize(), 0);
    EXPECT_TRUE(m.isFitForTracing());
}

TEST(ImageModel, TooNarrowImageIsBuiltButNotFitAndItsTracerIsInvalid) {
    auto px = uniform(2, 9);
    OutLineManipulator m(px.data(), 2, 9, 10, 8, 3, 0);
    EXPECT_NE(m.indexBuffer(), nullptr);
    // A minimum length of 8 was passed in, but the model of an image this narrow reports 0.
    EXPECT_EQ(m.minLength(), 0);
    EXPECT_FALSE(m.isFitForTracing());
    Morvex t(&m);
    EXPECT_FALSE(t.isValid());
    EXPECT_EQ(m.indexBuffer(), nullptr);  // taken over anyway; freed once, by the tracer
}

TEST(ImageModel, UnaddressableSizesAndNullPixelsAllocateAndReadNothing) {
    // Only 16 pixels exist, while some cases claim billions, so the size must be rejected before
    // any pixel is read. 46341 is the smallest side whose square, 2147488281, exceeds 2147483647;
    // 46340 squared still fits.
    auto px = uniform(4, 4);
    struct Case {
        RGBQUAD* pixels;
        int w, h;
    } cases[] = {
        {px.data(), 0, 4},      {px.data(), 4, 0},     {px.data(), -3, 4},
        {px.data(), 4, -3},     {px.data(), 70000, 70000},  // product above INT32_MAX
        {px.data(), 46341, 46341}, {nullptr, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        OutLineManipulator m(c.pixels, c.w, c.h, 10, 8, 3, 0);
        EXPECT_EQ(m.header(), nullptr);
        EXPECT_EQ(m.indexBuffer(), nullptr);
        EXPECT_EQ(m.size(), 0);
        EXPECT_FALSE(m.isFitForTracing());
        Morvex t(&m);
        EXPECT_FALSE(t.isValid());
        AllOutLines all;
        // An invalid tracer may still be called: it reports that nothing was traced and leaves the
        // tree empty.
        EXPECT_EQ(t.DoMorvex_(all, CPoint(1, 1), 100), MV_NOT_TRACED);
        EXPECT_EQ(all.root, nullptr);
    }
}

TEST(ImageModel, InitPointAndDefaultObject) {
    auto px = uniform(5, 3);
    OutLineManipulator m(px.data(), 5, 3, 10, 8, 3, 0);
    // The start point is half of each side, rounded down: 5 / 2 = 2 and 3 / 2 = 1.
    EXPECT_EQ(m.generateInitpoint(), CPoint(2, 1));
    OutLineManipulator empty;
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.indexBuffer(), nullptr);
    EXPECT_EQ(empty.directions().dirs, nullptr);
    // The step table is filled even in a default object that has no direction buffer; direction 2
    // moves one pixel to the left.
    EXPECT_EQ(empty.directions().dx[2], -1);
}

TEST(ImageModel, GetMaxLenOverSiblingsAndChildren) {
    OutLineManipulator m;
    AllOutLines all;
    // An empty tree has a null root and yields 0.
    EXPECT_EQ(m.GetMaxLen(all), 0);
    auto* root = new ListOfOutLines(0);
    root->child = new ListOfOutLines(0);
    // The lengths 12, 7 and 40 sit on a child, its sibling and that sibling's child, so finding 40
    // takes both kinds of link.
    root->child->count = 12;
    root->child->next = new ListOfOutLines(0);
    root->child->next->count = 7;
    root->child->next->child = new ListOfOutLines(0);
    root->child->next->child->count = 40;
    root->parts = new ListOfOutLines(0);
    root->parts->count = 99;  // parts are not outlines of the tree
    all.root = root;
    EXPECT_EQ(m.GetMaxLen(all), 40);
    delete root;

    // A chain nested 200 000 deep is walked without recursion.
    auto* deep = new ListOfOutLines(0);
    ListOfOutLines* at = deep;
    for (int i = 0; i < 200000; ++i) {
        at->child = new ListOfOutLines(0);
        at = at->child;
        // These counts stay below 1000, so the 5000 set on the last node is found only if the walk
        // reaches the very bottom.
        at->count = i % 1000;
    }
    at->count = 5000;
    // Until this assignment all.root still holds the address of the tree deleted above, so nothing
    // may read it in between.
    all.root = deep;
    EXPECT_EQ(m.GetMaxLen(all), 5000);
    delete deep;
}

TEST(ImageModel, BitmapConstructorReadsUnpaddedIndicesWithTheColourTable) {
    // A positive and a negative height cover both row orders of a bitmap. In both cases the model
    // reports height 4 and keeps the rows in the order limn_dib_row numbers them.
    for (int height : {4, -4}) {
        SCOPED_TRACE(height);
        HBITMAP bm = indexedBitmap(5, height);  // 5 bytes per row, stored padded to 8
        HDC dc = limn_create_dc();
        OutLineManipulator m(dc, bm, 0x1FF, 9, 2, 0);
        EXPECT_EQ(m.width(), 5);
        EXPECT_EQ(m.height(), 4);
        EXPECT_EQ(m.size(), 20);
        ASSERT_NE(m.indexBuffer(), nullptr);
        // The stride is the width 5, not the padded 8, so the padding bytes must have been
        // dropped.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) EXPECT_EQ(m.indexBuffer()[y * 5 + x], (x + 3 * y) % 7);
        EXPECT_EQ(m.palette()[3].rgbRed, 90);
        EXPECT_EQ(m.palette()[3].rgbBlue, 30);
        EXPECT_EQ(m.header()->bmiHeader.biBitCount, 8);
        EXPECT_EQ(m.paletteSize(), 256);
        // No 32-bit pixels exist here, yet ownsPixels() is true: the flag alone does not mean that
        // there is a pixel buffer.
        EXPECT_EQ(m.pixels(), nullptr);
        EXPECT_TRUE(m.ownsPixels());
        EXPECT_EQ(m.tolerance(), 0xFFFFFFu);  // 0x1FF: low byte 0xFF
        EXPECT_EQ(m.minLength(), 9);
        EXPECT_TRUE(m.isFitForTracing());
        // The model is destroyed only at the end of the loop body, after both handles are gone, so
        // its destructor must not need them.
        limn_delete_dc(dc);
        limn_delete_dib(bm);
    }
}

TEST(ImageModel, HeaderOnlyConstructorReadsTheSizeAndNothingElse) {
    HBITMAP bm = indexedBitmap(6, 3);
    HDC dc = limn_create_dc();
    OutLineManipulator m(dc, bm);
    EXPECT_EQ(m.width(), 6);
    EXPECT_EQ(m.height(), 3);
    EXPECT_EQ(m.size(), 18);
    // Again the unpadded size, 6 x 3 = 18, although the bitmap stores each row in 8 bytes.
    EXPECT_EQ(m.header()->bmiHeader.biSizeImage, 18u);
    EXPECT_EQ(m.sourceHdc(), dc);
    EXPECT_EQ(m.hdc(), dc);
    EXPECT_EQ(m.indexBuffer(), nullptr);
    EXPECT_EQ(m.tolerance(), 0u);
    EXPECT_EQ(m.mode(), 0);
    limn_delete_dc(dc);
    limn_delete_dib(bm);

    OutLineManipulator none(nullptr, nullptr);  // a failed header query reads nothing
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(none.indexBuffer(), nullptr);
}

TEST(ImageModel, ViewConstructorExpandsIndicesIntoAnOwnPixelCopy) {
    HBITMAP bm = indexedBitmap(5, 4);
    // A non-zero reserved byte in the source table lets the loop below show that the pixel copy
    // sets it to 0 instead of carrying it over.
    for (int i = 0; i < 7; ++i) limn_dib_colors(bm)[i].rgbReserved = 77;
    CView view;
    OutLineManipulator m(&view, bm, 0x0A0B0C, 6, 1);
    ASSERT_NE(m.pixels(), nullptr);
    EXPECT_TRUE(m.ownsPixels());
    // The pixel and bitmap constructors repeat the low byte instead, which would turn this value
    // into 0x0C0C0C.
    EXPECT_EQ(m.tolerance(), 0x0A0B0Cu);  // stored unchanged
    EXPECT_EQ(m.minLength(), 6);
    EXPECT_NE(m.restorer(), nullptr);
    EXPECT_NE(m.clientDC(), nullptr);
    for (int i = 0; i < 20; ++i) {
        const RGBQUAD& c = m.palette()[m.indexBuffer()[i]];
        EXPECT_EQ(m.pixels()[i].rgbRed, c.rgbRed);
        EXPECT_EQ(m.pixels()[i].rgbGreen, c.rgbGreen);
        EXPECT_EQ(m.pixels()[i].rgbBlue, c.rgbBlue);
        EXPECT_EQ(m.pixels()[i].rgbReserved, 0);
    }
    limn_delete_dib(bm);
}

TEST(ImageModel, TracerTakesOverTheIndexBufferOfEveryKindOfModel) {
    // Destroying each model after its tracer frees every buffer exactly once (checked by the
    // sanitizer build); a bitmap model without 32-bit pixels traces through its colour table.
    auto px = uniform(9, 9);
    OutLineManipulator pm(px.data(), 9, 9, 10, 0, 2, 0);
    HBITMAP bm = indexedBitmap(9, 9);
    // Reading the indices works without a device context.
    OutLineManipulator bmModel(nullptr, bm, 10, 0, 2, 0);
    for (OutLineManipulator* m : {&pm, &bmModel}) {
        // The tracer lives on the heap so that it can be deleted inside the loop, while both
        // models last until the test ends.
        auto* t = new Morvex(m);
        EXPECT_TRUE(t->isValid());
        EXPECT_EQ(m->indexBuffer(), nullptr);
        AllOutLines all;
        EXPECT_EQ(t->DoMorvex_(all, CPoint(4, 4), 1000), MV_TRACED);
        delete t;
        // The outlines belong to the caller: they remain after the tracer is deleted and are freed
        // separately.
        ListOfOutLines::deleteTree(all.root);
    }
    limn_delete_dib(bm);
}

TEST(ImageModel, AllocationMessageGoesThroughTheMessageHook) {
    limn_set_message_handler(&captureMessage);
    OutLineManipulator m;
    m.MessageCannotAllocate();
    // The hook is global, so it is reset to keep messages of later tests out of g_message.
    limn_set_message_handler(nullptr);
    EXPECT_EQ(g_message, "Cannot allocate memory");
}

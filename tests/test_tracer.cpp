// limn-test-libs: limn_tracer
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/OutLineManipulator.h"
#include "records/Directions.h"
#include "records/ListOfOutLines.h"
#include "tracer/GrowingOutLine.h"
#include "tracer/Morvex.h"
#include "tracer/RingScan.h"
#include "tracer/TraceImage.h"
#include "support/SmallStack.h"

namespace {

// The tracer with its protected operations and members opened for the tests.
class TestMorvex : public Morvex {
public:
    using Morvex::Morvex;
    using Morvex::checkCoveredByChilds;
    using Morvex::checkOutlineCovered;
    using Morvex::delSmallOutlines;
    using Morvex::ColourWindow;
    using Morvex::DoFirstStep;
    using Morvex::findEndCoincidence;
    using Morvex::generateAllOutlines;
    using Morvex::GenerateInitBoundChain;
    using Morvex::getPointIndex;
    using Morvex::Initialization;
    using Morvex::markOutline;
    using Morvex::normalizeOutLine;
    using Morvex::createOutLineOutPutTree;
    using Morvex::m_colorCount;
    using Morvex::m_minLength;
    using Morvex::m_outline;
    using Morvex::m_regionColor;
    using Morvex::m_sumBlue;
    using Morvex::m_sumGreen;
    using Morvex::m_sumRed;
};

// The pixels lie row by row from the top-left corner, four bytes each in the order blue, green,
// red, reserved. The tests hand px.data() to the model, so px must not be resized or reassigned
// while a model uses it.
struct Image {
    int w = 0, h = 0;
    std::vector<RGBQUAD> px;
    // Members are initialised in declaration order, w and h before px, and the size_t casts keep
    // the product from overflowing an int. The default fill has blue 40, green 80 and red 120,
    // which the tracer reports as rgb(120, 80, 40).
    Image(int width, int height, RGBQUAD c = RGBQUAD{40, 80, 120, 0})
        : w(width), h(height), px(size_t(width) * size_t(height), c) {}
    // The index is not checked, so the caller keeps 0 <= x < w and 0 <= y < h. An x equal to w
    // would land on the first pixel of the next row.
    RGBQUAD& at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// Loads a binary PPM with 8-bit samples. On failure it returns false and leaves |img| as it was,
// because the new image is assigned only after the header and all samples have been read.
bool readPpm(const std::string& path, Image& img) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int w = 0, h = 0, maxv = 0;
    // All three numbers must parse. A maximum of 255 means one byte per sample, which the buffer
    // size below relies on.
    bool ok = std::fscanf(f, "P6 %d %d %d", &w, &h, &maxv) == 3 && maxv == 255;
    // One whitespace byte separates the header from the samples. Left unread, it would shift each
    // channel by one byte.
    if (ok) std::fgetc(f);
    std::vector<unsigned char> b(size_t(w) * size_t(h) * 3);
    // The && keeps the read from running after a bad header, and a short file fails because fewer
    // bytes arrive than w * h * 3.
    ok = ok && std::fread(b.data(), 1, b.size(), f) == b.size();
    std::fclose(f);
    if (!ok) return false;
    img = Image(w, h);
    // PPM stores red, green, blue while RGBQUAD starts with blue, so the three bytes of each pixel
    // are taken in reverse: offsets 2, 1, 0.
    for (size_t i = 0; i < img.px.size(); ++i)
        img.px[i] = RGBQUAD{b[3 * i + 2], b[3 * i + 1], b[3 * i], 0};
    return true;
}

// An image model and its tracer over |img| (which must outlive both).
struct Traced {
    // Declared before the tracer on purpose: the tracer is built from model.get(), and members are
    // destroyed in reverse order, so the model is still there while the tracer is torn down.
    std::unique_ptr<OutLineManipulator> model;
    std::unique_ptr<TestMorvex> tracer;
    Traced(Image& img, int tolerance, int minLength, int mode)
        : model(std::make_unique<OutLineManipulator>(img.px.data(), img.w, img.h, tolerance,
                                                     minLength, mode, 0)),
          tracer(std::make_unique<TestMorvex>(model.get())) {}
};

// Owns a trace result.
struct Result {
    AllOutLines all;
    // Also runs after a trace that was refused or stopped, when root is still null. A Result must
    // not be copied, since both copies would free the same tree.
    ~Result() { ListOfOutLines::deleteTree(all.root); }
};

// Gives point number |steps| of the outline by adding up the direction codes from the start: 0 is
// right, 1 down, 2 left, 3 up. With steps {0, 0, 3, ...} from (1, 3), three steps lead to (3, 2).
// |steps| must not exceed r->count.
POINT walkTo(const ListOfOutLines* r, int steps) {
    POINT p = r->start;
    for (int i = 0; i < steps; ++i) {
        p.x += limn::kDx[r->dirs[i]];
        p.y += limn::kDy[r->dirs[i]];
    }
    return p;
}

// An outline is stored as a start and steps without an end point, so closure has to be computed:
// {0, 0, 3} from (1, 3) ends at (3, 2) and is open, {0, 3, 2, 1} returns to its start. A record
// without steps counts as closed.
bool closed(const ListOfOutLines* r) {
    const POINT p = walkTo(r, r->count);
    return p.x == r->start.x && p.y == r->start.y;
}

// The next index wraps, so the last step is also compared with the first; a spur at the start
// point would otherwise go unnoticed. {0, 2} fails at once, as 2 undoes 0. With a count of 0 the
// loop body, and with it the modulo, is not reached.
bool withoutReversal(const ListOfOutLines* r) {
    for (int i = 0; i < r->count; ++i)
        if (r->dirs[i] == limn::opposite(r->dirs[(i + 1) % r->count])) return false;
    return true;
}

// Follows the next links only, so children and parts are left out. The pointers are borrowed and
// become invalid when the tree is freed; a null head gives an empty vector.
std::vector<ListOfOutLines*> listOf(ListOfOutLines* first) {
    std::vector<ListOfOutLines*> v;
    for (; first; first = first->next) v.push_back(first);
    return v;
}

// Every record reachable through next and child links, iteratively.
template <class F>
void forEachRecord(ListOfOutLines* first, F f) {
    // Holds the heads of child lists still to be walked. An explicit stack is needed because one
    // test walks a tree at least 1000 levels deep on a small thread stack.
    std::vector<ListOfOutLines*> work;
    if (first) work.push_back(first);
    while (!work.empty()) {
        ListOfOutLines* r = work.back();
        work.pop_back();
        for (; r; r = r->next) {
            f(r);
            // Siblings are finished before any child list is taken up, so the order is neither
            // plain depth-first nor breadth-first. The callers only count and check records and
            // don't depend on it.
            if (r->child) work.push_back(r->child);
        }
    }
}

// Builds one record, linked in front of |next|, so nested calls create a sibling list from its
// last element to its first. The caller owns the result.
ListOfOutLines* record(std::vector<unsigned char> dirs, POINT start, ListOfOutLines* next = nullptr) {
    auto* r = new ListOfOutLines(0);
    r->FreeAllocAndPutData(dirs.data(), int(dirs.size()), start);
    r->next = next;
    return r;
}

// Packs a colour in the layout GetColor returns: rgb(120, 80, 40) is 0x285078. The channels are
// not masked, so each must be 0 to 255; a larger one would spill into its neighbour.
unsigned long rgb(int r, int g, int b) { return unsigned(r) | unsigned(g) << 8 | unsigned(b) << 16; }

}  // namespace

// ---------------------------------------------------------------- set-up and colour model

TEST(TracerSetUp, SeedPositionsOfTheNineAttempts) {
    // Attempt 0 is the centre; attempts 1 to 8 go round it on the quarter lines, here x of 25, 50,
    // 75 and y of 15, 30, 45, starting at the top left and going down first.
    const CPoint want[9] = {{50, 30}, {25, 15}, {25, 30}, {25, 45}, {50, 45},
                            {75, 45}, {75, 30}, {75, 15}, {50, 15}};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Morvex::generateInitPoint(i, 100, 60), want[i]) << i;
    // An attempt number outside 0 to 8 falls back to the centre instead of failing.
    EXPECT_EQ(Morvex::generateInitPoint(9, 100, 60), CPoint(50, 30));
    EXPECT_EQ(Morvex::generateInitPoint(-1, 100, 60), CPoint(50, 30));
    for (int i = 0; i < 9; ++i) {
        // 3 x 3 is the smallest size the tests trace, where the quarter points are at most a pixel
        // from the border. They must still lie inside.
        const CPoint p = Morvex::generateInitPoint(i, 3, 3);
        EXPECT_TRUE(p.x >= 0 && p.x < 3 && p.y >= 0 && p.y < 3);
    }
}

TEST(TracerSetUp, ColourLayoutDistanceAndTolerance) {
    // Inside the tracer red is the low byte; pixels are blue, green, red, reserved.
    Image img(8, 8, RGBQUAD{128, 128, 128, 0});
    // Four different bytes show the conversion: blue 0x12, green 0x34 and red 0x56 become 0x123456
    // with red lowest, and the reserved 0x78 is dropped.
    img.at(2, 3) = RGBQUAD{0x12, 0x34, 0x56, 0x78};
    Traced t(img, 10, 0, 2);
    unsigned long c = 0;
    ASSERT_TRUE(t.tracer->GetColor(c, 2, 3));
    EXPECT_EQ(c, 0x123456u);
    // Coordinates run from 0 to 7, so x = 8 is the first column outside. The return value is the
    // only sign of failure.
    EXPECT_FALSE(t.tracer->GetColor(c, 8, 0));
    EXPECT_FALSE(t.tracer->GetColor(c, 0, -1));

    // The distance is the largest difference in a single channel, not a sum: the channels differ
    // by 32, 10 and 5, and the result is 32.
    EXPECT_EQ(Morvex::ColorDist(rgb(48, 32, 16), rgb(16, 42, 21)), 32u);
    EXPECT_EQ(Morvex::ColorDist(rgb(48, 32, 16), 16, 42, 21), 32u);

    t.tracer->setMousepos(CPoint(5, 5));  // a grey block: region colour 128 in every channel
    EXPECT_EQ(t.tracer->m_regionColor, rgb(128, 128, 128));
    // The tolerance of 10 is inclusive: 138 is exactly 10 away and passes, while 139 and 117 are
    // 11 away, above and below, and fail.
    EXPECT_TRUE(t.tracer->IsColorAcceptable(rgb(128, 128, 138)));
    EXPECT_FALSE(t.tracer->IsColorAcceptable(rgb(128, 128, 139)));
    EXPECT_FALSE(t.tracer->IsColorAcceptable(rgb(117, 128, 128)));
}

TEST(TracerSetUp, PaletteQueries) {
    // RGBQUAD starts with blue, so the third number of each entry is its red: 0, 200, 90, 150, 5
    // and 110.
    RGBQUAD table[6] = {{0, 0, 0, 0},   {0, 0, 200, 0}, {0, 0, 90, 0},
                        {0, 0, 150, 0}, {0, 0, 5, 0},   {0, 0, 110, 0}};
    // Red 100 is 10 away from entries 2 and 5: the lower index wins.
    EXPECT_EQ(Morvex::GetNearestColor(rgb(100, 0, 0), table, 6), 2);
    RGBQUAD zero[4] = {};
    // All four entries are equally far away, so the tie again goes to the lowest index.
    EXPECT_EQ(Morvex::GetNearestColor(rgb(200, 9, 40), zero, 4), 0);
    EXPECT_EQ(Morvex::GetNearestColor(rgb(200, 0, 0), table, 1), 0);
    // An empty table also yields 0. The caller can't tell this from a match on entry 0 and has to
    // know the table size itself.
    EXPECT_EQ(Morvex::GetNearestColor(rgb(200, 0, 0), table, 0), 0);
    RGBQUAD bwg[3] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {128, 128, 128, 0}};
    // Seen from black, white differs by 255 and grey by 128, so the white entry at index 1 is
    // chosen.
    EXPECT_EQ(Morvex::GetContrastColor(0, bwg, 3), 1);
}

TEST(TracerSetUp, MeanColourAndVisitedCounters) {
    Image img(6, 5, RGBQUAD{0, 0, 0, 0});
    img.at(0, 0) = RGBQUAD{0, 0, 40, 0};
    img.at(1, 0) = RGBQUAD{0, 0, 80, 0};
    img.at(0, 1) = RGBQUAD{0, 4, 0, 0};
    img.at(1, 1) = RGBQUAD{8, 0, 120, 0};
    Traced t(img, 10, 0, 2);
    // At a corner the square of radius 1 holds the 4 pixels inside the image.
    EXPECT_EQ(t.tracer->GetPointAvarageColor(POINT{0, 0}, 1), rgb(60, 1, 2));
    // The square around (-5, -5) misses the image altogether. The result is then 0, so the empty
    // case must be caught before dividing by the pixel count.
    EXPECT_EQ(t.tracer->GetPointAvarageColor(POINT{-5, -5}, 1), 0u);
    EXPECT_EQ(t.tracer->GetPointAvarageColor(POINT{1, 1}, 0), rgb(120, 0, 8));
    // Both radii cover the whole 6 x 5 image once clipped. The huge one would take far too long if
    // the loop ran over the unclipped square.
    EXPECT_EQ(t.tracer->GetPointAvarageColor(POINT{2, 2}, 1000000), t.tracer->GetPointAvarageColor(POINT{0, 0}, 10));

    t.tracer->SetVisited(7, 1);
    // A non-zero value is added to the counter, so the second call raises it to 2, while the value
    // 0 resets it.
    t.tracer->SetVisited(7, 1);
    EXPECT_EQ(t.tracer->GetVisited(7), 2);
    t.tracer->SetVisited(7, 0);
    EXPECT_EQ(t.tracer->GetVisited(7), 0);
    t.tracer->SetVisited(-1, 1);   // outside the map: nothing happens
    // The map has 6 x 5 = 30 entries, 0 to 29, so 30 is the first index past its end. Reading
    // there gives 0.
    t.tracer->SetVisited(30, 1);
    EXPECT_EQ(t.tracer->GetVisited(30), 0);
    EXPECT_EQ(t.tracer->generalCheckVisitedOnlyOnce(), 0);
}

TEST(TracerSetUp, ColourSumsDoNotOverflowForHugeRegions) {
    Image img(4, 4);
    Traced t(img, 10, 0, 2);
    // A count of 3000000000 is beyond a signed 32-bit integer, and the sums are hundreds of times
    // larger. The LL suffix makes the products 64-bit too; the division must give back 200, 17 and
    // 255 exactly.
    t.tracer->m_colorCount = 3000000000LL;
    t.tracer->m_sumRed = 200 * 3000000000LL;
    t.tracer->m_sumGreen = 17 * 3000000000LL;
    t.tracer->m_sumBlue = 255 * 3000000000LL;
    t.tracer->UpdateRegionColor();
    EXPECT_EQ(t.tracer->m_regionColor, rgb(200, 17, 255));
}

TEST(TracerSetUp, InvalidTracersReturnNotTracedAndTouchNothing) {
    Image img(9, 9);
    struct Case {
        // A side below 3 leaves no room for the 3 x 3 start block. 70000 x 70000 is 4.9 billion
        // pixels, more than a 32-bit count can hold, while the buffer behind it has only 81, so
        // the size must be refused before a pixel is read.
        int w, h;
    } cases[] = {{2, 9}, {9, 2}, {0, 9}, {-1, 9}, {70000, 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        OutLineManipulator m(img.px.data(), c.w, c.h, 10, 0, 3, 0);
        Morvex t(&m);
        EXPECT_FALSE(t.isValid());
        AllOutLines all;
        // The two entry points report failure differently: DoMorvex gives a negative code, -1 for
        // an invalid tracer and -7 for a seed outside the image, while DoMorvex_ gives
        // MV_NOT_TRACED for both.
        EXPECT_EQ(t.DoMorvex(all, CPoint(1, 1)), -1);
        EXPECT_EQ(t.DoMorvex_(all, CPoint(1, 1), 100), MV_NOT_TRACED);
        EXPECT_EQ(all.root, nullptr);
    }
    // The cast selects the constructor that takes a model.
    Morvex none(static_cast<OutLineManipulator*>(nullptr));
    EXPECT_FALSE(none.isValid());
    Morvex noBitmap(nullptr, 256, nullptr, 0);
    EXPECT_FALSE(noBitmap.isValid());
}

TEST(TracerSetUp, BitmapTracerReadsColoursThroughItsTable) {
    RGBQUAD table[4] = {{0, 0, 0, 0}, {9, 99, 199, 0}, {255, 255, 255, 0}, {50, 60, 70, 0}};
    HBITMAP bm = limn_create_dib(20, 12, 8, table, 4);
    for (int y = 0; y < 12; ++y) std::memset(limn_dib_row(bm, y), 1, 20);
    // Index 3 stands for blue 50, green 60, red 70, so its red is 129 away from the 199 of the
    // index 1 filling the rest.
    limn_dib_row(bm, 5)[7] = 3;
    HDC dc = limn_create_dc();
    TestMorvex t(bm, 4, dc, 0);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.m_minLength, 9);
    unsigned long c = 0;
    ASSERT_TRUE(t.GetColor(c, 7, 5));
    EXPECT_EQ(c, rgb(70, 60, 50));
    ASSERT_TRUE(t.GetColor(c, 0, 0));
    EXPECT_EQ(c, rgb(199, 99, 9));
    // The odd pixel differs by more than the tolerance 64 and stays out; its 8-step ring is
    // not above the minimum length 9.
    Result res;
    ASSERT_EQ(t.DoMorvex_(res.all, CPoint(10, 6), 100), MV_TRACED);
    auto kids = listOf(res.all.root->child);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0]->count, 2 * 20 + 2 * 12 - 4);
    // 20 x 12 = 240 pixels less the odd one. Dropping an outline that is too short doesn't add the
    // pixel it encloses to the region.
    EXPECT_EQ(t.generalCheckVisitedOnlyOnce(), 239);
    EXPECT_EQ(t.VisitedReached(7, 5), 0);
    limn_delete_dc(dc);
    limn_delete_dib(bm);
}

// ---------------------------------------------------------------- boundary following

TEST(BoundaryFollowing, UniformImageGrowsToTheBorderRing) {
    // The sizes include the extremes: in 3 x 3 the start ring is already the border ring, and 257
    // x 3 has a single inner row, so the outline can grow only sideways.
    const int sizes[][2] = {{3, 3}, {4, 4}, {10, 7}, {5, 40}, {257, 3}, {64, 64}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        Image img(s[0], s[1]);
        Traced t(img, 10, 0, 2);
        Result res;
        ASSERT_EQ(t.tracer->DoMorvex_(res.all, Morvex::generateInitPoint(0, img.w, img.h), 100),
                  MV_TRACED);
        ASSERT_NE(res.all.root, nullptr);
        auto kids = listOf(res.all.root->child);
        ASSERT_EQ(kids.size(), 1u);
        const ListOfOutLines* o = kids[0];
        // An outline steps from pixel to pixel along the border, so its length is the number of
        // border pixels: 10 x 7 gives 20 + 14 - 4 = 30, the 4 because each corner belongs to two
        // sides.
        EXPECT_EQ(o->count, 2 * img.w + 2 * img.h - 4);
        EXPECT_TRUE(closed(o));
        EXPECT_TRUE(withoutReversal(o));
        EXPECT_TRUE(t.tracer->checkLoopValid());
        EXPECT_TRUE(t.tracer->checkNoOpposDirs());
        for (int k = 0; k < o->count; ++k) {
            const POINT p = walkTo(o, k);
            EXPECT_TRUE(p.x == 0 || p.y == 0 || p.x == img.w - 1 || p.y == img.h - 1);
        }
        EXPECT_EQ(t.tracer->generalCheckVisitedOnlyOnce(), img.w * img.h);
        EXPECT_EQ(res.all.width, img.w);
        EXPECT_EQ(res.all.height, img.h);
        EXPECT_EQ(res.all.size, img.w * img.h);
        // The root: colour and sample count of the region, one reversed copy as its part.
        EXPECT_EQ(res.all.root->color, rgb(120, 80, 40));
        // A lower bound only, as the number of colour samples isn't required to equal the number
        // of pixels.
        EXPECT_GE(res.all.root->pixelCount, img.w * img.h);
        ASSERT_NE(res.all.root->parts, nullptr);
        EXPECT_EQ(res.all.root->parts->count, o->count);
        // Walking a ring backwards begins by undoing its last step: an outline that ends with 1
        // (down) has a copy that begins with 3 (up).
        EXPECT_EQ(res.all.root->parts->dirs[0], limn::opposite(o->dirs[o->count - 1]));
    }
}

TEST(BoundaryFollowing, OutlineLongerThanTheInitialBuffersIsRecordedWhole) {
    // The border ring of a 60000 x 3 image has 120 002 steps.
    Image img(60000, 3);
    Traced t(img, 10, 0, 2);
    Result res;
    ASSERT_EQ(t.tracer->DoMorvex_(res.all, CPoint(30000, 1), 100), MV_TRACED);
    auto kids = listOf(res.all.root->child);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0]->count, 120002);
    EXPECT_TRUE(closed(kids[0]));
    EXPECT_TRUE(withoutReversal(kids[0]));
    EXPECT_EQ(t.tracer->generalCheckVisitedOnlyOnce(), 180000);
}

TEST(BoundaryFollowing, SeedsOnTheEdgesStartTheRingInside) {
    Image img(12, 10);
    struct Case {
        CPoint seed, start;  // start: the lower-left neighbour of the adjusted seed
    } cases[] = {{{0, 5}, {0, 6}}, {{11, 5}, {9, 6}}, {{4, 0}, {3, 2}}, {{4, 9}, {3, 9}},
                 {{0, 0}, {0, 2}}};
    for (const Case& c : cases) {
        Traced t(img, 10, 0, 2);
        t.tracer->setMousepos(c.seed);
        // A seed on an edge is moved one pixel inward so that its 3 x 3 block fits: in the 12 x 10
        // image (11, 5) becomes (10, 5), whose lower-left neighbour is (9, 6).
        EXPECT_EQ(CPoint(t.tracer->m_outline->startPos), c.start);
        EXPECT_EQ(t.tracer->m_outline->count, 8);
        // The ring's eight pixels plus the enclosed seed.
        EXPECT_EQ(t.tracer->generalCheckVisitedOnlyOnce(), 9);
        EXPECT_TRUE(t.tracer->checkNoOpposDirs());
        EXPECT_TRUE(t.tracer->checkLoopValid());
    }
    Traced t(img, 10, 0, 2);
    Result res;
    // Seeds on the edge are adjusted, but seeds outside are refused. Column 12 is the first one
    // past a width of 12.
    EXPECT_EQ(t.tracer->DoMorvex(res.all, CPoint(12, 3)), -7);
    EXPECT_EQ(t.tracer->DoMorvex_(res.all, CPoint(-1, 3), 100), MV_NOT_TRACED);
    EXPECT_EQ(res.all.root, nullptr);
}

TEST(BoundaryFollowing, ThreeByThreeImageRecordsTheInitialRingAboveTheMinimum) {
    Image img(3, 3);
    // Nine different colours with a tolerance of 0: the start ring is laid down without a colour
    // test, so tracing succeeds anyway. The largest factors stay within a byte, 8 * 29 = 232 and
    // 255 - 8 * 13 = 151.
    for (int i = 0; i < 9; ++i) img.px[i] = RGBQUAD{BYTE(i * 29), BYTE(255 - i * 13), BYTE(i * 7), 0};
    for (int minLength : {0, 7, 8, 20}) {
        Traced t(img, 0, minLength, 2);
        Result res;
        ASSERT_EQ(t.tracer->DoMorvex_(res.all, CPoint(1, 1), 100), MV_TRACED);
        auto kids = listOf(res.all.root->child);
        // An outline is recorded only if it is longer than the minimum: the 8-step ring survives 0
        // and 7 but not 8. The trace itself still succeeds and returns a root without children.
        if (minLength < 8) {
            ASSERT_EQ(kids.size(), 1u);
            EXPECT_EQ(kids[0]->count, 8);
            EXPECT_EQ(CPoint(kids[0]->start), CPoint(0, 2));
            const unsigned char ring[8] = {0, 0, 3, 3, 2, 2, 1, 1};
            EXPECT_EQ(std::memcmp(kids[0]->dirs, ring, 8), 0);
        } else {
            EXPECT_TRUE(kids.empty());
            EXPECT_EQ(res.all.root->parts, nullptr);
        }
    }
}

TEST(BoundaryFollowing, SinglePixelOfAnotherColourIsSplitOffAsInnerOutline) {
    Image img(40, 30);
    img.at(10, 9) = RGBQUAD{250, 250, 250, 0};
    for (int minLength : {7, 8}) {
        SCOPED_TRACE(minLength);
        Traced t(img, 10, minLength, 2);
        Result res;
        ASSERT_EQ(t.tracer->DoMorvex_(res.all, CPoint(25, 20), 100), MV_TRACED);
        auto kids = listOf(res.all.root->child);
        ASSERT_EQ(kids.size(), minLength < 8 ? 2u : 1u);
        EXPECT_EQ(kids[0]->count, 2 * 40 + 2 * 30 - 4);  // the outer outline ends on the border
        EXPECT_EQ(t.tracer->VisitedReached(10, 9), 0);   // never taken into the region
        // The same for both minimum lengths: the minimum decides what enters the tree, not which
        // pixels the region takes.
        EXPECT_EQ(t.tracer->generalCheckVisitedOnlyOnce(), 40 * 30 - 1);
        if (minLength < 8) {
            const ListOfOutLines* in = kids[1];
            EXPECT_EQ(in->count, 8);
            EXPECT_TRUE(closed(in));
            for (int k = 0; k < 8; ++k) {  // the ring of the pixel's eight neighbours
                const POINT p = walkTo(in, k);
                EXPECT_LE(std::abs(p.x - 10), 1);
                EXPECT_LE(std::abs(p.y - 9), 1);
                EXPECT_FALSE(p.x == 10 && p.y == 9);
            }
            // Root parts: the reversed copies, in the reverse order of the children.
            auto parts = listOf(res.all.root->parts);
            ASSERT_EQ(parts.size(), 2u);
            EXPECT_EQ(parts[0]->count, 8);
            // A reversed copy keeps the start point of its original and only runs the other way
            // round.
            EXPECT_EQ(CPoint(parts[0]->start), CPoint(in->start));
            EXPECT_EQ(parts[1]->count, kids[0]->count);
        }
    }
}

TEST(BoundaryFollowing, OutlineLimitIsCountedOverTheTrace) {
    Image img(20, 20);
    Traced t(img, 10, 0, 2);
    Result res;
    // A uniform image gives one outline. One is more than a limit of 0, but a limit of 1 is only
    // reached, not exceeded, so the second trace below succeeds.
    EXPECT_EQ(t.tracer->DoMorvex_(res.all, CPoint(10, 10), 0), MV_LIMIT_EXCEEDED);
    EXPECT_EQ(res.all.root, nullptr);  // the tree stays with the tracer and dies with it
    Traced u(img, 10, 0, 2);
    EXPECT_EQ(u.tracer->DoMorvex_(res.all, CPoint(10, 10), 1), MV_TRACED);
}

TEST(BoundaryFollowing, VisitedPixelOffTheOutlineFailsForTheGrowthStep) {
    Image img(20, 20);
    Traced t(img, 10, 0, 2);
    t.tracer->setMousepos(CPoint(10, 10));
    GrowingOutLine& o = *t.tracer->m_outline;
    ASSERT_EQ(CPoint(o.startPos), CPoint(9, 11));
    // The start point's outward pixel (9, 12) is visited but belongs to no outline: no split
    // there (it has no index on the ring); the search grows from the next point instead.
    t.tracer->SetVisited(POINT{9, 12});
    // -10 is the result for a point that is not on the outline. DoFirstStep has to cope with it,
    // as it can't split at a point without an index.
    EXPECT_EQ(o.indexOfPoint(9, 12), -10);
    EXPECT_EQ(t.tracer->DoFirstStep(), 1);
    EXPECT_FALSE(o.innerPending);
    EXPECT_EQ(CPoint(o.startPos), CPoint(10, 11));
    // growPos is a linear pixel index, y * width + x: 12 * 20 + 10 = 250 is the pixel just below
    // the new start (10, 11).
    EXPECT_EQ(o.growPos, 12 * 20 + 10);
    // The arc then meets (11, 12), also visited off the outline: it fails there like a pixel
    // of another colour, and the ring stays closed without reversals.
    t.tracer->SetVisited(POINT{12, 12});
    EXPECT_EQ(t.tracer->addArcToOutline(), 1);
    EXPECT_TRUE(t.tracer->checkLoopValid());
    EXPECT_TRUE(t.tracer->checkNoOpposDirs());
    while (t.tracer->addArcToOutline() != 0) {
        ASSERT_TRUE(t.tracer->checkLoopValid());
        ASSERT_TRUE(t.tracer->checkNoOpposDirs());
    }
}

TEST(BoundaryFollowing, OutlineCountOfATree) {
    auto* root = new ListOfOutLines(0);
    root->child = record({0, 2}, {0, 0}, record({0, 2}, {1, 0}, record({0, 2}, {2, 0})));
    root->child->next->child = record({0, 2}, {3, 0}, record({0, 2}, {4, 0}));
    Image img(4, 4);
    Traced t(img, 10, 0, 2);
    // This is not a plain record count: the tree holds six records with its root, three of them in
    // the first list and two below the middle one, and the expected result is 4.
    EXPECT_EQ(t.tracer->getOLnumber(root), 4);
    EXPECT_EQ(t.tracer->getOLnumber(nullptr), 0);
    delete root;
}

// Modes 1 and 2 on a real image, painted back into an 8-bit bitmap.
TEST(BoundaryFollowing, RealImageInModesOneAndTwoPaintsTheRegionIntoTheBitmap) {
    // A placeholder, because Image has no default constructor; readPpm replaces it along with its
    // size.
    Image img(1, 1);
    ASSERT_TRUE(readPpm(std::string(LIMN_TEST_DATA) + "/tracer_clip_lamp.ppm", img));
    // The 8-bit bitmap: the image's pixels mapped to the platform's fixed colour table.
    HBITMAP bm = limn_create_dib(img.w, img.h, 8, limn_fixed_palette(), 256);
    // calloc leaves the rest of the header zero; only its size and the 32-bit depth are filled in.
    // The block comes from the C allocator and so goes back through std::free.
    BITMAPINFO* in32 = static_cast<BITMAPINFO*>(std::calloc(LIMN_BITMAPINFO_BLOCK, 1));
    in32->bmiHeader.biSize = 40;
    in32->bmiHeader.biBitCount = 32;
    // SetDIBits returns the number of scan lines it copied, so anything but the full height means
    // that part of the image is missing.
    ASSERT_EQ(SetDIBits(nullptr, bm, 0, UINT(img.h), img.px.data(), in32, DIB_RGB_COLORS), img.h);
    std::free(in32);
    // Keeps the palette indices from before the tracing, packed without row padding, which is why
    // rows are copied one at a time with a width of img.w.
    std::vector<BYTE> before(size_t(img.w) * size_t(img.h));
    for (int y = 0; y < img.h; ++y) std::memcpy(&before[size_t(y) * img.w], limn_dib_row(bm, y), size_t(img.w));

    size_t outlinesMode1 = 0;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // Tracing paints into the bitmap. Without this restore the second mode would start from
        // the first mode's result, and the comparison with |before| would fail.
        for (int y = 0; y < img.h; ++y) std::memcpy(limn_dib_row(bm, y), &before[size_t(y) * img.w], size_t(img.w));
        HDC dc = limn_create_dc();
        OutLineManipulator model(dc, bm, 25, 8, mode, 0);
        TestMorvex t(&model);
        ASSERT_TRUE(t.isValid());
        Result res;
        ASSERT_EQ(t.DoMorvex_(res.all, CPoint(97, 134), 1000), MV_TRACED);  // the lamp stem
        auto kids = listOf(res.all.root->child);
        ASSERT_FALSE(kids.empty());
        for (const ListOfOutLines* o : kids) {
            EXPECT_TRUE(closed(o));
            EXPECT_TRUE(withoutReversal(o));
            EXPECT_GT(o->count, 8);
            EXPECT_EQ(o->child, nullptr);  // modes 1 and 2 grow no further levels
        }
        EXPECT_TRUE(t.checkLoopValid());
        EXPECT_TRUE(t.checkNoOpposDirs());
        if (mode == 1) {
            EXPECT_EQ(kids.size(), 1u);
            // Mode 1 must come first in the loop, since mode 2 is then required to find more
            // outlines than this. Mode 1 stops at one.
            outlinesMode1 = kids.size();
        } else {
            EXPECT_GT(kids.size(), outlinesMode1);
        }
        // Every visited pixel now holds the palette entry nearest to the region colour; the
        // others are unchanged.
        const unsigned char fill =
            Morvex::GetNearestColor(res.all.root->color, limn_dib_colors(bm), 256);
        int painted = 0;
        for (int y = 0; y < img.h; ++y) {
            const BYTE* row = limn_dib_row(bm, y);
            for (int x = 0; x < img.w; ++x) {
                if (t.VisitedReached(x, y)) {
                    ++painted;
                    ASSERT_EQ(row[x], fill);
                } else {
                    ASSERT_EQ(row[x], before[size_t(y) * img.w + x]);
                }
            }
        }
        // Makes sure the pixel loop really saw a region; with nothing visited, all its other
        // checks would pass trivially.
        EXPECT_GT(painted, 500);
        limn_delete_dc(dc);
    }
    limn_delete_dib(bm);
}

TEST(BoundaryFollowing, EveryGrowthStepKeepsTheRingClosedOnARealImage) {
    Image img(1, 1);
    ASSERT_TRUE(readPpm(std::string(LIMN_TEST_DATA) + "/tracer_terminal32.ppm", img));
    for (int tolerance : {5, 30, 80}) {
        Traced t(img, tolerance, 0, 2);
        // Lays down the 8-step start ring that addArcToOutline then extends. The steps are driven
        // by hand here so that the ring can be checked after each of them.
        t.tracer->setMousepos(CPoint(16, 16));
        int steps = 0;
        // 0 means that no further arc can be added, so the outline is finished.
        while (t.tracer->addArcToOutline() != 0) {
            ++steps;
            ASSERT_TRUE(t.tracer->checkLoopValid()) << steps;
            ASSERT_TRUE(t.tracer->checkNoOpposDirs()) << steps;
        }
        // Guards against a loop that ended at once and checked nothing.
        EXPECT_GT(steps, 0);
    }
}

// ---------------------------------------------------------------- growing outline

TEST(GrowingOutline, RingOperationsAndLookupOnAWrappedBuffer) {
    // Runs once with attachImage and once without, so both ways of finding a point on the ring
    // must give the same indices.
    for (bool lookup : {true, false}) {
        SCOPED_TRACE(lookup);
        GrowingOutLine o(8, 8, 20);
        if (lookup) {
            ASSERT_TRUE(o.attachImage(20));
        }
        const unsigned char ring[8] = {0, 0, 3, 3, 2, 2, 1, 1};
        ASSERT_TRUE(o.loadRing(ring, 8, POINT{4, 6}));
        // The ring ends with step 1, so the way back from the start is its opposite, 3.
        EXPECT_EQ(o.lastStepBack(), 3);
        for (int i = 0; i < 5; ++i) o.rotateStart();  // the start wraps round the buffer
        // Five steps of the ring, 0, 0, 3, 3, 2, lead from (4, 6) by way of (6, 6) and (6, 4) to
        // (5, 4). The former step 5 is now step 0.
        EXPECT_EQ(CPoint(o.startPos), CPoint(5, 4));
        EXPECT_EQ(o.stepAt(0), 2);
        // Step numbers wrap at the ring length, so 8 means step 0 again.
        EXPECT_EQ(o.stepAt(8), 2);
        EXPECT_EQ(o.firstStep(), 2);
        EXPECT_EQ(o.indexOfPoint(5, 4), 0);
        EXPECT_EQ(o.indexOfPoint(4, 4), 1);
        EXPECT_EQ(o.indexOfPoint(6, 6), 5);
        EXPECT_EQ(o.indexOfPoint(5, 5), -10);  // the enclosed pixel
        EXPECT_EQ(o.indexOfPoint(-3, 100), -10);
        // Growth beyond the capacity keeps the ring.
        ASSERT_TRUE(o.reserveRing(100));
        EXPECT_GE(o.capacity, 100);
        unsigned char out[8];
        // Writes the steps in order from the current start, wherever that lies in the buffer.
        // Before normalizeRing the raw dirs array can't be compared directly.
        o.copySteps(out);
        const unsigned char want[8] = {2, 1, 1, 0, 0, 3, 3, 2};
        EXPECT_EQ(std::memcmp(out, want, 8), 0);
        EXPECT_EQ(o.indexOfPoint(6, 6), 5);
        // Moves the ring so that step 0 sits at offset 0 of dirs. Start point and indices stay the
        // same: (4, 5) is still two steps on from (5, 4).
        o.normalizeRing();
        EXPECT_EQ(o.ringStart, 0);
        EXPECT_EQ(std::memcmp(o.dirs, want, 8), 0);
        EXPECT_EQ(o.indexOfPoint(4, 5), 2);
    }
}

TEST(GrowingOutline, MovingTheStartByManyStepsIsMovingItStepByStep) {
    // The 12-step ring around a 4 x 2 block, in a full buffer, one with a single free slot and
    // larger ones, starting at several places in the buffer: the moves by k steps at once wrap
    // round either end of the buffer and overlap the steps they move. Moves by more than half
    // the ring go the other way round, so only the ring, not the slots it sits in, is
    // compared.
    const unsigned char ring[12] = {0, 0, 0, 0, 3, 3, 2, 2, 2, 2, 1, 1};
    for (int capacity : {12, 13, 16, 40}) {
        for (int offset : {0, 5, capacity - 3}) {
            for (int k = 1; k < 12; ++k) {
                SCOPED_TRACE(testing::Message() << capacity << " " << offset << " " << k);
                GrowingOutLine once(capacity, capacity, 20), stepwise(capacity, capacity, 20);
                for (GrowingOutLine* o : {&once, &stepwise}) {
                    ASSERT_TRUE(o->attachImage(20));
                    ASSERT_TRUE(o->loadRing(ring, 12, POINT{4, 8}));
                    for (int i = 0; i < offset; ++i) o->rotateStart();
                }
                // A second move starts from wherever the first left the ring in the buffer.
                for (int move : {k, 7}) {
                    once.rotateStartBy(move);
                    for (int i = 0; i < move; ++i) stepwise.rotateStart();
                    EXPECT_EQ(CPoint(once.startPos), CPoint(stepwise.startPos));
                    ASSERT_EQ(once.count, 12);
                    unsigned char a[12], b[12];
                    once.copySteps(a);
                    stepwise.copySteps(b);
                    EXPECT_EQ(std::memcmp(a, b, 12), 0);
                    POINT p = stepwise.startPos;
                    for (int i = 0; i < 12; ++i) {
                        EXPECT_EQ(once.indexOfPoint(p.x, p.y), i);
                        p = stepwise.nextPoint(stepwise.stepAt(i), p.x, p.y);
                    }
                }
            }
        }
    }
}

TEST(RingScan, PassesTheLeadingPointsThatFailAtOnceAndSumsThePixelsBeside) {
    // Random walks over a small image (so that outward pixels often fall outside it), random
    // pixels and visited counters (zero beside non-zero bytes), steps with flag bits above the
    // direction, tolerances up to beyond 255: the scan passes exactly the leading points
    // whose outward pixel is the step back, outside the image, or unvisited and outside the
    // colour window, and leaves x and the position at the first point it did not pass; the
    // sums of the pixels to the right of the points are those taken point by point. Both from
    // the pixels and the visited map and from the cells that hold them together.
    if (!ringscan::available()) GTEST_SKIP() << "no AVX2 on this processor";
    const int w = 13, h = 9, size = w * h;
    std::mt19937 rng(7);
    auto below = [&rng](int n) { return int(rng() % unsigned(n)); };
    std::vector<RGBQUAD> pixels(size);
    std::vector<unsigned char> visited(size + ringscan::kVisitedPadding);
    std::vector<uint32_t> cells(size);
    for (int trial = 0; trial < 4000; ++trial) {
        SCOPED_TRACE(trial);
        for (RGBQUAD& p : pixels)
            p = RGBQUAD{BYTE(100 + below(40)), BYTE(100 + below(40)), BYTE(100 + below(40)),
                        BYTE(below(256))};
        for (int i = 0; i < size; ++i) visited[i] = below(8) == 0 ? BYTE(1 + below(255)) : 0;
        const uint32_t region = uint32_t(110 + below(20)) | uint32_t(110 + below(20)) << 8 |
                                uint32_t(110 + below(20)) << 16;
        const uint32_t tolerances[] = {0, 1, 9, 15, 128, 255, 300};
        const uint32_t tolerance = tolerances[below(7)];
        ringscan::Frame frame;
        for (int i = 0; i < size; ++i) cells[i] = ringscan::cellOf(pixels[i], visited[i]);
        frame.visited = visited.data();
        frame.pixels = pixels.data();
        // Every second trial reads the cells, the others the pixels and the visited map.
        frame.cells = trial % 2 ? cells.data() : nullptr;
        frame.width = w;
        frame.height = h;
        frame.size = size;
        ringscan::setWindow(frame, region, tolerance);
        const TestMorvex::ColourWindow window(region, tolerance);

        // A walk of count steps that stays inside the image.
        const int count = 1 + below(40);
        std::vector<unsigned char> dirs;
        POINT p{below(w), below(h)};
        const POINT start = p;
        while (int(dirs.size()) < count) {
            const int d = below(4);
            const POINT q{p.x + limn::kDx[d], p.y + limn::kDy[d]};
            if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) continue;
            dirs.push_back(static_cast<unsigned char>(d | (below(2) ? 4 * below(64) : 0)));
            p = q;
        }
        const int prevDir = below(4);

        // The point-by-point classification.
        int want = count & ~7;
        POINT at = start;
        POINT wantPoint{-1, -1};
        for (int i = 0; i < (count & ~7); ++i) {
            const int cur = dirs[i] & 3, before = i ? dirs[i - 1] & 3 : prevDir;
            const int d = (cur + 1) % 4;
            const POINT q{at.x + limn::kDx[d], at.y + limn::kDy[d]};
            const bool fails = d == (before + 2) % 4 || q.x < 0 || q.y < 0 || q.x >= w ||
                               q.y >= h ||
                               (!visited[q.y * w + q.x] && window.fails(pixels[q.y * w + q.x]));
            if (!fails) {
                want = i;
                wantPoint = at;
                break;
            }
            at = POINT{at.x + limn::kDx[cur], at.y + limn::kDy[cur]};
        }
        if (want == (count & ~7)) wantPoint = at;

        int x = start.x;
        int32_t position = start.y * w + start.x;
        EXPECT_EQ(ringscan::skipFailing(frame, dirs.data(), count, prevDir, x, position), want);
        EXPECT_EQ(x, wantPoint.x);
        EXPECT_EQ(position, wantPoint.y * w + wantPoint.x);

        // The sums of the unvisited pixels to the right of the points, point by point.
        ringscan::RightSums wantSums;
        at = start;
        for (int i = 0; i < (count & ~7); ++i) {
            if (at.x + 1 < w && !visited[at.y * w + at.x + 1]) {
                const RGBQUAD& c = pixels[at.y * w + at.x + 1];
                ++wantSums.count;
                wantSums.red += c.rgbRed;
                wantSums.green += c.rgbGreen;
                wantSums.blue += c.rgbBlue;
            }
            at = POINT{at.x + limn::kDx[dirs[i] & 3], at.y + limn::kDy[dirs[i] & 3]};
        }
        ringscan::RightSums sums;
        int sx = start.x, sy = start.y;
        EXPECT_EQ(ringscan::sumRightPixels(frame, dirs.data(), count, sx, sy, sums), count & ~7);
        EXPECT_EQ(CPoint(sx, sy), CPoint(at));
        EXPECT_EQ(sums.count, wantSums.count);
        EXPECT_EQ(sums.red, wantSums.red);
        EXPECT_EQ(sums.green, wantSums.green);
        EXPECT_EQ(sums.blue, wantSums.blue);
    }
}

TEST(GrowingOutline, SpliceReplacesTheStretchBesideTheArc) {
    // The 8-step ring around (5, 5); an arc leaves its start (4, 6) downward, runs two steps
    // beside it and steps back onto point 2: the outline gains the two pixels below.
    for (bool lookup : {true, false}) {
        GrowingOutLine o(8, 8, 20);
        if (lookup) {
            ASSERT_TRUE(o.attachImage(20));
        }
        const unsigned char ring[8] = {0, 0, 3, 3, 2, 2, 1, 1};
        ASSERT_TRUE(o.loadRing(ring, 8, POINT{4, 6}));
        OutLineChain arc(16, 16, 20);
        arc.startPos = arc.curPos = POINT{4, 6};
        arc.addStep(1, 0);
        arc.addStep(0, 1);
        arc.addStep(0, 2);
        // The three steps lead to (4, 7), (5, 7) and (6, 7); closing adds the step up to (6, 6).
        // The arc then has 4 steps and spans count - 2 = 2 steps of the outline.
        arc.closeArc();
        // Replaces the two outline steps from (4, 6) to (6, 6) by the four of the arc: 8 - 2 + 4 =
        // 10. The start moves on to (4, 7), so the arc's first step, 1, ends up last in the ring.
        ASSERT_TRUE(o.spliceArc(arc, arc.count - 2));
        EXPECT_EQ(o.count, 10);
        EXPECT_EQ(CPoint(o.startPos), CPoint(4, 7));
        unsigned char out[10];
        o.copySteps(out);
        const unsigned char want[10] = {0, 0, 3, 3, 3, 2, 2, 1, 1, 1};
        EXPECT_EQ(std::memcmp(out, want, 10), 0);
        EXPECT_EQ(o.indexOfPoint(6, 6), 3);
        EXPECT_EQ(o.indexOfPoint(5, 6), -10);  // dropped off the outline
        EXPECT_FALSE(o.spliceArc(arc, 11));    // beyond the outline: refused, unchanged
        EXPECT_EQ(o.count, 10);
    }
}

TEST(GrowingOutline, SplitKeepsTheLoopWhoseBoxContainsTheOther) {
    for (bool lookup : {true, false}) {
        SCOPED_TRACE(lookup);
        // The 10-step ring around the 2 x 1 block (5..6, 5), from (4, 6); the buffers start
        // smaller and grow on loading. Its start moved by direction 0 is its point 1: split.
        GrowingOutLine o(4, 4, 20);
        if (lookup) {
            ASSERT_TRUE(o.attachImage(20));
        }
        const unsigned char ring[10] = {0, 0, 0, 3, 3, 2, 2, 2, 1, 1};
        ASSERT_TRUE(o.loadRing(ring, 10, POINT{4, 6}));
        // Cuts the ring where its start, moved one step right, meets point 1. The split-off loop
        // is that step and its way back, 2 steps. The rest keeps 9 steps from (5, 6) round to (4,
        // 6) and gains the connecting one, 10 in all.
        ASSERT_TRUE(o.splitOneStep(0, 1));
        EXPECT_EQ(o.innerCount, 2);
        EXPECT_EQ(o.count, 10);
        EXPECT_EQ(CPoint(o.startPos), CPoint(5, 6));
        EXPECT_TRUE(o.boxContains());  // the two-step loop lies inside the ring's box
        // Nothing to exchange here, as the ring already is the outer of the two loops.
        o.chooseOuterLoop();
        EXPECT_EQ(o.count, 10);
        // Exchanged when the split-off loop is the larger: the loops swap places.
        o.innerCount = 10;
        unsigned char big[10];
        o.copySteps(big);
        std::memcpy(o.innerDirs, big, 10);
        const unsigned char small[4] = {0, 3, 2, 1};
        ASSERT_TRUE(o.loadRing(small, 4, o.startPos));
        EXPECT_FALSE(o.boxContains());
        o.chooseOuterLoop();
        EXPECT_EQ(o.count, 10);
        EXPECT_EQ(o.innerCount, 4);
        EXPECT_EQ(std::memcmp(o.innerDirs, small, 4), 0);
        // A lookup after the exchange must refer to the new outline: from (5, 6) three steps, 0,
        // 0, 3, lead to (7, 5).
        EXPECT_EQ(o.indexOfPoint(7, 5), 3);
    }
}

TEST(GrowingOutline, GrowthBeyondTheCapacityKeepsStepsIdentical) {
    OutLineChain chain(4, 4, 10);
    // Directions 0 to 3 in turn trace a unit square, so the position returns after each 4 steps
    // and after 250 rounds is back at (0, 0).
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(chain.addStep(i % 4, i));
    EXPECT_EQ(chain.count, 1000);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(chain.dirs[i], i % 4);
    EXPECT_EQ(CPoint(chain.curPos), CPoint(0, 0));
}

// ---------------------------------------------------------------- whole-image generation

TEST(WholeImage, EmptyInputsAndTreeOperations) {
    Image img(10, 10);
    Traced t(img, 10, 5, 3);
    // Without a tree there is nothing to generate, which counts as success. GenerateInitBoundChain
    // fails instead, since it needs an outline to start from.
    EXPECT_TRUE(t.tracer->generateAllOutlines(nullptr));
    EXPECT_TRUE(t.tracer->GenerateNextLevelOutlines(nullptr));
    EXPECT_FALSE(t.tracer->GenerateInitBoundChain(nullptr));
    Result res;
    EXPECT_EQ(t.tracer->createOutLineOutPutTree(res.all), nullptr);

    // delSmallOutlines with minimum 5: the root (start x -1) stays, a 4-step first child goes,
    // its longer siblings and an outline of exactly 5 steps stay, and so does a nested one.
    auto* root = new ListOfOutLines(0);
    root->child = record({0, 3, 2, 1}, {1, 1},
                         record({0, 0, 3, 2, 2, 1}, {1, 1}, record({0, 3, 2, 1, 0}, {2, 2})));
    root->child->next->child = record({0, 2}, {3, 3}, record({0, 0, 0, 2, 2, 2}, {3, 3}));
    EXPECT_EQ(Morvex::getTotalPointNum(root), 4 + 6 + 5 + 2 + 6);
    ListOfOutLines* list = root;
    // The list is passed by reference, so the call can change the caller's pointer. As the root
    // stays, pointer and result agree here.
    EXPECT_EQ(t.tracer->delSmallOutlines(list), root);
    EXPECT_EQ(list, root);
    auto kids = listOf(root->child);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0]->count, 6);
    // Equal to the minimum is enough to stay here, unlike while tracing, where an outline has to
    // be longer than the minimum to be recorded.
    EXPECT_EQ(kids[1]->count, 5);
    ASSERT_EQ(listOf(kids[0]->child).size(), 1u);
    EXPECT_EQ(kids[0]->child->count, 6);
    // The 4-step child and the nested 2-step record are gone: 23 - 4 - 2 = 17.
    EXPECT_EQ(Morvex::getTotalPointNum(root), 17);
    // A removed first record leaves the caller's pointer null; the result is the new head.
    ListOfOutLines* chain = record({0, 2}, {0, 0}, record({0, 0, 3, 2, 2, 1}, {0, 0}));
    ListOfOutLines* second = chain->next;
    ListOfOutLines* head = t.tracer->delSmallOutlines(chain);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(head, second);
    // Only the result may be used after the call; the first record was already removed from the
    // list.
    delete head;
    delete root;
}

TEST(WholeImage, PointIndexRotationAndMaps) {
    Image img(10, 10);
    Traced t(img, 10, 0, 3);
    std::unique_ptr<ListOfOutLines> o(record({0, 0, 3, 3, 2, 2, 1, 1}, {1, 3}));
    EXPECT_EQ(t.tracer->getPointIndex(o.get(), POINT{1, 3}), 0);
    EXPECT_EQ(t.tracer->getPointIndex(o.get(), POINT{3, 2}), 3);
    // (2, 2) is the pixel the ring encloses, not a point of it.
    EXPECT_EQ(t.tracer->getPointIndex(o.get(), POINT{2, 2}), -10);
    EXPECT_TRUE(t.tracer->checkOutLine(o.get()));
    std::unique_ptr<ListOfOutLines> open(record({0, 0, 3}, {1, 3}));
    EXPECT_FALSE(t.tracer->checkOutLine(open.get()));

    // Rotates the steps so that the outline begins at the given point: (3, 2) is point 3, so the
    // old steps 3 to 7 come first and steps 0 to 2 follow. The shape is unchanged.
    t.tracer->normalizeOutLine(o.get(), POINT{3, 2}, -1);
    EXPECT_EQ(CPoint(o->start), CPoint(3, 2));
    const unsigned char rotated[8] = {3, 2, 2, 1, 1, 0, 0, 3};
    EXPECT_EQ(std::memcmp(o->dirs, rotated, 8), 0);
    EXPECT_TRUE(t.tracer->checkOutLine(o.get()));
    t.tracer->normalizeOutLine(o.get(), POINT{2, 2}, -1);  // off the outline: unchanged
    EXPECT_EQ(CPoint(o->start), CPoint(3, 2));
    EXPECT_EQ(std::memcmp(o->dirs, rotated, 8), 0);

    std::vector<unsigned char> map(100, 0);
    t.tracer->markOutline(map.data(), o.get(), 9);
    EXPECT_EQ(t.tracer->checkOutlineCovered(map.data(), o.get(), 9), 0);
    EXPECT_EQ(map[2 * 10 + 2], 0);
    // Clears (2, 1), which lies on the ring; the check then goes from 0 to 1.
    map[1 * 10 + 2] = 0;  // one point of the ring unmarked
    EXPECT_EQ(t.tracer->checkOutlineCovered(map.data(), o.get(), 9), 1);

    std::fill(map.begin(), map.end(), 0);
    POINT end{-1, -1};
    map[3 * 10 + 1] = 1;  // point 5 of the rotated outline, (1, 3)
    EXPECT_EQ(t.tracer->findEndCoincidence(map.data(), o.get(), end), 5);
    EXPECT_EQ(CPoint(end), CPoint(1, 3));
    // findEndCoincidence writes marks into the map as it walks, so the map has to be cleared
    // before each call. Otherwise the marks of one call would count as a meeting point in the
    // next.
    std::fill(map.begin(), map.end(), 0);
    EXPECT_EQ(t.tracer->findEndCoincidence(map.data(), o.get(), end), -20);  // back at its 4s
    std::unique_ptr<ListOfOutLines> line(record({0, 0}, {1, 1}));
    std::fill(map.begin(), map.end(), 0);
    // The two steps run out at (3, 1) without meeting a mark. This gives -10, as opposed to -20
    // for a return to the outline's own marks and an index of 0 or more for a meeting with another
    // one.
    EXPECT_EQ(t.tracer->findEndCoincidence(map.data(), line.get(), end), -10);

    std::fill(map.begin(), map.end(), 0);
    o->child = record({0, 2}, {5, 5});
    o->parts = record({1, 3}, {7, 7});
    // Children and parts are both marked with 40: the child runs from (5, 5) to (6, 5), the part
    // from (7, 7) down to (7, 8).
    EXPECT_TRUE(t.tracer->checkCoveredByChilds(map.data(), o.get()));
    EXPECT_EQ(map[5 * 10 + 6], 40);
    EXPECT_EQ(map[8 * 10 + 7], 40);
    EXPECT_EQ(map[3 * 10 + 1], 0);  // the outline itself is not marked
}

TEST(WholeImage, StartColourSamplesARunOfFourThenOnePixelPerPoint) {
    // Red = 10 x column. The two-step outline (2,2) -> (3,2) -> (2,2): its start samples
    // columns 3..6, its second point column 4: mean red (30+40+50+60+40) / 5 = 44.
    Image img(12, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) img.at(x, y) = RGBQUAD{0, 0, BYTE(10 * x), 0};
    // Channels differ by at most 255, so this tolerance accepts any colour and only the visited
    // map or the image border can end a run.
    Traced t(img, 255, 0, 3);
    std::unique_ptr<ListOfOutLines> o(record({0, 2}, {2, 2}));
    EXPECT_TRUE(t.tracer->GenerateInitBoundChain(o.get()));
    EXPECT_EQ(t.tracer->m_regionColor, rgb(44, 0, 0));
    // A visited pixel ends the run: with column 4 visited the start samples column 3 only,
    // and the second point's pixel (4, 2) is skipped.
    Traced u(img, 255, 0, 3);
    u.tracer->SetVisited(POINT{4, 2});
    EXPECT_TRUE(u.tracer->GenerateInitBoundChain(o.get()));
    EXPECT_EQ(u.tracer->m_regionColor, rgb(30, 0, 0));
    EXPECT_EQ(u.tracer->VisitedReached(2, 3), 0);  // the probed first step left unmarked
}

TEST(WholeImage, ModeThreeCoversTheImageLevelByLevel) {
    // A green square inside a red square on grey: the seed region is the green square; the
    // next levels are the red ring around it and then the grey background.
    Image img(40, 40, RGBQUAD{200, 200, 200, 0});
    for (int y = 8; y < 32; ++y)
        for (int x = 8; x < 32; ++x) img.at(x, y) = RGBQUAD{0, 0, 200, 0};
    for (int y = 15; y < 25; ++y)
        for (int x = 15; x < 25; ++x) img.at(x, y) = RGBQUAD{0, 200, 0, 0};
    Traced t(img, 10, 8, 3);
    Result res;
    ASSERT_EQ(t.tracer->DoMorvex_(res.all, CPoint(20, 20), 1000), MV_TRACED);
    int records = 0, depth1 = 0;
    forEachRecord(res.all.root->child, [&](ListOfOutLines* r) {
        ++records;
        EXPECT_TRUE(closed(r));
        for (ListOfOutLines* p = r->parts; p; p = p->next) EXPECT_TRUE(closed(p));
        EXPECT_NE(r->parts, nullptr);  // every outline of the tree has its parts
    });
    for (ListOfOutLines* c = res.all.root->child; c; c = c->next) ++depth1;
    // The seed region is a solid square, so it has one outline; the other regions must hang below
    // it and not beside it.
    EXPECT_EQ(depth1, 1);
    EXPECT_GE(records, 3);
    EXPECT_EQ(res.all.root->color, rgb(0, 200, 0));
    ListOfOutLines* first = res.all.root->child;
    ASSERT_NE(first->child, nullptr);
    // A record's colour belongs to the region on its far side, the one grown from it at the next
    // level. The seed region's own colour is at the root.
    EXPECT_EQ(first->color, rgb(200, 0, 0));  // the region behind the seed's outline
    EXPECT_EQ(t.tracer->generalCheckVisitedOnlyOnce(), 40 * 40);
}

TEST(WholeImage, LimitBelowTheSeedOutlinesStopsAfterTheFirstNextLevel) {
    Image img(40, 40, RGBQUAD{200, 200, 200, 0});
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) img.at(x, y) = RGBQUAD{0, 0, 200, 0};
    img.at(20, 15) = RGBQUAD{0, 255, 0, 0};  // a hole in the seed region: two seed outlines
    // A minimum of 7 lets the 8-step ring round the single green pixel be recorded. With 8 there
    // would be one seed outline, which a limit of 1 allows.
    Traced t(img, 10, 7, 3);
    Result res;
    EXPECT_EQ(t.tracer->DoMorvex_(res.all, CPoint(20, 20), 1), MV_LIMIT_EXCEEDED);
    EXPECT_EQ(res.all.root, nullptr);
    // The two seed outlines already exceed the limit of 1, yet one next level is generated before
    // the trace stops.
    EXPECT_EQ(t.tracer->generationStats().nextLevels, 1);
}

TEST(WholeImage, RealImagesGiveCompleteTreesOfClosedOutlines) {
    for (const char* name : {"tracer_terminal32.ppm", "tracer_clip_lamp.ppm"}) {
        SCOPED_TRACE(name);
        Image img(1, 1);
        ASSERT_TRUE(readPpm(std::string(LIMN_TEST_DATA) + "/" + name, img));
        Traced t(img, 10, 8, 3);
        Result res;
        ASSERT_EQ(t.tracer->DoMorvex_(res.all, Morvex::generateInitPoint(0, img.w, img.h),
                                      1 << 30),
                  MV_TRACED);
        long long records = 0;
        forEachRecord(res.all.root, [&](ListOfOutLines* r) {
            ++records;
            // The root stands for the seed region and has no outline of its own, so closure and
            // length are checked only below it.
            if (r != res.all.root) {
                EXPECT_TRUE(closed(r));
                EXPECT_TRUE(withoutReversal(r));
                EXPECT_GT(r->count, 8);
            }
            for (ListOfOutLines* p = r->parts; p; p = p->next) EXPECT_TRUE(closed(p));
        });
        EXPECT_GT(records, 10);
        // Nearly every pixel belongs to some region.
        EXPECT_GT(t.tracer->generalCheckVisitedOnlyOnce(), img.w * img.h * 9 / 10);
    }
}

TEST(WholeImage, ProgressIsReportedWithoutChangingTheResult) {
    Image img(1, 1);
    ASSERT_TRUE(readPpm(std::string(LIMN_TEST_DATA) + "/tracer_terminal32.ppm", img));
    struct Seen {
        int calls = 0, lastOutlines = 0;
        long long lastVisited = 0, total = 0;
    } seen;
    // The lambda captures nothing, so its state travels through |user|, which is the &seen given
    // to setProgressHook.
    auto hook = [](void* user, int outlines, long long visited, long long total) {
        auto* s = static_cast<Seen*>(user);
        ++s->calls;
        // The number of outlines must not fall from one report to the next.
        EXPECT_GE(outlines, s->lastOutlines);
        s->lastOutlines = outlines;
        s->lastVisited = visited;
        s->total = total;
    };
    // Two tracers over the same image with equal settings, of which only |a| gets the hook, so a
    // difference in the results can come only from reporting.
    Traced a(img, 10, 8, 3), b(img, 10, 8, 3);
    a.tracer->setProgressHook(hook, &seen);
    Result ra, rb;
    ASSERT_EQ(a.tracer->DoMorvex_(ra.all, CPoint(16, 16), 1 << 30), MV_TRACED);
    ASSERT_EQ(b.tracer->DoMorvex_(rb.all, CPoint(16, 16), 1 << 30), MV_TRACED);
    EXPECT_GT(seen.calls, 1);
    EXPECT_EQ(seen.total, 32 * 32);
    // Holds only if a last report is sent after the final pixel has been visited.
    EXPECT_EQ(seen.lastVisited, a.tracer->generalCheckVisitedOnlyOnce());
    EXPECT_EQ(Morvex::getTotalPointNum(ra.all.root), Morvex::getTotalPointNum(rb.all.root));
    EXPECT_EQ(a.tracer->getOLnumber(ra.all.root), b.tracer->getOLnumber(rb.all.root));
}

// A trace cancelled at any report, the last one included (after the tree is complete), frees
// what it built: under the sanitizers a tree left in the caller's record shows as a leak.
TEST(WholeImage, CancellingAtAnyReportFreesTheTree) {
    Image img(1, 1);
    ASSERT_TRUE(readPpm(std::string(LIMN_TEST_DATA) + "/tracer_terminal32.ppm", img));
    struct Counting : limn::TraceProgress {
        int calls = 0, stopAt = -1;
        // Counts first and then compares, so report number stopAt is the one that returns false
        // and cancels. The default of -1 is not reached by a count that starts at 1.
        bool report(int, int, long long, long long) override { return ++calls != stopAt; }
    };
    limn::TraceParams params{10, 8, 1 << 30};
    Counting all;
    // An uncancelled run, made to learn how many reports there are. The stops below rely on equal
    // input giving the same number of reports.
    limn::TracedImage whole = limn::traceImage(img.px.data(), img.w, img.h, params, &all);
    ASSERT_EQ(whole.status, limn::TraceStatus::Traced);
    ASSERT_GT(all.calls, 1);
    for (int stop : {1, all.calls / 2, all.calls}) {
        Counting c;
        c.stopAt = stop;
        limn::TracedImage t = limn::traceImage(img.px.data(), img.w, img.h, params, &c);
        EXPECT_EQ(t.status, limn::TraceStatus::Cancelled) << "stopped at report " << stop;
        EXPECT_FALSE(t.tree);
        // Once a report has asked to stop, no further one may follow.
        EXPECT_EQ(c.calls, stop);
    }
}

// 2000 levels of 1-pixel square rings in two colours: every level nests in the one before, so a
// walk that recursed once per level would exhaust a 1 MiB stack.
TEST(WholeImage, ConcentricRingsTwoThousandLevelsDeepOnASmallStack) {
    const int n = 4000;
    Image img(n, n);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // The distance to the nearest side, which is constant along each square ring: 0 on the
            // border and 1999 for the four pixels in the middle.
            const int ring = std::min(std::min(x, y), std::min(n - 1 - x, n - 1 - y));
            img.at(x, y) = ring % 2 ? RGBQUAD{0, 0, 0, 0} : RGBQUAD{255, 255, 255, 0};
        }
    }
    // Start values that fail the checks below, so a function that was not run can't pass for a
    // success.
    int result = -1, depth = 0;
    long long unvisited = -1;
    bool allClosed = true;
    runWithSmallStack([&] {
        Traced t(img, 10, 0, 3);
        // Declared inside the function so that the tree is also freed on the small stack; deleting
        // it must get by without recursion per level just as building it does.
        Result res;
        result = t.tracer->DoMorvex_(res.all, Morvex::generateInitPoint(0, n, n), 1 << 30);
        unvisited = (long long)n * n - t.tracer->generalCheckVisitedOnlyOnce();
        // Depth of the tree, following first children.
        for (ListOfOutLines* r = res.all.root; r; r = r->child) ++depth;
        // The root may be null if the trace failed. The walk is then empty, and the result check
        // after the run reports the failure.
        forEachRecord(res.all.root ? res.all.root->child : nullptr, [&](ListOfOutLines* r) {
            if (!closed(r)) allClosed = false;
        });
    });
    EXPECT_EQ(result, MV_TRACED);
    EXPECT_TRUE(allClosed);
    // A loose bound: following first children alone need not touch each of the 2000 levels, but
    // half of them is deep enough to show up recursion.
    EXPECT_GE(depth, 1000);
    EXPECT_EQ(unvisited, 0);
}

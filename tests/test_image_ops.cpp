// limn-test-libs: limn_image_ops
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "containment/CntmTreeCreator.h"
#include "image/OutLineManipulator.h"
#include "image/ColorRestorer.h"
#include "image_ops/HostOps.h"
#include "records/Directions.h"
#include "records/Walker.h"
#include "tracer/Morvex.h"
#include "support/FailAllocations.h"
#include "support/FailingNew.h"
#include "support/SmallStack.h"

namespace {

// ---------------------------------------------------------------- helpers

// The protected filter steps, for tests that look at one of them.
class ModelProbe : public OutLineManipulator {
public:
    using OutLineManipulator::calcColor;
    using OutLineManipulator::filter1;
    using OutLineManipulator::getCellLeft;
    using OutLineManipulator::getCellLeftUp;
    using OutLineManipulator::getCellUp;
    using OutLineManipulator::getPointFromPos;
    using OutLineManipulator::isInRange;
    using OutLineManipulator::OutLineManipulator;
};

bool same(const RGBQUAD& a, const RGBQUAD& b) { return std::memcmp(&a, &b, 4) == 0; }

std::vector<RGBQUAD> randomPixels(int n, unsigned seed, int levels = 256) {
    std::mt19937 rng(seed);
    std::vector<RGBQUAD> px(static_cast<size_t>(n));
    for (auto& p : px) {
        p.rgbBlue = BYTE(rng() % levels * (256 / levels));
        p.rgbGreen = BYTE(rng() % levels * (256 / levels));
        p.rgbRed = BYTE(rng() % levels * (256 / levels));
        p.rgbReserved = BYTE(rng() % 256);
    }
    return px;
}

// A 32-bit bitmap whose storage row r holds px[r * w .. r * w + w - 1].
HBITMAP makeDib32(const std::vector<RGBQUAD>& px, int w, int h) {
    HBITMAP b = limn_create_dib(w, h, 32, nullptr, 0);
    for (int r = 0; r < h; ++r)
        std::memcpy(limn_dib_row(b, r), px.data() + size_t(r) * w, size_t(w) * 4);
    return b;
}

std::vector<RGBQUAD> readDib32(HBITMAP b, int w, int h) {
    std::vector<RGBQUAD> px(size_t(w) * h);
    for (int r = 0; r < h; ++r)
        std::memcpy(px.data() + size_t(r) * w, limn_dib_row(b, r), size_t(w) * 4);
    return px;
}

ListOfOutLines* outlineRecord(std::vector<unsigned char> d, POINT start, uint32_t color = 0) {
    auto* r = new ListOfOutLines(color);
    r->FreeAllocAndPutData(d.data(), int(d.size()), start);
    return r;
}

// Collects what goes through the platform's message hook.
std::vector<std::string> g_messages;
void collectMessage(const char* text) { g_messages.emplace_back(text ? text : ""); }
struct MessageCapture {
    MessageCapture() {
        g_messages.clear();
        limn_set_message_handler(&collectMessage);
    }
    ~MessageCapture() {
        limn_set_message_handler(nullptr);
        limn::test::failAllocationsAfter(-1);
    }
};

// ---------------------------------------------------------------- a reference of the filters

// The two filters written out directly from their definition: plain (c + 1)^2 sums, linear
// index arithmetic bounded only by the buffer ends, the eight neighbour records, and (adaptive)
// the run beyond the chosen cell, bounded by the margin and by the end of its row.
struct Ref {
    int w, h, fs;
    const std::vector<RGBQUAD>& px;

    RGBQUAD mean(long anchor, int c) const {
        long sb = 0, sg = 0, sr = 0;
        for (long a = 0; a <= c; ++a)
            for (long b = 0; b <= c; ++b) {
                long idx = anchor - b * w + a;
                if (idx < 0 || idx >= fs) return RGBQUAD{0, 0, 0, 1};
                sb += px[idx].rgbBlue;
                sg += px[idx].rgbGreen;
                sr += px[idx].rgbRed;
            }
        long n = long(c + 1) * (c + 1);
        return RGBQUAD{BYTE(sb / n), BYTE(sg / n), BYTE(sr / n), 0};
    }

    std::vector<RGBQUAD> run(int c, bool adaptive, int tol) const {
        if (w < 3 || h < 3) return px;
        std::vector<std::array<RGBQUAD, 4>> rec(static_cast<size_t>(fs));
        for (int i = 0; i < fs; ++i)
            rec[i] = {mean(long(i) + long(w) * c, c), mean(long(i) + long(w) * c - c, c),
                      mean(long(i) - c, c), mean(i, c)};
        std::vector<RGBQUAD> out(px.size());
        for (int i = 0; i < fs; ++i) {
            auto get = [&](long k) {
                std::array<RGBQUAD, 4> z{};
                return (k < 0 || k >= fs) ? z : rec[k];
            };
            // k: 0 up, 1 leftUp, 2 left, 3 own; diagonal, then the two others.
            const long nb[4][3] = {{i + w + 1L, i + 1L, long(i) + w},
                                   {i + w - 1L, long(i) + w, i - 1L},
                                   {i - w - 1L, i - 1L, long(i) - w},
                                   {i - w + 1L, long(i) - w, i + 1L}};
            int cost[4];
            bool mark[4];
            for (int k = 0; k < 4; ++k) {
                cost[k] = 0;
                for (int j = 0; j < 3; ++j) {
                    RGBQUAD a = get(nb[k][j])[k], b = rec[i][k];
                    cost[k] += std::abs(a.rgbRed - b.rgbRed) + std::abs(a.rgbGreen - b.rgbGreen) +
                               std::abs(a.rgbBlue - b.rgbBlue);
                }
                long d = nb[k][0];
                mark[k] = (d < 0 || d >= fs) ? true : rec[d][k].rgbReserved != 0;
            }
            int best = 0;
            for (int k = 1; k < 4; ++k)
                if (mark[best] || (!mark[k] && cost[k] < cost[best])) best = k;
            RGBQUAD m = rec[i][best];
            if (adaptive) {
                const int step[4] = {1, -1, -1, 1}, side[4] = {1, 1, -1, -1};
                long n = long(c + 1) * (c + 1), k = 0, sr = 0, sg = 0, sb = 0;
                long q0 = i + long(c + 1) * side[best] * w;
                long row0 = q0 >= 0 ? q0 / w : -1;
                for (long j = 0;; ++j) {
                    long q = q0 + j * step[best];
                    long row = q / w, col = q % w;
                    if (!(c <= row && row < h - c && c <= col && col < w - c) || row != row0) break;
                    const RGBQUAD& p = px[q];
                    if (std::abs(m.rgbRed - p.rgbRed) > tol ||
                        std::abs(m.rgbGreen - p.rgbGreen) > tol ||
                        std::abs(m.rgbBlue - p.rgbBlue) > tol)
                        break;
                    sr += p.rgbRed, sg += p.rgbGreen, sb += p.rgbBlue, ++k;
                }
                if (k > 0) {
                    m.rgbRed = BYTE((m.rgbRed * n + sr) / (n + k));
                    m.rgbGreen = BYTE((m.rgbGreen * n + sg) / (n + k));
                    m.rgbBlue = BYTE((m.rgbBlue * n + sb) / (n + k));
                }
            }
            out[i] = m;
        }
        return out;
    }
};

// Filters a copy of px through a bitmap, with the model built by the (HDC, HBITMAP) constructor.
std::vector<RGBQUAD> filterThroughBitmap(const std::vector<RGBQUAD>& px, int w, int h, int c,
                                         bool adaptive, int tolByte, bool* ok = nullptr) {
    HBITMAP b = makeDib32(px, w, h);
    HDC dc = limn_create_dc();
    OutLineManipulator m(dc, b);
    m.setTolerance(uint32_t(tolByte) * 0x010101u);
    bool r = adaptive ? m.FilterAdaptSmooth(b, c) : m.Filter(b, c);
    if (ok) *ok = r;
    auto out = readDib32(b, w, h);
    limn_delete_dc(dc);
    limn_delete_dib(b);
    return out;
}

// ---------------------------------------------------------------- cell colour filter

TEST(CellFilter, CellZeroKeepsColoursAndClearsFourthByte) {
    const int w = 9, h = 6;
    auto px = randomPixels(w * h, 1);
    for (bool adaptive : {false, true}) {
        bool ok = false;
        auto out = filterThroughBitmap(px, w, h, 0, adaptive, 0, &ok);
        ASSERT_TRUE(ok);
        for (int i = 0; i < w * h; ++i) {
            // The adaptive filter may widen a mean with an equal run pixel only (tolerance 0).
            EXPECT_EQ(out[i].rgbRed, px[i].rgbRed) << i;
            EXPECT_EQ(out[i].rgbGreen, px[i].rgbGreen) << i;
            EXPECT_EQ(out[i].rgbBlue, px[i].rgbBlue) << i;
            EXPECT_EQ(out[i].rgbReserved, 0) << i;
        }
    }
}

TEST(CellFilter, UniformImageTakesTheUpMeanWhereItIsValid) {
    const int w = 10, h = 8, c = 2;
    std::vector<RGBQUAD> px(static_cast<size_t>(w * h), RGBQUAD{30, 60, 90, 0});
    auto out = filterThroughBitmap(px, w, h, c, false, 0);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_LE(out[i].rgbReserved, 1);
        if (out[i].rgbReserved == 1) {
            EXPECT_TRUE(same(out[i], RGBQUAD{0, 0, 0, 1})) << i;
        }
        // The up candidate of pixel i is valid when the cell at i + w * c + w + 1 (its diagonal
        // neighbour's) stays in the buffer.
        long anchor = i + w + 1 + long(w) * c;
        if (i + w + 1 < w * h && anchor - long(w) * c >= 0 && anchor + c < w * h) {
            EXPECT_TRUE(same(out[i], RGBQUAD{30, 60, 90, 0})) << i;
        }
    }
}

TEST(CellFilter, NarrowImagesAreLeftAsTheyAre) {
    for (auto [w, h] : {std::pair{2, 7}, std::pair{7, 2}, std::pair{1, 1}}) {
        auto px = randomPixels(w * h, 3);
        for (bool adaptive : {false, true}) {
            bool ok = false;
            auto out = filterThroughBitmap(px, w, h, 1, adaptive, 10, &ok);
            EXPECT_TRUE(ok);
            for (int i = 0; i < w * h; ++i) EXPECT_TRUE(same(out[i], px[i])) << w << "x" << h;
        }
    }
}

// Every cell size from 0 to beyond the image size, on shapes whose rows are short against the
// cells, compared with the reference; under AddressSanitizer this also shows that no cell or
// run reads outside the buffers.
TEST(CellFilter, MatchesDefinitionForEveryCellSizeUpToTheImageSize) {
    for (auto [w, h] :
         {std::pair{3, 3}, std::pair{5, 4}, std::pair{4, 9}, std::pair{11, 3}, std::pair{7, 7}}) {
        auto px = randomPixels(w * h, unsigned(w * 31 + h), 4);
        Ref ref{w, h, w * h, px};
        for (int c = 0; c <= std::max(w, h) + 1; ++c) {
            for (bool adaptive : {false, true}) {
                const int tol = adaptive ? 64 : 0;
                auto out = filterThroughBitmap(px, w, h, c, adaptive, tol);
                auto want = ref.run(c, adaptive, tol);
                for (int i = 0; i < w * h; ++i)
                    ASSERT_TRUE(same(out[i], want[i]))
                        << w << "x" << h << " c=" << c << " adaptive=" << adaptive << " i=" << i;
            }
        }
    }
}

TEST(CellFilter, LargerImageMatchesDefinition) {
    const int w = 37, h = 23;
    auto px = randomPixels(w * h, 77, 8);
    Ref ref{w, h, w * h, px};
    for (int c : {1, 3, 6}) {
        for (bool adaptive : {false, true}) {
            auto out = filterThroughBitmap(px, w, h, c, adaptive, 40);
            auto want = ref.run(c, adaptive, 40);
            for (int i = 0; i < w * h; ++i)
                ASSERT_TRUE(same(out[i], want[i])) << "c=" << c << " i=" << i;
        }
    }
}

TEST(CellFilter, CellsWrapAtTheFirstAndLastColumn) {
    // 4 x 4, pixel i has blue = 10 * i. The left cell of pixel 8 (column 0, row 2) with c = 1
    // is anchored at 7: it takes 7 and 3 (the ends of rows 1 and 0) and 8 and 4.
    const int w = 4, h = 4;
    std::vector<RGBQUAD> px(16);
    for (int i = 0; i < 16; ++i) px[i] = RGBQUAD{BYTE(10 * i), 0, 0, 0};
    HBITMAP b = makeDib32(px, w, h);
    ModelProbe m(nullptr, b);
    ASSERT_TRUE(m.Filter(b, 0));  // sets the model to the bitmap
    EXPECT_EQ(m.getCellLeft(8, 1), 7);
    EXPECT_EQ(m.calcColor(px.data(), 7, 1).rgbBlue, (70 + 30 + 80 + 40) / 4);
    // The up cell of pixel 7 (column 3, row 1) with c = 1 is anchored at 11 and runs on into
    // row 3's first pixel and row 2's: 11, 7, 12, 8.
    EXPECT_EQ(m.getCellUp(7, 1), 11);
    EXPECT_EQ(m.calcColor(px.data(), 11, 1).rgbBlue, (110 + 70 + 120 + 80) / 4);
    // A cell that leaves the buffer is black with a fourth byte of 1.
    EXPECT_TRUE(same(m.calcColor(px.data(), 3, 1), RGBQUAD{0, 0, 0, 1}));
    EXPECT_TRUE(same(m.calcColor(px.data(), 15, 1), RGBQUAD{0, 0, 0, 1}));
    limn_delete_dib(b);
}

TEST(CellFilter, NegativeCellAndFailedQueryAreRefusedWithTheModelUnchanged) {
    const int w = 6, h = 5;
    auto px = randomPixels(w * h, 9);
    HBITMAP b = makeDib32(px, w, h);
    OutLineManipulator m(nullptr, b);
    const BITMAPINFO* bmiBefore = m.header();
    for (bool adaptive : {false, true}) {
        EXPECT_FALSE(adaptive ? m.FilterAdaptSmooth(b, -1) : m.Filter(b, -1));
        HBITMAP none = nullptr;
        EXPECT_FALSE(adaptive ? m.FilterAdaptSmooth(none, 1) : m.Filter(none, 1));
    }
    EXPECT_EQ(m.header(), bmiBefore);
    EXPECT_EQ(m.filterSize(), 0);
    EXPECT_EQ(m.width(), w);
    EXPECT_EQ(m.indexBuffer(), nullptr);
    auto out = readDib32(b, w, h);
    for (int i = 0; i < w * h; ++i) EXPECT_TRUE(same(out[i], px[i]));
    limn_delete_dib(b);

    std::vector<RGBQUAD> buf = px;
    EXPECT_FALSE(limn::ops::filterPixels(buf.data(), w, h, limn::ops::CellFilterKind::Cell, -1, 0));
    EXPECT_FALSE(
        limn::ops::filterPixels(buf.data(), w, h, limn::ops::CellFilterKind::Adaptive, -3, 0));
    EXPECT_FALSE(limn::ops::filterPixels(nullptr, w, h, limn::ops::CellFilterKind::Cell, 1, 0));
    EXPECT_FALSE(limn::ops::filterPixels(buf.data(), 0, h, limn::ops::CellFilterKind::Cell, 1, 0));
    for (int i = 0; i < w * h; ++i) EXPECT_TRUE(same(buf[i], px[i]));
}

// After a filter the model describes the filtered bitmap: index buffer of 4 x the pixel count
// (every operation that writes indexBufferSize() bytes stays inside it), and it is no longer fit
// for tracing.
TEST(CellFilter, FilteredModelIsRedimensionedAndUnfitForTracing) {
    const int w0 = 5, h0 = 5, w = 12, h = 7;
    std::vector<RGBQUAD> small(static_cast<size_t>(w0 * h0), RGBQUAD{1, 2, 3, 0});
    OutLineManipulator m(small.data(), w0, h0, 10, 0, 3, 0);
    ASSERT_TRUE(m.isFitForTracing());
    auto px = randomPixels(w * h, 5);
    HBITMAP b = makeDib32(px, w, h);
    ASSERT_TRUE(m.Filter(b, 1));
    EXPECT_EQ(m.width(), w);
    EXPECT_EQ(m.height(), h);
    EXPECT_EQ(m.filterSize(), w * h);
    EXPECT_EQ(m.size(), 4 * w * h);
    EXPECT_EQ(m.indexBufferSize(), 4 * w * h);
    EXPECT_EQ(m.header()->bmiHeader.biSizeImage, DWORD(4 * w * h));
    EXPECT_FALSE(m.isFitForTracing());
    m.paintWhite();
    ListOfOutLines ring(0);
    const unsigned char d[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    ring.FreeAllocAndPutData(d, 8, POINT{w - 2, h - 2});
    EXPECT_TRUE(m.checkSelfIntersect(&ring));
    m.markNeighborhood(&ring, 3 * w, 7);
    // A tracer refuses the filtered model: its size is the bitmap's, its pixels the old buffer.
    Morvex tracer(&m);
    EXPECT_FALSE(tracer.isValid());
    limn_delete_dib(b);
}

TEST(CellFilter, AllocationFailureIsReportedThroughTheMessageHook) {
    MessageCapture capture;
    const int w = 8, h = 6;
    auto px = randomPixels(w * h, 2);
    for (bool adaptive : {false, true}) {
        const auto unfailed = filterThroughBitmap(px, w, h, 1, adaptive, 30);
        // The filter's buffers are allocated in turn: header block, index buffer, pixels, (the
        // copy,) the four-mean records, then the summed tables of the cell means.
        const long buffers = adaptive ? 5 : 4;
        for (long skip = 0; skip <= buffers; ++skip) {
            HBITMAP b = makeDib32(px, w, h);
            OutLineManipulator m(nullptr, b);
            m.setTolerance(30 * 0x010101u);
            g_messages.clear();
            limn::test::failAllocationsAfter(skip);
            const bool ok = adaptive ? m.FilterAdaptSmooth(b, 1) : m.Filter(b, 1);
            limn::test::failAllocationsAfter(-1);
            const auto out = readDib32(b, w, h);
            if (skip < buffers) {
                EXPECT_FALSE(ok) << skip;
                ASSERT_EQ(g_messages.size(), 1u) << skip;
                EXPECT_EQ(g_messages[0], "Cannot allocate memory");
                EXPECT_EQ(m.filterSize(), 0);  // the model is unchanged
                for (int i = 0; i < w * h; ++i) EXPECT_TRUE(same(out[i], px[i]));
            } else {
                // Without the summed tables the means are summed directly: same result.
                EXPECT_TRUE(ok);
                EXPECT_TRUE(g_messages.empty());
                for (int i = 0; i < w * h; ++i) EXPECT_TRUE(same(out[i], unfailed[i])) << i;
            }
            limn_delete_dib(b);
        }
    }
    // The restitution and the checks report it the same way.
    std::vector<RGBQUAD> pxs(25, RGBQUAD{9, 9, 9, 0});
    OutLineManipulator m(pxs.data(), 5, 5, 10, 0, 2, 0);
    g_messages.clear();
    limn::test::failAllocationsAfter(0);
    m.restituteColors(nullptr, 0);
    limn::test::failAllocationsAfter(-1);
    EXPECT_EQ(g_messages, std::vector<std::string>{"Cannot allocate memory"});
}

TEST(CellFilter, HostFunctionGivesThePixelsOfOneThreadOnEveryCount) {
    // Several stretches of 16 384 pixels, smooth enough for long adaptive runs.
    const int w = 301, h = 190;
    std::vector<RGBQUAD> px(static_cast<size_t>(w * h));
    std::mt19937 rng(3);
    for (int i = 0; i < w * h; ++i)
        px[i] = RGBQUAD{BYTE(i % w / 3), BYTE(i / w + rng() % 4), BYTE(rng() % 256 < 8 ? 200 : 90),
                        0};
    for (auto kind : {limn::ops::CellFilterKind::Cell, limn::ops::CellFilterKind::Adaptive}) {
        std::vector<RGBQUAD> one = px;
        ASSERT_TRUE(limn::ops::filterPixels(one.data(), w, h, kind, 3, 20, 1));
        for (int threads : {2, 8, 0}) {
            std::vector<RGBQUAD> many = px;
            ASSERT_TRUE(limn::ops::filterPixels(many.data(), w, h, kind, 3, 20, threads));
            for (int i = 0; i < w * h; ++i) ASSERT_TRUE(same(many[i], one[i])) << threads << " " << i;
        }
    }
}

TEST(CellFilter, SummedTablesThatWrapGiveTheDirectMeans) {
    // The summed tables of small cells are kept modulo 2^32, per stretch of 16 384 pixels; on
    // this tall, narrow image the running sums of a stretch pass 2^32, and the means must still
    // be those summed directly (which the filter uses when the tables cannot be allocated, its
    // last buffer).
    const int w = 4, h = 20000;
    auto px = randomPixels(w * h, 5);
    for (auto& p : px) {
        p.rgbRed |= 0xC0;
        p.rgbGreen |= 0x80;
    }
    for (int c : {2, 7}) {
        for (bool adaptive : {false, true}) {
            const auto tables = filterThroughBitmap(px, w, h, c, adaptive, 30);
            HBITMAP b = makeDib32(px, w, h);
            OutLineManipulator m(nullptr, b);
            m.setTolerance(30 * 0x010101u);
            limn::test::failAllocationsAfter(adaptive ? 5 : 4);
            const bool ok = adaptive ? m.FilterAdaptSmooth(b, c) : m.Filter(b, c);
            limn::test::failAllocationsAfter(-1);
            ASSERT_TRUE(ok);
            const auto direct = readDib32(b, w, h);
            limn_delete_dib(b);
            for (int i = 0; i < w * h; ++i)
                ASSERT_TRUE(same(tables[i], direct[i])) << c << " " << adaptive << " " << i;
        }
    }
}

TEST(CellFilter, HostFunctionFiltersTheBufferAsABottomUpBitmap) {
    // The buffer's rows are top-down as seen; the filter is defined on bottom-up storage, so
    // the result is that of the reference on the flipped rows, flipped back.
    const int w = 13, h = 8;
    auto px = randomPixels(w * h, 21, 4);
    for (auto& p : px) p.rgbReserved = 0;
    auto flip = [&](const std::vector<RGBQUAD>& v) {
        std::vector<RGBQUAD> f(v.size());
        for (int y = 0; y < h; ++y)
            std::copy(v.begin() + y * w, v.begin() + (y + 1) * w, f.begin() + (h - 1 - y) * w);
        return f;
    };
    const auto flipped = flip(px);
    Ref ref{w, h, w * h, flipped};
    for (auto kind : {limn::ops::CellFilterKind::Cell, limn::ops::CellFilterKind::Adaptive}) {
        std::vector<RGBQUAD> buf = px;
        ASSERT_TRUE(limn::ops::filterPixels(buf.data(), w, h, kind, 2, 20));
        const auto want = flip(ref.run(2, kind == limn::ops::CellFilterKind::Adaptive, 51));
        for (int i = 0; i < w * h; ++i) ASSERT_TRUE(same(buf[i], want[i])) << i;
    }
}

// ---------------------------------------------------------------- adaptive smoothing filter

TEST(AdaptiveFilter, RunRulesOfSetColorAdaptSmooth) {
    // A 6 x 7 model set up through a filter call on a bitmap of that size.
    const int w = 6, h = 7;
    std::vector<RGBQUAD> px(static_cast<size_t>(w * h), RGBQUAD{100, 100, 100, 0});
    HBITMAP b = makeDib32(px, w, h);
    ModelProbe m(nullptr, b);
    ASSERT_TRUE(m.Filter(b, 0));
    const RGBQUAD mean{80, 90, 110, 1};

    // Zero tolerance: only pixels equal to the mean extend the run.
    m.setTolerance(0);
    EXPECT_TRUE(same(m.setColorAdaptSmooth(px.data(), mean, 8, 1, 1, 1), mean));
    std::vector<RGBQUAD> eq(px.size(), RGBQUAD{80, 90, 110, 0});
    EXPECT_TRUE(same(m.setColorAdaptSmooth(eq.data(), mean, 8, 1, 1, 1), mean));

    // With c = 0 the run starts in the next row and stops at the end of that row: pixel 2
    // (row 0, column 2), run over row 1, columns 2 .. 5 = 4 pixels of 120 with a mean of 80.
    m.setTolerance(0x505050);
    std::vector<RGBQUAD> run(px.size(), RGBQUAD{120, 120, 120, 0});
    RGBQUAD r = m.setColorAdaptSmooth(run.data(), RGBQUAD{80, 80, 80, 0}, 2, 0, 1, 1);
    EXPECT_EQ(r.rgbRed, (80 * 1 + 4 * 120) / 5);
    // Leftwards from column 2: columns 2, 1, 0.
    r = m.setColorAdaptSmooth(run.data(), RGBQUAD{80, 80, 80, 0}, 2, 0, -1, 1);
    EXPECT_EQ(r.rgbRed, (80 + 3 * 120) / 4);

    // With c = 1 the run keeps a margin of 1 from every border: pixel 7 (row 1, column 1), run
    // row 3, columns 1 .. 4.
    r = m.setColorAdaptSmooth(run.data(), RGBQUAD{80, 80, 80, 0}, 7, 1, 1, 1);
    EXPECT_EQ(r.rgbRed, (80 * 4 + 4 * 120) / 8);
    // The run row must lie inside the margin, so the top 2c + 1 rows (rows 4, 5, 6 for c = 1)
    // get an empty run upwards, and the bottom 2c + 1 rows downwards.
    for (int row = 0; row < h; ++row) {
        RGBQUAD up =
            m.setColorAdaptSmooth(run.data(), RGBQUAD{80, 80, 80, 0}, row * w + 2, 1, 1, 1);
        RGBQUAD down =
            m.setColorAdaptSmooth(run.data(), RGBQUAD{80, 80, 80, 0}, row * w + 2, 1, 1, -1);
        EXPECT_EQ(up.rgbRed == 80, row >= h - 3) << row;
        EXPECT_EQ(down.rgbRed == 80, row < 3) << row;
    }
    // The fourth byte of the mean is kept; a run equal to the mean leaves it unchanged.
    EXPECT_TRUE(same(m.setColorAdaptSmooth(eq.data(), mean, 8, 1, 1, 1), mean));

    // isInRange and getPointFromPos use a truncating division.
    EXPECT_FALSE(m.isInRange(-1, 0));
    EXPECT_TRUE(m.isInRange(0, 0));
    EXPECT_FALSE(m.isInRange(w * h, 0));
    EXPECT_FALSE(m.isInRange(w - 1, 1));
    EXPECT_TRUE(m.isInRange(w + 1, 1));
    POINT p = m.getPointFromPos(2 * w + 3);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 2);
    limn_delete_dib(b);
}

TEST(AdaptiveFilter, ZeroCellRunsStayInTheirRowOnAFlatImage) {
    // A flat image: every run would reach the end of the buffer if it wrapped; with the row
    // bound each run is at most one row long, and the result equals the image.
    const int w = 64, h = 48;
    std::vector<RGBQUAD> px(static_cast<size_t>(w * h), RGBQUAD{10, 200, 40, 0});
    auto out = filterThroughBitmap(px, w, h, 0, true, 255);
    for (int i = 0; i < w * h; ++i) ASSERT_TRUE(same(out[i], px[i])) << i;
}

TEST(AdaptiveFilter, LongRunsThroughSmoothRowsMatchTheDefinition) {
    // Rows wider than the run blocks (32 and 1 024 pixels) of slowly changing colour, with a
    // step here and there: runs go on for hundreds of pixels in both directions and end
    // inside blocks, at the steps and at the margins.
    const int w = 2100, h = 9;
    std::vector<RGBQUAD> px(static_cast<size_t>(w * h));
    std::mt19937 rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int step = (x / 700 + y) % 3 * 40 + int(rng() % 3);
            px[size_t(y) * w + x] = RGBQUAD{BYTE(60 + step), BYTE(100 + x / 30), BYTE(x % 256 / 8),
                                             0};
        }
    Ref ref{w, h, w * h, px};
    for (int c : {0, 1, 3}) {
        auto out = filterThroughBitmap(px, w, h, c, true, 20);
        auto want = ref.run(c, true, 20);
        for (int i = 0; i < w * h; ++i) ASSERT_TRUE(same(out[i], want[i])) << "c=" << c << " i=" << i;
    }
}

TEST(AdaptiveFilter, WorksThroughTheViewConstructor) {
    const int w = 9, h = 7;
    RGBQUAD table[4] = {{0, 0, 0, 0}, {200, 100, 50, 0}, {20, 40, 60, 0}, {255, 255, 255, 0}};
    HBITMAP b = limn_create_dib(w, h, 8, table, 4);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) limn_dib_row(b, r)[x] = BYTE((x * 3 + r) % 4);
    CView view;
    OutLineManipulator m(&view, b, 0x202020, 0, 3);
    ASSERT_NE(m.restorer(), nullptr);
    ASSERT_TRUE(m.FilterAdaptSmooth(b, 1));
    EXPECT_EQ(m.filterSize(), w * h);
    limn_delete_dib(b);
}

// ---------------------------------------------------------------- painting and preview

// A 7 x 6 image, black 3 x 2 block at (2, 2) .. (4, 3) on white, traced in the given mode.
struct SmallTrace {
    std::vector<RGBQUAD> px;
    int w = 7, h = 6;
    AllOutLines all;
    explicit SmallTrace(int mode) : px(size_t(42), RGBQUAD{255, 255, 255, 0}) {
        for (int y = 2; y <= 3; ++y)
            for (int x = 2; x <= 4; ++x) px[size_t(y * w + x)] = RGBQUAD{0, 0, 0, 0};
        OutLineManipulator model(px.data(), w, h, 20, 0, mode, 0);
        Morvex tracer(&model);
        EXPECT_TRUE(tracer.isValid());
        tracer.DoMorvex_(all, CPoint(3, 2), 1000);
    }
    ~SmallTrace() { ListOfOutLines::deleteTree(all.root); }
};

// An 8-bit bitmap with black at 0, white at 1, red at 2, and a model over it in |mode|.
struct IndexedCanvas {
    int w, h;
    HBITMAP bmp;
    std::unique_ptr<OutLineManipulator> model;
    IndexedCanvas(int width, int height, int mode) : w(width), h(height) {
        RGBQUAD table[3] = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}};
        bmp = limn_create_dib(w, h, 8, table, 3);
        model = std::make_unique<OutLineManipulator>(nullptr, bmp, 10, 0, mode, 0);
    }
    ~IndexedCanvas() {
        model.reset();
        limn_delete_dib(bmp);
    }
    BYTE at(int x, int y) const { return limn_dib_row(bmp, y)[x]; }
};

TEST(Preview, PaintOutLinesInModesOneAndTwo) {
    for (int mode : {1, 2}) {
        SmallTrace t(mode);
        ASSERT_NE(t.all.root, nullptr);
        IndexedCanvas canvas(t.w, t.h, mode);
        const int longest = canvas.model->GetMaxLen(t.all);
        ASSERT_GT(longest, 0);
        // A smallest length above every outline: all white (index 1).
        canvas.model->PaintOutLines(t.all, longest + 1, -1, 2);
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) EXPECT_EQ(canvas.at(x, y), 1);
        // Every length: the outline points get index 0 whatever colour index is passed.
        canvas.model->PaintOutLines(t.all, 0, -1, 2);
        int painted = 0;
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
                EXPECT_TRUE(canvas.at(x, y) == 0 || canvas.at(x, y) == 1);
                painted += canvas.at(x, y) == 0;
            }
        EXPECT_GT(painted, 0);
        EXPECT_EQ(canvas.at(0, 0), 1);
    }
}

TEST(Preview, PaintOutLinesModeThreeAndAnEmptyTrace) {
    SmallTrace t(3);
    ASSERT_NE(t.all.root, nullptr);
    IndexedCanvas canvas(t.w, t.h, 3);
    canvas.model->PaintOutLines(t.all, 0, -1, -1);
    // The block's outline runs through its border pixels in black; the image border in white.
    EXPECT_EQ(canvas.at(2, 2), 0);
    EXPECT_EQ(canvas.at(4, 3), 0);
    EXPECT_EQ(canvas.at(0, 0), 1);
    // No root: only the background is written.
    AllOutLines none;
    none.width = t.w;
    none.height = t.h;
    canvas.model->PaintOutLines(none, 0, -1, -1);
    for (int y = 0; y < t.h; ++y)
        for (int x = 0; x < t.w; ++x) EXPECT_EQ(canvas.at(x, y), 1);
}

TEST(Preview, PrnOutLinesToDIB) {
    const int w = 5, h = 4;
    std::vector<RGBQUAD> px(20, RGBQUAD{7, 7, 7, 7});
    ExportOutLineTree::prnOutLinesToDIB(px.data(), w, h, nullptr);
    for (auto& p : px) EXPECT_TRUE(same(p, RGBQUAD{7, 7, 7, 7}));

    // A frame (a ring around the image) holding an outline of one pixel; the ring's start is
    // at (0, 0), the pixel at (2, 1). A third node runs off the right edge and is clipped.
    const unsigned char ring[14] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3};
    auto* frame = new ExportOutLineTree(ring, 14, 0);
    frame->color = RGBQUAD{1, 2, 3, 9};
    const unsigned char dot[4] = {0, 1, 2, 3};
    auto* inner = new ExportOutLineTree(dot, 4, 1 * w + 2);
    inner->setTypeAsOutLine();
    inner->color = RGBQUAD{50, 60, 70, 0};
    frame->insertHoleAtHead(inner);
    const unsigned char off[2] = {0, 0};
    auto* edge = new ExportOutLineTree(off, 2, 3 * w + 4);  // (4, 3), then (5, 3) outside
    edge->color = RGBQUAD{9, 9, 9, 0};
    inner->insertHoleAtHead(edge);
    // Without memory for the walk nothing is painted (rather than part of the tree).
    limn::test::g_newFails = true;
    ExportOutLineTree::prnOutLinesToDIB(px.data(), w, h, frame);
    limn::test::g_newFails = false;
    for (auto& p : px) EXPECT_TRUE(same(p, RGBQUAD{7, 7, 7, 7}));
    ExportOutLineTree::prnOutLinesToDIB(px.data(), w, h, frame);
    EXPECT_TRUE(same(px[0], RGBQUAD{1, 2, 3, 0}));
    EXPECT_TRUE(same(px[4], RGBQUAD{1, 2, 3, 0}));
    EXPECT_TRUE(same(px[1 * w + 2], RGBQUAD{50, 60, 70, 0}));
    EXPECT_TRUE(same(px[2 * w + 3], RGBQUAD{50, 60, 70, 0}));
    EXPECT_TRUE(same(px[3 * w + 4], RGBQUAD{9, 9, 9, 0}));
    EXPECT_TRUE(same(px[1 * w + 1], RGBQUAD{7, 7, 7, 7}));
    delete frame;
}

// ---------------------------------------------------------------- colour restitution

TEST(Restitution, PositionQueue) {
    PositionQueue q(3);
    EXPECT_EQ(q.next(), -1);
    EXPECT_TRUE(q.push(5));
    EXPECT_TRUE(q.push(6));
    EXPECT_EQ(q.next(), 5);
    EXPECT_TRUE(q.push(7));
    EXPECT_FALSE(q.push(8));  // full
    EXPECT_EQ(q.next(), 6);
    EXPECT_EQ(q.next(), 7);
    EXPECT_EQ(q.next(), -1);
    q.rewind();
    EXPECT_EQ(q.next(), 5);
    q.clear();
    EXPECT_EQ(q.next(), -1);
    q.rewind();
    EXPECT_EQ(q.next(), -1);
}

TEST(Restitution, SeedsBesideTheFirstAndLastColumnDoNotWrap) {
    // A 4 x 3 image. Steps of direction 3 up the last column turn their seed towards x = 4,
    // outside the image, where the position test alone would take the next row's first pixel;
    // steps of direction 1 down the first column turn towards x = -1, the previous row's last
    // pixel. Neither may seed a flood.
    ColorRestorer r(4, 3);
    ASSERT_TRUE(r.isValid());
    const unsigned char up[2] = {3, 3}, down[2] = {1, 1};
    r.flood(3, 2, up, 2);
    EXPECT_TRUE(r.queue->empty());
    r.flood(0, 0, down, 2);
    EXPECT_TRUE(r.queue->empty());
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.pointMap[i], 0);
    // Down the last column the seeds lie at x = 2, inside: the whole free image is flooded.
    r.flood(3, 0, down, 2);
    EXPECT_EQ(r.queue->size(), 12);
    r.clear();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.pointMap[i], 0);
    // Marked outline points bound the flood and are cleared with it.
    const unsigned char wall[2] = {1, 1};
    r.markOutline(1, 0, wall, 2);  // (1, 1), (1, 2)
    const unsigned char top[1] = {0};
    r.markOutline(0, 0, top, 1);  // (1, 0)
    r.flood(3, 0, down, 2);
    EXPECT_EQ(r.queue->size(), 6);  // columns 2 and 3
    r.clear();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r.pointMap[i], 0);
}

TEST(Restitution, FloodsStayInsideTheBoxOfTheirOutline) {
    // A 3 x 3 ring at (2, 2) in a 6 x 6 image, run both ways round: its middle pixel (3, 3) is
    // the inside. Run with the inside on the turned side, the flood fills that pixel; run the
    // other way, the turned side is the outside, and with the ring's box as limit that flood
    // stops and reports it.
    ColorRestorer r(6, 6);
    const unsigned char ring[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    ColorRestorer::Box box = ColorRestorer::boxOf(2, 2, ring, 8);
    EXPECT_EQ(box.minX, 2);
    EXPECT_EQ(box.maxX, 4);
    r.markOutline(2, 2, ring, 8);
    EXPECT_TRUE(r.flood(2, 2, ring, 8, false, &box));
    EXPECT_EQ(r.queue->size(), 1);
    EXPECT_EQ(r.queue->at(0), 3 * 6 + 3);
    r.clear();
    // The same ring run the other way round: (2, 2) -> (2, 3) ... Its turned side is outside.
    const unsigned char reversed[8] = {1, 1, 0, 0, 3, 3, 2, 2};
    r.markOutline(2, 2, reversed, 8);
    EXPECT_FALSE(r.flood(2, 2, reversed, 8, false, &box));
    r.clear();
    r.markOutline(2, 2, reversed, 8);
    EXPECT_TRUE(r.flood(2, 2, reversed, 8, true, &box));
    EXPECT_EQ(r.queue->size(), 1);
    r.clear();
    // Without a limit the outside flood runs over the whole free image.
    r.markOutline(2, 2, reversed, 8);
    EXPECT_TRUE(r.flood(2, 2, reversed, 8));
    EXPECT_EQ(r.queue->size(), 36 - 9);
    r.clear();
}

TEST(Restitution, ListFormLeavesARegionWhoseFloodRunsOutUnpainted) {
    // Records by hand, restituted in the list form: the root's region has one part, a 3 x 3
    // ring with its inside on the turned side (painted red), its child's region one the other
    // way round (its flood would cover the whole image; it is left unpainted).
    const int w = 9, h = 9;
    IndexedCanvas canvas(w, h, 2);
    ListOfOutLines* root = new ListOfOutLines(0x0000FF);  // red
    root->parts = outlineRecord({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1});
    root->child = new ListOfOutLines(0x000000);
    root->child->parts = outlineRecord({1, 1, 0, 0, 3, 3, 2, 2}, POINT{5, 5});
    canvas.model->restituteColors(root, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool red = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            EXPECT_EQ(canvas.at(x, y), red ? 2 : 1) << x << "," << y;
        }
    ListOfOutLines::deleteTree(root);
}

TEST(Restitution, ModeThreeFloodsRegionsAndLeavesOutlinesWhite) {
    // A black 5 x 5 block at (2, 2) on a white 9 x 9 image, traced in mode 3 and restituted
    // with the containment tree: the block's inside is flooded black; its outline (its border
    // pixels) keeps the white background.
    const int w = 9, h = 9;
    std::vector<RGBQUAD> px(81, RGBQUAD{255, 255, 255, 0});
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x) px[size_t(y * w + x)] = RGBQUAD{0, 0, 0, 0};
    AllOutLines all;
    {
        OutLineManipulator model(px.data(), w, h, 20, 0, 3, 0);
        Morvex tracer(&model);
        ASSERT_EQ(tracer.DoMorvex_(all, CPoint(4, 4), 1000), MV_TRACED);
    }
    IndexedCanvas canvas(w, h, 3);
    canvas.model->restituteColors(all.root, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 3 && x <= 5 && y >= 3 && y <= 5;
            EXPECT_EQ(canvas.at(x, y), inside ? 0 : 1) << x << "," << y;
        }
    // No root: the white background only.
    canvas.model->restituteColors(nullptr, 0);
    EXPECT_EQ(canvas.at(4, 4), 1);
    ListOfOutLines::deleteTree(all.root);
}

TEST(Restitution, ListFormSubstituteAndLengthRules) {
    // Mode 2: the ListOfOutLines form. A 9 x 9 image, a red 5 x 5 block at (2, 2) on white.
    const int w = 9, h = 9;
    std::vector<RGBQUAD> px(81, RGBQUAD{255, 255, 255, 0});
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x) px[size_t(y * w + x)] = RGBQUAD{0, 0, 255, 0};
    AllOutLines all;
    {
        OutLineManipulator model(px.data(), w, h, 20, 0, 3, 0);
        Morvex tracer(&model);
        ASSERT_EQ(tracer.DoMorvex_(all, CPoint(4, 4), 1000), MV_TRACED);
    }
    ASSERT_NE(all.root, nullptr);
    IndexedCanvas canvas(w, h, 2);
    canvas.model->restituteColors(all.root, 0);
    // The red block is the seed region (the root's parts): its inside is red. Its outline runs
    // through its border pixels, and as the part of the white region beyond it those points
    // are painted after it, white.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 3 && x <= 5 && y >= 3 && y <= 5;
            EXPECT_EQ(canvas.at(x, y), inside ? 2 : 1) << x << "," << y;
        }

    // A smallest length above every outline: all white.
    canvas.model->restituteColors(all.root, 1 << 20);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(canvas.at(x, y), 1);

    // A substitute takes the place of its record and the record's children: give the root a
    // substitute whose only part is a copy of the block's outline, coloured black.
    ListOfOutLines* sub = new ListOfOutLines(0x000000);
    ListOfOutLines* firstPart = all.root->parts;
    ASSERT_NE(firstPart, nullptr);
    sub->parts = new ListOfOutLines(0x000000);
    sub->parts->FreeAllocAndPutData(firstPart->dirs, firstPart->count, firstPart->start);
    all.root->substitute = sub;
    canvas.model->restituteColors(all.root, 0);
    EXPECT_EQ(canvas.at(4, 4), 0);
    ListOfOutLines::deleteTree(all.root);
}

// Share of pixels whose channels all lie within |diff| of the source.
double matchShare(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b, int diff) {
    size_t match = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        int d =
            std::max({std::abs(a[i].rgbRed - b[i].rgbRed), std::abs(a[i].rgbGreen - b[i].rgbGreen),
                      std::abs(a[i].rgbBlue - b[i].rgbBlue)});
        match += d <= diff;
    }
    return a.empty() ? 0.0 : double(match) / double(a.size());
}

// Binary PPM (P6, maxval 255) into RGBQUAD rows, top row first.
bool readPpm(const std::string& path, int& w, int& h, std::vector<RGBQUAD>& px) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(f >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return false;
    f.get();
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    if (!f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return false;
    px.resize(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = RGBQUAD{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 0};
    return true;
}

void checkRestitutionOf(const std::vector<RGBQUAD>& px, int w, int h, const char* name,
                        double minShare) {
    limn::ops::TraceSettings s;
    s.tolerance = 20;
    s.minLength = 0;
    s.maxOutlines = 1 << 30;
    std::vector<RGBQUAD> rest, lines;
    ASSERT_EQ(limn::ops::renderPreviews(px.data(), w, h, s, &rest, &lines),
              limn::ops::PreviewStatus::Ok);
    ASSERT_EQ(rest.size(), px.size());
    ASSERT_EQ(lines.size(), px.size());
    const double share16 = matchShare(rest, px, 16), share32 = matchShare(rest, px, 32),
                 share51 = matchShare(rest, px, 51);
    std::printf(
        "restitution of %s (%dx%d, tolerance 20%%): %.1f%% of pixels within 16, %.1f%% "
        "within 32, %.1f%% within 51 (the tolerance byte)\n",
        name, w, h, 100 * share16, 100 * share32, 100 * share51);
    // Outline points keep the white background, so the share is bounded by the pixels that lie
    // on no outline.
    EXPECT_GE(share32, minShare);
    // The outlines are painted on white, so both pictures differ.
    EXPECT_NE(std::memcmp(rest.data(), lines.data(), rest.size() * 4), 0);
}

TEST(Restitution, SmallRealImageMatchesItsSource) {
    int w = 0, h = 0;
    std::vector<RGBQUAD> px;
    ASSERT_TRUE(readPpm(std::string(LIMN_TEST_DATA) + "/tracer_clip_lamp.ppm", w, h, px));
    ASSERT_EQ(w, 194);
    ASSERT_EQ(h, 269);
    checkRestitutionOf(px, w, h, "clip_lamp", 0.70);
}

TEST(Restitution, MoreRegionColoursThanPaletteEntries) {
    // 20 x 15 blocks of 8 x 8 pixels in 300 different colours: the preview palette is a median
    // cut of them, so every block comes back close to its colour.
    const int w = 160, h = 120;
    std::vector<RGBQUAD> px(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int b = (y / 8) * 20 + x / 8;
            px[size_t(y * w + x)] =
                RGBQUAD{BYTE(b % 16 * 16), BYTE(b / 16 * 12), BYTE(b * 7 % 256), 0};
        }
    limn::ops::TraceSettings s;
    s.tolerance = 1;
    s.maxOutlines = 1 << 30;
    std::vector<RGBQUAD> rest;
    ASSERT_EQ(limn::ops::renderPreviews(px.data(), w, h, s, &rest, nullptr),
              limn::ops::PreviewStatus::Ok);
    // Inside every block (its 6 x 6 middle, off the outlines) the colour is within 24.
    size_t inside = 0, close = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x % 8 == 0 || x % 8 == 7 || y % 8 == 0 || y % 8 == 7) continue;
            ++inside;
            const RGBQUAD a = rest[size_t(y * w + x)], b = px[size_t(y * w + x)];
            close += std::max({std::abs(a.rgbRed - b.rgbRed), std::abs(a.rgbGreen - b.rgbGreen),
                               std::abs(a.rgbBlue - b.rgbBlue)}) <= 24;
        }
    EXPECT_GE(double(close) / double(inside), 0.95);
}

TEST(Restitution, HostPreviewsRefuseBadInput) {
    limn::ops::TraceSettings s;
    std::vector<RGBQUAD> out(3);
    std::vector<RGBQUAD> px(4, RGBQUAD{1, 1, 1, 0});
    EXPECT_EQ(limn::ops::renderPreviews(nullptr, 2, 2, s, &out, nullptr),
              limn::ops::PreviewStatus::BadArgument);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(limn::ops::renderPreviews(px.data(), 2, 2, s, &out, nullptr),
              limn::ops::PreviewStatus::NothingTraced);
    std::vector<RGBQUAD> flat(100, RGBQUAD{1, 1, 1, 0});
    s.maxOutlines = 0;
    EXPECT_EQ(limn::ops::renderPreviews(flat.data(), 10, 10, s, &out, nullptr),
              limn::ops::PreviewStatus::OutlineLimit);
}

// ---------------------------------------------------------------- validation and clean-up

ListOfOutLines* outline(std::vector<unsigned char> d, POINT start, uint32_t color = 0) {
    return outlineRecord(std::move(d), start, color);
}

TEST(Validation, ChecksOfOneOutline) {
    std::vector<RGBQUAD> px(100, RGBQUAD{0, 0, 0, 0});
    OutLineManipulator m(px.data(), 10, 10, 0, 0, 3, 0);
    std::unique_ptr<ListOfOutLines> ring(outline({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1}));
    std::unique_ptr<ListOfOutLines> open(outline({0, 0, 1}, POINT{1, 1}));
    // A closed figure eight through (3, 3) twice.
    // A closed outline through (3, 3) twice: (2,2) (3,2) (3,3) (4,3) (4,4) (3,4) (3,3) (2,3).
    std::unique_ptr<ListOfOutLines> eight(outline({0, 1, 0, 1, 2, 3, 2, 3}, POINT{2, 2}));
    EXPECT_TRUE(m.checkLoops(ring.get()));
    EXPECT_TRUE(m.checkSelfIntersect(ring.get()));
    EXPECT_FALSE(m.checkLoops(open.get()));
    EXPECT_TRUE(m.checkLoops(nullptr));
    EXPECT_TRUE(m.checkSelfIntersect(nullptr));
    EXPECT_TRUE(m.checkOutLinesAll(nullptr));
    EXPECT_TRUE(m.checkLoops(eight.get()));
    EXPECT_FALSE(m.checkSelfIntersect(eight.get()));
    EXPECT_FALSE(m.checkOutLinesAll(eight.get()));
    EXPECT_EQ(m.culcWeigtToler(1.0), 5);
    std::vector<RGBQUAD> big(10000);
    OutLineManipulator m100(big.data(), 100, 100, 0, 0, 3, 0);
    EXPECT_EQ(m100.culcWeigtToler(1.0), 500);
}

TEST(Validation, CheckOutLinesAllStopsAtTheFirstBadRecord) {
    std::vector<RGBQUAD> px(100, RGBQUAD{0, 0, 0, 0});
    OutLineManipulator m(px.data(), 10, 10, 0, 0, 3, 0);
    ListOfOutLines* root = outline({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1});
    root->next = outline({0, 1, 2, 3}, POINT{1, 1});  // shares points with root: checked alone
    root->child = outline({0, 1, 2, 3}, POINT{5, 5});
    EXPECT_TRUE(m.checkOutLinesAll(root));
    root->child->next = outline({0, 0}, POINT{5, 5});  // open
    EXPECT_FALSE(m.checkOutLinesAll(root));
    ListOfOutLines::deleteTree(root);
}

TEST(Validation, ElimDoublelinesKeepsTheFirstOfTwoIdenticalParts) {
    std::vector<RGBQUAD> px(100, RGBQUAD{0, 0, 0, 0});
    OutLineManipulator m(px.data(), 10, 10, 0, 0, 3, 0);
    ListOfOutLines* root = new ListOfOutLines(0);
    root->parts = outline({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1});
    root->parts->next = outline({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1});
    root->child = new ListOfOutLines(0);
    root->child->parts = outline({0, 1, 2, 3}, POINT{6, 6});
    root->child->parts->next = outline({0, 1, 2, 3}, POINT{5, 6});  // within radius 1
    m.elimDoublelines(root, 0);
    EXPECT_EQ(root->parts->status, 1);
    EXPECT_EQ(root->parts->next->status, 0);
    EXPECT_EQ(root->child->parts->status, 1);
    EXPECT_EQ(root->child->parts->next->status, 1);  // radius 0: (5, 6) is not marked
    m.elimDoublelines(root, 1);
    EXPECT_EQ(root->child->parts->next->status, 0);  // radius 1 covers all its points
    ListOfOutLines::deleteTree(root);
}

TEST(Validation, MarkNeighborhoodRunsOnIntoTheNextRowAndClipsAtTheBufferEnds) {
    std::vector<RGBQUAD> px(20, RGBQUAD{0, 0, 0, 0});
    OutLineManipulator m(px.data(), 5, 4, 0, 0, 3, 0);
    std::unique_ptr<ListOfOutLines> dot(outline({0, 2}, POINT{3, 0}));  // points (4,0), (3,0)
    std::memset(m.indexBuffer(), 0, 20);
    m.markNeighborhood(dot.get(), 1, 9);
    // Around position 4 (4, 0) and 3 (3, 0), radius 1: rows -1 .. 1 of positions 2 .. 5.
    std::vector<int> want(20, 0);
    for (int pos : {3, 4}) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                int idx = pos + i + j * 5;
                if (idx >= 0 && idx < 20) want[idx] = 9;
            }
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(m.indexBuffer()[i], want[i]) << i;
    EXPECT_EQ(m.indexBuffer()[5], 9);  // (0, 1): the square went on into the next row
    // A radius beyond the image clips at both ends.
    m.markNeighborhood(dot.get(), 1000, 4);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(m.indexBuffer()[i], 4);
}

TEST(Validation, ContourWeightsAndSmallSpots) {
    std::vector<RGBQUAD> px(100, RGBQUAD{0, 0, 0, 0});
    OutLineManipulator m(px.data(), 10, 10, 0, 0, 3, 0);
    ListOfOutLines* r = outline({0, 1, 2, 3}, POINT{1, 1}, 0x112233);
    r->pixelCount = 10;
    r->child = outline({0, 1, 2, 3}, POINT{3, 3});
    r->child->pixelCount = 5;
    r->child->next = outline({0, 1, 2, 3}, POINT{6, 6});
    r->child->next->pixelCount = 7;
    m.setContourWeight(r);
    EXPECT_EQ(r->contourWeight, 22);
    EXPECT_EQ(r->child->contourWeight, 5);
    EXPECT_EQ(r->child->next->contourWeight, 7);
    ListOfOutLines::deleteTree(r);

    // Contour weight 100; the first child's pass yields 95 (a leaf child with pixel count 95
    // and a weight above the tolerance gives max(95, -1)).
    for (int t : {5, 4}) {
        ListOfOutLines* o = outline({0, 1, 2, 3}, POINT{1, 1}, 0x445566);
        o->contourWeight = 100;
        o->pixelCount = 5;
        o->paletteIndex = 3;
        o->child = outline({0, 1, 2, 3}, POINT{4, 4});
        o->child->contourWeight = 200;
        o->child->pixelCount = 95;
        o->child->paletteIndex = 8;
        m.eliminateSmallWeightSpots(o, t);
        EXPECT_EQ(o->child->substitute, nullptr);
        if (t == 5) {
            ASSERT_NE(o->substitute, nullptr);
            EXPECT_EQ(o->substitute->paletteIndex, 8);  // the dominant record below: the child
            EXPECT_EQ(o->substitute->color, 0x445566u);
            EXPECT_EQ(o->substitute->contourWeight, 100);
            ASSERT_NE(o->substitute->parts, nullptr);
            EXPECT_EQ(o->substitute->parts->count, 4);
            // A second pass rebuilds it.
            m.eliminateSmallWeightSpots(o, t);
            EXPECT_NE(o->substitute, nullptr);
            m.eliminateSmallWeightSpots(o, -1000);
            EXPECT_EQ(o->substitute, nullptr);
        } else {
            EXPECT_EQ(o->substitute, nullptr);
        }
        ListOfOutLines::deleteTree(o);
    }
}

// Counts the allocation messages without allocating (operator new may be failing).
int g_outOfMemoryMessages = 0;
void countOutOfMemoryMessage(const char* text) {
    if (text && std::strcmp(text, "Cannot allocate memory") == 0) ++g_outOfMemoryMessages;
}

TEST(Validation, RunningOutOfMemoryIsReportedNotPassedOff) {
    MessageCapture capture;
    limn_set_message_handler(&countOutOfMemoryMessage);
    std::vector<RGBQUAD> px(100, RGBQUAD{0, 0, 0, 0});
    // A valid tree: two closed rings, one nested in the other, each with a part.
    ListOfOutLines* root = outline({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1}, 0x112233);
    root->pixelCount = 10;
    root->parts = outline({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1});
    root->child = outline({0, 1, 2, 3}, POINT{5, 5});
    root->child->pixelCount = 4;
    root->child->parts = outline({0, 1, 2, 3}, POINT{5, 5});
    AllOutLines all{root, 10, 10, 100};

    // The work stacks of the walks cannot be had: every walk reports it (the message, then a
    // false or negative result), and the substitute pass changes nothing.
    struct Case {
        const char* name;
        std::function<bool(OutLineManipulator&)> run;
    };
    const Case cases[] = {
        {"GetMaxLen", [&](OutLineManipulator& m) { return m.GetMaxLen(all) >= 0; }},
        {"checkOutLinesAll", [&](OutLineManipulator& m) { return m.checkOutLinesAll(root); }},
        {"elimDoublelines", [&](OutLineManipulator& m) { return m.elimDoublelines(root, 0); }},
        {"setContourWeight", [&](OutLineManipulator& m) { return m.setContourWeight(root); }},
        {"eliminateSmallWeightSpots",
         [&](OutLineManipulator& m) { return m.eliminateSmallWeightSpots(root, 1000); }},
        {"PaintOutlines_pOl",
         [&](OutLineManipulator& m) { return m.PaintOutlines_pOl(root, 0, 0, -1); }},
        {"PaintOutLines", [&](OutLineManipulator& m) { return m.PaintOutLines(all, 0, -1, -1); }},
        {"restituteColors", [&](OutLineManipulator& m) { return m.restituteColors(root, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutLineManipulator m(px.data(), 10, 10, 0, 0, 2, 0);
        ASSERT_TRUE(c.run(m));  // with memory, every one succeeds
        root->contourWeight = 0;
        ListOfOutLines* const substitute = root->substitute;
        ListOfOutLines* const childSubstitute = root->child->substitute;
        g_outOfMemoryMessages = 0;
        limn::test::g_newFails = true;
        const bool ok = c.run(m);
        limn::test::g_newFails = false;
        EXPECT_FALSE(ok);
        EXPECT_EQ(g_outOfMemoryMessages, 1);
        EXPECT_EQ(root->contourWeight, 0);
        EXPECT_EQ(root->substitute, substitute);
        EXPECT_EQ(root->child->substitute, childSubstitute);
    }
    ListOfOutLines::deleteTree(root);
}

TEST(Validation, ChecksWithoutAScratchMapSayWhatTheyCouldCheck) {
    MessageCapture capture;
    std::vector<RGBQUAD> px(100, RGBQUAD{0, 0, 0, 0});
    ListOfOutLines* root = outline({0, 0, 1, 1, 2, 2, 3, 3}, POINT{1, 1});
    root->next = outline({0, 1, 2, 3}, POINT{5, 5});
    // The map cannot be allocated (a tracer has taken the index buffer): nothing is checked, and
    // the checks say so instead of passing the outlines.
    OutLineManipulator m(px.data(), 10, 10, 0, 0, 3, 0);
    Morvex tracer(&m);
    ASSERT_EQ(m.indexBuffer(), nullptr);
    limn::test::failAllocationsAfter(0);
    EXPECT_FALSE(m.checkSelfIntersect(root));
    EXPECT_FALSE(m.checkOutLinesAll(root));
    limn::test::failAllocationsAfter(-1);
    EXPECT_EQ(g_messages.size(), 2u);
    EXPECT_TRUE(m.checkOutLinesAll(root));  // the map is created when memory allows
    // A model of size 0 has no map at all: every point lies outside it, and the loops of every
    // record are still checked, the later ones too.
    OutLineManipulator empty;
    EXPECT_TRUE(empty.checkOutLinesAll(root));
    root->next->child = outline({0, 0}, POINT{5, 5});  // open
    EXPECT_FALSE(empty.checkOutLinesAll(root));
    ListOfOutLines::deleteTree(root);
}

// ---------------------------------------------------------------- long lists, deep trees

TEST(LongLists, EveryWalkIsIterative) {
    runWithSmallStack([] {
        const int w = 400, h = 400, n = 100000;
        std::vector<RGBQUAD> px(size_t(w) * h, RGBQUAD{255, 255, 255, 0});
        // 100 000 siblings, each one pixel ring, each with a part; and a chain of 20 000
        // children.
        ListOfOutLines* root = new ListOfOutLines(0x0000FF);
        root->pixelCount = 0;
        ListOfOutLines* tail = root;
        for (int i = 0; i < n; ++i) {
            ListOfOutLines* r =
                outline({0, 1, 2, 3}, POINT{i % (w - 1), (i / (w - 1)) % (h - 1)}, 0x00FF00);
            r->pixelCount = 1;
            r->parts = outline({0, 1, 2, 3}, r->start, 0x00FF00);
            tail->next = r;
            tail = r;
        }
        ListOfOutLines* deep = root;
        for (int i = 0; i < 20000; ++i) {
            deep->child = outline({0, 1, 2, 3}, POINT{1, 1});
            deep->child->pixelCount = 1;
            deep = deep->child;
        }
        {
            OutLineManipulator m(px.data(), w, h, 10, 0, 2, 0);
            EXPECT_TRUE(m.checkOutLinesAll(root));
            EXPECT_TRUE(m.elimDoublelines(root, 0));
            EXPECT_TRUE(m.setContourWeight(root));
            EXPECT_EQ(root->contourWeight, 20000);
            EXPECT_TRUE(m.eliminateSmallWeightSpots(root, 10));
            EXPECT_TRUE(m.PaintOutlines_pOl(root, 0, 0, -1));
            EXPECT_TRUE(m.restituteColors(root, 0));
            AllOutLines all{root, w, h, w * h};
            EXPECT_TRUE(m.PaintOutLines(all, 0, -1, -1));
            EXPECT_EQ(m.GetMaxLen(all), 4);
        }
        ListOfOutLines::deleteTree(root);

        // An export tree: 100 000 holes in one list, and nesting 10 000 deep.
        auto* top = new ExportOutLineTree(nullptr, 0, 0);
        const unsigned char dot[4] = {0, 1, 2, 3};
        for (int i = 0; i < n; ++i) {
            auto* t = new ExportOutLineTree(dot, 4, (i % (h - 1)) * w + (i % (w - 1)));
            t->setTypeAsOutLine();
            top->appendLink(new HoleLink(t, nullptr));
        }
        ExportOutLineTree* inner = top->holes->tree;
        for (int i = 0; i < 10000; ++i) {
            auto* t = new ExportOutLineTree(dot, 4, w + 1);
            t->setTypeAsOutLine();
            inner->insertHoleAtHead(t);
            inner = t;
        }
        {
            OutLineManipulator m(px.data(), w, h, 10, 0, 3, 0);
            Walker walker(w);
            EXPECT_TRUE(m.PaintOutlines_pOl(top, walker));
            ExportOutLineTree::prnOutLinesToDIB(px.data(), w, h, top);
        }
        delete top;
    });
}

}  // namespace

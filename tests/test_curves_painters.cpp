// limn-test-libs: limn_curves
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <vector>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"
#include "curves/CurvePicture.h"

namespace {

using Codes = std::vector<unsigned char>;

// Builds a closed chain of direction codes, `side` steps each of 0, 1, 2 and 3. The pixels
// expected further down show that 0 is +x, 1 is +y, 2 is -x and 3 is -y, so square(12) started at
// (10,10) runs through (22,10), (22,22) and (10,22) and has 48 steps. Step i starts a new side
// whenever i % side == 0.
Codes square(int side) {
    Codes c;
    for (int d = 0; d < 4; ++d) c.insert(c.end(), size_t(side), (unsigned char)d);
    return c;
}

struct Steps {
    std::vector<double> x, y;
};

// Takes a copy because the filters rewrite midStepX and midStepY in place; a "before" snapshot has
// to outlive the next filter call.
Steps stepsOf(const CurveConverter& conv) {
    const CurveData* d = conv.data();
    Steps s;
    for (int i = 0; i < d->length; ++i) {
        s.x.push_back(d->midStepX[i]);
        s.y.push_back(d->midStepY[i]);
    }
    return s;
}

// The steps of a closed curve add up to zero in x and in y. A filter that broke this would leave a
// gap between the end and the start, so this serves as the common check after smoothing. The
// tolerance leaves room for rounding.
void expectZeroSums(const CurveConverter& conv) {
    const Steps s = stepsOf(conv);
    double sx = 0, sy = 0;
    for (size_t i = 0; i < s.x.size(); ++i) {
        sx += s.x[i];
        sy += s.y[i];
    }
    EXPECT_NEAR(sx, 0.0, 1e-12);
    EXPECT_NEAR(sy, 0.0, 1e-12);
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions returning
// void. A refused curve is therefore reported here, but the test carries on with the returned
// converter.
CurveConverter withData(const Codes& codes, POINT start = POINT{0, 0}, double tol = 1.0) {
    CurveConverter conv(tol);
    EXPECT_TRUE(conv.getCurveData(codes.data(), int(codes.size()), start));
    return conv;
}

// Runs the stages that turn loaded steps into polygon vertices: the vertices come from
// dropSmartMedian and editStraightLines then works on them, so the order matters. Neither result
// is checked here; tests that depend on the outcome assert the vertex count themselves.
CurveConverter converted(const Codes& codes, POINT start, double tol = 1.0) {
    CurveConverter conv = withData(codes, start, tol);
    conv.dropSmartMedian();
    conv.editStraightLines();
    return conv;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Moving averages

TEST(StepFilters, SmallWindowsChangeNothing) {
    CurveConverter conv = withData(square(6));
    const Steps before = stepsOf(conv);
    EXPECT_TRUE(conv.cornerProtectiveFilter(1));
    EXPECT_TRUE(conv.AverFilter(0));
    EXPECT_TRUE(conv.AverFilter(-5));
    CurveCnvrtParam param;
    param.window = 1;
    EXPECT_TRUE(conv.convertBmCurveToBezier(nullptr, 0, param));
    const Steps after = stepsOf(conv);
    EXPECT_EQ(before.x, after.x);
    EXPECT_EQ(before.y, after.y);
    // The window stays at 0 because a request of 1 or less counts as success without being
    // recorded as a filter run.
    EXPECT_EQ(conv.data()->filterWindow, 0);
}

TEST(StepFilters, SquareWithWindowThree) {
    // Corner-protective: the sides keep their unit steps, each corner step turns into the
    // mean of the three steps on one side of it.
    CurveConverter cp = withData(square(6));
    ASSERT_TRUE(cp.cornerProtectiveFilter(3));
    EXPECT_EQ(cp.data()->filterWindow, 3);
    const Steps s = stepsOf(cp);
    // The expected values fit a corner step of (1/2, -1/2) averaged with the two steps of (1, 0)
    // that follow it: 2.5/3 = 5/6 and -0.5/3 = -1/6.
    EXPECT_NEAR(s.x[0], 5.0 / 6.0, 1e-15);
    EXPECT_NEAR(s.y[0], -1.0 / 6.0, 1e-15);
    for (int i = 0; i < 24; ++i) {
        // With sides of six steps, the indices 0, 6, 12 and 18 are the corners; the remaining
        // steps must still be unit steps along a single axis.
        if (i % 6 == 0) continue;
        EXPECT_NEAR(std::fabs(s.x[i]) + std::fabs(s.y[i]), 1.0, 1e-15) << i;
        EXPECT_TRUE(std::fabs(s.x[i]) < 1e-15 || std::fabs(s.y[i]) < 1e-15) << i;
    }
    expectZeroSums(cp);

    // Centred: the average blends across the corners.
    CurveConverter av = withData(square(6));
    ASSERT_TRUE(av.AverFilter(3));
    const Steps a = stepsOf(av);
    // The twelfths fit a mean of six terms, from i-3 to i+2, with 1/2 at the corner. For i = 0 the
    // x terms are 0, 0, 0, 1/2, 1, 1, giving 2.5/6 = 5/12; each move by one index then adds 1/6
    // until the window has left the previous side.
    const double ex[4] = {5.0 / 12, 7.0 / 12, 3.0 / 4, 11.0 / 12};
    const double ey[4] = {-7.0 / 12, -5.0 / 12, -1.0 / 4, -1.0 / 12};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(a.x[i], ex[i], 1e-15) << i;
        EXPECT_NEAR(a.y[i], ey[i], 1e-15) << i;
    }
    expectZeroSums(av);

    // The entry with a parameter record runs the corner-protective filter.
    CurveConverter viaParam = withData(square(6));
    CurveCnvrtParam param;
    param.window = 3;
    ASSERT_TRUE(viaParam.convertBmCurveToBezier(nullptr, 0, param));
    // Exact comparison is intended: both routes must perform the same arithmetic, not merely reach
    // similar values.
    EXPECT_EQ(stepsOf(viaParam).x, s.x);
    EXPECT_EQ(stepsOf(viaParam).y, s.y);
}

TEST(StepFilters, RefusalsAndLargeWindows) {
    CurveConverter none;
    // A converter that was given no curve has no steps to work on, so the filters report failure
    // instead of treating it as an empty success.
    EXPECT_FALSE(none.cornerProtectiveFilter(3));
    EXPECT_FALSE(none.AverFilter(3));
    EXPECT_FALSE(none.smoothFiniteDiff(1.0));

    CurveConverter conv = withData(square(6));
    // Windows of this size are refused outright, unlike the 100 and 61 below, which also exceed
    // the 24 steps of the curve but are accepted.
    EXPECT_FALSE(conv.cornerProtectiveFilter(1 << 30));
    EXPECT_FALSE(conv.AverFilter(INT_MAX));
    // A window longer than the curve wraps around it.
    EXPECT_TRUE(conv.AverFilter(100));
    expectZeroSums(conv);
    EXPECT_TRUE(conv.cornerProtectiveFilter(61));
    expectZeroSums(conv);
}

TEST(StepFilters, SingleStepCurve) {
    // A string the tracer never produces: a single step.
    CurveConverter one = withData(Codes{0});
    EXPECT_TRUE(one.AverFilter(2));
    EXPECT_TRUE(one.smoothFiniteDiff(1.0));
}

// ---------------------------------------------------------------------------------------------
// Whittaker smoothing

TEST(StepFilters, SmoothFiniteDiffWithoutPenaltyGivesUnitSteps) {
    CurveConverter conv = withData(square(6));
    ASSERT_TRUE(conv.AverFilter(4));  // start from smoothed steps
    // With lambda 0 the system reduces to the identity and returns its input. That input is the
    // integer steps, not the averaged ones, so the effect of AverFilter disappears entirely and
    // the values can be compared exactly.
    ASSERT_TRUE(conv.smoothFiniteDiff(0.0));
    const CurveData* d = conv.data();
    for (int i = 0; i < d->length; ++i) {
        EXPECT_EQ(d->midStepX[i], double(d->stepDx[i])) << i;
        EXPECT_EQ(d->midStepY[i], double(d->stepDy[i])) << i;
    }
}

TEST(StepFilters, SmoothFiniteDiffShortCurvesOnlyRecentre) {
    // Four steps are below the six values the solver needs. The steps already sum to zero, so
    // recentring shifts them by nothing and the result must match the snapshot exactly.
    CurveConverter conv = withData(Codes{0, 1, 2, 3});
    const Steps before = stepsOf(conv);
    ASSERT_TRUE(conv.smoothFiniteDiff(5.0));
    EXPECT_EQ(stepsOf(conv).x, before.x);
    EXPECT_EQ(stepsOf(conv).y, before.y);
}

TEST(StepFilters, SmoothFiniteDiffRefusesBadLambdas) {
    CurveConverter conv = withData(square(6));
    // The second value evaluates to -1e-300, a negative number too small to be caught by a check
    // with a tolerance. NaN needs its own care because it compares false with everything, so a
    // plain `lambda < 0` would let it through.
    for (double lambda : {-1.0, -0.0 - 1e-300, double(NAN), double(INFINITY), -double(INFINITY)})
        EXPECT_FALSE(conv.smoothFiniteDiff(lambda)) << lambda;
    // Shows that the refusals above left the converter usable.
    EXPECT_TRUE(conv.smoothFiniteDiff(2.5));
    expectZeroSums(conv);
}

// Checks the solver without a table of expected results: the solution z is multiplied back by the
// matrix and must reproduce y. The arrays are 1-based, which is why they hold m + 1 values and
// index 0 is not used.
TEST(StepFilters, WhittakerSolveSolvesThePentadiagonalSystem) {
    // Six is the shortest length the solver handles, where the shortened first and last rows of
    // the matrix make up most of it.
    for (int m : {6, 7, 12, 40}) {
        for (double lambda : {0.0, 0.3, 2.0, 50.0}) {
            std::vector<double> y(size_t(m) + 1), z(size_t(m) + 1, 0.0);
            for (int i = 1; i <= m; ++i) y[i] = std::sin(1.7 * i) + 0.1 * i;
            ASSERT_TRUE(CurveData::whittakerSolve(y.data(), z.data(), m, lambda));
            // (I + lambda D'D) z with D the second differences.
            std::vector<double> r(size_t(m) + 1, 0.0);
            for (int i = 1; i <= m; ++i) r[i] = z[i];
            for (int j = 1; j + 2 <= m; ++j) {
                // Each second difference touches three neighbours, and applying the transpose
                // sends it back to them with the weights 1, -2, 1. Summing over j builds the
                // five-band product without storing a matrix.
                const double dj = z[j] - 2 * z[j + 1] + z[j + 2];
                r[j] += lambda * dj;
                r[j + 1] -= 2 * lambda * dj;
                r[j + 2] += lambda * dj;
            }
            for (int i = 1; i <= m; ++i) EXPECT_NEAR(r[i], y[i], 1e-9) << m << " " << lambda;
        }
    }
    std::vector<double> y(6, 1.0), z(6, 7.0);
    // A length of 5 returns true but leaves z as it was, so callers must not take success to mean
    // that the output was filled.
    EXPECT_TRUE(CurveData::whittakerSolve(y.data(), z.data(), 5, 1.0));
    EXPECT_EQ(z[3], 7.0) << "below six values nothing is written";
}

// ---------------------------------------------------------------------------------------------
// Primitive marks

TEST(PrimitiveMarks, TenByTenSquareSides) {
    // Expected marks along one side: 4 inside the straight run, 1 at both of its ends, and 0 for
    // the steps next to the corners. The pattern repeats on all four sides, hence side[i % 10].
    const unsigned char side[10] = {0, 1, 4, 4, 4, 4, 4, 4, 1, 0};
    // Vertex marks and step marks share the `marks` array. The second pass fills it with vertex
    // marks first, to prove that markPrimitives starts afresh and no old mark shows through.
    for (bool afterVertexMarks : {false, true}) {
        CurveConverter conv = withData(square(10));
        if (afterVertexMarks) {
            // markPrimitivesQS fails while there are no vertices, so they have to be made first.
            conv.dropSmartMedian();
            ASSERT_TRUE(conv.markPrimitivesQS(0.0));
        }
        ASSERT_TRUE(conv.markPrimitives(0.0));
        const CurveData* d = conv.data();
        for (int i = 0; i < 40; ++i) EXPECT_EQ(d->marks[i], side[i % 10]) << i;
    }
    CurveConverter none;
    EXPECT_FALSE(none.markPrimitives(0.0));
    EXPECT_FALSE(none.markPrimitivesQS(0.0));
}

TEST(PrimitiveMarks, VertexMarksNeedFiveCandidatesInARow) {
    // Vertices one pixel apart around a k x k square: the k - 1 vertices inside each side are
    // candidates, the corners are not.
    auto marksFor = [](int k) {
        // The 160-step curve just supplies a valid object; its vertices are then replaced by hand
        // with at most 24 entries, and vertexCount is set to match before the estimates are
        // computed.
        CurveData d(square(40).data(), 160, 0, 0, 1.0);
        int count = 0;
        const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
        double x = 0, y = 0;
        for (int s = 0; s < 4; ++s) {
            for (int j = 0; j < k; ++j) {
                d.vertices[count] = CurveVertex{};
                d.vertices[count].x = x;
                d.vertices[count].y = y;
                ++count;
                x += dx[s];
                y += dy[s];
            }
        }
        d.vertexCount = count;
        // markVertices judges the vertices by these turn estimates, so they have to be computed
        // after the coordinates are in place and before marking.
        EXPECT_TRUE(d.computeTurnEstimates());
        EXPECT_TRUE(d.markVertices(0.5));
        std::vector<int> m;
        for (int i = 0; i < count; ++i) m.push_back(d.marks[i]);
        return m;
    };
    // Four candidates per side: no primitive at all, only candidates and non-candidates.
    const std::vector<int> four = marksFor(5);
    // Mark 5 is a candidate that did not become part of a primitive, 0 a vertex that is no
    // candidate.
    for (int v : four) EXPECT_TRUE(v == 0 || v == 5) << v;
    // Five per side: every side gets a primitive, reaching from its fifth candidate.
    const std::vector<int> five = marksFor(6);
    for (int s = 0; s < 4; ++s) {
        int primitive = 0;
        // With k = 6 each side takes six entries: 6s is the corner and 6s + 1 to 6s + 5 are the
        // five candidates. Marks 4 and 1 both count as belonging to a primitive.
        for (int j = 0; j < 6; ++j)
            primitive += five[size_t(6 * s + j)] == 4 || five[size_t(6 * s + j)] == 1;
        EXPECT_GT(primitive, 0) << s;
        EXPECT_EQ(five[size_t(6 * s + 1)], 5) << "the first candidates stay candidates";
    }

    // No vertices: nothing to estimate.
    CurveConverter conv = withData(square(6));
    // withData loads the steps but makes no vertices, so vertexCount is still zero here.
    EXPECT_FALSE(conv.markPrimitivesQS(0.1));
}

// ---------------------------------------------------------------------------------------------
// Painters

TEST(Painters, SquarePolygonWithCornerSquares) {
    const int w = 40, h = 40;
    CurveConverter conv = converted(square(12), POINT{10, 10});
    // The pixel checks below rely on exactly four corners, at (10,10), (22,10), (22,22) and
    // (10,22); an extra vertex would stamp another square.
    ASSERT_EQ(conv.data()->vertexCount, 4);
    std::vector<unsigned char> bits(size_t(w * h), 0);
    ASSERT_TRUE(conv.setCurveIntoDIB8(bits.data(), w * h, w, h, 200, POINT{0, 0}));
    auto at = [&](int x, int y) { return int(bits[size_t(y * w + x)]); };
    // Lines of colour along the four sides.
    for (int t = 10; t <= 22; ++t) {
        EXPECT_EQ(at(t, 10), 200) << t;
        EXPECT_EQ(at(22, t), 200) << t;
        EXPECT_EQ(at(t, 22), 200) << t;
    }
    // 9 x 9 squares of 9 around the corners; the sides drawn after a square cross it.
    EXPECT_EQ(at(6, 6), 9);
    EXPECT_EQ(at(14, 14), 9);
    EXPECT_EQ(at(12, 12), 9);
    EXPECT_EQ(at(26, 26), 9);
    EXPECT_EQ(at(10, 14), 200) << "the closing side is drawn after the first square";
    EXPECT_EQ(at(10, 17), 200);
    // The last corner's square is stamped after the closing side and covers its end.
    EXPECT_EQ(at(10, 20), 9);
    // These values fit an order in which each vertex gets its square first and then the side
    // arriving at it, starting with the closing side at vertex 0. The last square thus covers
    // (10,20) on the closing side, while the bottom side, drawn last, runs over that square to
    // (10,22).
    EXPECT_EQ(at(10, 22), 200);
    EXPECT_EQ(at(5, 5), 0);
    EXPECT_EQ(at(15, 15), 0);
    EXPECT_EQ(at(27, 27), 0);
    EXPECT_EQ(at(16, 16), 0);
}

// A start outside the picture is moved to the nearest border pixel on each axis separately: (11,2)
// in an 8 x 6 picture paints (7,2), and (-50,15) paints (0,5). The extreme pair checks that
// clamping copes with the limits of int.
TEST(Painters, StepPathClampsToTheBorder) {
    const int w = 8, h = 6;
    const RGBQUAD red{0, 0, 255, 0};
    struct Case {
        POINT start;
        int x, y;  // the first pixel painted
    };
    for (Case c : {Case{{w + 3, 2}, w - 1, 2}, Case{{2, -1}, 2, 0}, Case{{-50, h + 9}, 0, h - 1},
                   Case{{INT_MAX, INT_MIN}, w - 1, 0}}) {
        CurveConverter conv = withData(Codes{3, 0, 1, 2});  // steps away from the first pixel
        std::vector<RGBQUAD> px(size_t(w * h), RGBQUAD{0, 0, 0, 0});
        ASSERT_TRUE(conv.setCurveIntoDIB32(px.data(), 0, w, h, red, c.start));
        EXPECT_EQ(px[size_t(c.y * w + c.x)].rgbRed, 255) << c.start.x << "," << c.start.y;
    }
}

TEST(Painters, HostileArgumentsWriteNothingOutside) {
    CurveConverter conv = converted(square(12), POINT{10, 10});
    ASSERT_TRUE(conv.markPrimitivesQS(0.5));
    // The fill values 7 and 1 differ from the colours 3 and 9 passed to the painters, so any write
    // shows up in the loops below.
    std::vector<unsigned char> bits(64, 7);
    std::vector<RGBQUAD> px(64, RGBQUAD{1, 1, 1, 1});
    const RGBQUAD c{9, 9, 9, 9};
    // The pair of INT_MIN values matters because the product of two negative sizes is positive;
    // testing w * h alone would not reject it.
    for (auto [w, h] : {std::pair{0, 8}, std::pair{8, 0}, std::pair{-3, 8}, std::pair{8, -1},
                        std::pair{INT_MIN, INT_MIN}}) {
        EXPECT_FALSE(conv.setCurveIntoDIB32(px.data(), 0, w, h, c, POINT{0, 0}));
        EXPECT_FALSE(conv.setCurveIntoDIB8(bits.data(), 64, w, h, 3, POINT{0, 0}));
        conv.setCurveIntoDIB8_QS(bits.data(), 0, w, h, 3, POINT{0, 0});
        EXPECT_FALSE(conv.setPoligonIntoDIB8(bits.data(), 0, w, h, 3, POINT{0, 0}));
    }
    // setCurveIntoDIB8 takes the buffer size and refuses zero or less. The other painters are
    // passed 0 in that position even in calls that succeed, so they go by width and height, and
    // the caller must supply a buffer that large.
    EXPECT_FALSE(conv.setCurveIntoDIB8(bits.data(), 0, 8, 8, 3, POINT{0, 0}));
    EXPECT_FALSE(conv.setCurveIntoDIB8(bits.data(), -64, 8, 8, 3, POINT{0, 0}));
    EXPECT_FALSE(conv.setCurveIntoDIB8(nullptr, 64, 8, 8, 3, POINT{0, 0}));
    EXPECT_FALSE(conv.setCurveIntoDIB32(nullptr, 0, 8, 8, c, POINT{0, 0}));
    EXPECT_FALSE(conv.setPoligonIntoDIB8(nullptr, 0, 8, 8, 3, POINT{0, 0}));
    conv.setCurveIntoDIB8_QS(nullptr, 0, 8, 8, 3, POINT{0, 0});
    for (unsigned char b : bits) EXPECT_EQ(b, 7);
    for (RGBQUAD q : px) EXPECT_EQ(q.rgbRed, 1);

    CurveConverter none;
    EXPECT_FALSE(none.setCurveIntoDIB32(px.data(), 0, 8, 8, c, POINT{0, 0}));
    EXPECT_FALSE(none.setCurveIntoDIB8(bits.data(), 64, 8, 8, 3, POINT{0, 0}));
    EXPECT_FALSE(none.setPoligonIntoDIB8(bits.data(), 0, 8, 8, 3, POINT{0, 0}));
    none.setCurveIntoDIB8_QS(bits.data(), 0, 8, 8, 3, POINT{0, 0});
}

TEST(Painters, SmallBuffersAndFarPoints) {
    // The square's lower half lies beyond |size|: neither lines nor squares may reach it (the
    // vector holds exactly |size| bytes, so AddressSanitizer sees any stray write).
    const int w = 40, h = 40, size = 40 * 30;
    CurveConverter conv = converted(square(12), POINT{10, 26});
    std::vector<unsigned char> bits(size_t(size), 0);
    ASSERT_TRUE(conv.setCurveIntoDIB8(bits.data(), size, w, h, 200, POINT{0, 0}));
    // Column 16 lies between the two corner squares, which cover 6 to 14 and 18 to 26, so this
    // pixel shows the line itself.
    EXPECT_EQ(bits[size_t(26 * w + 16)], 200);

    // A tiny buffer and an outline far outside it, with far start points for the painters
    // that use one; every painter must finish quickly and stay inside.
    const auto t0 = std::chrono::steady_clock::now();
    for (POINT curveStart : {POINT{1000000000, 1000000000}, POINT{-2000000000, 5}, POINT{3, 3}}) {
        CurveConverter far = converted(square(40), curveStart, 2.0);
        ASSERT_TRUE(far.markPrimitivesQS(0.5));
        // Sums such as 1000000000 + INT_MAX do not fit a 32-bit int, so adding the start point to
        // an outline coordinate needs a wider type.
        for (POINT start : {POINT{0, 0}, POINT{INT_MAX, INT_MIN}, POINT{-1000000000, 1000000000}}) {
            for (auto [w2, h2] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{64, 1}}) {
                std::vector<unsigned char> small(size_t(w2 * h2), 0);
                std::vector<RGBQUAD> small32(size_t(w2 * h2), RGBQUAD{0, 0, 0, 0});
                EXPECT_TRUE(far.setCurveIntoDIB8(small.data(), w2 * h2, w2, h2, 1, start));
                EXPECT_TRUE(far.setPoligonIntoDIB8(small.data(), 0, w2, h2, 1, start));
                far.setCurveIntoDIB8_QS(small.data(), 0, w2, h2, 1, start);
                EXPECT_TRUE(
                    far.setCurveIntoDIB32(small32.data(), 0, w2, h2, RGBQUAD{1, 1, 1, 1}, start));
            }
        }
    }
    // A generous limit that ordinary slowness will not reach; it is there to catch a painter that
    // walks billions of pixels outside the picture.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST(Painters, PointsThatAreNotNumbersAreSkipped) {
    CurveConverter conv = withData(square(10), POINT{2, 2});
    // The value is finite and so is accepted, but the main diagonal of the system holds 6 *
    // lambda, and 6e308 exceeds the largest double.
    ASSERT_TRUE(conv.smoothFiniteDiff(1e308));  // overflows into NaN steps
    const CurveData* d = conv.data();
    bool anyNan = false;
    for (int i = 0; i < d->length; ++i) anyNan |= std::isnan(d->midStepX[i]);
    // Guards the premise of the test: without a NaN step the painter would pass without having met
    // the case at all.
    ASSERT_TRUE(anyNan);
    const int w = 16, h = 16;
    std::vector<RGBQUAD> px(size_t(w * h), RGBQUAD{0, 0, 0, 0});
    ASSERT_TRUE(conv.setCurveIntoDIB32(px.data(), 0, w, h, RGBQUAD{0, 0, 255, 0}, POINT{2, 2}));
    int painted = 0;
    for (RGBQUAD q : px) painted += q.rgbRed == 255;
    EXPECT_GE(painted, 1);  // the start point itself
}

TEST(Painters, VertexMarksAndMarkedPolygon) {
    const int w = 40, h = 40;
    CurveConverter conv = converted(square(12), POINT{10, 10});
    // The corners turn by 1/12 per unit of length: above this tolerance, so no vertex is
    // inside a primitive.
    ASSERT_TRUE(conv.markPrimitivesQS(0.01));
    std::vector<unsigned char> bits(size_t(w * h), 0);
    conv.setCurveIntoDIB8_QS(bits.data(), 0, w, h, 200, POINT{5, 5});
    // Vertex 0 lands on the start point, the others follow by the vertex differences.
    EXPECT_EQ(bits[size_t(5 * w + 5)], 5);
    EXPECT_EQ(bits[size_t(5 * w + 17)], 5);
    EXPECT_EQ(bits[size_t(17 * w + 17)], 5);
    EXPECT_EQ(bits[size_t(7 * w + 7)], 5);
    EXPECT_EQ(bits[size_t(8 * w + 8)], 0);

    // The marked polygon is offset by the start point plus the run start shift (0 here).
    std::vector<unsigned char> poly(size_t(w * h), 0);
    // Here the vertices keep their own coordinates and the start point is added: 10 - 5 puts the
    // first corner at (5,5) and the next at (17,5).
    ASSERT_TRUE(conv.setPoligonIntoDIB8(poly.data(), 0, w, h, 200, POINT{-5, -5}));
    for (int t = 5; t < 17; ++t) {
        EXPECT_EQ(poly[size_t(5 * w + t)], 200) << t;
        EXPECT_EQ(poly[size_t(t * w + 17)], 200) << t;
    }
    EXPECT_EQ(poly[size_t(10 * w + 10)], 0);

    // With a start shift the shift counts twice: the vertices already contain it.
    Codes shifted = {0, 0, 0};
    const Codes rest = {1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 0, 0, 0};
    shifted.insert(shifted.end(), rest.begin(), rest.end());
    CurveConverter s = converted(shifted, POINT{13, 10});
    ASSERT_EQ(s.data()->startShiftX, -3);
    ASSERT_EQ(s.data()->vertices[0].x, 10.0);
    ASSERT_TRUE(s.markPrimitivesQS(0.5));
    std::vector<unsigned char> twice(size_t(w * h), 0);
    ASSERT_TRUE(s.setPoligonIntoDIB8(twice.data(), 0, w, h, 200, POINT{0, 0}));
    EXPECT_EQ(twice[size_t(10 * w + 7)], 200);  // (10 - 3, 10)
    // With the shift counted twice the top side covers 7 to 13. Counted once it would cover 10 to
    // 16, and this pixel would be painted.
    EXPECT_EQ(twice[size_t(10 * w + 14)], 0);
}

// ---------------------------------------------------------------------------------------------
// The picture of converted outlines

TEST(CurvePicture, PaintsVertexPolygonsAndComposes) {
    const int w = 40, h = 40;
    limn::CurvePicture pic(w, h);
    ASSERT_TRUE(pic.valid());
    const Codes sq = square(12);
    ASSERT_TRUE(pic.addOutline(sq.data(), int(sq.size()), POINT{10, 10}, 1.0));
    EXPECT_EQ(pic.outlineCount(), 1);
    EXPECT_EQ(pic.vertexCount(), 4);
    EXPECT_EQ(pic.cornerCount(), 4);

    // The same picture as the converter's painter with the line value.
    CurveConverter conv = converted(sq, POINT{10, 10});
    std::vector<unsigned char> ref(size_t(w * h), 0);
    conv.setCurveIntoDIB8(ref.data(), w * h, w, h, limn::CurvePicture::kLine, POINT{0, 0});
    // Comparing every byte ties the picture to the painter: a change in the stages that addOutline
    // runs, or in its use of the start point and tolerance, shows up here.
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(pic.bits()[i], ref[size_t(i)]) << i;

    std::vector<RGBQUAD> px(size_t(w * h), RGBQUAD{7, 7, 7, 0});
    // RGBQUAD lists blue first, so `line` is red, `vertex` green and `corner` blue; the checks
    // below read the matching channel.
    const RGBQUAD line{0, 0, 255, 255}, vertex{0, 255, 0, 255}, corner{255, 0, 0, 255};
    ASSERT_TRUE(pic.composeInto(px.data(), line, vertex, corner));
    EXPECT_EQ(px[size_t(10 * w + 16)].rgbRed, 255);   // a side
    EXPECT_EQ(px[size_t(12 * w + 12)].rgbBlue, 255);  // inside a corner square
    // Pixels where the picture holds nothing keep what the target had before, so outlines can be
    // laid over an existing image.
    EXPECT_EQ(px[size_t(30 * w + 30)].rgbBlue, 7);    // untouched

    // Refusals.
    Codes bad = sq;
    // Valid codes here are 0 to 3, and a single bad one makes addOutline refuse the whole outline.
    bad[0] = 9;
    EXPECT_FALSE(pic.addOutline(bad.data(), int(bad.size()), POINT{0, 0}, 1.0));
    EXPECT_TRUE(pic.addOutline(sq.data(), 0, POINT{0, 0}, 1.0));  // nothing to paint
    // Neither the refused outline nor the empty one is counted, even though the empty one returns
    // true.
    EXPECT_EQ(pic.outlineCount(), 1);
    EXPECT_FALSE(pic.composeInto(nullptr, line, vertex, corner));
    // A picture without a positive width and height is built without throwing but owns no pixels;
    // callers must check valid() before reading bits().
    for (auto [a, b] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, -1}}) {
        limn::CurvePicture none(a, b);
        EXPECT_FALSE(none.valid());
        EXPECT_EQ(none.bits(), nullptr);
        EXPECT_FALSE(none.addOutline(sq.data(), int(sq.size()), POINT{0, 0}, 1.0));
        EXPECT_FALSE(none.composeInto(px.data(), line, vertex, corner));
    }
}

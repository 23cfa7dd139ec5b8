// limn-test-libs: limn_curves
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <unordered_set>
#include <utility>
#include <vector>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"
#include "records/Directions.h"

namespace {

using Codes = std::vector<unsigned char>;

// Codes from (direction, count) pairs.
Codes ring(std::initializer_list<std::pair<int, int>> parts) {
    Codes c;
    for (auto [d, k] : parts) c.insert(c.end(), size_t(k), (unsigned char)d);
    return c;
}

// Four equal runs right, down, left and up, so opposite runs cancel and the path closes. square(6)
// has 24 codes and, from (0, 0), turns at (6, 0), (6, 6) and (0, 6).
Codes square(int side) { return ring({{0, side}, {1, side}, {2, side}, {3, side}}); }

struct Outline {
    Codes codes;
    // The point the first code leaves from. traceCurve can move it away from the rounded f(0) when
    // it trims a spur there.
    POINT start{0, 0};
};

// A closed 4-connected path through the rounded points of a closed parametric curve f(t),
// t in [0, 2 pi): the kind of outline the tracer records along a region's border pixels.
// Immediate reversals are cancelled, so the path has no spurs.
Outline traceCurve(const std::function<std::pair<double, double>(double)>& f, int samples) {
    Outline o;
    auto [x0, y0] = f(0.0);
    const long sx = std::lround(x0), sy = std::lround(y0);
    long cx = sx, cy = sy;
    Codes& st = o.codes;
    auto push = [&](unsigned char d) {
        // (d + 2) % 4 is the opposite of d, so a step back undoes the last one: 0 followed by 2
        // leaves neither. The position cx, cy is advanced by the caller's loop in both cases and
        // stays right.
        if (!st.empty() && st.back() == (d + 2) % 4)
            st.pop_back();
        else
            st.push_back(d);
    };
    // The last round, i == samples, aims at the stored start instead of f(2 pi), so rounding in f
    // cannot leave the path open.
    for (int i = 1; i <= samples; ++i) {
        long tx = sx, ty = sy;
        if (i < samples) {
            auto [x, y] = f(2.0 * std::numbers::pi * i / samples);
            tx = std::lround(x);
            ty = std::lround(y);
        }
        // The x steps come before the y steps, so a diagonal move to the next sample becomes an L
        // of unit steps and the path stays 4-connected.
        for (; cx < tx; ++cx) push(0);
        for (; cx > tx; --cx) push(2);
        for (; cy < ty; ++cy) push(1);
        for (; cy > ty; --cy) push(3);
    }
    // A reversal across the end of the string is a spur at the start point: cut it off.
    size_t first = 0;
    long px = sx, py = sy;
    // Codes are dropped in pairs, one from each end. If the path leaves by 0 and returns by 2,
    // both go and the start moves one pixel right. Requiring two remaining codes keeps a code from
    // being compared with itself.
    while (st.size() - first >= 2 && st[first] == (st.back() + 2) % 4) {
        px += limn::kDx[st[first]];
        py += limn::kDy[st[first]];
        ++first;
        st.pop_back();
    }
    // The front codes are erased once, after the loop, because st[first] indexes the string with
    // its dropped front still in place.
    st.erase(st.begin(), st.begin() + long(first));
    o.start = POINT{int(px), int(py)};
    return o;
}

// The axes a and b are turned by rot about (cx, cy). With more than 8 (a + b) samples,
// neighbouring samples lie less than one pixel apart, since the point moves at most 2 pi max(a, b)
// over the whole turn.
Outline ellipse(double cx, double cy, double a, double b, double rot) {
    auto f = [=](double t) {
        const double x = a * std::cos(t), y = b * std::sin(t);
        return std::pair{cx + x * std::cos(rot) - y * std::sin(rot),
                         cy + x * std::sin(rot) + y * std::cos(rot)};
    };
    return traceCurve(f, int(8 * (a + b)) + 64);
}

Outline polygon(double cx, double cy, double r, int sides, double rot) {
    auto f = [=](double t) {
        const double seg = 2.0 * std::numbers::pi / sides;
        // The clamp keeps k on the last side if t / seg rounds up to sides.
        const int k = std::min(sides - 1, int(t / seg));
        // u runs from 0 to 1 along side k, and the point is the linear blend of the two corner
        // directions, so sides are straight rather than arcs. rot is the angle of the first
        // corner.
        const double u = (t - k * seg) / seg;
        const double a0 = rot + k * seg, a1 = rot + (k + 1) * seg;
        const double x = (1 - u) * std::cos(a0) + u * std::cos(a1);
        const double y = (1 - u) * std::sin(a0) + u * std::sin(a1);
        return std::pair{cx + r * x, cy + r * y};
    };
    return traceCurve(f, int(16 * r) + 64);
}

Outline blob(double cx, double cy, double r) {
    auto f = [=](double t) {
        // The factor stays between 0.7 and 1.3, so the radius never reaches zero and the curve
        // goes round its centre once without crossing itself.
        const double rr = r * (1.0 + 0.2 * std::sin(3 * t) + 0.1 * std::cos(5 * t + 1.0));
        return std::pair{cx + rr * std::cos(t), cy + rr * std::sin(t)};
    };
    return traceCurve(f, int(20 * r) + 64);
}

std::vector<Outline> syntheticOutlines() {
    std::vector<Outline> v;
    for (double r : {3.0, 7.5, 20.0, 61.0, 250.0}) v.push_back(ellipse(300, 300, r, r, 0));
    v.push_back(ellipse(200, 150, 90, 35, 0.3));
    v.push_back(ellipse(200, 150, 40, 12, 1.1));
    v.push_back(polygon(100, 100, 60, 3, 0.2));
    v.push_back(polygon(100, 100, 45, 6, 0.05));
    v.push_back(polygon(100, 100, 80, 4, std::numbers::pi / 4));  // a digital diamond
    v.push_back(polygon(500, 500, 200, 5, 0.7));
    v.push_back(blob(150, 150, 70));
    v.push_back(blob(40, 40, 12));
    Codes sq = square(6);
    v.push_back(Outline{sq, POINT{0, 0}});
    return v;
}

// 3 * count + 1 points: p0 of the first segment, then p1, p2, p3 of every segment.
std::vector<BezierPoint> chainPoints(const std::list<BezierSegment>& segs) {
    std::vector<BezierPoint> pts;
    if (segs.empty()) return pts;
    pts.push_back(segs.front().p0);
    // Each p0 after the first is left out because it should equal the p3 before it. A gap between
    // segments is therefore invisible in the result; ChainsAreClosedFiniteAndOnTheOutline compares
    // the joints on the segments themselves.
    for (const BezierSegment& s : segs) {
        pts.push_back(s.p1);
        pts.push_back(s.p2);
        pts.push_back(s.p3);
    }
    return pts;
}

// Runs the stages in the order they depend on each other: the codes are loaded, a vertex is placed
// per run, then the lines are joined and the segments built. EXPECT is used because the ASSERT
// macros return without a value and cannot stand in a function that returns one.
CurveConverter convert(const Codes& codes, POINT start, double tolerance) {
    CurveConverter conv(tolerance);
    EXPECT_TRUE(conv.getCurveData(codes.data(), int(codes.size()), start));
    EXPECT_TRUE(conv.dropSmartMedian());
    conv.editStraightLines();
    return conv;
}

// Compares representations, so 0.0 and -0.0 differ and a NaN equals an identical NaN, both unlike
// ==.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Curve data

TEST(CurveData, UnitAndMidpointStepsOfASmallRing) {
    const Codes codes = {0, 1, 2, 3};
    CurveConverter conv(1.0);
    ASSERT_TRUE(conv.getCurveData(codes.data(), 4, POINT{5, 7}));
    const CurveData* d = conv.data();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->isValid());
    EXPECT_EQ(d->length, 4);
    EXPECT_EQ(d->startX, 5);
    EXPECT_EQ(d->startY, 7);
    const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
    // Each expected value is half of the step before plus half of the step itself, wrapping at the
    // start. Entry 0 joins code 3, (0, -1), with code 0, (1, 0), which gives (0.5, -0.5).
    const double mx[4] = {0.5, 0.5, -0.5, -0.5}, my[4] = {-0.5, 0.5, 0.5, -0.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d->stepDx[i], dx[i]);
        EXPECT_EQ(d->stepDy[i], dy[i]);
        EXPECT_EQ(d->midStepX[i], mx[i]) << i;
        EXPECT_EQ(d->midStepY[i], my[i]) << i;
        EXPECT_EQ(d->codes[i], codes[i]);
    }
    // Loading fills only the steps; the vertices and segments come from the later stages, so they
    // must still be empty here.
    EXPECT_EQ(d->vertexCount, 0);
    EXPECT_TRUE(d->segments.empty());
    EXPECT_FALSE(d->curvX);
    EXPECT_FALSE(d->allVertices);
}

TEST(CurveData, StraightStretchesAndTurns) {
    const Codes codes = ring({{0, 3}, {1, 3}, {2, 3}, {3, 3}});
    CurveConverter conv(1.0);
    ASSERT_TRUE(conv.getCurveData(codes.data(), int(codes.size()), POINT{0, 0}));
    const CurveData* d = conv.data();
    double sx = 0, sy = 0;
    for (int i = 0; i < d->length; ++i) {
        const double len = std::fabs(d->midStepX[i]) + std::fabs(d->midStepY[i]);
        // Every third code opens a run, so the step before it has another direction. Index 0
        // counts as well, because its predecessor is the last code, 11.
        if (i % 3 == 0) {  // a turn: half a pixel in each axis
            EXPECT_EQ(std::fabs(d->midStepX[i]), 0.5);
            EXPECT_EQ(std::fabs(d->midStepY[i]), 0.5);
        } else {
            EXPECT_EQ(len, 1.0);
            EXPECT_EQ(d->midStepX[i], double(d->stepDx[i]));
            EXPECT_EQ(d->midStepY[i], double(d->stepDy[i]));
        }
        sx += d->midStepX[i];
        sy += d->midStepY[i];
    }
    // Exact comparison is sound because the summands are multiples of 0.5, which doubles add
    // without rounding. A closed outline must stay closed in midpoint steps.
    EXPECT_EQ(sx, 0.0);
    EXPECT_EQ(sy, 0.0);
}

TEST(CurveData, ReplacingKeepingAndRefusingData) {
    const Codes a = square(6), b = square(3);
    CurveConverter conv(2.0);
    ASSERT_TRUE(conv.getCurveData(a.data(), int(a.size()), POINT{0, 0}));
    conv.dropSmartMedian();
    conv.editStraightLines();
    // At tolerance 2 the square keeps its four corners, so there is a finished chain whose
    // survival the next calls can show.
    ASSERT_EQ(conv.segments().size(), 4u);

    // n < 1: true, the data stays.
    EXPECT_TRUE(conv.getCurveData(a.data(), 0, POINT{0, 0}));
    // A null pointer is accepted here because the count is tested first; the same pointer with a
    // count of 5 is refused further down.
    EXPECT_TRUE(conv.getCurveData(nullptr, -3, POINT{0, 0}));
    EXPECT_EQ(conv.data()->length, 24);
    EXPECT_EQ(conv.segments().size(), 4u);

    // Codes above 3 or no codes: false, the data stays.
    Codes bad = a;
    // 4 is the smallest code out of range and 255 the largest a byte holds. Masking with 3 would
    // turn them into 0 and 3, so these cases show that codes are refused, not masked.
    bad[7] = 4;
    EXPECT_FALSE(conv.getCurveData(bad.data(), int(bad.size()), POINT{0, 0}));
    bad[7] = 255;
    EXPECT_FALSE(conv.getCurveData(bad.data(), int(bad.size()), POINT{0, 0}));
    EXPECT_FALSE(conv.getCurveData(nullptr, 5, POINT{0, 0}));
    EXPECT_EQ(conv.data()->length, 24);
    EXPECT_EQ(conv.segments().size(), 4u);

    // A second string replaces the record: empty segment list, no vertices, new tolerance copy.
    ASSERT_TRUE(conv.getCurveData(b.data(), int(b.size()), POINT{1, 1}));
    EXPECT_EQ(conv.data()->length, 12);
    EXPECT_EQ(conv.data()->vertexCount, 0);
    // The tolerance belongs to the converter and is copied into each new record, so it outlives
    // the replaced data.
    EXPECT_EQ(conv.data()->lineTolerance, 2.0);
    EXPECT_TRUE(conv.segments().empty());

    // Codes that alias the converter's own data are read before the old record goes.
    ASSERT_TRUE(conv.getCurveData(conv.data()->codes.get(), 12, POINT{4, 4}));
    // The last of the twelve codes is still 3, the upward run of square(3), so the string was
    // copied in full although its source was the record being replaced.
    EXPECT_EQ(conv.data()->codes[11], 3);

    // Without data the stages report failure or do nothing.
    CurveConverter empty;
    // A default-constructed converter has tolerance 0 and no record, which is why data() is null
    // below.
    EXPECT_EQ(empty.lineTolerance(), 0.0);
    EXPECT_FALSE(empty.dropSmartMedian());
    empty.editStraightLines();
    EXPECT_TRUE(empty.segments().empty());
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(CurveData, IsZeroAndWrapIndex) {
    struct Z {
        double v;
        int expected;
    };
    // The limit is strict and applies to the magnitude: 1e-8 itself is not zero, while -9.9e-9 is.
    // NaN and infinity are not zero either.
    for (Z z : {Z{1e-8, 0}, Z{-9.9e-9, 1}, Z{0.0, 1}, Z{-0.0, 1}, Z{-1e-8, 0}, Z{NAN, 0},
                Z{INFINITY, 0}, Z{0.5, 0}})
        EXPECT_EQ(CurveConverter::IS_ZERO(z.v), z.expected) << z.v;

    struct W {
        int64_t i;
        int count;
        int expected;
    };
    // The remainder operator keeps the sign of a negative index, so -1 with count 5 must be lifted
    // to 4, while -10 must give 0 and not 5. The index 2^40 needs 64 bits and gives 2 modulo 7. A
    // count of 0 yields 0 instead of a division by zero.
    for (W w : {W{-1, 5, 4}, W{5, 5, 0}, W{12, 5, 2}, W{-10, 5, 0}, W{0, 5, 0}, W{4, 5, 4},
                W{-6, 5, 4}, W{-11, 5, 4}, W{3, 1, 0},
                W{int64_t(1) << 40, 7, int((int64_t(1) << 40) % 7)}, W{2, 0, 0}})
        EXPECT_EQ(CurveData::wrapIndex(w.i, w.count), w.expected) << w.i << " mod " << w.count;
}

// ---------------------------------------------------------------------------------------------
// Smart median

TEST(SmartMedian, SquareRingGivesItsCorners) {
    const Codes codes = square(6);
    CurveConverter conv(1.0);
    ASSERT_TRUE(conv.getCurveData(codes.data(), 24, POINT{0, 0}));
    ASSERT_TRUE(conv.dropSmartMedian());
    const CurveData* d = conv.data();
    ASSERT_EQ(d->vertexCount, 4);
    ASSERT_EQ(d->runCount, 4);
    const double vx[4] = {0, 6, 6, 0}, vy[4] = {0, 0, 6, 6};
    for (int k = 0; k < 4; ++k) {
        // Six codes make a run long, so each vertex lies exactly where its run starts. Run k
        // starts at code 6 k and has direction k.
        EXPECT_EQ(d->runs[k].length, 6);
        EXPECT_EQ(d->runs[k].dir, k);
        EXPECT_EQ(d->runs[k].start, 6 * k);
        EXPECT_EQ(d->vertices[k].x, vx[k]);
        EXPECT_EQ(d->vertices[k].y, vy[k]);
        EXPECT_EQ(d->vertices[k].span, 1);
        EXPECT_FALSE(d->vertices[k].absorbed);
    }
    EXPECT_EQ(d->startShiftX, 0);
    EXPECT_EQ(d->startShiftY, 0);
}

// Each case: codes, start, expected vertices. The expected points follow the placement rules
// by hand (P is where the run starts; long is more than four codes).
TEST(SmartMedian, PlacementRules) {
    struct Case {
        const char* what;
        Codes codes;
        std::vector<std::pair<double, double>> expected;
    };
    // In the staircase case the first long run starts at P = (2, 2). The run two before it is one
    // step right, so half of it moves the vertex to (2.5, 2). In the case after it, the short run
    // at (6, 0) follows a long run and precedes one step right, so half of that step is
    // subtracted, giving (5.5, 0).
    const std::vector<Case> cases = {
        {"runs of 5 are long: corners",
         ring({{0, 5}, {1, 4}, {2, 5}, {3, 4}}),
         {{0, 0}, {5, 0}, {5, 4}, {0, 4}}},
        {"runs of 4 are short: midpoints", square(4), {{2, 0}, {4, 2}, {2, 4}, {0, 2}}},
        {"staircase into a long run: half the run two before",
         ring({{0, 1}, {1, 1}, {0, 1}, {1, 1}, {0, 6}, {3, 2}, {2, 8}}),
         {{0, -0.5}, {1, 0.5}, {1.5, 1}, {2, 1.5}, {2.5, 2}, {8, 2}, {8, 0}}},
        {"short after long before short: minus half the next run",
         ring({{0, 6}, {1, 1}, {0, 1}, {1, 5}, {2, 7}, {3, 6}}),
         {{0, 0}, {5.5, 0}, {6.5, 1}, {7, 1.5}, {7, 6}, {0, 6}}},
        {"one-off jog between parallel long runs",
         ring({{0, 6}, {1, 1}, {0, 6}, {1, 5}, {2, 12}, {3, 6}}),
         {{0, 0}, {6, 0.5}, {9, 1}, {12, 1}, {12, 6}, {0, 6}}},
    };
    for (const Case& c : cases) {
        CurveConverter conv(1.0);
        ASSERT_TRUE(conv.getCurveData(c.codes.data(), int(c.codes.size()), POINT{0, 0}));
        ASSERT_TRUE(conv.dropSmartMedian());
        const CurveData* d = conv.data();
        // The count is asserted first because k also indexes the expected list. The coordinates
        // below compare exactly, being multiples of one half.
        ASSERT_EQ(d->vertexCount, int(c.expected.size())) << c.what;
        for (int k = 0; k < d->vertexCount; ++k) {
            EXPECT_EQ(d->vertices[k].x, c.expected[k].first) << c.what << " vertex " << k;
            EXPECT_EQ(d->vertices[k].y, c.expected[k].second) << c.what << " vertex " << k;
        }
    }
}

TEST(SmartMedian, TrailingCodesJoinTheFirstRun) {
    // The 6 x 6 square walked from (3, 0): the last three codes continue the first direction.
    const Codes codes = ring({{0, 3}, {1, 6}, {2, 6}, {3, 6}, {0, 3}});
    CurveConverter conv(1.0);
    ASSERT_TRUE(conv.getCurveData(codes.data(), 24, POINT{3, 0}));
    ASSERT_TRUE(conv.dropSmartMedian());
    const CurveData* d = conv.data();
    ASSERT_EQ(d->vertexCount, 4);
    // The three trailing codes, 21 to 23, are merged with the first three, so run 0 starts at code
    // 21 and has length 6. Its start lies three steps before the given point, hence the shift of
    // -3 and a first vertex at x = 3 - 3 = 0.
    EXPECT_EQ(d->runs[0].start, 21);
    EXPECT_EQ(d->runs[0].length, 6);
    EXPECT_EQ(d->startShiftX, -3);
    EXPECT_EQ(d->startShiftY, 0);
    EXPECT_EQ(d->vertices[0].x, 0.0);
    EXPECT_EQ(d->vertices[1].x, 6.0);
    EXPECT_EQ(d->vertices[2].y, 6.0);

    // Running the filter again places the same vertices (the shift does not accumulate).
    ASSERT_TRUE(conv.dropSmartMedian());
    // d is still usable because the filter reworks the existing record in place instead of
    // replacing it.
    EXPECT_EQ(d->startShiftX, -3);
    EXPECT_EQ(d->vertices[0].x, 0.0);
    EXPECT_EQ(d->runs[0].length, 6);
}

TEST(SmartMedian, FewerThanTwoRunsPlaceNothing) {
    // One repeated code never turns and never closes, so it forms a single run at each length
    // tried.
    for (int n = 1; n <= 6; ++n) {
        const Codes codes(size_t(n), 1);
        CurveConverter conv(1.0);
        ASSERT_TRUE(conv.getCurveData(codes.data(), n, POINT{10, 10}));
        ASSERT_TRUE(conv.dropSmartMedian());
        const CurveData* d = conv.data();
        EXPECT_EQ(d->runCount, 1);
        EXPECT_EQ(d->runs[0].length, n) << "the first code counts once";
        EXPECT_EQ(d->vertexCount, 0);
        // The n - 1 codes after the first are joined backwards to it, and each is a step of +1 in
        // y, so the start moves back by n - 1. For n = 1 nothing moves.
        EXPECT_EQ(d->startShiftY, -(n - 1));
        conv.editStraightLines();
        EXPECT_TRUE(conv.segments().empty());
    }
    // Two runs: a degenerate but closed chain.
    const Codes two = {0, 0, 2, 2};
    // By the midpoint rule for short runs, both vertices land on (1, 0) and both chords have
    // length zero. The finiteness check below would catch a division by that length. Two vertices
    // still give two segments, thus 3 * 2 + 1 = 7 points.
    CurveConverter conv(1.0);
    ASSERT_TRUE(conv.getCurveData(two.data(), 4, POINT{0, 0}));
    conv.dropSmartMedian();
    conv.editStraightLines();
    const auto pts = chainPoints(conv.segments());
    ASSERT_EQ(pts.size(), 7u);
    for (const BezierPoint& p : pts) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    }
    EXPECT_EQ(pts.front().x, pts.back().x);
}

TEST(SmartMedian, DataThatIsNotValidGetsNothing) {
    const Codes codes = square(6);
    CurveData d(codes.data(), 24, 0, 0, 1.0);
    ASSERT_TRUE(d.valid);
    // A record that has codes but is marked not valid reports success and places nothing. The
    // record built without codes below reports failure instead, so the two cases must not be
    // merged.
    d.valid = false;
    EXPECT_TRUE(d.placeRunVertices());
    EXPECT_EQ(d.vertexCount, 0);
    d.editStraightLines();
    EXPECT_TRUE(d.segments.empty());

    CurveData none(nullptr, 24, 0, 0, 1.0);
    EXPECT_FALSE(none.valid);
    EXPECT_FALSE(none.placeRunVertices());
    none.editStraightLines();
    EXPECT_TRUE(none.segments.empty());
}

// ---------------------------------------------------------------------------------------------
// Straight-line editing

TEST(StraightLines, SquareCornersStayBelowTheDiagonalDistance) {
    const Codes codes = square(6);
    // The corner (6, 0) lies 6 / sqrt(2), about 4.243, from the chord (0, 0) to (6, 6). The last
    // tolerance, 4.24, is just short of that, so no corner is taken.
    for (double tol : {0.0, 1.0, 4.0, 4.24}) {
        CurveConverter conv = convert(codes, POINT{0, 0}, tol);
        const CurveData* d = conv.data();
        EXPECT_EQ(d->vertexCount, 4) << tol;
        EXPECT_EQ(d->allVertexCount, 4);
        for (int k = 0; k < 4; ++k) {
            // sourceIndex points from the compacted list into allVertices, which keeps the
            // absorbed vertices too. With nothing absorbed, both lists have the same order.
            EXPECT_EQ(d->vertices[k].sourceIndex, k);
            EXPECT_EQ(d->allVertices[k].span, 1);
            EXPECT_FALSE(d->allVertices[k].absorbed);
        }
    }
    // Above 6 / sqrt(2) each diagonal chord takes one corner; the tie between the current
    // break and the break one further (both score 2) keeps the current one.
    CurveConverter conv = convert(codes, POINT{0, 0}, 5.0);
    const CurveData* d = conv.data();
    ASSERT_EQ(d->vertexCount, 2);
    EXPECT_EQ(d->vertices[0].x, 0.0);
    EXPECT_EQ(d->vertices[0].y, 0.0);
    EXPECT_EQ(d->vertices[1].x, 6.0);
    EXPECT_EQ(d->vertices[1].y, 6.0);
    // The piece from vertex 0 now reaches vertex 2 and absorbs vertex 1; the piece from 2 reaches
    // back to 0 and absorbs 3. The spans add up to 4, once round the loop.
    EXPECT_EQ(d->allVertices[0].span, 2);
    EXPECT_EQ(d->allVertices[2].span, 2);
    EXPECT_TRUE(d->allVertices[1].absorbed);
    EXPECT_TRUE(d->allVertices[3].absorbed);
}

TEST(StraightLines, ToleranceBoundaryIsInclusive) {
    const Codes codes = square(6);
    // The probe computes the distance with the code under test, so the tolerance set below has
    // exactly the same bits. A hand-written 6 / sqrt(2) could differ in the last place and miss
    // the boundary.
    CurveData probe(codes.data(), 24, 0, 0, 0.0);
    probe.placeRunVertices();
    const double d =
        CurveData::distanceToLine(probe.vertices[1], probe.vertices[0], probe.vertices[2]);
    EXPECT_NEAR(d, 6.0 / std::sqrt(2.0), 1e-12);
    // Both settings must decide alike on the boundary: the shortcut may save work but not change a
    // result.
    for (bool shortcut : {true, false}) {
        CurveData at(codes.data(), 24, 0, 0, d);
        at.extendShortcut = shortcut;
        at.placeRunVertices();
        EXPECT_TRUE(at.tryExtendLine(0)) << "exactly at the tolerance joins";
        // nextafter gives the closest double below d, the smallest possible step under the
        // boundary.
        CurveData below(codes.data(), 24, 0, 0, std::nextafter(d, 0.0));
        below.extendShortcut = shortcut;
        below.placeRunVertices();
        EXPECT_FALSE(below.tryExtendLine(0));
    }
}

TEST(StraightLines, APieceNeverClosesTheLoop) {
    for (double tol : {100.0, double(INFINITY), double(NAN)}) {
        const Codes codes = square(6);
        CurveConverter conv = convert(codes, POINT{0, 0}, tol);
        const CurveData* d = conv.data();
        ASSERT_GE(d->vertexCount, 2) << tol;
        // A span of 4 would lead from a vertex back to itself and leave a single vertex whose
        // chord has no length. Each span must stay below that whatever the tolerance, including
        // infinity and NaN.
        for (int k = 0; k < d->allVertexCount; ++k) EXPECT_LT(d->allVertices[k].span, 4);
        EXPECT_EQ(conv.segments().size(), size_t(d->vertexCount));
    }
    // One or two vertices: nothing is joined or removed.
    CurveData two(Codes{0, 0, 2, 2}.data(), 4, 0, 0, 100.0);
    two.placeRunVertices();
    EXPECT_FALSE(two.tryExtendLine(0));
    two.editStraightLines();
    EXPECT_EQ(two.vertexCount, 2);
}

TEST(StraightLines, ErrorsOfPiecesAndDegenerateChords) {
    const Codes codes = square(6);
    CurveData d(codes.data(), 24, 0, 0, 1.0);
    d.placeRunVertices();
    double w = -1;
    EXPECT_EQ(d.lineError(0, 1, w), 0.0);  // a side on its own chord
    EXPECT_EQ(w, 6.0);
    // The error is the root mean square distance along the path. Towards the corner the distance
    // grows evenly to 6 / sqrt(2), whose square is 18, and then falls again; its mean square is 18
    // / 3 = 6. The weight is the path length, 12.
    EXPECT_NEAR(d.lineError(0, 2, w), std::sqrt(6.0), 1e-12);
    EXPECT_EQ(w, 12.0);
    // The two pieces are averaged by length: the straight side adds 6 * 0 and the diagonal 12 * 6,
    // so the result is sqrt(72 / 18) = 2. A span of 0 or less scores 1e7 in the next two calls, so
    // such a split cannot win.
    EXPECT_NEAR(d.pairError(3, 1, 0, 2), 2.0, 1e-12);
    EXPECT_EQ(d.pairError(3, 0, 0, 2), 1e7);
    EXPECT_EQ(d.pairError(3, 1, 0, -1), 1e7);
    // A chord whose ends coincide scores 0 with weight 0.
    d.vertices[1] = d.vertices[0];
    EXPECT_EQ(d.lineError(0, 1, w), 0.0);
    EXPECT_EQ(w, 0.0);
    // A chord whose ends differ by less than 1e-5 in summed coordinates counts as coincident.
    d.vertices[1].x = 4e-6;
    d.vertices[1].y = 5e-6;
    EXPECT_EQ(d.lineError(0, 1, w), 0.0);
    EXPECT_EQ(w, 0.0);
    // Distance from a line through two equal points is the distance from the point.
    CurveVertex p, a;
    p.x = 3;
    p.y = 4;
    EXPECT_EQ(CurveData::distanceToLine(p, a, a), 5.0);
}

TEST(StraightLines, CompactionKeepsWalkingOrderWhenTheFirstVertexGoes) {
    // A digital diamond walked from the middle of a side: the piece that closes the loop takes
    // the old first vertex.
    const Codes side = {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    Codes codes;
    // Adding q to each code turns the side by q quarter turns, so the four sides of 12 codes close
    // into a loop of 48.
    for (int q = 0; q < 4; ++q)
        for (unsigned char c : side) codes.push_back((unsigned char)((c + q) % 4));
    // Starting six codes later puts the first vertex in the middle of a side, where a straight
    // piece can absorb it.
    std::rotate(codes.begin(), codes.begin() + 6, codes.end());
    CurveConverter conv = convert(codes, POINT{0, 0}, 1.0);
    const CurveData* d = conv.data();
    ASSERT_GT(d->vertexCount, 2);
    EXPECT_TRUE(d->allVertices[0].absorbed);
    // With vertex 0 absorbed, the compacted list begins at the first survivor. Its source indices
    // must keep rising, which shows that the list was neither rotated nor reordered.
    EXPECT_GT(d->vertices[0].sourceIndex, 0);
    for (int k = 0; k < d->vertexCount; ++k) {
        const CurveVertex& v = d->vertices[k];
        const CurveVertex& src = d->allVertices[v.sourceIndex];
        EXPECT_FALSE(src.absorbed);
        EXPECT_EQ(v.x, src.x);
        EXPECT_EQ(v.y, src.y);
        if (k > 0) {
            EXPECT_GT(v.sourceIndex, d->vertices[k - 1].sourceIndex);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bezier segments

TEST(BezierList, SquareBecomesFourStraightSegments) {
    const Codes codes = square(6);
    CurveConverter conv = convert(codes, POINT{0, 0}, 1.0);
    const CurveData* d = conv.data();
    ASSERT_EQ(d->vertexCount, 4);
    for (int k = 0; k < 4; ++k) {
        const CurveVertex& v = d->vertices[k];
        EXPECT_EQ(v.bulge, 0.0);
        EXPECT_EQ(v.arcAngle, 0.0);
        EXPECT_TRUE(std::signbit(v.arcAngle)) << "r = 0 gives -0.0";
        EXPECT_TRUE(v.corner);
        EXPECT_TRUE(v.used);
        EXPECT_EQ(v.chordLength, 6.0);
    }
    // The chord direction points from the next vertex back to this one: from (6, 0) to (0, 0) it
    // is (0 - 6) / 6 = -1.
    EXPECT_EQ(d->vertices[0].chordDirX, -1.0);
    EXPECT_EQ(d->vertices[0].chordDirY, 0.0);
    ASSERT_EQ(conv.segments().size(), 4u);
    // Segments are emitted one pixel right and down of the vertices, so (0, 0) becomes (1, 1). On
    // a straight piece the control points lie at 0.4 and 0.6 of the chord: 1 + 0.4 * 6 = 3.4 and 1
    // + 0.6 * 6 = 4.6.
    const BezierSegment& s = conv.segments().front();
    EXPECT_EQ(s.p0.x, 1.0);
    EXPECT_EQ(s.p0.y, 1.0);
    EXPECT_NEAR(s.p1.x, 3.4, 1e-12);
    EXPECT_EQ(s.p1.y, 1.0);
    EXPECT_NEAR(s.p2.x, 4.6, 1e-12);
    EXPECT_EQ(s.p2.y, 1.0);
    EXPECT_EQ(s.p3.x, 7.0);
    EXPECT_EQ(s.p3.y, 1.0);
    // The chain as the output stage reads it: 13 points, the last equal to the first.
    const auto pts = chainPoints(conv.segments());
    ASSERT_EQ(pts.size(), 13u);
    EXPECT_EQ(pts[12].x, pts[0].x);
    EXPECT_EQ(pts[12].y, pts[0].y);
    EXPECT_EQ(pts[6].x, 7.0);  // end of the right side
    EXPECT_EQ(pts[6].y, 7.0);

    // A second editStraightLines on the same placement changes nothing.
    CurveConverter again = conv;
    again.editStraightLines();
    EXPECT_EQ(again.segments().size(), 4u);
    // A new placement followed by editStraightLines gives the same chain again.
    ASSERT_TRUE(again.dropSmartMedian());
    // A new placement discards the old segments and resets the used marks; otherwise the next edit
    // would add to the old chain or skip its vertices.
    EXPECT_TRUE(again.segments().empty());
    EXPECT_EQ(again.data()->vertexCount, 4);
    EXPECT_FALSE(again.data()->vertices[0].used);
    again.editStraightLines();
    const auto pts2 = chainPoints(again.segments());
    ASSERT_EQ(pts2.size(), pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_TRUE(sameBits(pts[i].x, pts2[i].x) && sameBits(pts[i].y, pts2[i].y)) << i;
    }
}

TEST(BezierList, ArcAngleFromBulgeGrid) {
    // Bulges below 0.01 and from 1.0 upwards come back unchanged, and NaN passes through. Values
    // between them go through the grid search checked below.
    EXPECT_EQ(CurveData::arcAngleFromBulge(0.0), 0.0);
    EXPECT_EQ(CurveData::arcAngleFromBulge(0.005), 0.005);
    EXPECT_EQ(CurveData::arcAngleFromBulge(0.0099), 0.0099);
    EXPECT_EQ(CurveData::arcAngleFromBulge(1.0), 1.0);
    EXPECT_EQ(CurveData::arcAngleFromBulge(3.5), 3.5);
    EXPECT_TRUE(std::isnan(CurveData::arcAngleFromBulge(NAN)));
    // Between the ends the result lies on the grid b, b + step, ... below the limit, at the
    // point where 1/t - cot t is closest to b.
    struct G {
        double b, step, limit;
    };
    // The step and limit change at a bulge of 0.1: 0.099 is still searched in fine steps up to
    // 0.3, 0.1 in coarse steps up to 1. For 0.1 the best grid point is about 0.3, where 1/t - cot
    // t is 0.1006.
    for (G g : {G{0.01, 0.1 / 10.0, 0.3}, G{0.05, 0.1 / 10.0, 0.3}, G{0.099, 0.1 / 10.0, 0.3},
                G{0.1, 0.1, 1.0}, G{0.3, 0.1, 1.0}, G{0.75, 0.1, 1.0}}) {
        const double t = CurveData::arcAngleFromBulge(g.b);
        double best = g.b, bestErr = 1000.0;
        // u is accumulated by addition because the result is compared bit by bit; b + k * step
        // could round differently. The strict comparison below keeps the earlier of two equally
        // good points.
        for (double u = g.b; u < g.limit; u += g.step) {
            const double e = std::fabs(1.0 / std::tan(u) + (g.b - 1.0 / u));
            if (e < bestErr) {
                bestErr = e;
                best = u;
            }
        }
        EXPECT_TRUE(sameBits(t, best)) << g.b;
        EXPECT_LT(t, g.limit);
    }
    // A small bulge gives a half-angle of about 3 b (1/t - cot t ~ t / 3).
    EXPECT_NEAR(CurveData::arcAngleFromBulge(0.05), 0.15, 0.01);
}

TEST(BezierList, CornerThresholds) {
    // The two literals are neighbouring doubles, so "greater than 0.04" and "at least
    // 0.04000000000000001" decide alike.
    EXPECT_EQ(0.04000000000000001, std::nextafter(0.04, 1.0));
    // Vertex 1 turns by theta between two pieces; the arc angle of vertex 0 is a0.
    auto cornerAt1 = [](double theta, double a0) {
        const Codes codes = square(6);
        CurveData d(codes.data(), 24, 0, 0, 1.0);
        // The placement supplies a record with four vertices, whose positions and arc angles are
        // then overwritten before markCorners reads them.
        d.placeRunVertices();
        d.vertices[0].x = 0;
        d.vertices[0].y = 0;
        d.vertices[1].x = 100;
        d.vertices[1].y = 0;
        // The piece into vertex 1 runs along the x axis and the one out of it leaves at angle
        // theta, so the turn there is exactly theta.
        d.vertices[2].x = 100 + 100 * std::cos(theta);
        d.vertices[2].y = 100 * std::sin(theta);
        d.vertices[3].x = 50;
        d.vertices[3].y = -300;
        for (int k = 0; k < 4; ++k) d.vertices[k].arcAngle = 0.0;
        d.vertices[0].arcAngle = a0;
        d.markCorners();
        return d.vertices[1].corner;
    };
    EXPECT_TRUE(cornerAt1(0.0400001, 0.0));
    EXPECT_FALSE(cornerAt1(0.0399999, 0.0));
    EXPECT_FALSE(cornerAt1(0.0, 0.0));
    // With an arc involved, a turn must exceed 0.4 (the arc adds its angle to the turn).
    EXPECT_FALSE(cornerAt1(0.2, 0.01));
    // The sum 0.38 + 0.01 = 0.39 stays under 0.4, while 0.395 + 0.01 = 0.405 in the next call
    // passes it.
    EXPECT_FALSE(cornerAt1(0.38, 0.01));
    EXPECT_TRUE(cornerAt1(0.395, 0.01));
    // A nearly straight arc still counts as straight below 0.00157.
    EXPECT_TRUE(cornerAt1(0.05, 0.0015));
}

TEST(BezierList, CoincidentVertexSkipsOnlyItsOwnArc) {
    const Codes codes = square(6);
    CurveData d(codes.data(), 24, 0, 0, 1.0);
    d.placeRunVertices();
    // (0, 0), (10, 0), (10, 0), (10, 10), (0, 10): vertex 1 coincides with vertex 2.
    const double xs[5] = {0, 10, 10, 10, 0}, ys[5] = {0, 0, 0, 10, 10};
    for (int k = 0; k < 5; ++k) {
        // Resetting the entry clears what the placement left in it. Five entries are filled
        // although the square placed four, so vertexCount is raised after the loop.
        d.vertices[k] = CurveVertex{};
        d.vertices[k].x = xs[k];
        d.vertices[k].y = ys[k];
        d.vertices[k].bulge = 1.0;
    }
    d.vertexCount = 5;
    d.computeArcAngles();
    EXPECT_EQ(d.vertices[1].chordLength, 0.0);
    EXPECT_EQ(d.vertices[1].arcAngle, 0.0);
    for (int k : {0, 2, 3, 4}) {
        EXPECT_EQ(d.vertices[k].chordLength, 10.0) << k;
        // The argument is twice the bulge over the chord length, 2 * 1 / 10 = 0.2.
        EXPECT_EQ(d.vertices[k].arcAngle, CurveData::arcAngleFromBulge(0.2)) << k;
    }
    EXPECT_EQ(d.vertices[3].chordDirX, 1.0);  // from (0, 10) back to (10, 10)
    // The pieces after the coincident vertex keep their arcs in the segments.
    d.markCorners();
    d.emitSegments();
    // The zero-length piece still yields a segment, so the count stays equal to the number of
    // vertices.
    ASSERT_EQ(d.segments.size(), 5u);
    int arcs = 0;
    for (const BezierSegment& s : d.segments) {
        // The cross product of the chord and the first control arm is zero when the control point
        // lies on the chord, so a nonzero value marks an arc. The zero-length piece scores 0,
        // leaving 4.
        const double cross =
            (s.p3.x - s.p0.x) * (s.p1.y - s.p0.y) - (s.p3.y - s.p0.y) * (s.p1.x - s.p0.x);
        if (std::fabs(cross) > 1e-9) ++arcs;
    }
    EXPECT_EQ(arcs, 4);
}

// ---------------------------------------------------------------------------------------------
// Properties over synthetic outlines

TEST(CurveProperties, ChainsAreClosedFiniteAndOnTheOutline) {
    for (const Outline& o : syntheticOutlines()) {
        // Every point the outline visits.
        std::unordered_set<int64_t> visited;
        // x fills the upper 32 bits and y the lower. The cast through uint32_t stops a negative y
        // from spreading its sign into the half that holds x.
        auto key = [](long x, long y) { return (int64_t(x) << 32) ^ int64_t(uint32_t(y)); };
        long x = o.start.x, y = o.start.y;
        for (unsigned char c : o.codes) {
            visited.insert(key(x, y));
            x += limn::kDx[c];
            y += limn::kDy[c];
        }
        // The chain checks make sense only for a closed outline, so the generated path is verified
        // first.
        ASSERT_EQ(x, o.start.x);
        ASSERT_EQ(y, o.start.y);
        auto nearOutline = [&](double vx, double vy) {
            // The grid points from one below to two above the rounded-down coordinate include any
            // point within distance 1, so a small search replaces a scan of the outline.
            for (long gx = long(std::floor(vx)) - 1; gx <= long(std::floor(vx)) + 2; ++gx)
                for (long gy = long(std::floor(vy)) - 1; gy <= long(std::floor(vy)) + 2; ++gy)
                    if (visited.count(key(gx, gy)) && std::hypot(vx - gx, vy - gy) <= 1.0)
                        return true;
            return false;
        };
        for (double tol : {0.0, 0.5, 1.0, 2.0, 3.0, 8.0}) {
            CurveConverter conv = convert(o.codes, o.start, tol);
            const CurveData* d = conv.data();
            const auto& segs = conv.segments();
            ASSERT_EQ(segs.size(), size_t(d->vertexCount)) << o.codes.size() << " tol " << tol;
            ASSERT_GE(segs.size(), 2u);
            const auto pts = chainPoints(segs);
            ASSERT_EQ(pts.size(), 3 * segs.size() + 1);
            EXPECT_EQ(pts.back().x, pts.front().x);
            EXPECT_EQ(pts.back().y, pts.front().y);
            for (const BezierPoint& p : pts) {
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
            }
            // Starting from the last segment makes the first comparison test the joint that closes
            // the chain.
            const BezierSegment* prev = &segs.back();
            for (const BezierSegment& s : segs) {
                EXPECT_EQ(s.p0.x, prev->p3.x);
                EXPECT_EQ(s.p0.y, prev->p3.y);
                // Taking off the one-pixel offset of the segments brings the point back to outline
                // coordinates.
                EXPECT_TRUE(nearOutline(s.p0.x - 1.0, s.p0.y - 1.0))
                    << s.p0.x << "," << s.p0.y << " n " << o.codes.size();
                prev = &s;
            }
            // This list includes the absorbed vertices, so the placement is checked as well as
            // what the line editing kept.
            for (int k = 0; k < d->allVertexCount; ++k)
                EXPECT_TRUE(nearOutline(d->allVertices[k].x, d->allVertices[k].y));
            // The chain starts at the first corner.
            const int first = d->firstCornerIndex();
            EXPECT_EQ(segs.front().p0.x, d->vertices[first].x + 1.0);
        }
    }
}

TEST(CurveProperties, ChordShortcutChangesNoDecision) {
    std::vector<Outline> outlines = syntheticOutlines();
    outlines.push_back(ellipse(2000, 2000, 1500, 1500, 0));
    outlines.push_back(polygon(3000, 3000, 2500, 3, 0.123));
    for (const Outline& o : outlines) {
        // 0.7071067811865476 is the distance of (1, 0) from the diagonal through (0, 0) and (1,
        // 1), where a rounding difference between the two paths could flip a decision. The tiny
        // and negative tolerances probe the lower end.
        for (double tol :
             {0.0, 0.25, 0.5, 0.7071067811865476, 1.0, 1.5, 2.0, 3.0, 10.0, 1e-12, -1.0}) {
            CurveData fast(o.codes.data(), int(o.codes.size()), o.start.x, o.start.y, tol);
            CurveData plain(o.codes.data(), int(o.codes.size()), o.start.x, o.start.y, tol);
            plain.extendShortcut = false;
            fast.placeRunVertices();
            plain.placeRunVertices();
            fast.editStraightLines();
            plain.editStraightLines();
            ASSERT_EQ(fast.allVertexCount, plain.allVertexCount);
            for (int k = 0; k < fast.allVertexCount; ++k) {
                ASSERT_EQ(fast.allVertices[k].span, plain.allVertices[k].span)
                    << k << " tol " << tol;
                ASSERT_EQ(fast.allVertices[k].absorbed, plain.allVertices[k].absorbed);
            }
            ASSERT_EQ(fast.segments.size(), plain.segments.size());
            auto a = fast.segments.begin();
            for (const BezierSegment& s : plain.segments) {
                // The byte comparison demands identical results down to the last bit, not merely
                // close ones. The equal sizes asserted before keep the iterator a within its list.
                ASSERT_EQ(std::memcmp(&s, &*a, sizeof s), 0);
                ++a;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Ownership

TEST(CurveOwnership, CopiesAreDeepAndMovesTransfer) {
    const Codes codes = square(6);
    auto original = std::make_unique<CurveConverter>(convert(codes, POINT{2, 3}, 1.0));
    CurveConverter copy(*original);
    // The tolerance of 7 differs from the source's 1, so the check below can tell that assignment
    // takes over the tolerance together with the data.
    CurveConverter assigned(7.0);
    assigned = *original;
    EXPECT_NE(copy.data(), original->data());
    EXPECT_NE(assigned.data(), original->data());
    EXPECT_EQ(assigned.lineTolerance(), 1.0);
    // The expected points are copied out before the original is destroyed, and the copies are read
    // only after that, so a shared record would show up.
    const auto expected = chainPoints(original->segments());
    original.reset();  // the copies own their own records
    for (const CurveConverter* c : {&copy, &assigned}) {
        const auto pts = chainPoints(c->segments());
        ASSERT_EQ(pts.size(), expected.size());
        for (size_t i = 0; i < pts.size(); ++i) EXPECT_EQ(pts[i].x, expected[i].x);
    }
    // An assignment that freed its own record before copying would lose the source here.
    copy = copy;  // self-assignment keeps the data
    EXPECT_EQ(copy.segments().size(), 4u);

    CurveConverter moved(std::move(copy));
    EXPECT_EQ(moved.segments().size(), 4u);
    CurveConverter target;
    target = std::move(moved);
    EXPECT_EQ(target.segments().size(), 4u);

    CurveConverter empty;
    CurveConverter emptyCopy(empty);
    EXPECT_EQ(emptyCopy.data(), nullptr);
    // Assigning an empty converter must drop the four segments target holds, not leave them in
    // place.
    target = empty;
    EXPECT_EQ(target.data(), nullptr);
}

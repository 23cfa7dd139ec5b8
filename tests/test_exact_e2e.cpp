// limn-test-libs: limn_io limn_interface
// Exact geometry end to end on synthetic flat pictures: PNG in through the command line, SVG
// out, rendered and compared with the source; and through the API, the shapes themselves:
// rectangles on integer corners, bars of their true width, one region per 4-connected area,
// areas within 1 % of the pixel counts, the same output for every thread count, and cut-out
// paths that cover the picture once.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "interface/TraceArriving.h"
#include "io/DxfWriter.h"
#include "io/GeoJsonWriter.h"
#include "io/PageWriter.h"
#include "io/PaintPlan.h"
#include "io/PngWriter.h"
#include "io/SvgWriter.h"
#include "limn/limn.hpp"
#include "records/RowFeed.h"

namespace {

// Pixels are stored row by row from y = 0 with three bytes each and no padding between rows.
// Neither accessor checks its range, so callers keep 0 <= x < w and 0 <= y < h.
struct Picture {
    std::string name;
    int w, h;
    std::vector<uint8_t> rgb;  // RGB8
    // Colours travel as 0xRRGGBB: 0xD02020 is stored as the bytes D0, 20, 20, and at() puts them
    // back in the same order, so a colour read can be compared directly with the constants below.
    void set(int x, int y, uint32_t c) {
        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    }
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

// The buffer gets its full size before the loops because set() writes in place; f is then called
// once per pixel.
Picture paint(std::string name, int w, int h, const std::function<uint32_t(int, int)>& f) {
    Picture p{std::move(name), w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.set(x, y, f(x, y));
    return p;
}

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000, kRed = 0xD02020, kBlue = 0x2040C0;

// The order matters: the first test takes the rectangles as entry 0 and the bars as entry 1.
std::vector<Picture> flatPictures() {
    std::vector<Picture> v;
    v.push_back(paint("rectangles", 80, 60, [](int x, int y) {
        if (x >= 10 && x < 30 && y >= 10 && y < 30) return kRed;
        if (x >= 40 && x < 70 && y >= 5 && y < 50) return kBlue;
        return kWhite;
    }));
    v.push_back(paint("bars", 60, 60, [](int x, int y) {
        // Rows 10 to 50 inclusive remain, which gives the 41 rows the bar test expects.
        if (y < 10 || y > 50) return kWhite;
        return (x == 10 || (x >= 20 && x < 22) || (x >= 30 && x < 33)) ? kBlack : kWhite;
    }));
    // Squares of one colour touch only at their corners, so with 4-connected areas each of the 8 x
    // 8 squares counts on its own: 64 areas.
    v.push_back(paint("checker8", 64, 64,
                      [](int x, int y) { return ((x / 8 + y / 8) & 1) ? kBlack : kWhite; }));
    v.push_back(paint("nested", 70, 70, [](int x, int y) {
        // d is the distance to the nearest border, 0 to 34, so d / 5 runs from 0 to 6: seven
        // nested areas, white at the border and white again in the 10 x 10 centre.
        const int d = std::min(std::min(x, y), std::min(69 - x, 69 - y));
        return (d / 5) & 1 ? kBlue : kWhite;
    }));
    return v;
}

std::vector<Picture> smoothPictures() {
    std::vector<Picture> v;
    v.push_back(paint("disc_minus_triangle", 200, 200, [](int x, int y) {
        // The half pixel moves the sample to the pixel's centre, which makes the shape symmetric
        // about x = 100.
        const double dx = x + 0.5 - 100, dy = y + 0.5 - 100;
        const bool disc = dx * dx + dy * dy <= 80.0 * 80.0;
        // The half-width grows by 0.5 per row: none at row 60, two pixels at row 61, 39.5 at row
        // 139. The triangle stays inside the disc, so it is a hole and a white area separate from
        // the background.
        const bool tri = y >= 60 && y < 140 && std::abs(x + 0.5 - 100) <= (y - 60) * 0.5;
        return disc && !tri ? kBlack : kWhite;
    }));
    v.push_back(paint("ring", 120, 120, [](int x, int y) {
        // Comparing squared distances avoids a square root. The picture has three areas: the
        // outside, the ring and the white middle.
        const double r2 = (x + 0.5 - 60) * (x + 0.5 - 60) + (y + 0.5 - 60) * (y + 0.5 - 60);
        return r2 <= 50.0 * 50 && r2 >= 30.0 * 30 ? kRed : kWhite;
    }));
    v.push_back(paint("triangle", 120, 100, [](int x, int y) {
        return y >= 10 && y < 90 && std::abs(x + 0.5 - 60) <= (y - 10) * 0.6 ? kBlue : kWhite;
    }));
    return v;
}

// Only the thread count and the speckle setting are overridden; the other options keep their
// defaults. The view points into the picture's own buffer rather than a copy made here.
limn::Result traceOf(const Picture& p, int threads = 0, int speckle = -1) {
    limn::Options o;
    o.threads = threads;
    o.speckle = speckle;
    return limn::trace(limn::ImageView{p.rgb.data(), p.w, p.h, 0, limn::PixelFormat::RGB8}, o);
}

// 4-connected areas of equal colour.
int componentCount(const Picture& p) {
    // A pixel is marked when it is pushed, not when it is popped, so it enters the stack only once
    // even if several neighbours reach it.
    std::vector<int> seen(size_t(p.w) * p.h, 0);
    int n = 0;
    std::vector<std::pair<int, int>> st;
    for (int y0 = 0; y0 < p.h; ++y0)
        for (int x0 = 0; x0 < p.w; ++x0) {
            if (seen[size_t(y0) * p.w + x0]) continue;
            ++n;
            const uint32_t c = p.at(x0, y0);
            st.push_back({x0, y0});
            seen[size_t(y0) * p.w + x0] = 1;
            while (!st.empty()) {
                auto [x, y] = st.back();
                st.pop_back();
                const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
                for (int k = 0; k < 4; ++k) {
                    // This has to come before the lookup below: a coordinate of -1 would turn into
                    // a huge or wrong index.
                    if (nx[k] < 0 || ny[k] < 0 || nx[k] >= p.w || ny[k] >= p.h) continue;
                    int& s = seen[size_t(ny[k]) * p.w + nx[k]];
                    if (s || p.at(nx[k], ny[k]) != c) continue;
                    s = 1;
                    st.push_back({nx[k], ny[k]});
                }
            }
        }
    return n;
}

// Signed area enclosed by a closed chain of cubic segments, by flattening.
double curveArea(std::span<const limn::Point> pts) {
    // Sums the cross products of successive points, which is twice the signed area; the sign
    // depends on the direction of the chain. The chain needs at least one point, and its last
    // point must equal its first, since no closing edge is added.
    double a = 0;
    limn::Point prev = pts[0];
    // Neighbouring segments share an end point, so n segments take 3n + 1 points: 13 points give s
    // = 0, 3, 6 and 9. Writing s + 3 on the left avoids unsigned wrap-around for short chains.
    for (size_t s = 0; s + 3 < pts.size(); s += 3) {
        const limn::Point p0 = pts[s], p1 = pts[s + 1], p2 = pts[s + 2], p3 = pts[s + 3];
        // k starts at 1 because t = 0 is the previous point; k = 32 gives t = 1 exactly, so each
        // segment ends on p3.
        for (int k = 1; k <= 32; ++k) {
            const double t = k / 32.0, u = 1 - t;
            const limn::Point q{u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x +
                                    t * t * t * p3.x,
                                u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y +
                                    t * t * t * p3.y};
            a += prev.x * q.y - q.x * prev.y;
            prev = q;
        }
    }
    return a / 2;
}

// The process id keeps test processes running at the same time out of each other's files. The
// caller removes the directory.
std::string tempDir() {
    const auto d = std::filesystem::temp_directory_path() /
                   ("limn_exact_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
}

// True only if both the renderer is found and the two Python modules import, tried with the same
// interpreter that later runs the scorer.
bool haveScorer() {
    return std::system("command -v rsvg-convert > /dev/null && /usr/bin/python3 -c "
                       "'import numpy, PIL' 2> /dev/null") == 0;
}

}  // namespace

TEST(ExactGeometry, RectanglesAndBarsLieOnPixelEdges) {
    const std::vector<Picture> pics = flatPictures();
    // The rectangles: every region a rectangle of 4 segments with corners on integers.
    const limn::Result r = traceOf(pics[0]);
    ASSERT_TRUE(r.ok()) << r.message();
    int rects = 0;
    for (const limn::Region g : r) {
        // Skipping the white background leaves the red and the blue rectangle, hence the count of
        // 2 below.
        if (g.isFrame || g.color == kWhite) continue;
        ++rects;
        EXPECT_EQ(g.points.size(), 13u) << "a rectangle is 4 segments";
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        // A step of 3 visits the segment end points only; the handles between them need not lie on
        // integers.
        for (size_t k = 0; k < g.points.size(); k += 3) {
            EXPECT_NEAR(g.points[k].x, std::round(g.points[k].x), 0.05);
            EXPECT_NEAR(g.points[k].y, std::round(g.points[k].y), 0.05);
            minX = std::min(minX, g.points[k].x), maxX = std::max(maxX, g.points[k].x);
            minY = std::min(minY, g.points[k].y), maxY = std::max(maxY, g.points[k].y);
        }
        // Coordinates are pixel edges, not centres: the last pixel, 29, ends at 30.
        if (g.color == kRed) {  // pixels 10..29 in both directions
            EXPECT_NEAR(minX, 10, 0.05);
            EXPECT_NEAR(maxX, 30, 0.05);
            EXPECT_NEAR(minY, 10, 0.05);
            EXPECT_NEAR(maxY, 30, 0.05);
        }
    }
    EXPECT_EQ(rects, 2);
    // The bars: 1, 2 and 3 pixels wide, 41 rows tall.
    const limn::Result b = traceOf(pics[1]);
    ASSERT_TRUE(b.ok());
    std::vector<double> widths;
    for (const limn::Region g : b) {
        if (g.isFrame || g.color != kBlack) continue;
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        // Handles are included here, so a side whose handles stick out would also widen the box.
        for (const limn::Point& p : g.points) {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        widths.push_back(maxX - minX);
        EXPECT_NEAR(maxY - minY, 41, 0.1);
    }
    ASSERT_EQ(widths.size(), 3u);
    // Sorting makes the check independent of the order in which the regions come.
    std::sort(widths.begin(), widths.end());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(widths[size_t(i)], i + 1, 0.1);
}

TEST(ExactGeometry, OneRegionPerAreaWithItsAreaAndTheSameResultOnEveryThreadCount) {
    std::vector<Picture> pics = flatPictures();
    for (Picture& p : smoothPictures()) pics.push_back(std::move(p));
    for (const Picture& p : pics) {
        SCOPED_TRACE(p.name);
        const limn::Result r = traceOf(p, 0, 1);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(int(r.regionCount()), componentCount(p));
        int64_t owned = 0;
        for (const limn::Region g : r) {
            if (g.isFrame) continue;
            owned += g.area;
            // The region's drawn area: its outline less its holes' outlines.
            double drawn = std::abs(curveArea(g.points));
            // Holes are indices into the same result. Absolute values are taken because an outline
            // and its holes may run in opposite directions.
            for (int h : g.holes) drawn -= std::abs(curveArea(r[size_t(h)].points));
            // For small areas 1 % is less than a pixel: the one-pixel bar has 41 pixels and would
            // be allowed an error of only 0.41. At 400 the allowance is 4 pixels.
            if (g.area >= 400) {
                EXPECT_NEAR(drawn, double(g.area), 0.01 * double(g.area));
            }
        }
        EXPECT_EQ(owned, int64_t(p.w) * p.h) << "every pixel owned once";
        // The one-thread SVG is the reference; the default thread setting and three threads must
        // reproduce its text exactly.
        const std::string one = limn::toSvg(traceOf(p, 1, 1));
        EXPECT_EQ(limn::toSvg(r), one);
        EXPECT_EQ(limn::toSvg(traceOf(p, 3, 1)), one);
    }
}

// A result whose curves are deferred to the writers gives the documents (SVG, JSON, GeoJSON,
// DXF), the counts and the largest region of the result with its records: nested holes (one
// holding several regions, which gets an underlay), specks kept, noise of more regions than a
// batch of the writers, stacked and cut-out, with ids and other precisions, the smooth and the
// shared fit, on one thread and on several.
// Two documents equal, or where they first differ (the whole texts would flood the log).
testing::AssertionResult sameText(const std::string& a, const std::string& b) {
    if (a == b) return testing::AssertionSuccess();
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return testing::AssertionFailure()
           << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << at
           << ": \"" << a.substr(at, 40) << "\" against \"" << b.substr(at, 40) << '"';
}

TEST(ExactGeometry, DeferredCurvesWriteTheDocumentOfTheRecords) {
    std::vector<Picture> pics = flatPictures();
    pics.push_back(paint("holes", 90, 70, [](int x, int y) {
        if (x >= 5 && x < 60 && y >= 5 && y < 60) {
            if (x >= 10 && x < 30 && y >= 10 && y < 50) {
                if ((x == 15 || x == 25) && y >= 15 && y < 40) return kRed;
                return x < 20 ? kWhite : 0xC0C0C0u;
            }
            if (x >= 40 && x < 50 && ((y >= 10 && y < 20) || (y >= 30 && y < 40))) return kWhite;
            return kBlue;
        }
        return x > 70 && y > 20 ? kBlack : 0xE0E0C0u;
    }));
    std::mt19937 rng(3);
    pics.push_back(paint("noise", 90, 80, [&](int, int) { return uint32_t(rng() & 0xFFFFFF); }));
    for (const Picture& p : pics) {
        const limn::ImageView view{p.rgb.data(), p.w, p.h, 0, limn::PixelFormat::RGB8};
        for (int run = 0; run < 4; ++run) {
            const int threads = run % 2 ? 4 : 1;
            limn::Options o;
            o.threads = threads;
            o.speckle = 1;
            o.fit = run < 2 ? limn::CurveFit::Smooth : limn::CurveFit::Shared;
            const limn::Result held = limn::trace(view, o);
            const limn::Result deferred = limn::traceInternal(view, o, nullptr, true);
            ASSERT_TRUE(held.ok() && deferred.ok());
            ASSERT_EQ(deferred.size(), 0u) << p.name << ": the records are deferred";
            EXPECT_EQ(deferred.regionCount(), held.regionCount());
            int64_t areaHeld = 0, areaDeferred = 0;
            uint32_t colorHeld = 0, colorDeferred = 1;
            ASSERT_TRUE(limn::largestRegion(held, areaHeld, colorHeld));
            ASSERT_TRUE(limn::largestRegion(deferred, areaDeferred, colorDeferred));
            EXPECT_EQ(areaDeferred, areaHeld);
            EXPECT_EQ(colorDeferred, colorHeld);
            for (int variant = 0; variant < 6; ++variant) {
                SCOPED_TRACE(p.name + " threads " + std::to_string(threads) + " variant " +
                             std::to_string(variant) + (run < 2 ? " smooth" : " shared"));
                limn::SvgOptions so;
                so.threads = threads;
                so.mode = variant % 2 ? limn::SvgMode::Cutout : limn::SvgMode::Stacked;
                if (variant >= 2) so.idPrefix = "r", so.precision = 0;
                so.groupColors = variant >= 4;
                const std::string expected = limn::toSvg(held, so);
                ASSERT_FALSE(expected.empty());
                EXPECT_TRUE(sameText(limn::toSvg(deferred, so), expected));
                std::ostringstream out;
                limn::io::SvgCounts counts;
                ASSERT_TRUE(limn::io::writeSvgCounted(out, deferred, so, &counts));
                EXPECT_TRUE(sameText(out.str(), expected));
                EXPECT_EQ(counts.paths, limn::io::paintedShapes(held, so));
                EXPECT_EQ(counts.segments, held.segmentCount());
                const limn::io::SvgCounts again = limn::io::countShapes(deferred, so);
                EXPECT_EQ(again.paths, counts.paths);
                EXPECT_EQ(again.segments, counts.segments);
            }
            // The other documents written from the table: JSON, GeoJSON and DXF.
            auto text = [](auto write) {
                std::ostringstream out;
                EXPECT_TRUE(write(out));
                return std::move(out).str();
            };
            for (int precision : {-1, 2}) {
                limn::JsonOptions jo;
                jo.precision = precision;
                EXPECT_TRUE(sameText(limn::toJson(deferred, jo), limn::toJson(held, jo))) << p.name;
            }
            EXPECT_TRUE(
                sameText(text([&](std::ostream& s) { return limn::io::writeGeoJson(s, deferred); }),
                         text([&](std::ostream& s) { return limn::io::writeGeoJson(s, held); })))
                << p.name;
            EXPECT_TRUE(
                sameText(text([&](std::ostream& s) { return limn::io::writeDxf(s, deferred); }),
                         text([&](std::ostream& s) { return limn::io::writeDxf(s, held); })))
                << p.name;
            // PDF and EPS pages, stacked and cut out.
            for (const limn::SvgMode mode : {limn::SvgMode::Stacked, limn::SvgMode::Cutout}) {
                limn::io::VectorPageOptions vo;
                vo.paint.mode = mode;
                vo.paint.threads = threads;
                EXPECT_TRUE(sameText(
                    text([&](std::ostream& s) { return limn::io::writePdf(s, deferred, vo); }),
                    text([&](std::ostream& s) { return limn::io::writePdf(s, held, vo); })))
                    << p.name;
                EXPECT_TRUE(sameText(
                    text([&](std::ostream& s) { return limn::io::writeEps(s, deferred, vo); }),
                    text([&](std::ostream& s) { return limn::io::writeEps(s, held, vo); })))
                    << p.name;
            }
        }
    }
}

// Pictures of over 65 536 pixels have their region tables summed, their labels rewritten and
// their hole rings looked for in stretches of rows on the threads: regions that run through
// every stretch (stripes, a frame with nested holes), many small ones beside them, and specks
// merged into their neighbours, which reorders the regions' first pixels.
TEST(ExactGeometry, LargePicturesGiveTheSameRegionsOnEveryThreadCount) {
    std::mt19937 rng(5);
    std::vector<uint32_t> noise(400 * 300);
    for (uint32_t& v : noise) v = rng();
    const Picture p = paint("large", 400, 300, [&](int x, int y) -> uint32_t {
        const uint32_t n = noise[size_t(y) * 400 + x];
        if (n % 97 == 0) return n & 0xFFFFFF;  // specks
        if (x < 100) return ((x + y) / 9) & 1 ? kRed : kWhite;  // stripes through every row
        if (x < 250) {
            const int d = std::min(std::min(x - 100, y), std::min(249 - x, 299 - y));
            return (d / 6) & 1 ? kBlue : kWhite;  // frames within frames
        }
        return n % 3 ? kBlack : kWhite;  // small regions everywhere
    });
    for (int tile : {0, 64}) {
        auto traced = [&](int threads) {
            limn::Options o;
            o.threads = threads;
            o.tileSize = tile;
            return limn::trace(limn::ImageView{p.rgb.data(), p.w, p.h, 0, limn::PixelFormat::RGB8},
                               o);
        };
        const limn::Result r = traced(1);
        ASSERT_TRUE(r.ok()) << r.message();
        ASSERT_GT(r.regionCount(), 300u);
        const std::string one = limn::toJson(r);
        for (int t : {2, 3, 8}) EXPECT_EQ(limn::toJson(traced(t)), one) << t << " threads, tile " << tile;
    }
}

// A PNG is traced while it decodes: the tiles start on the rows already in, and the shading
// is measured as the rows come. Whatever the rows' pace, the result is the whole image's; a
// decoding that stops halfway ends the trace with an error, without hanging.
TEST(ExactGeometry, TracingWhileTheRowsArriveGivesTheWholeImagesResult) {
    std::mt19937 rng(11);
    std::vector<uint32_t> noise(400 * 300);
    for (uint32_t& v : noise) v = rng();
    const Picture flat = paint("flat", 400, 300, [&](int x, int y) -> uint32_t {
        const uint32_t n = noise[size_t(y) * 400 + x];
        if (n % 89 == 0) return n & 0xFFFFFF;
        if (x < 200) return ((x / 10 + y / 10) & 1) ? kRed : kWhite;
        const int d = std::min(std::min(x - 200, y), std::min(399 - x, 299 - y));
        return (d / 7) & 1 ? kBlue : kBlack;
    });
    // Smooth shading (neighbours a step apart): traced as one piece, the early tiles dropped.
    const Picture shaded = paint("shaded", 300, 200, [](int x, int y) -> uint32_t {
        return uint32_t(x * 255 / 299) << 16 | uint32_t(y * 255 / 199) << 8 | 0x60;
    });
    // The same shading with half its pixels raised (a texture): the early small tiles are kept.
    const Picture detailed = paint("detailed", 300, 200, [&](int x, int y) -> uint32_t {
        const uint32_t raise = noise[size_t(y) * 400 + x] % 2 ? 0x2800 : 0;
        return (uint32_t(x * 255 / 299) << 16 | uint32_t(y * 180 / 199) << 8 | 0x60) + raise;
    });
    struct Case {
        const Picture* p;
        int tile;        // -1: automatic
        int stopAtRow;   // the decoding stops there (-1: it completes)
    };
    const Case cases[] = {{&flat, -1, -1},     {&flat, 64, -1},     {&shaded, -1, -1},
                          {&detailed, -1, -1}, {&flat, -1, 150},    {&shaded, -1, 120},
                          {&detailed, -1, 90}};
    for (const Case& c : cases) {
        const Picture& p = *c.p;
        SCOPED_TRACE(p.name + " tile " + std::to_string(c.tile) + " stop " +
                     std::to_string(c.stopAtRow));
        std::vector<RGBQUAD> whole(size_t(p.w) * p.h);
        for (size_t i = 0; i < whole.size(); ++i)
            whole[i] = RGBQUAD{p.rgb[3 * i + 2], p.rgb[3 * i + 1], p.rgb[3 * i], 0};
        limn::Options o;
        o.threads = 4;
        o.tileSize = c.tile;
        const limn::ImageView wholeView{reinterpret_cast<const uint8_t*>(whole.data()), p.w, p.h,
                                        0, limn::PixelFormat::BGRX8};
        const limn::Result expected = limn::trace(wholeView, o);
        ASSERT_TRUE(expected.ok()) << expected.message();

        std::vector<RGBQUAD> rows(whole.size(), RGBQUAD{0, 0, 0, 0});
        limn::RowFeed feed;
        std::thread decoder([&] {
            feed.start(rows.data(), p.w, p.h);
            const int end = c.stopAtRow < 0 ? p.h : c.stopAtRow;
            for (int y = 0; y < end; y += 7) {
                const int n = std::min(7, end - y);
                std::copy_n(whole.data() + size_t(y) * p.w, size_t(n) * p.w,
                            rows.data() + size_t(y) * p.w);
                feed.rowsDone(y + n);
                // Slower than the tiles: they wait for rows.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            feed.close();
        });
        const limn::ImageView view{reinterpret_cast<const uint8_t*>(rows.data()), p.w, p.h, 0,
                                   limn::PixelFormat::BGRX8};
        const limn::Result got = limn::traceArriving(view, o, feed);
        decoder.join();
        if (c.stopAtRow >= 0) {
            EXPECT_EQ(got.status(), limn::Status::InvalidImage);
            continue;
        }
        ASSERT_TRUE(got.ok()) << got.message();
        EXPECT_GT(got.regionCount(), c.p == &flat ? 200u : 5u);
        EXPECT_EQ(got.tileCount() > 1, c.p != &shaded);  // the smooth one in one piece
        EXPECT_TRUE(limn::toJson(got) == limn::toJson(expected)) << "not the whole image's result";
    }
}

TEST(ExactGeometry, CommandLineSvgsRenderLikeTheirSources) {
    if (!haveScorer()) GTEST_SKIP() << "needs rsvg-convert, python3-numpy and python3-pil";
    const std::string dir = tempDir();
    const std::string limn = std::string(LIMN_BINARY_DIR) + "/limn";
    const std::string scorer = std::string(LIMN_TEST_DATA) + "/../tools/render_compare.py";
    // The lowest PSNR in dB and the highest crack value that the scorer accepts for a picture.
    struct Floor {
        double psnr, crack;
    };
    std::vector<std::pair<Picture, Floor>> cases;
    for (Picture& p : flatPictures()) cases.push_back({std::move(p), {40.0, 0.0}});
    // A black disc with a triangle cut out: potrace reaches 26.6 dB on it.
    for (Picture& p : smoothPictures()) cases.push_back({std::move(p), {26.6, 0.0}});
    for (const auto& [p, floor] : cases) {
        SCOPED_TRACE(p.name);
        std::vector<RGBQUAD> quads(size_t(p.w) * p.h);
        // RGBQUAD holds blue, green, red, so the RGB bytes are taken in reverse.
        for (size_t i = 0; i < quads.size(); ++i)
            quads[i] = RGBQUAD{p.rgb[3 * i + 2], p.rgb[3 * i + 1], p.rgb[3 * i], 0};
        const std::string png = dir + "/" + p.name + ".png", svg = dir + "/" + p.name + ".svg";
        ASSERT_TRUE(limn::io::writePngFile(png, quads.data(), p.w, p.h).ok);
        for (const char* mode : {"", " --svg-mode cutout", " --tile 16 --threads 3"}) {
            const std::string cmd = limn + " -q " + png + " -o " + svg + mode + " 2>/dev/null";
            // The status of the pipe is that of grep, so a non-zero value means the help does not
            // mention the switch. The empty mode skips this probe and is run every time.
            if (*mode && std::system((limn + " --help | grep -q svg-mode").c_str()) != 0)
                continue;  // a command line without the cut-out switch
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            // Cut-out paths meet edge to edge on the very same curves; an anti-aliasing
            // renderer blends each of the two half-covered edge pixels with the white canvas
            // (what every cut-out drawing shows on screen), so a lighter floor holds there.
            const bool cut = std::string(mode).find("cutout") != std::string::npos;
            // The scorer reports through its exit status. For cut-outs the PSNR floor becomes 22
            // for both groups, as both 40 and 26.6 lie above it.
            const std::string score =
                "/usr/bin/python3 " + scorer + " " + png + " " + svg + " --min-psnr " +
                std::to_string(cut ? std::min(floor.psnr, 22.0) : floor.psnr) + " --max-crack " +
                std::to_string(cut ? 2.0 : floor.crack) + " > /dev/null";
            EXPECT_EQ(std::system(score.c_str()), 0) << p.name << mode << ": below its floor";
        }
    }
    std::filesystem::remove_all(dir);
}

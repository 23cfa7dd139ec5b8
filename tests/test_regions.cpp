// limn-test-libs: limn_regions limn_tracer limn_io
//
// The region stage on real traces: images are traced by the whole-image trace, then cut into
// regions. Every result is checked against the invariants of a partition: the
// rings painted back cover each pixel once, each region is one 4-connected piece whose outer
// ring minus its holes encloses exactly its area, every pixel edge between two regions is
// walked once from each side, and every region sits in a hole of its parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "io/Formats.h"
#include "regions/Boundaries.h"
#include "records/Directions.h"
#include "records/ListOfOutLines.h"
#include "regions/ColourSums.h"
#include "regions/ComponentLabels.h"
#include "regions/RegionMap.h"
#include "regions/RegionStage.h"
#include "regions/SharedFit.h"
#include "regions/TraceLabels.h"
#include "support/SmallStack.h"
#include "tracer/TraceImage.h"

namespace {

using limn::regions::buildRegions;
using limn::regions::fitRing;
using limn::regions::Point;
using limn::regions::Region;
using limn::regions::RegionOptions;
using limn::regions::RegionSet;
using limn::regions::Ring;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<RGBQUAD> pixels;

    Picture() = default;
    Picture(int w, int h, uint32_t rgb) : width(w), height(h), pixels(size_t(w) * h, quad(rgb)) {}
    static RGBQUAD quad(uint32_t rgb) {
        return RGBQUAD{BYTE(rgb & 255), BYTE((rgb >> 8) & 255), BYTE((rgb >> 16) & 255), 0};
    }
    void set(int x, int y, uint32_t rgb) { pixels[size_t(y) * width + x] = quad(rgb); }
    uint32_t at(int x, int y) const {
        const RGBQUAD& q = pixels[size_t(y) * width + x];
        return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
    }
    void rect(int x0, int y0, int x1, int y1, uint32_t rgb) {  // inclusive
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, rgb);
    }
};

// A 1-pixel black and white checkerboard.
Picture checkerboard(int w, int h) {
    Picture p(w, h, 0xFFFFFF);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + y) % 2) p.set(x, y, 0x000000);
    return p;
}

// Random colours, each pixel's bits limited to |mask|.
Picture noisePicture(int w, int h, unsigned seed, uint32_t mask) {
    Picture p(w, h, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.set(x, y, rng() & mask);
    return p;
}

Picture load(const std::string& path) {
    limn::io::ReadResult r = limn::io::readImage(path);
    EXPECT_TRUE(r.ok()) << path << ": " << r.message;
    Picture p;
    if (!r.ok()) return p;
    p.width = r.image.width;
    p.height = r.image.height;
    p.pixels = std::move(r.image.pixels);
    return p;
}

// The whole-image trace of a picture (tolerance in percent, every outline recorded), as the
// region stage receives it: the trace tree and the seed it grew from.
struct Trace {
    limn::TracedImage traced;
    AllOutLines all;
};

POINT trace(Picture& pic, int tolerancePercent, Trace& t) {
    limn::TraceParams params;
    params.tolerance = tolerancePercent;
    params.minLength = 0;
    params.maxOutlines = 1 << 30;
    t.traced = limn::traceImage(pic.pixels.data(), pic.width, pic.height, params);
    t.all.root = t.traced.tree.get();
    t.all.width = pic.width;
    t.all.height = pic.height;
    t.all.size = pic.width * pic.height;
    return t.traced.seed;
}

RegionSet regionsOf(Picture& pic, int tolerancePercent, int speckle, int detail = 0) {
    Trace t;
    RegionOptions opt;
    opt.seed = trace(pic, tolerancePercent, t);
    EXPECT_NE(t.all.root, nullptr);
    opt.speckle = speckle;
    opt.detail = detail;
    return buildRegions(t.all, pic.pixels.data(), pic.width, pic.height, opt);
}

// Twice the signed area of a ring (positive: clockwise on screen, y down).
int64_t twiceArea(const Ring& r) {
    int64_t x = r.startX, y = r.startY, a = 0;
    for (uint8_t d : r.dirs) {
        const int64_t nx = x + limn::kDx[d], ny = y + limn::kDy[d];
        a += x * ny - nx * y;
        x = nx;
        y = ny;
    }
    return a;
}

bool closes(const Ring& r) {
    int x = r.startX, y = r.startY;
    for (uint8_t d : r.dirs) {
        if (d > 3) return false;
        x += limn::kDx[d];
        y += limn::kDy[d];
    }
    return x == r.startX && y == r.startY && !r.dirs.empty();
}

// Winding number of |ring| around the point (px, py) (a pixel centre).
int winding(const Ring& ring, double px, double py) {
    int x = ring.startX, y = ring.startY, w = 0;
    for (uint8_t d : ring.dirs) {
        const int nx = x + limn::kDx[d], ny = y + limn::kDy[d];
        if (d == 1 && x > px && y < py && ny > py) ++w;
        if (d == 3 && x > px && ny < py && y > py) --w;
        x = nx;
        y = ny;
    }
    return w;
}

// Every invariant of a partition; |speckle| is the size below which no region may be left.
void expectPartition(const RegionSet& set, const Picture& pic, int speckle, const char* what) {
    SCOPED_TRACE(what);
    const int w = pic.width, h = pic.height;
    ASSERT_EQ(set.width, w);
    ASSERT_EQ(set.height, h);
    ASSERT_FALSE(set.regions.empty());
    const int n = int(set.regions.size());

    // Painted back, the outer rings cover each pixel once, region by region.
    const std::vector<int32_t> map = limn::regions::regionMap(set);
    std::vector<int64_t> painted(size_t(n), 0);
    int64_t total = 0;
    for (int32_t r : map) {
        ASSERT_GE(r, 0) << "a pixel no region covers";
        ++painted[size_t(r)];
    }
    for (int r = 0; r < n; ++r) {
        EXPECT_EQ(painted[size_t(r)], set.regions[size_t(r)].area) << "region " << r;
        total += set.regions[size_t(r)].area;
        if (n > 1) {
            EXPECT_GE(set.regions[size_t(r)].area, speckle) << "region " << r;
        }
    }
    EXPECT_EQ(total, int64_t(w) * h);

    // One 4-connected piece per region.
    std::vector<uint32_t> pieces;
    const uint32_t count = limn::regions::labelComponents(
        w, h, [&](size_t a, size_t b, bool) { return map[a] == map[b]; }, pieces);
    EXPECT_EQ(count, uint32_t(n));

    // Rings: closed, outer clockwise and holes counter-clockwise, outer minus holes = area;
    // each walks edges of its own region only, each directed edge once, and together they
    // walk every edge between two regions or at the image border.
    std::vector<uint8_t> walked(map.size(), 0);
    auto walk = [&](const Ring& ring, int r) {
        int x = ring.startX, y = ring.startY;
        for (uint8_t d : ring.dirs) {
            // The pixel on the right of a step in direction d, and which of its sides it is.
            const int side = (d + 3) & 3;
            const int px = x - (d == 1 || d == 2 ? 1 : 0);
            const int py = y - (d == 2 || d == 3 ? 1 : 0);
            if (px < 0 || py < 0 || px >= w || py >= h) {
                ADD_FAILURE() << "ring of region " << r << " leaves the image";
                return;
            }
            const size_t p = size_t(py) * w + px;
            if (map[p] != r) {
                ADD_FAILURE() << "ring of region " << r << " runs beside region " << map[p];
                return;
            }
            if (walked[p] & (1u << side)) {
                ADD_FAILURE() << "edge walked twice, region " << r;
                return;
            }
            walked[p] |= uint8_t(1u << side);
            x += limn::kDx[d];
            y += limn::kDy[d];
        }
    };
    for (int r = 0; r < n; ++r) {
        const Region& reg = set.regions[size_t(r)];
        ASSERT_TRUE(closes(reg.outer)) << "region " << r;
        int64_t area = twiceArea(reg.outer);
        EXPECT_GT(area, 0) << "region " << r;
        walk(reg.outer, r);
        for (const Ring& hole : reg.holes) {
            ASSERT_TRUE(closes(hole)) << "region " << r;
            EXPECT_LT(twiceArea(hole), 0) << "region " << r;
            area += twiceArea(hole);
            walk(hole, r);
        }
        EXPECT_EQ(area, 2 * reg.area) << "region " << r;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t p = size_t(y) * w + x;
            for (int s = 0; s < 4; ++s) {
                const int qx = x + limn::kDx[s], qy = y + limn::kDy[s];
                const bool edge = qx < 0 || qy < 0 || qx >= w || qy >= h ||
                                  map[size_t(qy) * w + qx] != map[p];
                ASSERT_EQ(edge, bool(walked[p] & (1u << s))) << "pixel " << x << "," << y;
            }
        }

    // Nesting: a parent comes first, and the region's first pixel lies in the parent's hole.
    for (int r = 0; r < n; ++r) {
        const Region& reg = set.regions[size_t(r)];
        if (reg.parent < 0) {
            EXPECT_EQ(reg.parentHole, -1);
            continue;
        }
        ASSERT_LT(reg.parent, r);
        const Region& par = set.regions[size_t(reg.parent)];
        ASSERT_GE(reg.parentHole, 0);
        ASSERT_LT(reg.parentHole, int(par.holes.size()));
        EXPECT_NE(winding(par.holes[size_t(reg.parentHole)], reg.outer.startX + 0.5,
                          reg.outer.startY + 0.5),
                  0)
            << "region " << r << " outside its parent's hole";
    }
}

int regionAt(const RegionSet& set, int x, int y) {
    return limn::regions::regionMap(set)[size_t(y) * set.width + x];
}

TEST(Regions, RectanglesComeOutExact) {
    // Black rectangles on white, each traced alone: the fitted outer ring has four segments
    // whose ends are the rectangle's corners on the pixel edges.
    struct Case {
        const char* name;
        int x0, y0, x1, y1;  // pixels, inclusive
    } cases[] = {
        {"square 20..39", 20, 20, 39, 39},
        {"bar 1 px", 10, 10, 10, 50},
        {"bar 2 px", 45, 10, 46, 50},
        {"bar 3 px", 44, 5, 46, 55},
        {"bar 1 px across", 5, 12, 54, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic(60, 60, 0xFFFFFF);
        pic.rect(c.x0, c.y0, c.x1, c.y1, 0x000000);
        RegionSet set = regionsOf(pic, 5, 1);
        expectPartition(set, pic, 1, c.name);
        ASSERT_EQ(set.regions.size(), 2u);
        const Region& box = set.regions[size_t(regionAt(set, c.x0, c.y0))];
        EXPECT_EQ(box.color, 0x000000u);
        const std::vector<Point> pts = fitRing(box.outer, 1.0);
        ASSERT_EQ(pts.size(), 13u);
        const double xs[2] = {double(c.x0), double(c.x1 + 1)};
        const double ys[2] = {double(c.y0), double(c.y1 + 1)};
        int seen = 0;
        for (size_t i = 0; i < pts.size(); i += 3) {
            bool corner = false;
            for (int k = 0; k < 4; ++k)
                if (std::fabs(pts[i].x - xs[k & 1]) < 0.05 && std::fabs(pts[i].y - ys[k >> 1]) < 0.05) {
                    corner = true;
                    seen |= 1 << k;
                }
            EXPECT_TRUE(corner) << "point " << i << " at " << pts[i].x << "," << pts[i].y;
        }
        EXPECT_EQ(seen, 15);
        EXPECT_DOUBLE_EQ(pts.front().x, pts.back().x);
        EXPECT_DOUBLE_EQ(pts.front().y, pts.back().y);
    }
}

// White field, red disc, blue triangle: flat colours only.
Picture threeColours() {
    Picture pic(200, 200, 0xFFFFFF);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const double dx = x + 0.5 - 80, dy = y + 0.5 - 80;
            if (dx * dx + dy * dy <= 50.0 * 50.0) pic.set(x, y, 0xFF0000);
            // The triangle (120,180) (190,60) (190,180), over the disc's lower right.
            if (y <= 180 && x <= 190 && 120 * (x - 120) + 70 * (y - 180) >= 0) pic.set(x, y, 0x0000FF);
        }
    return pic;
}

TEST(Regions, ThreeFlatColoursGiveThreeRegions) {
    Picture pic = threeColours();
    for (int speckle : {1, 16}) {
        RegionSet set = regionsOf(pic, 0, speckle);
        expectPartition(set, pic, speckle, "three colours");
        ASSERT_EQ(set.regions.size(), 3u) << "speckle " << speckle;
        // Each region holds exactly the pixels of its colour.
        const std::vector<int32_t> map = limn::regions::regionMap(set);
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x)
                ASSERT_EQ(set.regions[size_t(map[size_t(y) * pic.width + x])].color, pic.at(x, y))
                    << x << "," << y;
    }
}

TEST(Regions, SpeckJoinsTheCloserColour) {
    // Left half A, right half B, and a 3 x 2 speck across the border (two columns on A's side,
    // one on B's). It joins the neighbour of closer colour; at equal distance the longer
    // shared border (A's) decides.
    struct Case {
        const char* name;
        uint32_t speck;
        bool joinsA;
    } cases[] = {
        {"nearer A", 0x302010, true},
        {"nearer B", 0xD0E0F0, false},
        {"half way", 0x7F7F7F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic(40, 20, 0x000000);
        pic.rect(20, 0, 39, 19, 0xFEFEFE);
        pic.rect(18, 9, 20, 10, c.speck);
        RegionSet set = regionsOf(pic, 0, 8);
        expectPartition(set, pic, 8, c.name);
        ASSERT_EQ(set.regions.size(), 2u);
        const int a = regionAt(set, 0, 0), b = regionAt(set, 39, 0);
        for (int x = 18; x <= 20; ++x) EXPECT_EQ(regionAt(set, x, 9), c.joinsA ? a : b);
        EXPECT_EQ(regionAt(set, 17, 9), a);
        EXPECT_EQ(regionAt(set, 21, 9), b);
    }
}

TEST(Regions, DetailsStaySpecksGo) {
    // A 3 x 3 dot on a light field, below the speckle size: kept as a detail when its colour
    // stands out, merged when it is close to the field's (an anti-aliasing step) or when
    // details are not asked for.
    struct Case {
        const char* name;
        uint32_t dot;
        int detail;
        size_t regions;
    } cases[] = {
        {"dark dot", 0x101010, 8, 2},
        {"dark dot, no details", 0x101010, 0, 1},
        {"pale dot", 0xC8C8C8, 8, 1},
        {"dark dot below the detail size", 0x101010, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic(30, 30, 0xF0F0F0);
        pic.rect(10, 10, 12, 12, c.dot);
        RegionSet set = regionsOf(pic, 0, 64, c.detail);
        EXPECT_EQ(set.regions.size(), c.regions);
        expectPartition(set, pic, c.regions == 1 ? 64 : 9, c.name);
    }
}

TEST(Regions, EveryPixelOwnedOnce) {
    // Hard cases for ownership: a one-pixel checkerboard, noise, and real images, at two
    // tolerances, without and with speck merging.
    std::vector<std::pair<std::string, Picture>> pics;
    pics.emplace_back("checkerboard", checkerboard(48, 40));
    pics.emplace_back("noise", noisePicture(50, 37, 7, 0xFFFFFF));
    for (const char* name : {"icon_tango_terminal32.png", "clip_lamp.png"})
        pics.emplace_back(name, load(std::string(LIMN_TEST_DATA) + "/" + name));
    for (auto& [name, pic] : pics) {
        if (pic.pixels.empty()) continue;
        for (int tol : {0, 5})
            for (int speckle : {1, 12}) {
                const std::string what =
                    name + " -t " + std::to_string(tol) + " speckle " + std::to_string(speckle);
                RegionSet set = regionsOf(pic, tol, speckle);
                expectPartition(set, pic, speckle, what.c_str());
            }
    }
}

TEST(Regions, SharedBoundariesGetOneCurve) {
    // Three regions meeting along a wavy border and a straight one: every on-curve point of a
    // ring lies either on the image border or on the ring of a region on the other side, and
    // the curve between two such points is the same, run backwards.
    Picture pic(80, 60, 0xFFFFFF);
    for (int y = 0; y < 60; ++y) {
        const int edge = 40 + int(std::lround(8 * std::sin(y / 6.0)));
        for (int x = 0; x < 80; ++x)
            if (x >= edge) pic.set(x, y, y < 30 ? 0x2040C0 : 0xC04020);
    }
    RegionSet set = regionsOf(pic, 0, 1);
    ASSERT_EQ(set.regions.size(), 3u);
    const std::vector<limn::regions::FittedRegion> fitted = limn::regions::fitRegions(set, 1.0);
    ASSERT_EQ(fitted.size(), 3u);
    // Segments as (p0, p1, p2, p3) quadruples; a shared one appears once in each direction.
    struct Seg {
        Point p[4];
    };
    auto segments = [](const std::vector<Point>& pts) {
        std::vector<Seg> out;
        for (size_t i = 0; i + 3 < pts.size(); i += 3) out.push_back({{pts[i], pts[i + 1], pts[i + 2], pts[i + 3]}});
        return out;
    };
    auto same = [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; };
    auto onBorder = [](const Seg& s) {
        auto b = [](const Point& p) { return p.x == 0 || p.y == 0 || p.x == 80 || p.y == 60; };
        return b(s.p[0]) && b(s.p[3]) && (s.p[0].x == s.p[3].x || s.p[0].y == s.p[3].y);
    };
    for (size_t r = 0; r < 3; ++r) {
        ASSERT_GE(fitted[r].outer.size(), 13u);
        EXPECT_TRUE(same(fitted[r].outer.front(), fitted[r].outer.back()));
        for (const Seg& s : segments(fitted[r].outer)) {
            if (onBorder(s)) continue;
            bool found = false;
            for (size_t o = 0; o < 3 && !found; ++o) {
                if (o == r) continue;
                for (const Seg& t : segments(fitted[o].outer))
                    if (same(s.p[0], t.p[3]) && same(s.p[1], t.p[2]) && same(s.p[2], t.p[1]) &&
                        same(s.p[3], t.p[0]))
                        found = true;
            }
            EXPECT_TRUE(found) << "region " << r << " segment from " << s.p[0].x << ","
                               << s.p[0].y << " has no twin";
        }
    }
    // A hole and the island in it: the same closed curve, reversed.
    Picture dot(30, 30, 0xFFFFFF);
    for (int y = 8; y < 22; ++y)
        for (int x = 8; x < 22; ++x)
            if ((x - 15) * (x - 15) + (y - 15) * (y - 15) < 40) dot.set(x, y, 0x000000);
    set = regionsOf(dot, 0, 1);
    ASSERT_EQ(set.regions.size(), 2u);
    const auto f = limn::regions::fitRegions(set, 1.0);
    ASSERT_EQ(f[0].holes.size(), 1u);
    std::vector<Point> back(f[0].holes[0].rbegin(), f[0].holes[0].rend());
    ASSERT_EQ(back.size(), f[1].outer.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_TRUE(same(back[i], f[1].outer[i])) << i;
}

TEST(Regions, CorpusImagesArePartitioned) {
    // Every corpus image up to a megapixel, at the default options: a partition with exact,
    // shared boundaries, and both curve fittings give a closed chain for every ring.
    namespace fs = std::filesystem;
    const fs::path dir(LIMN_SHARED_CORPUS);
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        Picture pic = load(f.string());
        if (pic.pixels.empty() || int64_t(pic.width) * pic.height > 1000000) continue;
        Trace t;
        RegionOptions opt;
        opt.seed = trace(pic, 5, t);
        ASSERT_NE(t.all.root, nullptr) << f;
        opt.detail = 0;
        const RegionSet set = buildRegions(t.all, pic.pixels.data(), pic.width, pic.height, opt);
        expectPartition(set, pic, opt.speckle, f.filename().c_str());
        const auto shared = limn::regions::fitRegions(set, 1.0);
        ASSERT_EQ(shared.size(), set.regions.size());
        for (size_t r = 0; r < set.regions.size(); ++r) {
            const std::vector<Point> pts = fitRing(set.regions[r].outer, 1.0);
            ASSERT_GE(pts.size(), 4u) << f << " region " << r;
            EXPECT_EQ(pts.size() % 3, 1u);
            EXPECT_TRUE(pts.front().x == pts.back().x && pts.front().y == pts.back().y);
            const std::vector<Point>& sp = shared[r].outer;
            ASSERT_GE(sp.size(), 4u) << f << " region " << r;
            EXPECT_EQ(sp.size() % 3, 1u);
            EXPECT_TRUE(sp.front().x == sp.back().x && sp.front().y == sp.back().y);
        }
    }
}

TEST(Regions, WithoutATraceColoursDecide) {
    // No trace tree (an image too small to trace, or none given): regions are the pieces of
    // exactly one colour, then merged as usual. Bad sizes give an empty set.
    Picture pic(2, 3, 0x112233);
    pic.set(1, 2, 0x445566);
    AllOutLines none;
    RegionOptions opt;
    opt.speckle = 1;
    RegionSet set = buildRegions(none, pic.pixels.data(), pic.width, pic.height, opt);
    expectPartition(set, pic, 1, "2 x 3");
    ASSERT_EQ(set.regions.size(), 2u);
    EXPECT_EQ(set.regions[1].area, 1);
    EXPECT_EQ(set.regions[1].color, 0x445566u);
    opt.speckle = 2;
    set = buildRegions(none, pic.pixels.data(), pic.width, pic.height, opt);
    ASSERT_EQ(set.regions.size(), 1u);
    EXPECT_EQ(set.regions[0].area, 6);

    EXPECT_TRUE(buildRegions(none, nullptr, 2, 3, opt).regions.empty());
    EXPECT_TRUE(buildRegions(none, pic.pixels.data(), 0, 3, opt).regions.empty());
    EXPECT_TRUE(buildRegions(none, pic.pixels.data(), 70000, 70000, opt).regions.empty());
    EXPECT_TRUE(fitRing(Ring{}, 1.0).empty());
}

TEST(Regions, DeepNestingOnSmallStack) {
    // 1 000 one-pixel square frames of two alternating colours, each in the hole of the one
    // around it.
    Picture pic(2000, 2000, 0);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const int ring = std::min(std::min(x, y), std::min(pic.width - 1 - x, pic.height - 1 - y));
            pic.set(x, y, ring % 2 ? 0x1E1E1E : 0xE6E6E6);
        }
    Trace t;
    const POINT seed = trace(pic, 0, t);
    ASSERT_NE(t.all.root, nullptr);
    runWithSmallStack([&] {
        RegionOptions opt;
        opt.seed = seed;
        opt.speckle = 4;
        RegionSet set = buildRegions(t.all, pic.pixels.data(), pic.width, pic.height, opt);
        ASSERT_EQ(set.regions.size(), 1000u);
        int depth = 0;
        for (int r = int(set.regions.size()) - 1; r >= 0; r = set.regions[size_t(r)].parent) ++depth;
        EXPECT_EQ(depth, 1000);
        expectPartition(set, pic, 4, "frames");
    });
}

TEST(Regions, HundredThousandSiblingsOnSmallStack) {
    // 317 x 317 single dark pixels on a light field, each in a hole of the field.
    Picture pic(635, 635, 0xF0F0F0);
    for (int y = 1; y < 635; y += 2)
        for (int x = 1; x < 635; x += 2) pic.set(x, y, 0x101010);
    Trace t;
    const POINT seed = trace(pic, 0, t);
    ASSERT_NE(t.all.root, nullptr);
    runWithSmallStack([&] {
        RegionOptions opt;
        opt.seed = seed;
        opt.speckle = 1;
        RegionSet set = buildRegions(t.all, pic.pixels.data(), pic.width, pic.height, opt);
        ASSERT_EQ(set.regions.size(), 317u * 317u + 1u);
        EXPECT_EQ(set.regions[0].holes.size(), 317u * 317u);
        for (size_t r = 1; r < set.regions.size(); ++r) ASSERT_EQ(set.regions[r].parent, 0);
        expectPartition(set, pic, 1, "dots");
        opt.speckle = 2;  // every dot merges into the field
        set = buildRegions(t.all, pic.pixels.data(), pic.width, pic.height, opt);
        ASSERT_EQ(set.regions.size(), 1u);
    });
}

// The table of a partition holds what traceBoundaries gives: the colours, areas, rings and
// nesting, with the regions in each hole listed in region order and visited in pre-order.
// Pictures with holes in holes, siblings in one hole, a checkerboard and noise.
TEST(Regions, TheTableWalksTheRingsAndNestingOfTheSet) {
    std::vector<std::pair<std::string, Picture>> pics;
    Picture nested(60, 50, 0xF0F0F0);
    nested.rect(5, 5, 40, 40, 0x202080);
    nested.rect(10, 10, 20, 20, 0xE0E0E0);
    nested.rect(13, 13, 15, 15, 0x802020);
    nested.rect(25, 10, 35, 30, 0xE0E0E0);
    nested.rect(27, 12, 28, 13, 0x208020);
    nested.rect(31, 20, 33, 28, 0x208020);
    nested.rect(45, 5, 55, 45, 0x101010);
    pics.emplace_back("nested", nested);
    pics.emplace_back("checkerboard", checkerboard(33, 21));
    pics.emplace_back("noise", noisePicture(41, 29, 11, 0x0F0F0F));
    pics.emplace_back("clip_lamp", load(std::string(LIMN_TEST_DATA) + "/clip_lamp.png"));
    for (auto& [name, pic] : pics) {
        if (pic.pixels.empty()) continue;
        for (int speckle : {1, 6}) {
            SCOPED_TRACE(name + " speckle " + std::to_string(speckle));
            Trace t;
            RegionOptions opt;
            opt.seed = trace(pic, 3, t);
            opt.speckle = speckle;
            opt.threads = 3;
            bool seams = false;
            double share = 0.0;
            limn::regions::Partition part = limn::regions::partitionFromLabels(
                limn::regions::traceLabels(t.all, pic.width, pic.height, opt.seed),
                pic.pixels.data(), pic.width, pic.height, opt, seams, share);
            const RegionSet set = limn::regions::traceBoundaries(part, pic.pixels.data(), 3);
            const limn::regions::RegionTable table =
                limn::regions::tableBoundaries(std::move(part), pic.pixels.data(), 2);
            ASSERT_EQ(table.regionCount(), set.regions.size());
            size_t holes = 0;
            for (uint32_t r = 0; r < set.regions.size(); ++r) {
                const Region& reg = set.regions[r];
                ASSERT_EQ(table.color[r], reg.color) << r;
                ASSERT_EQ(int64_t(table.area[r]), reg.area) << r;
                const Ring outer = table.outerRing(r);
                ASSERT_EQ(std::tie(outer.startX, outer.startY, outer.dirs),
                          std::tie(reg.outer.startX, reg.outer.startY, reg.outer.dirs)) << r;
                ASSERT_EQ(table.holesAt[r + 1] - table.holesAt[r], reg.holes.size()) << r;
                for (size_t k = 0; k < reg.holes.size(); ++k) {
                    const Ring h = table.holeRing(uint32_t(table.holesAt[r] + k));
                    ASSERT_EQ(std::tie(h.startX, h.startY, h.dirs),
                              std::tie(reg.holes[k].startX, reg.holes[k].startY,
                                       reg.holes[k].dirs)) << r << " hole " << k;
                }
                holes += reg.holes.size();
            }
            ASSERT_EQ(table.holeCount(), holes);
            // Pre-order: each region after the record holding it (its parent's hole frame, or
            // the image frame), the holes of a region right after it, in order.
            std::vector<int> recordOfRegion(set.regions.size(), -1);
            std::vector<int> recordOfHole(holes, -1);
            std::vector<uint32_t> regionOrder;
            int records = 1;
            table.preOrder(
                [&](uint32_t r, int depth, int parent, int number) {
                    EXPECT_EQ(number, records) << r;
                    const Region& reg = set.regions[r];
                    const int expected =
                        reg.parent < 0
                            ? 0
                            : recordOfHole[table.holesAt[uint32_t(reg.parent)] + uint32_t(reg.parentHole)];
                    EXPECT_EQ(parent, expected) << r;
                    EXPECT_EQ(depth % 2, 1) << r;
                    recordOfRegion[r] = records++;
                    regionOrder.push_back(r);
                },
                [&](uint32_t h, uint32_t r, int depth, int parent, int number) {
                    EXPECT_EQ(number, records) << "hole " << h;
                    EXPECT_EQ(parent, recordOfRegion[r]) << "hole " << h;
                    EXPECT_GE(h, table.holesAt[r]);
                    EXPECT_LT(h, table.holesAt[r + 1]);
                    EXPECT_EQ(depth % 2, 0) << "hole " << h;
                    recordOfHole[h] = records++;
                });
            std::vector<uint32_t> sorted = regionOrder;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted.size(), set.regions.size());
            for (size_t r = 0; r < sorted.size(); ++r) ASSERT_EQ(sorted[r], r);
            EXPECT_EQ(std::count(recordOfHole.begin(), recordOfHole.end(), -1), 0);
        }
    }
}

}  // namespace

// Over 65 536 pixels the owners' votes are cast in stretches of rows on the threads. Rectangles
// of random owners laid over one another give pieces claimed by several regions, many without
// a majority, where the vote depends on the order of the claims: every thread count must give
// the labels of one thread, stats included.
TEST(Regions, OwnerVotesOnTheThreadsGiveTheLabelsOfOneThread) {
    constexpr int kW = 300, kH = 260;
    std::mt19937 rng(3);
    struct Rect {
        POINT start;
        std::vector<unsigned char> steps;
        bool grown;
        uint32_t owner;
    };
    std::vector<Rect> rects;
    for (int i = 0; i < 400; ++i) {
        const int w = 1 + int(rng() % 120), h = 1 + int(rng() % 200);
        Rect r{POINT{int(rng() % (kW - w)), int(rng() % (kH - h))}, {}, rng() % 4 != 0,
               uint32_t(rng() % 50)};
        for (int d = 0; d < 4; ++d) r.steps.insert(r.steps.end(), size_t(d % 2 ? h : w), uint8_t(d));
        rects.push_back(std::move(r));
    }
    auto labels = [&](int threads, limn::regions::TraceLabelStats& st) {
        limn::regions::TraceLabeller l(kW, kH);
        for (const Rect& r : rects)
            l.add(r.start, r.steps.data(), int(r.steps.size()), r.grown, r.owner);
        return l.finish(true, POINT{5, 5}, &st, threads);
    };
    limn::regions::TraceLabelStats one;
    const std::vector<uint32_t> ref = labels(1, one);
    EXPECT_GT(one.disputed, 0);
    for (int threads : {2, 3, 8}) {
        limn::regions::TraceLabelStats st;
        EXPECT_EQ(labels(threads, st), ref) << threads << " threads";
        EXPECT_EQ(st.disputed, one.disputed);
        EXPECT_EQ(st.leftOut, one.leftOut);
        EXPECT_EQ(st.components, one.components);
    }
}

TEST(Regions, BandsOfRowsGiveTheLabelsOfOnePass) {
    // Random grids of few values (large, winding components that cross many bands) and of
    // many values (small ones), joined where the values match; sizes around the band height.
    std::mt19937 rng(11);
    for (const auto& [w, h, values] : {std::tuple{50, 200, 2}, std::tuple{300, 129, 3},
                                       std::tuple{7, 1000, 2}, std::tuple{200, 64, 40},
                                       std::tuple{90, 333, 200}}) {
        std::vector<uint32_t> grid(size_t(w) * h);
        for (uint32_t& v : grid) v = rng() % uint32_t(values);
        auto joined = [&grid](size_t a, size_t b, bool) { return grid[a] == grid[b]; };
        std::vector<uint32_t> one, banded;
        const uint32_t n = limn::regions::labelComponents(w, h, joined, one);
        for (int threads : {1, 2, 5}) {
            EXPECT_EQ(limn::regions::labelComponentsParallel(w, h, joined, banded, threads), n);
            EXPECT_EQ(banded, one) << w << " x " << h << ", " << threads << " threads";
        }
    }
}

// Regions begun above a stretch of rows are summed per stretch and handed over at the end. Tall
// 1-pixel stripes send every stripe through every row of every stretch (the small cache misses
// at each run): the stretch then sums them in a table by label. Short ones have so many regions
// for their pixels that fewer stretches (or one pass) are taken. Either way the sums must be
// those of one pass.
TEST(Regions, StretchSumsOfTallStripesAreThoseOfOnePass) {
    constexpr int kW = 3000;
    for (const int kH : {64, 20, 4}) {
        std::mt19937 rng(5);
        std::vector<uint32_t> labels(size_t(kW) * size_t(kH));
        std::vector<RGBQUAD> pixels(labels.size());
        for (size_t p = 0; p < labels.size(); ++p) {
            labels[p] = uint32_t(p % kW);  // stripe x, numbered in row order of its first pixel
            pixels[p] = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        }
        struct Sum {
            uint64_t area = 0, red = 0, green = 0, blue = 0;
            bool operator==(const Sum&) const = default;
        };
        auto sums = [&](unsigned threads) {
            std::vector<Sum> s(kW);
            limn::regions::forLabelRunsInStretches(
                labels.data(), pixels.data(), kW, kH, threads,
                [&](uint32_t l, size_t begin, size_t end, uint64_t r, uint64_t g, uint64_t b) {
                    s[l].area += end - begin;
                    s[l].red += r;
                    s[l].green += g;
                    s[l].blue += b;
                },
                [&](uint32_t l, uint32_t area, uint64_t r, uint64_t g, uint64_t b) {
                    s[l].area += area;
                    s[l].red += r;
                    s[l].green += g;
                    s[l].blue += b;
                });
            return s;
        };
        const std::vector<Sum> one = sums(1);
        EXPECT_EQ(one[7].area, uint64_t(kH));
        for (unsigned threads : {2u, 4u, 8u})
            EXPECT_TRUE(sums(threads) == one) << kH << " rows, " << threads << " threads";
    }
}

// A region's channel sums outgrow 32 bits from about 16.8 million pixels on: the packed sums
// must carry into their top byte, both pixel runs at a time and when groups are joined.
TEST(Regions, ColourSumsCarryPast32Bits) {
    limn::regions::ColourSums a, b;
    uint64_t ref[3] = {0, 0, 0}, refB[3] = {0, 0, 0};
    std::mt19937_64 rng(7);
    for (int i = 0; i < 400; ++i) {
        // Runs of up to 2^23 pixels of one colour, as the region stage adds them (all of them
        // stay within the 40 bits a channel that 2^32 pixels can need).
        const uint64_t run = rng() % (uint64_t(1) << 23);
        const uint64_t r = run * (rng() % 256), g = run * (rng() % 256), bl = run * 255;
        limn::regions::ColourSums& s = i % 2 ? a : b;
        uint64_t* t = i % 2 ? ref : refB;
        s.add(r, g, bl);
        t[0] += r;
        t[1] += g;
        t[2] += bl;
    }
    ASSERT_GT(ref[2], uint64_t(1) << 32);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(a.channel(c), ref[c]) << c;
    a.add(b);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(a.channel(c), ref[c] + refB[c]) << c;
    EXPECT_LT(a.channel(2), uint64_t(1) << 40);
}

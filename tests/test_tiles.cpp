// limn-test-libs: limn_io limn_interface
// Tracing in tiles: flat colour comes out as if traced in one piece, the result does not depend
// on the thread count, shaded pictures are traced in one piece by default up to 4 megapixels
// (tile borders would show in them), and cancelling stops every tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "interface/TiledTrace.h"
#include "limn/limn.hpp"
#include "support/Pictures.h"

namespace {

using limn_test::Picture;

// Flat colours only, with shapes across every tile border of small tiles: rectangles, a disc
// with a hole, one-pixel stripes and a spiral corridor.
Picture flatPicture() {
    Picture p = limn_test::blank(150, 110, 255);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const double dx = x + 0.5 - 95, dy = y + 0.5 - 55, r2 = dx * dx + dy * dy;
            if (r2 <= 40.0 * 40.0 && r2 >= 15.0 * 15.0) p.at(x, y) = RGBQUAD{0, 0, 200, 0};
            if (x >= 5 && x < 47 && y >= 10 && y < 31) p.at(x, y) = RGBQUAD{40, 160, 40, 0};
            if (x >= 20 && x < 60 && y >= 70 && y < 105 && x % 2) p.at(x, y) = RGBQUAD{0, 0, 0, 0};
        }
    const Picture maze = limn_test::spiral(33);
    for (int y = 0; y < maze.height; ++y)
        for (int x = 0; x < maze.width; ++x) p.at(110 + x / 2, 70 + y) = maze.pixels[size_t(y) * 33 + x];
    return p;
}

// A smooth diagonal ramp with a little noise: shading everywhere.
Picture shadedPicture(int w, int h) {
    Picture p = limn_test::blank(w, h, 0);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = int(40 + 170.0 * (x + y) / (w + h)) + int(rng() % 3);
            p.at(x, y) = RGBQUAD{BYTE(v), BYTE(255 - v), BYTE(v / 2 + 60), 0};
        }
    return p;
}

limn::Result traceIn(const Picture& p, int tileSize, int threads = 0, int tolerance = 5) {
    limn::Options o;
    o.tileSize = tileSize;
    o.threads = threads;
    o.tolerance = tolerance;
    limn::Result r = limn::trace(
        {reinterpret_cast<const std::uint8_t*>(p.pixels.data()), p.width, p.height, 0,
         limn::PixelFormat::BGRX8},
        o);
    EXPECT_TRUE(r.ok()) << r.message();
    return r;
}

std::string traced(const Picture& p, int tileSize, int threads = 0) {
    return limn::toJson(traceIn(p, tileSize, threads));
}

}  // namespace

TEST(Tiles, SidesAreCutIntoEvenSpans) {
    struct Case {
        int length, tile;
        std::vector<int> starts;
    };
    const Case cases[] = {
        {600, 256, {0, 200, 400}}, {256, 256, {0}}, {257, 256, {0, 128}},
        {10, 0, {0}},              {100, 16, {0, 14, 28, 42, 57, 71, 85}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(limn::tileStarts(c.length, c.tile), c.starts) << c.length << " / " << c.tile;
}

TEST(Tiles, FlatColourComesOutAsOneTraceDoes) {
    const Picture p = flatPicture();
    const std::string whole = traced(p, 0);
    for (int tile : {16, 23, 64}) EXPECT_EQ(traced(p, tile), whole) << "tiles of " << tile;
    EXPECT_EQ(traceIn(p, 0).tileCount(), 1u);
    EXPECT_EQ(traceIn(p, 16).tileCount(), 10u * 7u);  // 150 x 110 pixels
}

TEST(Tiles, PiecesOfARegionJoinAcrossTileBorders) {
    // The flat picture with a grain of two levels: each tile's pieces of a region have slightly
    // different means, and only the join across the borders makes them one region again.
    Picture p = flatPicture();
    std::mt19937 rng(3);
    for (RGBQUAD& q : p.pixels) {
        const int d = int(rng() % 3) - 1;
        q = RGBQUAD{BYTE(std::clamp(q.rgbBlue + d, 0, 255)), BYTE(std::clamp(q.rgbGreen + d, 0, 255)),
                    BYTE(std::clamp(q.rgbRed + d, 0, 255)), 0};
    }
    const size_t whole = traceIn(p, 0).regionCount();
    EXPECT_GE(whole, 25u);  // the background, the disc, the rectangle, 20 stripes, the maze
    for (int tile : {16, 23, 64}) EXPECT_EQ(traceIn(p, tile).regionCount(), whole) << tile;
}

TEST(Tiles, EveryThreadCountGivesTheSameResult) {
    const Picture p = shadedPicture(140, 90);
    const std::string one = traced(p, 32, 1);
    for (int t : {2, 3, 8}) EXPECT_EQ(traced(p, 32, t), one) << t << " threads";
}

TEST(Tiles, ShadingIsTracedInOnePieceByDefault) {
    // Over 256 pixels wide, so the default would cut it; the tiles' colour steps would not meet.
    const Picture shaded = shadedPicture(300, 80);
    EXPECT_EQ(traced(shaded, -1), traced(shaded, 0));
    EXPECT_EQ(traceIn(shaded, -1).tileCount(), 1u);
    EXPECT_NE(traced(shaded, 32), traced(shaded, 0));
}

TEST(Tiles, NoiseIsTiledByDefaultEvenWhereItsNeighboursPassTheTolerance) {
    // Uniform noise at 30 %: an eighth of the neighbours differ within the tolerance, but by more
    // than half of it, which is grain, not shading. Its regions are small, the borders do not
    // show, and one piece would take many times longer.
    Picture noise = limn_test::blank(300, 80, 0);
    std::mt19937 rng(5);
    for (RGBQUAD& q : noise.pixels) {
        const uint32_t v = rng();
        q = RGBQUAD{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), 0};
    }
    EXPECT_GT(traceIn(noise, -1, 0, 30).tileCount(), 1u);
}

TEST(Tiles, OwnersReadDuringTheTraceAreThoseOfTheFinishedTree) {
    // Without previews the trace hands its records over as they are grown and frees their
    // steps; with them the owners are read from the whole tree afterwards. Shading (deep
    // nesting), flat shapes with a grain, nested frames and noise. The shaded picture is large
    // enough for the rings to be handed to the walking thread in several batches.
    Picture grain = flatPicture();
    std::mt19937 rng(11);
    for (RGBQUAD& q : grain.pixels) q.rgbGreen = BYTE(std::min(255, q.rgbGreen + int(rng() % 3)));
    Picture frames = limn_test::blank(120, 120, 0);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const int ring = std::min(std::min(x, y), std::min(119 - x, 119 - y));
            frames.at(x, y).rgbRed = BYTE(ring % 2 ? 30 : 230);
        }
    Picture noise = limn_test::blank(90, 70, 0);
    for (RGBQUAD& q : noise.pixels)
        q = RGBQUAD{BYTE(100 + rng() % 60), BYTE(100 + rng() % 60), BYTE(100 + rng() % 60), 0};
    const struct {
        const char* name;
        const Picture* picture;
        int tolerance;
    } cases[] = {{"shaded", nullptr, 5}, {"grain", &grain, 5}, {"frames", &frames, 0},
                 {"noise", &noise, 12}};
    const Picture shaded = shadedPicture(400, 300);
    for (const auto& c : cases) {
        const Picture& p = c.picture ? *c.picture : shaded;
        limn::TraceParams params;
        params.tolerance = c.tolerance;
        const limn::TiledTrace after =
            limn::traceTiled(p.pixels.data(), p.width, p.height, params, 0, 12, 1, {}, true);
        ASSERT_TRUE(after.tree) << c.name;
        // One thread walks the rings as they come; with more, a thread of its own does.
        for (int threads : {1, 2}) {
            const limn::TiledTrace during = limn::traceTiled(p.pixels.data(), p.width, p.height,
                                                             params, 0, 12, threads, {}, false);
            ASSERT_EQ(during.status, limn::TraceStatus::Traced) << c.name;
            EXPECT_FALSE(during.tree) << c.name;
            EXPECT_GT(during.outlines, 3) << c.name;
            EXPECT_EQ(during.outlines, after.outlines) << c.name << ", threads " << threads;
            EXPECT_EQ(during.labels, after.labels) << c.name << ", threads " << threads;
        }
    }
}

TEST(Tiles, CancellingStopsEveryTile) {
    const Picture p = shadedPicture(200, 200);
    int calls = 0;
    limn::Options o;
    o.tileSize = 16;
    o.threads = 4;
    o.progress = [&calls](const limn::ProgressInfo& i) {
        EXPECT_STREQ(i.stage, "trace");
        return ++calls < 3;
    };
    const limn::Result r = limn::trace(
        {reinterpret_cast<const std::uint8_t*>(p.pixels.data()), p.width, p.height, 0,
         limn::PixelFormat::BGRX8},
        o);
    EXPECT_EQ(r.status(), limn::Status::Cancelled);
    EXPECT_EQ(calls, 3);  // calls are serialised, and none follows the one that said stop
}

TEST(Tiles, RandomPicturesArePartitioned) {
    // Odd sizes around the tile size, blocks of random colours with noise, several tolerances:
    // every pixel belongs to one region, and the regions' areas add up to the image.
    std::mt19937 rng(5);
    for (int round = 0; round < 24; ++round) {
        const int w = 17 + int(rng() % 90), h = 17 + int(rng() % 90);
        Picture p = limn_test::blank(w, h, 0);
        const int block = 1 + int(rng() % 12);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::mt19937 cell(uint32_t((x / block) * 7919 + (y / block) * 104729 + round));
                const uint32_t c = cell(), noise = rng() % 4;
                p.at(x, y) = RGBQUAD{BYTE((c & 0xC0) + noise), BYTE(((c >> 8) & 0xC0) + noise),
                                     BYTE(((c >> 16) & 0xC0) + noise), 0};
            }
        limn::Options o;
        o.tileSize = 16;
        o.tolerance = int(rng() % 20);
        o.speckle = int(rng() % 3) * 8;
        const limn::Result r = limn::trace(
            {reinterpret_cast<const std::uint8_t*>(p.pixels.data()), w, h, 0,
             limn::PixelFormat::BGRX8},
            o);
        ASSERT_TRUE(r.ok()) << r.message();
        std::int64_t area = 0;
        for (std::size_t i = 0; i < r.size(); ++i) area += r[i].area;
        EXPECT_EQ(area, std::int64_t(w) * h) << w << " x " << h << " round " << round;
    }
}

// One piece of shading costs far more than its pixels, so past 4 megapixels a shaded picture is
// traced in large tiles by default; up to that, in one piece.
TEST(Tiles, LargeShadingIsTracedInLargeTilesByDefault) {
    EXPECT_EQ(traceIn(shadedPicture(4096, 1024), -1).tileCount(), 1u);
    EXPECT_EQ(traceIn(shadedPicture(4097, 1024), -1).tileCount(), 5u);  // 5 x 1 tiles of 1024
}

// Shading with much detail (half the neighbours differ by more than the tolerance, as in a
// photo of textures) is traced in tiles of the default size: their borders hide among the
// region borders, where one piece would be slow.
TEST(Tiles, DetailedShadingIsTiledByDefault) {
    Picture p = shadedPicture(300, 200);
    std::mt19937 rng(3);
    for (RGBQUAD& q : p.pixels)
        if (rng() % 2) q.rgbGreen = BYTE(std::min(255, q.rgbGreen + 40));
    const limn::Result r = traceIn(p, -1);
    EXPECT_GT(r.tileCount(), 1u);
    EXPECT_EQ(traced(p, -1), traced(p, limn::defaultTileSize()));
}

// The shading measured as the rows arrive is exactly that of the whole image: the smooth share
// of a picture that stays below the limit, and the edge share, counted to the end, of shading
// with much detail. A shaded picture without it is dropped past its first eighth of rows.
TEST(Tiles, ShadingMeasuredAsTheRowsArriveIsTheWholeImages) {
    Picture detailed = shadedPicture(300, 200);
    std::mt19937 rng(5);
    for (RGBQUAD& q : detailed.pixels)
        if (rng() % 2) q.rgbGreen = BYTE(std::min(255, q.rgbGreen + 40));
    const Picture flat = flatPicture(), smooth = shadedPicture(300, 200);
    constexpr int kTolerance = 12;
    struct Case {
        const Picture* p;
        bool shaded, dropped;
    };
    for (const Case& c : {Case{&flat, false, false}, Case{&detailed, true, false},
                          Case{&smooth, true, true}}) {
        const Picture& p = *c.p;
        limn::RowFeed feed;
        feed.start(p.pixels.data(), p.width, p.height);
        feed.rowsDone(p.height);
        std::atomic<bool> shaded{false}, drop{false};
        const limn::ArrivingShading s = limn::shadingArriving(
            p.pixels.data(), p.width, p.height, kTolerance, feed, 0.08, 0.05, shaded, drop);
        EXPECT_EQ(shaded.load(), c.shaded);
        EXPECT_EQ(drop.load(), c.dropped);
        EXPECT_EQ(s.edge, limn::edgeShare(p.pixels.data(), p.width, p.height, kTolerance));
        if (!c.shaded) {
            EXPECT_EQ(s.smooth, limn::smoothShare(p.pixels.data(), p.width, p.height, kTolerance));
        }
    }
}

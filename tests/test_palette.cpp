// limn-test-libs: limn_palette
// The colour quantiser: palettes of at most K colours, exact for images with few colours, and
// the mapping of pixels to their nearest palette colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "palette/Quantizer.h"

using limn::palette::choosePalette;
using limn::palette::mapToPalette;
using limn::palette::Method;

// Checks the quantiser on synthetic 0xRRGGBB pixels by choosing a palette, mapping a copy of the
// pixels onto it and comparing the two. The cases go from input that fits the palette exactly,
// through random colours with a skip mask, to two noisy clusters whose centres are known. Fixed
// seeds make the random inputs repeat from run to run.
TEST(Quantizer, FewColoursComeBackExactly) {
    const std::vector<std::uint32_t> colours = {0x000000, 0xffffff, 0xff0000, 0x00ff80, 0x123456};
    std::vector<std::uint32_t> pixels;
    // Since 7 % 5 is 2, the indices run 0, 2, 4, 1, 3 and repeat, so each colour occurs 200 times.
    for (int i = 0; i < 1000; ++i) pixels.push_back(colours[size_t(i * 7 % 5)]);
    for (Method m : {Method::MedianCut, Method::KMeans}) {
        std::vector<std::uint32_t> p = choosePalette(pixels, 8, m);
        // Both sides are sorted, so the order in which the palette comes back does not matter.
        std::sort(p.begin(), p.end());
        std::vector<std::uint32_t> want = colours;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(p, want);
        std::vector<std::uint32_t> mapped = pixels;
        mapToPalette(mapped, p);
        EXPECT_EQ(mapped, pixels);
    }
}

TEST(Quantizer, AtMostKColoursAndSkippedPixelsUntouched) {
    std::mt19937 rng(7);
    std::vector<std::uint32_t> pixels(20000);
    for (auto& p : pixels) p = rng() & 0xFFFFFF;
    std::vector<std::uint8_t> skip(pixels.size(), 0);
    // Marks indices 0, 3, 6 and so on, leaving 13333 of the 20000 pixels to be mapped.
    for (size_t i = 0; i < skip.size(); i += 3) skip[i] = 1;
    for (int k : {1, 2, 16, 256, 1000}) {
        SCOPED_TRACE(k);
        const std::vector<std::uint32_t> p = choosePalette(pixels, k, Method::KMeans, skip);
        // A request for 1000 colours is held to the upper limit of 256.
        EXPECT_LE(p.size(), size_t(std::clamp(k, 1, 256)));
        EXPECT_GE(p.size(), 1u);
        std::vector<std::uint32_t> mapped = pixels;
        mapToPalette(mapped, p, skip);
        std::set<std::uint32_t> used;
        for (size_t i = 0; i < mapped.size(); ++i) {
            if (skip[i]) {
                EXPECT_EQ(mapped[i], pixels[i]);
            } else {
                used.insert(mapped[i]);
            }
        }
        EXPECT_LE(used.size(), p.size());
        for (std::uint32_t c : used) EXPECT_TRUE(std::count(p.begin(), p.end(), c));
    }
    EXPECT_TRUE(choosePalette({}, 8).empty());
    std::vector<std::uint32_t> none;
    mapToPalette(none, {});
}

TEST(Quantizer, TwoClustersSplitIntoTwo) {
    // Dark noisy pixels and light noisy pixels: two colours, one inside each cluster.
    std::mt19937 rng(3);
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < 5000; ++i) {
        const std::uint32_t base = i % 2 ? 0xE0E0E0 : 0x202020;
        // One n from 0 to 15 goes into all three channels, so the pixels stay grey and no channel
        // carries: 0xE0 + 15 is 0xEF.
        const std::uint32_t n = rng() % 16;
        pixels.push_back(base + (n << 16 | n << 8 | n));
    }
    const std::vector<std::uint32_t> p = choosePalette(pixels, 2, Method::KMeans);
    ASSERT_EQ(p.size(), 2u);
    const std::uint32_t lo = std::min(p[0], p[1]), hi = std::max(p[0], p[1]);
    // The noise averages 7.5, so the dark red channel should lie near 39.5, which admits 38 to 41.
    EXPECT_NEAR(double(lo >> 16), 0x20 + 7.5, 2.0);
    EXPECT_NEAR(double(hi >> 16), 0xE0 + 7.5, 2.0);
}

// limn-test-libs: limn_tracer limn_regions limn_io
// Locks the whole-image trace tree of a few small images to fingerprints taken before the
// tracer's searches were made faster: the growth-point search, the level fallback search, the
// parts assembly and the colour tests must keep every record exactly. The cases are chosen to
// reach those paths: clip art and an icon (many levels, attached children), thin stripes (every
// level needs the fallback search), a spiral of one-pixel corridors, noise at a wide tolerance
// and a gradient traced at 0 % (pairs of pixels share a colour: most fallback probes fail).
//
// The same trees without the parts below the root (TraceParams::buildParts false) must hold the
// same outline records.
//
// A fingerprint covers, for every record in tree order, its start, length, steps, colour, pixel
// count, palette index and flags, and the same for each of its parts. When a change to the
// tracer is meant to change its results, print the new values (LIMN_PRINT_FINGERPRINTS=1) and
// replace them here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "io/Formats.h"
#include "records/ListOfOutLines.h"
#include "regions/TraceLabels.h"
#include "support/Pictures.h"
#include "tracer/TraceImage.h"

namespace {

using limn_test::Picture;
using limn_test::blank;

Picture fromFile(const char* name) {
    Picture p;
    limn::io::ReadResult r = limn::io::readImage(std::string(LIMN_TEST_DATA) + "/" + name);
    if (!r.ok()) return p;
    p.width = r.image.width;
    p.height = r.image.height;
    p.pixels = std::move(r.image.pixels);
    return p;
}

Picture stripes() { return limn_test::stripes(301); }

Picture spiral() { return limn_test::spiral(41); }

Picture noise() {
    Picture p = blank(48, 40, 0);
    std::mt19937 rng(7);  // the same sequence on every platform
    for (RGBQUAD& q : p.pixels) {
        const uint32_t v = rng();
        q = RGBQUAD{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), 0};
    }
    return p;
}

Picture gradient() {
    const int n = 48;
    Picture p = blank(n, n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            p.at(x, y) = RGBQUAD{BYTE(40 + (x + y) / 8), BYTE(y * 255 / (n - 1)),
                                 BYTE((x / 2) * 255 / (n / 2)), 0};
    return p;
}

struct Fingerprint {
    uint64_t h = 1469598103934665603ull;  // FNV-1a, 64 bits
    void add(uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    void addRecord(const ListOfOutLines* r) {
        add(uint64_t(uint32_t(r->start.x)) | uint64_t(uint32_t(r->start.y)) << 32);
        add(uint64_t(uint32_t(r->count)));
        for (int i = 0; r->dirs && i < r->count; ++i) {
            h ^= r->dirs[i];
            h *= 1099511628211ull;
        }
        add(uint64_t(r->color) | uint64_t(uint32_t(r->pixelCount)) << 32);
        add(uint64_t(uint32_t(r->paletteIndex)) | uint64_t(r->isFrame) << 32 |
            uint64_t(r->allHolesFree) << 40);
    }
};

// Records in depth-first order (a record, its parts, its children, then its next sibling).
uint64_t fingerprint(const ListOfOutLines* root, long long& records) {
    Fingerprint f;
    records = 0;
    std::vector<const ListOfOutLines*> work;
    if (root) work.push_back(root);
    while (!work.empty()) {
        const ListOfOutLines* r = work.back();
        work.pop_back();
        ++records;
        f.addRecord(r);
        long long parts = 0;
        for (const ListOfOutLines* p = r->parts; p; p = p->next, ++parts) f.addRecord(p);
        f.add(uint64_t(parts));
        f.add(r->child ? 1 : 0);
        if (r->next) work.push_back(r->next);
        if (r->child) work.push_back(r->child);
    }
    return f.h;
}

// The outline records alone (start, length, steps, colour, pixel count, palette index), in the
// same order, with the root's parts; a count of the parts below the root.
uint64_t outlinesFingerprint(const ListOfOutLines* root, long long& partsBelowRoot) {
    Fingerprint f;
    partsBelowRoot = 0;
    std::vector<const ListOfOutLines*> work;
    if (root) work.push_back(root);
    while (!work.empty()) {
        const ListOfOutLines* r = work.back();
        work.pop_back();
        f.add(uint64_t(uint32_t(r->start.x)) | uint64_t(uint32_t(r->start.y)) << 32);
        f.add(uint64_t(uint32_t(r->count)));
        for (int i = 0; r->dirs && i < r->count; ++i) f.add(r->dirs[i]);
        f.add(uint64_t(r->color) | uint64_t(uint32_t(r->pixelCount)) << 32);
        f.add(uint64_t(uint32_t(r->paletteIndex)));
        for (const ListOfOutLines* p = r->parts; p; p = p->next) {
            if (r == root)
                f.addRecord(p);
            else
                ++partsBelowRoot;
        }
        f.add(r->child ? 1 : 0);
        if (r->next) work.push_back(r->next);
        if (r->child) work.push_back(r->child);
    }
    return f.h;
}

struct Case {
    const char* name;
    Picture (*make)();
    int tolerance;
    int minLength;
    uint64_t expected;
};

Picture lamp() { return fromFile("clip_lamp.png"); }
Picture terminal() { return fromFile("icon_tango_terminal32.png"); }

TEST(TraceIdentity, WholeImageTreesKeepTheirFingerprints) {
    const Case cases[] = {
        {"clip_lamp t5 m4", lamp, 5, 4, 0x8ab3ea08828e7d03ull},
        {"clip_lamp t0 m0", lamp, 0, 0, 0xddfaa26d917ba609ull},
        {"clip_lamp t30 m4", lamp, 30, 4, 0xc573b2f713ac5656ull},
        {"terminal32 t10 m0", terminal, 10, 0, 0xcfc90f0793ad8772ull},
        {"stripes t5 m4", stripes, 5, 4, 0x5bc8454881967876ull},
        {"stripes t0 m0", stripes, 0, 0, 0x5bc8454881967876ull},
        {"spiral t5 m4", spiral, 5, 4, 0x5c424fd2b9b064e6ull},
        {"noise t30 m0", noise, 30, 0, 0xb692bd0a6cef444full},
        {"gradient t0 m0", gradient, 0, 0, 0xf2c8590740ff530full},
        {"gradient t2 m0", gradient, 2, 0, 0x71b6064148d1be1full},
        {"gradient t5 m0", gradient, 5, 0, 0x66c7d870de45b099ull},
    };
    const bool print = std::getenv("LIMN_PRINT_FINGERPRINTS") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic = c.make();
        ASSERT_GT(pic.width, 0) << "fixture missing";
        limn::TraceParams params;
        params.tolerance = c.tolerance;
        params.minLength = c.minLength;
        limn::TracedImage traced =
            limn::traceImage(pic.pixels.data(), pic.width, pic.height, params);
        ASSERT_EQ(traced.status, limn::TraceStatus::Traced);
        long long records = 0;
        const uint64_t got = fingerprint(traced.tree.get(), records);
        if (print)
            std::printf("{\"%s\", 0x%016llxull},  // %lld records\n", c.name,
                        (unsigned long long)got, records);
        EXPECT_GT(records, 1);
        EXPECT_EQ(got, c.expected) << "the trace tree changed";

        // Without the parts below the root: the same outlines, the same seed, no other parts.
        params.buildParts = false;
        limn::TracedImage lean = limn::traceImage(pic.pixels.data(), pic.width, pic.height, params);
        ASSERT_EQ(lean.status, limn::TraceStatus::Traced);
        EXPECT_EQ(lean.seed.x, traced.seed.x);
        EXPECT_EQ(lean.seed.y, traced.seed.y);
        long long fullParts = 0, leanParts = 0;
        EXPECT_EQ(outlinesFingerprint(lean.tree.get(), leanParts),
                  outlinesFingerprint(traced.tree.get(), fullParts));
        EXPECT_EQ(leanParts, 0);
        EXPECT_GT(fullParts, 0);
        // ... and so the same owner for every pixel.
        auto labels = [&](const limn::TracedImage& t) {
            AllOutLines all;
            all.root = t.tree.get();
            all.width = pic.width;
            all.height = pic.height;
            all.size = pic.width * pic.height;
            return limn::regions::traceLabels(all, pic.width, pic.height, t.seed);
        };
        EXPECT_EQ(labels(lean), labels(traced));
    }
}

}  // namespace

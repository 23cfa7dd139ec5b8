// limn-test-libs: limn_io limn_interface limn_image_ops
// Traces, previews and filters from several threads at once give what one thread gives: the
// library keeps no state shared between calls.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image_ops/HostOps.h"
#include "limn/limn.hpp"
#include "records/ParallelFor.h"

namespace {

// Reduces a trace and a filtered copy of its image to one byte string, so that two runs compare
// with a plain string equality. The test first builds reference strings one call after another,
// then repeats the same calls from eight threads and compares. A second round puts one image and
// one set of options on every thread.
struct Job {
    std::string image;
    limn::Options options;
};

std::string fingerprint(const limn::LoadedImage& img, const limn::Options& o) {
    const limn::Result r = limn::trace(img.view(), o);
    std::string s = limn::toJson(r);
    for (limn::Preview k : {limn::PreviewRegions, limn::PreviewOutlines, limn::PreviewCurves})
        if (const limn::PreviewImage* p = r.preview(k)) s.append(p->rgba.begin(), p->rgba.end());
    // A filtered copy of the image, through the cell and the adaptive filters.
    std::vector<RGBQUAD> px(size_t(img.width) * img.height);
    // The filters change pixels in place, so they get a private copy; the loaded image is shared
    // by several threads and must stay as it is.
    std::memcpy(px.data(), img.pixels.data(), px.size() * sizeof(RGBQUAD));
    limn::ops::filterPixels(px.data(), img.width, img.height, limn::ops::CellFilterKind::Cell, 2,
                            o.tolerance);
    // Runs on the output of the cell filter, so the bytes appended below depend on both.
    limn::ops::filterPixels(px.data(), img.width, img.height,
                            limn::ops::CellFilterKind::Adaptive, 1, o.tolerance);
    s.append(reinterpret_cast<const char*>(px.data()), px.size() * sizeof(RGBQUAD));
    return s;
}

}  // namespace

TEST(Threads, EightAtOnceGiveTheResultsOfOne) {
    const std::string data = LIMN_TEST_DATA;
    const limn::LoadedImage lamp = limn::loadImage(data + "/clip_lamp.png");
    const limn::LoadedImage icon = limn::loadImage(data + "/icon_tango_terminal32.png");
    ASSERT_TRUE(lamp.ok && icon.ok);
    std::vector<std::pair<const limn::LoadedImage*, limn::Options>> jobs;
    for (int i = 0; i < 8; ++i) {
        limn::Options o;
        // Tolerance alternates and geometry changes every two jobs, so the four jobs on each image
        // all differ: job 1 has 5 and Exact, job 3 has 5 and PixelCentres.
        o.tolerance = i % 2 ? 5 : 12;
        o.geometry = i % 4 < 2 ? limn::Geometry::Exact : limn::Geometry::PixelCentres;
        o.previews = limn::PreviewRegions | limn::PreviewOutlines | limn::PreviewCurves;
        o.threads = 1 + i % 3;
        jobs.push_back({i < 4 ? &lamp : &icon, o});
    }
    std::vector<std::string> alone;
    for (const auto& [img, o] : jobs) alone.push_back(fingerprint(*img, o));
    // Sized before any thread starts: each thread assigns only its own element, so no lock is
    // needed.
    std::vector<std::string> together(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back(
            [&, i] { together[i] = fingerprint(*jobs[i].first, jobs[i].second); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(together[i], alone[i]) << "job " << i;
    // The same image and options on every thread at once.
    std::vector<std::string> same(8);
    // The threads must be joined before this, since destroying a joinable std::thread terminates
    // the program.
    threads.clear();
    for (size_t i = 0; i < same.size(); ++i)
        threads.emplace_back([&, i] { same[i] = fingerprint(lamp, jobs[0].second); });
    for (std::thread& t : threads) t.join();
    for (const std::string& s : same) EXPECT_EQ(s, alone[0]);
}

TEST(Threads, SvgPathsFormattedOnThreadsGiveOneThreadsDocument) {
    // A grid of 80 x 60 squares of alternating colours: 4 800 regions, more than one batch of
    // paths, in every mode the writer has.
    const int cell = 4, w = 80 * cell, h = 60 * cell;
    std::vector<std::uint8_t> rgba(size_t(w) * h * 4, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = (x / cell) + (y / cell);
            std::uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            p[0] = std::uint8_t(i % 2 ? 30 : 220);
            p[1] = std::uint8_t(i % 3 * 90);
            p[2] = std::uint8_t(i % 5 * 50);
        }
    limn::Options o;
    o.speckle = 0;
    const limn::Result r = limn::trace(limn::ImageView{rgba.data(), w, h, 0}, o);
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_GT(r.size(), 4096u);
    for (limn::SvgMode mode : {limn::SvgMode::Stacked, limn::SvgMode::Cutout})
        for (bool grouped : {false, true}) {
            limn::SvgOptions s;
            s.mode = mode;
            s.groupColors = grouped;
            s.idPrefix = "p";
            s.threads = 1;
            const std::string one = limn::toSvg(r, s);
            ASSERT_FALSE(one.empty());
            for (int t : {2, 8}) {
                s.threads = t;
                EXPECT_EQ(limn::toSvg(r, s), one) << t << " threads, grouped " << grouped;
            }
        }
}

// The stages' threads are workers kept for the process. Calls from several threads at once and
// calls from inside a call all finish with every index done once, an exception reaches the
// caller and leaves the workers usable, and a process forked after the workers started traces
// as its parent does.
TEST(Threads, KeptWorkersServeNestedAndConcurrentCallsExceptionsAndForks) {
    std::vector<std::thread> callers;
    std::vector<std::vector<int>> seen(4);
    for (size_t c = 0; c < seen.size(); ++c)
        callers.emplace_back([&, c] {
            std::vector<std::atomic<int>> hits(2000);
            limn::parallelFor(hits.size() / 20, 4, [&](size_t i) {
                limn::parallelFor(20, 3, [&](size_t j) { ++hits[i * 20 + j]; }, 1);
            }, 1);
            for (const auto& h : hits) seen[c].push_back(h.load());
        });
    for (std::thread& t : callers) t.join();
    for (const auto& s : seen) EXPECT_EQ(std::accumulate(s.begin(), s.end(), 0), 2000);

    EXPECT_THROW(limn::parallelFor(1000, 8, [](size_t i) {
        if (i == 617) throw std::runtime_error("batch failed");
    }, 4), std::runtime_error);
    std::atomic<size_t> sum{0};
    limn::parallelFor(1000, 8, [&](size_t i) { sum += i; }, 4);
    EXPECT_EQ(sum.load(), size_t(999 * 1000 / 2));

#if !defined(__SANITIZE_THREAD__)  // (ThreadSanitizer ends a process forked with threads)
    const limn::LoadedImage lamp = limn::loadImage(std::string(LIMN_TEST_DATA) + "/clip_lamp.png");
    ASSERT_TRUE(lamp.ok);
    limn::Options o;
    o.threads = 4;
    const std::string parent = limn::toJson(limn::trace(lamp.view(), o));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child ends through exit(), so that its copy of the pool is destroyed too.
    if (child == 0) std::exit(limn::toJson(limn::trace(lamp.view(), o)) == parent ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

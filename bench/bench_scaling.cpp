// limn-bench-libs: limn_tracer limn_io limn_interface
// Scaling of the whole-image trace (the nine seed attempts of the one-call functions, mode 3)
// on patterns that stress the tracer, each at sizes that grow by a fixed factor:
//
//  - Stripes: 1-pixel vertical stripes, 20 rows, 2 500 to 10 000 columns.
//  - Checker: a 1-pixel checkerboard; Spiral: 1-pixel walls and 1-pixel corridors winding
//    inward; Noise (uniform random colours, traced at 30 %) and Ramp (a smooth ramp in which only
//    pairs of pixels share a colour, traced at 0 %): a 128 x 128 block tiled 2, 4 and 8 times.
//  - Flat: one colour, 4, 16 and 64 megapixels.
//  - Tiled corpus images (../shared/corpus; skipped without it): a clip art tiled 1, 3 and 9
//    times per side, a photo tiled 1 and 3 times.
//
// Each case runs once (a trace of a large case takes seconds). Times are the process's CPU
// time (the trace runs on one thread), which a busy machine disturbs less than the wall clock.
// Counters: ns_px, the time per pixel, and ns_step, the time per outline step of the trace tree (the summed lengths of all its
// records, which is the tracer's own measure of work). At exit a table gives, per series, the
// ratio of each size's time to the previous size's, beside the ratio of their pixel counts:
// linear growth keeps the time ratio at the pixel ratio (the target is at most 4.5 for 4 times
// the pixels and 10 for 9 times). The figures are printed only; nothing is asserted.
//
// The same series run through limn::trace with its defaults (Api/...: tiles where the picture
// allows them, the region stage, curve fitting, on every core), timed by the wall clock; and
// Threads/... traces a case on 1, 2, 4 and 8 threads (and every core), each time against one
// thread's: the speed-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "io/Formats.h"
#include "limn/limn.hpp"
#include "records/ListOfOutLines.h"
#include "../tests/support/Pictures.h"
#include "tracer/TraceImage.h"

namespace {

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

using limn_test::blank;
using limn_test::Picture;
using limn_test::spiral;
Picture stripes(int w) { return limn_test::stripes(w); }

Picture checker(int n) {
    Picture p = blank(n, n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = (y + 1) & 1; x < n; x += 2) p.at(x, y) = RGBQUAD{255, 255, 255, 0};
    return p;
}

Picture tiled(const Picture& src, int times);

Picture noiseBlock(int n) {
    Picture p = blank(n, n, 0);
    std::mt19937 rng(1);
    for (RGBQUAD& q : p.pixels) {
        const uint32_t v = rng();
        q = RGBQUAD{BYTE(v), BYTE(v >> 8), BYTE(v >> 16), 0};
    }
    return p;
}

// Square walls two pixels apart, each with a one-pixel gap: one corridor winds to the centre.
Picture rampBlock(int n) {
    Picture p = blank(n, n, 0);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            p.at(x, y) = RGBQUAD{BYTE(40 + (x + y) / 64), BYTE(y * 255 / (n - 1)),
                                 BYTE((x / 2) * 255 / (n / 2)), 0};
    return p;
}

bool loadCorpus(const std::string& name, Picture& pic) {
    limn::io::ReadResult r = limn::io::readImage(std::string(LIMN_SHARED_CORPUS) + "/" + name);
    if (!r.ok()) return false;
    pic.width = r.image.width;
    pic.height = r.image.height;
    pic.pixels = std::move(r.image.pixels);
    return true;
}

Picture tiled(const Picture& src, int times) {
    Picture p = blank(src.width * times, src.height * times, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.at(x, y) = src.pixels[size_t(y % src.height) * size_t(src.width) +
                                    size_t(x % src.width)];
    return p;
}

long long treeSteps(const ListOfOutLines* root) {
    long long steps = 0;
    std::vector<const ListOfOutLines*> work;
    if (root) work.push_back(root);
    while (!work.empty()) {
        const ListOfOutLines* r = work.back();
        work.pop_back();
        for (; r; r = r->next) {
            steps += r->count;
            if (r->child) work.push_back(r->child);
        }
    }
    return steps;
}

struct Figures {
    long long pixels = 0;
    long long steps = 0;
    double seconds = 0;
};

// series -> size label -> figures, in the order the cases ran.
std::map<std::string, std::vector<std::pair<std::string, Figures>>>& table() {
    static std::map<std::string, std::vector<std::pair<std::string, Figures>>> t;
    return t;
}

void runCase(benchmark::State& state, const std::string& series, const std::string& label,
             Picture (*make)(int), int size, int tolerance) {
    Picture pic = make(size);
    limn::TraceParams params;
    params.tolerance = tolerance;
    Figures f;
    f.pixels = (long long)pic.width * pic.height;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        limn::TracedImage traced = limn::traceImage(pic.pixels.data(), pic.width, pic.height,
                                                    params);
        f.seconds = cpuSeconds() - t0;
        f.steps = treeSteps(traced.tree.get());
        benchmark::DoNotOptimize(traced.tree.get());
    }
    state.counters["ns_px"] = f.seconds * 1e9 / double(f.pixels);
    state.counters["ns_step"] = f.steps ? f.seconds * 1e9 / double(f.steps) : 0;
    state.counters["steps_px"] = double(f.steps) / double(f.pixels);
    table()[series].emplace_back(label, f);
}

// The whole request through the library, as a caller makes it; wall-clock seconds.
double traceWall(const Picture& pic, const limn::Options& o, size_t* records = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    const limn::Result r = limn::trace(
        {reinterpret_cast<const std::uint8_t*>(pic.pixels.data()), pic.width, pic.height, 0,
         limn::PixelFormat::BGRX8},
        o);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (records) *records = r.size();
    return s;
}

void runApiCase(benchmark::State& state, const std::string& series, const std::string& label,
                Picture (*make)(int), int size, int tolerance) {
    Picture pic = make(size);
    limn::Options o;
    o.tolerance = tolerance;
    Figures f;
    f.pixels = (long long)pic.width * pic.height;
    size_t records = 0;
    for (auto _ : state) f.seconds = traceWall(pic, o, &records);
    state.counters["ns_px"] = f.seconds * 1e9 / double(f.pixels);
    state.counters["records"] = double(records);
    table()["api:" + series].emplace_back(label, f);
}

void registerSeries(const std::string& series, Picture (*make)(int), std::vector<int> sizes,
                    int tolerance = 5) {
    for (int size : sizes) {
        const std::string label = std::to_string(size);
        benchmark::RegisterBenchmark(
            ("Scaling/" + series + "/" + label).c_str(),
            [=](benchmark::State& s) { runCase(s, series, label, make, size, tolerance); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("Api/" + series + "/" + label).c_str(),
            [=](benchmark::State& s) { runApiCase(s, series, label, make, size, tolerance); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

// Speed-up over one thread: |make(size)| traced with |tileSize| on 1, 2, 4, 8 and every core.
void registerThreads(const std::string& name, Picture (*make)(int), int size, int tileSize) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<int> counts{1, 2, 4, 8};
    if (cores > 8) counts.push_back(int(cores));
    for (int n : counts)
        benchmark::RegisterBenchmark(
            ("Threads/" + name + "/" + std::to_string(n)).c_str(),
            [=](benchmark::State& state) {
                static std::map<std::string, double> one;  // one thread's time, per case
                Picture pic = make(size);
                limn::Options o;
                o.tileSize = tileSize;
                o.threads = n;
                double s = 0;
                for (auto _ : state) s = traceWall(pic, o);
                if (n == 1) one[name] = s;
                state.counters["speedup"] = one.count(name) && s > 0 ? one[name] / s : 0;
                state.counters["cores"] = double(cores);
            })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

// Noise and ramps tiled from one 128 x 128 block, so that every size shows the same content.
Picture noise(int times) { return tiled(noiseBlock(128), times); }
Picture gradient(int times) { return tiled(rampBlock(128), times); }

Picture g_clip, g_photo;
Picture tiledClip(int times) { return tiled(g_clip, times); }
Picture tiledPhoto(int times) { return tiled(g_photo, times); }
Picture flat(int side) { return blank(side, side, 128); }

int registerAll() {
    table();  // built before the printer below, so that it outlives it
    registerSeries("stripes_1px_20rows", stripes, {2500, 5000, 10000});
    registerSeries("checker_1px", checker, {256, 512, 1024});
    registerSeries("noise_t30_tiles", noise, {2, 4, 8}, 30);
    registerSeries("spiral_maze", spiral, {257, 513, 1025});
    registerSeries("ramp_t0_tiles", gradient, {2, 4, 8}, 0);
    registerSeries("flat", flat, {2000, 4000, 8000});
    if (loadCorpus("clip_lamp.png", g_clip)) registerSeries("clip_lamp_tiled", tiledClip, {1, 3, 9});
    if (loadCorpus("photo_coffee.png", g_photo)) {
        registerSeries("photo_coffee_tiled", tiledPhoto, {1, 3});
        registerThreads("photo_coffee_3x3_tile128", tiledPhoto, 3, 128);
        registerThreads("photo_coffee_3x3_default", tiledPhoto, 3, -1);
    }
    if (!g_clip.pixels.empty()) registerThreads("clip_lamp_9x9_default", tiledClip, 9, -1);
    return 0;
}
const int g_registered = registerAll();

struct PrintAtExit {
    ~PrintAtExit() {
        if (table().empty()) return;
        std::printf("\n%-20s %8s %10s %10s %9s %9s %8s %9s %7s\n", "series", "size", "pixels",
                    "steps", "seconds", "ns/px", "ns/step", "px ratio", "t ratio");
        for (const auto& [series, rows] : table()) {
            for (size_t i = 0; i < rows.size(); ++i) {
                const Figures& f = rows[i].second;
                std::printf("%-20s %8s %10lld %10lld %9.3f %9.1f %8.2f", series.c_str(),
                            rows[i].first.c_str(), f.pixels, f.steps, f.seconds,
                            f.seconds * 1e9 / double(f.pixels),
                            f.steps ? f.seconds * 1e9 / double(f.steps) : 0.0);
                if (i > 0) {
                    const Figures& g = rows[i - 1].second;
                    const double px = double(f.pixels) / double(g.pixels);
                    const double t = g.seconds > 0 ? f.seconds / g.seconds : 0;
                    // 4.5 for 4 times the pixels, 10 for 9 times: 12.5 % (11 %) headroom.
                    const double limit = px < 6 ? px * 1.125 : px * 10.0 / 9.0;
                    std::printf(" %9.1f %7.2f %s", px, t, t <= limit ? "linear" : "ABOVE");
                }
                std::printf("\n");
            }
        }
    }
} g_printAtExit;

}  // namespace

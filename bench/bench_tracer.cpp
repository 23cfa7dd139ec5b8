// limn-bench-libs: limn_tracer limn_io
// The region tracer on corpus images (../shared/corpus; every case skips without it):
//
//  - GrowOneRegion: one trace in mode 2 from the centre seed of a photo, growing one large
//    ragged region with its inner outlines; the counter ns_px is the time per pixel grown.
//  - ModeThreeScaling: a mode-3 trace (whole image, as the one-call entry runs it) of the same
//    content tiled to 1, 4 and 16 megapixels: clip art and a photo. The table printed at the
//    end gives the times and the ratio per 4x pixels (linear growth is 4x).
//  - CorpusModeThree: a mode-3 trace of every corpus image with the command line's tolerance
//    (10 %) and minimum lengths 4 (its default) and 16, seed attempts as the one-call entry
//    makes them. The
//    table printed at the end gives, per image, the pixels the trace leaves unvisited and the
//    work of the fallback search that starts a level whose first probe finds no first step.
//  - RingScan: the growth-point search's eight-point scan alone (no corpus needed) over a long
//    ring in which every point fails at once, on pictures of 64 x 64 (in cache), 1 MP and
//    16 MP, reading the pixels and the visited map or the cells that hold both; the counter
//    ns_point is the time per ring point passed. Skipped without AVX2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/OutLineManipulator.h"
#include "io/Formats.h"
#include "records/Directions.h"
#include "records/ListOfOutLines.h"
#include "records/TreeWalk.h"
#include "tracer/Morvex.h"
#include "tracer/RingScan.h"
#include "tracer/TraceImage.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCorpus = LIMN_SHARED_CORPUS;
constexpr int kTolerance = 10;  // percent
constexpr int kMinLength = 4;

struct Picture {
    int width = 0, height = 0;
    std::vector<RGBQUAD> pixels;
};

bool load(const std::string& name, Picture& pic) {
    limn::io::ReadResult r = limn::io::readImage(kCorpus + "/" + name);
    if (!r.ok()) return false;
    pic.width = r.image.width;
    pic.height = r.image.height;
    pic.pixels = std::move(r.image.pixels);
    return true;
}

// |src| repeated over a side x side picture.
Picture tiled(const Picture& src, int side) {
    Picture p;
    p.width = p.height = side;
    p.pixels.resize(size_t(side) * size_t(side));
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            p.pixels[size_t(y) * side + x] =
                src.pixels[size_t(y % src.height) * src.width + size_t(x % src.width)];
    return p;
}

struct TraceFigures {
    double ms = 0;
    int result = -1;
    long long records = 0, unvisited = 0;
    Morvex::GenerationStats stats;
};

// The whole-image trace of the one-call entry, with the tracer's counters.
TraceFigures traceWholeImage(Picture& pic, int minLength = kMinLength) {
    TraceFigures f;
    const auto t0 = Clock::now();
    limn::TraceParams params{kTolerance, minLength, 1 << 30};
    params.diagnostics = true;
    limn::TracedImage t = limn::traceImage(pic.pixels.data(), pic.width, pic.height, params);
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    f.result = t.status == limn::TraceStatus::Traced       ? MV_TRACED
               : t.status == limn::TraceStatus::OutlineLimit ? MV_LIMIT_EXCEEDED
                                                             : MV_NOT_TRACED;
    f.unvisited = t.unvisited;
    f.stats = t.stats;
    limn::walkPreOrder<ListOfOutLines, ListOfOutLines*>(
        t.tree ? t.tree->child : nullptr, [](ListOfOutLines* r) { return r->child; },
        [](ListOfOutLines* r) { return r; }, [](ListOfOutLines* r) { return r->next; },
        [&](ListOfOutLines*, std::size_t) { ++f.records; });
    return f;
}

// Tables printed when the program ends.
struct Report {
    std::map<std::string, std::map<int, double>> scaling;  // content -> megapixels -> ms
    struct CorpusRow {
        std::string name;
        int minLength;
        long long pixels;
        TraceFigures f;
    };
    std::vector<CorpusRow> corpus;
    ~Report() {
        if (!scaling.empty()) {
            std::printf("\nmode-3 trace, same content tiled (ratio per 4x pixels; linear = 4)\n");
            std::printf("%-12s %4s %12s %10s %8s\n", "content", "MP", "ms", "ns/px", "x prev");
            for (auto& [content, rows] : scaling) {
                double prev = 0;
                for (auto& [mp, ms] : rows) {
                    std::printf("%-12s %4d %12.1f %10.1f ", content.c_str(), mp, ms,
                                ms * 1e6 / (mp * 1e6));
                    if (prev > 0)
                        std::printf("%8.2f\n", ms / prev);
                    else
                        std::printf("%8s\n", "-");
                    prev = ms;
                }
            }
        }
        if (!corpus.empty()) {
            std::printf("\nmode-3 traces of the corpus (tolerance %d %%)\n", kTolerance);
            std::printf("%-26s %4s %9s %8s %3s %8s %9s %7s %7s %8s %9s %6s\n", "image", "min",
                        "pixels", "ms", "ret", "records", "unvisited", "%", "levels",
                        "fallback", "probe pts", "found");
            for (const CorpusRow& r : corpus) {
                const TraceFigures& f = r.f;
                std::printf("%-26s %4d %9lld %8.1f %3d %8lld %9lld %7.3f %7lld %8lld %9lld %6lld\n",
                            r.name.c_str(), r.minLength, r.pixels, f.ms, f.result, f.records,
                            f.unvisited, 100.0 * double(f.unvisited) / double(r.pixels),
                            f.stats.nextLevels, f.stats.fallbackSearches,
                            f.stats.fallbackRotations, f.stats.fallbackFound);
            }
        }
    }
} g_report;

void BM_GrowOneRegion(benchmark::State& state, const char* name, int tolerance) {
    Picture pic;
    if (!load(name, pic)) {
        state.SkipWithError("corpus image not found");
        return;
    }
    long long grown = 0;
    double best = 1e300;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        OutLineManipulator model(pic.pixels.data(), pic.width, pic.height, tolerance, 8, 2, 0);
        Morvex tracer(&model);
        AllOutLines all;
        tracer.DoMorvex_(all, Morvex::generateInitPoint(0, pic.width, pic.height), 1 << 30);
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
        grown = tracer.generalCheckVisitedOnlyOnce();
        ListOfOutLines::deleteTree(all.root);
    }
    state.counters["pixels_grown"] = double(grown);
    state.counters["ns_px"] = grown ? best / double(grown) : 0.0;
}
BENCHMARK_CAPTURE(BM_GrowOneRegion, storm, "photo_storm_full.png", 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GrowOneRegion, ladybird, "photo_ladybird.png", 40)
    ->Unit(benchmark::kMillisecond);

void BM_ModeThreeScaling(benchmark::State& state, const char* content, const char* name) {
    Picture src;
    if (!load(name, src)) {
        state.SkipWithError("corpus image not found");
        return;
    }
    const int mp = int(state.range(0));
    Picture pic = tiled(src, mp == 1 ? 1000 : mp == 4 ? 2000 : 4000);
    TraceFigures best;
    best.ms = 1e300;
    for (auto _ : state) {
        TraceFigures f = traceWholeImage(pic);
        if (f.ms < best.ms) best = f;
    }
    state.counters["trace_ms"] = best.ms;
    state.counters["ns_px"] = best.ms * 1e6 / (double(pic.width) * pic.height);
    state.counters["records"] = double(best.records);
    state.counters["unvisited"] = double(best.unvisited);
    g_report.scaling[content][mp] = best.ms;
}
BENCHMARK_CAPTURE(BM_ModeThreeScaling, clipart, "clipart", "clip_head.png")
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModeThreeScaling, photo, "photo", "photo_coffee.png")
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RingScan(benchmark::State& state) {
    if (!ringscan::available()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const int side = int(state.range(0));
    const bool cells = state.range(1) != 0;
    const size_t size = size_t(side) * size_t(side);
    std::vector<RGBQUAD> pixels(size);
    std::vector<unsigned char> visited(size + ringscan::kVisitedPadding);
    std::mt19937 rng(1);
    for (RGBQUAD& p : pixels) p = RGBQUAD{BYTE(rng() % 128), BYTE(rng()), BYTE(rng()), 0};
    std::vector<uint32_t> cellTable(size);
    for (size_t i = 0; i < size; ++i) cellTable[i] = ringscan::cellOf(pixels[i], visited[i]);
    // A walk of 4 M steps that turns now and then and keeps off the edges, like a long ring;
    // the window (blue 200 +- 0) fails every pixel, so the scan passes every point.
    constexpr int kSteps = 1 << 22;
    std::vector<unsigned char> dirs(kSteps);
    int x = side / 2, y = side / 2, d = 0;
    for (int i = 0; i < kSteps; ++i) {
        if (rng() % 8 == 0) d = (d + (rng() % 2 ? 1 : 3)) % 4;
        while (x + limn::kDx[d] < 1 || x + limn::kDx[d] >= side - 1 || y + limn::kDy[d] < 1 ||
               y + limn::kDy[d] >= side - 1)
            d = (d + 1) % 4;
        dirs[size_t(i)] = static_cast<unsigned char>(d);
        x += limn::kDx[d];
        y += limn::kDy[d];
    }
    ringscan::Frame f;
    f.visited = visited.data();
    f.pixels = pixels.data();
    f.cells = cells ? cellTable.data() : nullptr;
    f.width = f.height = side;
    f.size = int32_t(size);
    ringscan::setWindow(f, 200u << 16, 0);
    long long passed = 0;
    for (auto _ : state) {
        int sx = side / 2;
        int32_t at = int32_t(side / 2) * side + side / 2;
        passed += ringscan::skipFailing(f, dirs.data(), kSteps, 0, sx, at);
        benchmark::DoNotOptimize(at);
    }
    state.counters["ns_point"] =
        benchmark::Counter(double(passed), benchmark::Counter::kIsRate |
                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_RingScan)
    ->ArgsProduct({{64, 1024, 4096}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

const char* const kCorpusImages[] = {
    "clip_christmas_tree.png", "clip_flag_kitts.png",       "clip_head.png",
    "clip_joystick.png",       "clip_lamp.png",             "clip_red_button.png",
    "clip_sailing_kids.png",   "grad_blue_swirl.png",       "grad_mate_warm.png",
    "icon_papirus_gimp.png",   "icon_papirus_vlc.png",      "icon_tango_browser.png",
    "icon_tango_terminal32.png", "photo_coffee.png",        "photo_ladybird.png",
    "photo_storm_full.png",    "photo_yellow_flower.png",   "syn_checker.png",
    "syn_flat.png",            "syn_lines_1px.png",         "syn_poster_12mp.png",
};

void BM_CorpusModeThree(benchmark::State& state) {
    const char* name = kCorpusImages[state.range(0)];
    const int minLength = int(state.range(1));
    state.SetLabel(name);
    Picture pic;
    if (!load(name, pic)) {
        state.SkipWithError("corpus image not found");
        return;
    }
    TraceFigures f;
    for (auto _ : state) f = traceWholeImage(pic, minLength);
    state.counters["unvisited"] = double(f.unvisited);
    state.counters["records"] = double(f.records);
    state.counters["fallback_probe_pts"] = double(f.stats.fallbackRotations);
    g_report.corpus.push_back({name, minLength, (long long)pic.width * pic.height, f});
}
BENCHMARK(BM_CorpusModeThree)
    ->ArgsProduct({benchmark::CreateDenseRange(
                       0, int(sizeof kCorpusImages / sizeof *kCorpusImages) - 1, 1),
                   {kMinLength, 16}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

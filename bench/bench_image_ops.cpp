// limn-bench-libs: limn_image_ops limn_io
// Colour restitution (OutLineManipulator::restituteColors, mode 3: containment tree plus one
// flood per region) on corpus images up to the largest, and the two filters on a photo.
//
// Each restitution case traces the image once (seed attempt 0, tolerance 20 %, no outline
// limit) outside the timed loop, then times restituteColors over an 8-bit bitmap. Counters:
// time per call, s_px per pixel, regions (trace records), and match32 / match16, the share of
// pixels whose channels all lie within 32 / 16 of the source in the full preview
// (limn::ops::renderPreviews, which also picks the preview palette). Cases whose corpus file is
// missing are skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/OutLineManipulator.h"
#include "image_ops/HostOps.h"
#include "io/Formats.h"
#include "records/ListOfOutLines.h"
#include "tracer/Morvex.h"

namespace {

struct Loaded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<RGBQUAD> pixels;
};

const Loaded& load(const std::string& name) {
    static std::map<std::string, Loaded> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    Loaded& l = cache[name];
    limn::io::ReadResult r = limn::io::readImage(std::string(LIMN_SHARED_CORPUS) + "/" + name);
    if (r.ok()) {
        l.ok = true;
        l.width = r.image.width;
        l.height = r.image.height;
        l.pixels = std::move(r.image.pixels);
    }
    return l;
}

double matchShare(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b, int diff) {
    size_t match = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d =
            std::max({std::abs(a[i].rgbRed - b[i].rgbRed), std::abs(a[i].rgbGreen - b[i].rgbGreen),
                      std::abs(a[i].rgbBlue - b[i].rgbBlue)});
        match += d <= diff;
    }
    return a.empty() ? 0.0 : double(match) / double(a.size());
}

int countRecords(const ListOfOutLines* root) {
    int n = 0;
    std::vector<const ListOfOutLines*> work{root};
    while (!work.empty()) {
        const ListOfOutLines* r = work.back();
        work.pop_back();
        for (; r; r = r->next) {
            ++n;
            if (r->child) work.push_back(r->child);
        }
    }
    return n;
}

void BM_RestituteColors(benchmark::State& state, const char* name) {
    const Loaded& img = load(name);
    if (!img.ok) {
        state.SkipWithError("corpus image not found");
        return;
    }
    const int w = img.width, h = img.height;
    AllOutLines all;
    {
        OutLineManipulator model(const_cast<RGBQUAD*>(img.pixels.data()), w, h, int(20 * 2.55), 0,
                                 3, 0);
        Morvex tracer(&model);
        if (tracer.DoMorvex_(all, Morvex::generateInitPoint(0, w, h), 1 << 30) != MV_TRACED) {
            state.SkipWithError("trace failed");
            return;
        }
    }
    std::unique_ptr<ListOfOutLines, void (*)(ListOfOutLines*)> tree(all.root,
                                                                    &ListOfOutLines::deleteTree);
    HBITMAP dib = limn_create_dib(w, h, 8, limn_fixed_palette(), 256);
    {
        OutLineManipulator model(nullptr, dib, 0, 0, 3, 0);
        for (auto _ : state) {
            model.restituteColors(tree.get(), 0);
            benchmark::ClobberMemory();
        }
    }
    limn_delete_dib(dib);

    limn::ops::TraceSettings s;
    s.tolerance = 20;
    s.maxOutlines = 1 << 30;
    std::vector<RGBQUAD> preview;
    double m32 = 0, m16 = 0;
    if (limn::ops::renderPreviews(img.pixels.data(), w, h, s, &preview, nullptr) ==
        limn::ops::PreviewStatus::Ok) {
        m32 = matchShare(preview, img.pixels, 32);
        m16 = matchShare(preview, img.pixels, 16);
    }
    state.counters["regions"] = countRecords(tree.get());
    state.counters["match32"] = m32;
    state.counters["match16"] = m16;
    state.counters["px"] = double(w) * h;
    // Seconds per pixel of one call (shown with an SI prefix, e.g. 25n = 25 ns).
    state.counters["s_px"] = benchmark::Counter(
        double(w) * h, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Filter(benchmark::State& state, limn::ops::CellFilterKind kind) {
    const Loaded& img = load("photo_coffee.png");
    if (!img.ok) {
        state.SkipWithError("corpus image not found");
        return;
    }
    const int cell = int(state.range(0));
    std::vector<RGBQUAD> buf;
    for (auto _ : state) {
        state.PauseTiming();
        buf = img.pixels;
        state.ResumeTiming();
        if (!limn::ops::filterPixels(buf.data(), img.width, img.height, kind, cell, 20))
            state.SkipWithError("filter failed");
    }
    state.counters["px"] = double(img.width) * img.height;
}

// The adaptive filter on smooth rows of growing width (250 rows of a slow gradient with
// faint noise): its runs go on to the ends of the rows, so this shows that the time per pixel
// stays flat as the width grows. Arguments: width, threads (0: every core).
void BM_FilterSmoothWidth(benchmark::State& state) {
    const int w = int(state.range(0)), h = 250, threads = int(state.range(1));
    std::vector<RGBQUAD> px(size_t(w) * h);
    uint32_t seed = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const BYTE n = BYTE(seed >> 30);
            px[size_t(y) * w + x] = RGBQUAD{BYTE(80 + n), BYTE(100 + x * 40 / w), BYTE(120 + y / 10), 0};
        }
    std::vector<RGBQUAD> buf;
    for (auto _ : state) {
        state.PauseTiming();
        buf = px;
        state.ResumeTiming();
        if (!limn::ops::filterPixels(buf.data(), w, h, limn::ops::CellFilterKind::Adaptive, 2, 20,
                                     threads))
            state.SkipWithError("filter failed");
    }
    state.counters["px"] = double(w) * h;
    state.counters["s_px"] = benchmark::Counter(
        double(w) * h, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(BM_RestituteColors, clip_flag_kitts, "clip_flag_kitts.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RestituteColors, photo_storm_full, "photo_storm_full.png")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RestituteColors, syn_poster_12mp, "syn_poster_12mp.png")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Filter, cell, limn::ops::CellFilterKind::Cell)
    ->Arg(0)
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Filter, adaptive, limn::ops::CellFilterKind::Adaptive)
    ->Arg(0)
    ->Arg(2)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSmoothWidth)
    ->Args({1000, 1})
    ->Args({4000, 1})
    ->Args({16000, 1})
    ->Args({16000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

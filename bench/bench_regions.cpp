// limn-bench-libs: limn_regions limn_tracer limn_io
// The region stage on corpus images (../shared/corpus; every case skips without it). Each image
// is traced once, outside the timing; then
//  - Regions/<image>: buildRegions (ownership, speck merging, rings and nesting) at the default
//    options; counters: regions, ns per pixel;
//  - FitRings/<image>: fitRing over every ring of that result; counter: segments;
//  - FitShared/<image>: fitRegions (one curve per shared boundary) over the same result.
// Compare the times with the trace's (bench_tracer, or regions_svg's JSON line).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/Formats.h"
#include "regions/RegionStage.h"
#include "regions/SharedFit.h"
#include "tracer/TraceImage.h"

namespace {

const std::string kCorpus = LIMN_SHARED_CORPUS;

// Everything one corpus image needs across its three cases. The trace tree stays owned here, so a
// Traced must outlive whatever is handed a raw pointer to it; the region set starts empty and is
// filled by whichever case needs it first.
struct Traced {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<RGBQUAD> pixels;
    limn::TracedImage trace;
    limn::regions::RegionSet set;
};

// Loads and traces on the first request for a name, then returns the same object for the rest of
// the run. The slot is filled before the read is checked, so a failed read is remembered too:
// later calls get the entry with ok still false and do not try again.
Traced& traced(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Traced>> cache;
    auto& slot = cache[name];
    if (slot) return *slot;
    slot = std::make_unique<Traced>();
    limn::io::ReadResult r = limn::io::readImage(kCorpus + "/" + name);
    if (!r.ok()) return *slot;
    slot->width = r.image.width;
    slot->height = r.image.height;
    slot->pixels = std::move(r.image.pixels);
    limn::TraceParams params;
    params.minLength = 0;
    slot->trace = limn::traceImage(slot->pixels.data(), slot->width, slot->height, params);
    slot->ok = slot->trace.status == limn::TraceStatus::Traced;
    return *slot;
}

// Wraps the cached tree in the record that buildRegions takes. The root is only borrowed through
// get(), so the tree remains usable for the next iteration.
limn::regions::RegionSet build(Traced& t) {
    AllOutLines all;
    all.root = t.trace.tree.get();
    all.width = t.width;
    all.height = t.height;
    all.size = t.width * t.height;
    limn::regions::RegionOptions opt;
    // The seed comes from the trace that produced this tree, so the two must be passed on
    // together.
    opt.seed = t.trace.seed;
    return limn::regions::buildRegions(all, t.pixels.data(), t.width, t.height, opt);
}

void Regions(benchmark::State& state, const std::string& name) {
    Traced& t = traced(name);
    if (!t.ok) {
        state.SkipWithError("image not found or not traced");
        return;
    }
    for (auto _ : state) {
        // Storing into the cache leaves the last result for the two fitting cases; replacing the
        // previous set falls inside the timed loop.
        t.set = build(t);
        benchmark::DoNotOptimize(t.set.regions.data());
    }
    state.counters["regions"] = double(t.set.regions.size());
    // The inverted rate is time / (iterations * value). With the value in units of 1e9 pixels the
    // result reads as nanoseconds: 1,000,000 pixels give 0.001, and 0.02 s per iteration / 0.001 =
    // 20 ns per pixel.
    state.counters["ns_px"] = benchmark::Counter(double(t.width) * t.height * 1e-9,
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void FitRings(benchmark::State& state, const std::string& name) {
    Traced& t = traced(name);
    if (!t.ok) {
        state.SkipWithError("image not found or not traced");
        return;
    }
    // Needed when a benchmark filter leaves out the Regions case; done before the loop so that
    // building is not timed.
    if (t.set.regions.empty()) t.set = build(t);
    size_t segments = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports one pass and does not grow with the iteration
        // count.
        segments = 0;
        for (const auto& r : t.set.regions) {
            // Three entries of the returned sequence count as one segment.
            segments += limn::regions::fitRing(r.outer, 1.0).size() / 3;
            for (const auto& h : r.holes) segments += limn::regions::fitRing(h, 1.0).size() / 3;
        }
    }
    state.counters["segments"] = double(segments);
}

void FitShared(benchmark::State& state, const std::string& name) {
    Traced& t = traced(name);
    if (!t.ok) {
        state.SkipWithError("image not found or not traced");
        return;
    }
    if (t.set.regions.empty()) t.set = build(t);
    for (auto _ : state) {
        auto f = limn::regions::fitRegions(t.set, 1.0);
        benchmark::DoNotOptimize(f.data());
    }
}

const char* kImages[] = {"clip_head.png", "clip_red_button.png", "icon_tango_browser.png",
                         "photo_coffee.png", "photo_ladybird.png", "syn_poster_12mp.png"};

// Runs during static initialisation, so the cases exist before main starts. Only names are
// registered here; an image is read when one of its cases first runs.
const bool kRegistered = [] {
    for (const char* n : kImages) {
        const std::string name = n;
        benchmark::RegisterBenchmark(("Regions/" + name).c_str(), Regions, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FitRings/" + name).c_str(), FitRings, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FitShared/" + name).c_str(), FitShared, name)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

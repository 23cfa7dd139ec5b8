// limn-bench-libs: limn_curves
// Curve conversion of long outlines: the border of a large disc (about a million steps, curvy
// everywhere) and a large triangle (long straight staircases). The counter "per_step" is the
// time per outline step; the "Plain" rows re-test every inner vertex for each new chord, as the
// straight-line definition reads, for comparison with the chord summary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "curves/CurveConverter.h"
#include "curves/CurveData.h"
#include "records/Directions.h"

namespace {

struct Outline {
    std::vector<unsigned char> codes;
    POINT start{0, 0};
};

// A closed 4-connected path through the rounded points of a closed parametric curve.
Outline traceCurve(const std::function<std::pair<double, double>(double)>& f, long samples) {
    Outline o;
    auto [x0, y0] = f(0.0);
    const long sx = std::lround(x0), sy = std::lround(y0);
    long cx = sx, cy = sy;
    auto& st = o.codes;
    auto push = [&](unsigned char d) {
        if (!st.empty() && st.back() == (d + 2) % 4)
            st.pop_back();
        else
            st.push_back(d);
    };
    for (long i = 1; i <= samples; ++i) {
        long tx = sx, ty = sy;
        if (i < samples) {
            auto [x, y] = f(2.0 * std::numbers::pi * double(i) / double(samples));
            tx = std::lround(x);
            ty = std::lround(y);
        }
        for (; cx < tx; ++cx) push(0);
        for (; cx > tx; --cx) push(2);
        for (; cy < ty; ++cy) push(1);
        for (; cy > ty; --cy) push(3);
    }
    o.start = POINT{int(sx), int(sy)};
    return o;
}

const Outline& disc() {
    static const Outline o = [] {
        const double r = 125000.0;
        return traceCurve(
            [r](double t) {
                return std::pair{r + r * std::cos(t), r + r * std::sin(t)};
            },
            long(16 * r));
    }();
    return o;
}

Outline makeTriangle(double r) {
    auto f = [r](double t) {
        const double seg = 2.0 * std::numbers::pi / 3;
        const int k = std::min(2, int(t / seg));
        const double u = (t - k * seg) / seg;
        const double a0 = 0.1 + k * seg, a1 = 0.1 + (k + 1) * seg;
        return std::pair{r + r * ((1 - u) * std::cos(a0) + u * std::cos(a1)),
                         r + r * ((1 - u) * std::sin(a0) + u * std::sin(a1))};
    };
    return traceCurve(f, long(20 * r));
}

// About a million steps; the plain comparison uses one of a tenth of the size, since its cost
// grows with the square of the side length.
const Outline& triangle() {
    static const Outline o = makeTriangle(160000.0);
    return o;
}

const Outline& smallTriangle() {
    static const Outline o = makeTriangle(16000.0);
    return o;
}

void perStep(benchmark::State& state, const Outline& o) {
    state.counters["steps"] = double(o.codes.size());
    state.counters["per_step"] =
        benchmark::Counter(double(o.codes.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// The output stage's sequence through the public interface.
void convertOutline(benchmark::State& state, const Outline& o) {
    const double tol = double(state.range(0));
    size_t segments = 0;
    for (auto _ : state) {
        CurveConverter conv(tol);
        conv.getCurveData(o.codes.data(), int(o.codes.size()), o.start);
        conv.dropSmartMedian();
        conv.editStraightLines();
        segments = conv.segments().size();
        benchmark::DoNotOptimize(segments);
    }
    state.counters["segments"] = double(segments);
    perStep(state, o);
}

void convertPlain(benchmark::State& state, const Outline& o) {
    const double tol = double(state.range(0));
    for (auto _ : state) {
        CurveData d(o.codes.data(), int(o.codes.size()), o.start.x, o.start.y, tol);
        d.extendShortcut = false;
        d.placeRunVertices();
        d.editStraightLines();
        benchmark::DoNotOptimize(d.segments.size());
    }
    perStep(state, o);
}

void BM_ConvertDisc(benchmark::State& state) { convertOutline(state, disc()); }
void BM_ConvertDiscPlain(benchmark::State& state) { convertPlain(state, disc()); }
void BM_ConvertTriangle(benchmark::State& state) { convertOutline(state, triangle()); }
void BM_ConvertSmallTriangle(benchmark::State& state) { convertOutline(state, smallTriangle()); }
void BM_ConvertSmallTrianglePlain(benchmark::State& state) { convertPlain(state, smallTriangle()); }

// The stages on their own, for the disc.
void BM_DiscStages(benchmark::State& state) {
    const Outline& o = disc();
    const int stage = int(state.range(0));
    for (auto _ : state) {
        CurveConverter conv(1.0);
        conv.getCurveData(o.codes.data(), int(o.codes.size()), o.start);
        if (stage >= 1) conv.dropSmartMedian();
        if (stage >= 2) conv.editStraightLines();
        benchmark::DoNotOptimize(conv.data());
    }
    perStep(state, o);
}

}  // namespace

BENCHMARK(BM_ConvertDisc)->Arg(1)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertDiscPlain)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ConvertTriangle)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSmallTriangle)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertSmallTrianglePlain)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DiscStages)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

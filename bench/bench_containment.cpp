// limn-bench-libs: limn_tracer limn_containment
// Trace plus containment tree on the same kind of content at 1, 4 and 16 megapixels, and the
// placement of many free holes in one wide piece.
//
// The content is a poster of 250 x 250 tiles, each with a disc, a ring whose inside is cut in
// two by a bar (so the containment tree has pieces and places free holes by ray), and dots; the
// number of regions per pixel is the same at every size. Counters: trace_ms and tree_ms for the
// two stages, ns_px for both per pixel. At exit a table prints the figures and the ratio of each
// size to the one four times smaller (linear growth gives 4).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "containment/CntmTreeCreator.h"
#include "image/OutLineManipulator.h"
#include "records/ListOfOutLines.h"
#include "tracer/Morvex.h"
#include "tracer/TraceImage.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
    int width = 0, height = 0;
    std::vector<RGBQUAD> pixels;
};

uint32_t nextRandom(uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

Picture poster(int side) {
    static const RGBQUAD palette[] = {{230, 230, 230, 0}, {40, 90, 200, 0},  {30, 160, 60, 0},
                                      {200, 60, 40, 0},   {20, 20, 20, 0},   {0, 200, 230, 0}};
    Picture p;
    p.width = p.height = side;
    p.pixels.assign(size_t(side) * side, palette[0]);
    const int tile = 250;
    auto put = [&](int x, int y, RGBQUAD c) {
        if (x >= 0 && y >= 0 && x < side && y < side) p.pixels[size_t(y) * side + x] = c;
    };
    for (int ty = 0; ty < side; ty += tile)
        for (int tx = 0; tx < side; tx += tile) {
            uint32_t s = uint32_t(tx * 7919 + ty * 104729 + 1);
            const RGBQUAD bg = palette[nextRandom(s) % 2];
            for (int y = ty; y < ty + tile; ++y)
                for (int x = tx; x < tx + tile; ++x) put(x, y, bg);
            // A disc.
            const int dcx = tx + 50 + int(nextRandom(s) % 30), dcy = ty + 60 + int(nextRandom(s) % 30);
            for (int y = -30; y <= 30; ++y)
                for (int x = -30; x <= 30; ++x)
                    if (x * x + y * y <= 900) put(dcx + x, dcy + y, palette[2]);
            // A ring with a bar across its inside, dots on both sides of the bar.
            const int rcx = tx + 160, rcy = ty + 150;
            for (int y = -70; y <= 70; ++y)
                for (int x = -70; x <= 70; ++x) {
                    const int r2 = x * x + y * y;
                    if (r2 <= 70 * 70 && r2 >= 55 * 55) put(rcx + x, rcy + y, palette[3]);
                    if (r2 < 57 * 57 && x >= -4 && x <= 4) put(rcx + x, rcy + y, palette[4]);
                }
            for (int k = 0; k < 6; ++k) {
                const int ox = (k % 2 ? 20 : -40) + int(nextRandom(s) % 15);
                const int oy = -30 + 12 * (k / 2) + int(nextRandom(s) % 5);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) put(rcx + ox + x, rcy + oy + y, palette[5]);
            }
        }
    return p;
}

// The whole-image trace of the one-call entry (tolerance 20 %).
bool trace(Picture& pic, AllOutLines& all) {
    limn::TracedImage t = limn::traceImage(pic.pixels.data(), pic.width, pic.height,
                                           limn::TraceParams{20, 0, 1 << 30});
    all.root = t.tree.release();
    all.width = pic.width;
    all.height = pic.height;
    all.size = pic.width * pic.height;
    return all.root != nullptr;
}

struct Figures {
    double traceMs = 0, treeMs = 0;
};
// Prints the table when the program ends; the figures live in the same object so that they
// outlive nothing that prints them.
struct Report {
    std::map<int, Figures> byMegapixels;
    ~Report() {
        if (byMegapixels.empty()) return;
        std::printf("\ntrace + containment tree, same content per pixel\n");
        std::printf("%6s %12s %12s %12s %10s %10s\n", "MP", "trace ms", "tree ms", "total ms",
                    "x trace", "x tree");
        const Figures* prev = nullptr;
        for (auto& [mp, f] : byMegapixels) {
            if (prev)
                std::printf("%6d %12.1f %12.1f %12.1f %10.2f %10.2f\n", mp, f.traceMs, f.treeMs,
                            f.traceMs + f.treeMs, f.traceMs / prev->traceMs,
                            f.treeMs / prev->treeMs);
            else
                std::printf("%6d %12.1f %12.1f %12.1f %10s %10s\n", mp, f.traceMs, f.treeMs,
                            f.traceMs + f.treeMs, "-", "-");
            prev = &f;
        }
    }
} g_report;

void BM_TraceAndContainmentTree(benchmark::State& state) {
    const int mp = int(state.range(0));
    Picture pic = poster(1000 * (mp == 1 ? 1 : mp == 4 ? 2 : 4));
    Figures best{1e300, 1e300};
    long nodes = 0;
    for (auto _ : state) {
        AllOutLines all;
        const auto t0 = Clock::now();
        if (!trace(pic, all)) {
            state.SkipWithError("trace failed");
            return;
        }
        const auto t1 = Clock::now();
        CntmTreeCreator creator(pic.width, pic.height);
        ExportOutLinesStruct holder(nullptr, pic.width);
        const bool ok = creator.createCntmTree(holder, all);
        const auto t2 = Clock::now();
        ListOfOutLines::deleteTree(all.root);
        if (!ok) {
            state.SkipWithError("containment tree failed");
            return;
        }
        nodes = 0;
        std::vector<ExportOutLineTree*> st{holder.root};
        while (!st.empty()) {
            ExportOutLineTree* t = st.back();
            st.pop_back();
            if (!t) continue;
            ++nodes;
            for (HoleLink* l = t->holes; l; l = l->next) st.push_back(l->tree);
        }
        best.traceMs = std::min(best.traceMs, std::chrono::duration<double, std::milli>(t1 - t0).count());
        best.treeMs = std::min(best.treeMs, std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    state.counters["trace_ms"] = best.traceMs;
    state.counters["tree_ms"] = best.treeMs;
    state.counters["nodes"] = double(nodes);
    state.counters["ns_px"] = (best.traceMs + best.treeMs) * 1e6 / (double(pic.width) * pic.height);
    g_report.byMegapixels[mp] = best;
}
BENCHMARK(BM_TraceAndContainmentTree)->Arg(1)->Arg(4)->Arg(16)->Iterations(2)->Unit(benchmark::kMillisecond);

// A cut region 4000 pixels wide holding |n| free dots: each dot's ray runs far to the left
// before it meets the piece's outline, which the row index of the drawn points keeps short.
std::vector<unsigned char> ringDirs(int w, int h) {
    std::vector<unsigned char> d;
    for (int i = 0; i < h - 1; ++i) d.push_back(1);
    for (int i = 0; i < w - 1; ++i) d.push_back(0);
    for (int i = 0; i < h - 1; ++i) d.push_back(3);
    for (int i = 0; i < w - 1; ++i) d.push_back(2);
    return d;
}

ListOfOutLines* rec(int x, int y, int w, int h, bool free) {
    auto* r = new ListOfOutLines(0x808080);
    auto d = ringDirs(w, h);
    r->FreeAllocAndPutData(d.data(), int32_t(d.size()), POINT{x, y});
    r->isFrame = free;
    return r;
}

void BM_PlaceManyHolesInWidePiece(benchmark::State& state) {
    const int W = 4000, H = 1000, n = int(state.range(0));
    auto* root = new ListOfOutLines(1);
    root->child = rec(0, 0, W, H, true);
    ListOfOutLines* cut = rec(1, 1, W - 2, H - 2, true);
    root->child->next = cut;
    cut->parts = rec(1, 1, W - 2, H - 2, false);
    ListOfOutLines** tail = &cut->child;
    uint32_t s = 12345;
    for (int i = 0; i < n; ++i) {
        const int x = 3 + int(nextRandom(s) % (W - 8)), y = 3 + int(nextRandom(s) % (H - 8));
        *tail = rec(x, y, 2, 2, true);
        tail = &(*tail)->next;
    }
    CntmTreeCreator creator(W, H);
    for (auto _ : state) {
        cut->allHolesFree = false;
        ExportOutLinesStruct holder(nullptr, W);
        benchmark::DoNotOptimize(creator.createCntmTree(holder, AllOutLines{root, W, H, W * H}));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    ListOfOutLines::deleteTree(root);
}
BENCHMARK(BM_PlaceManyHolesInWidePiece)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

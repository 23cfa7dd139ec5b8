/*
 * Traces a whole image by trying up to nine seed points in turn until one yields a usable outline
 * tree. Each attempt builds its own image model and tracer, and hands the resulting tree to an
 * owning handle. Progress and record callbacks reach the caller's sinks through plain function
 * hooks, and a refused progress report unwinds the attempt as an exception. The public entry point
 * turns every exception into a status.
 */
#include "tracer/TraceImage.h"

#include <atomic>
#include <limits>
#include <new>

#include "image/OutLineManipulator.h"
#include "tracer/Morvex.h"

namespace limn {

// Scales by 2.55 and truncates toward zero, so 10 gives 25. The limits are tested in double first
// because converting an out-of-range double to int is undefined.
int toleranceByte(int tolerance) {
    const double t = double(tolerance) * 2.55;
    if (!(t < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    if (!(t > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    return int(t);
}

namespace {

std::atomic<long long> g_traces{0};

// Thrown from the tracer's progress hook to unwind a cancelled trace; the tracer owns what it
// has built through its members and frees it in its destructor.
struct Cancelled {};

struct Relay {
    TraceProgress* sink;
    int attempt;
};

void relay(void* user, int outlines, long long visited, long long total) {
    auto* r = static_cast<Relay*>(user);
    if (!r->sink->report(r->attempt, outlines, visited, total)) throw Cancelled{};
}

void relayRecord(void* user, ListOfOutLines& record, const ListOfOutLines& parent) {
    static_cast<TraceRecordSink*>(user)->recordGrown(record, parent);
}

TracedImage run(const RGBQUAD* pixels, int width, int height, const TraceParams& params,
                TraceProgress* progress) {
    TracedImage out;
    out.width = width;
    out.height = height;
    // The product is widened before multiplying: 50000 x 50000 is 2,500,000,000, which would
    // overflow a 32-bit int and exceeds the limit here.
    if (!pixels || width < 1 || height < 1 ||
        int64_t(width) * height > std::numeric_limits<int32_t>::max())
        return out;
    const int tolByte = toleranceByte(params.tolerance);
    int last = MV_NOT_TRACED;
    for (int i = 0; i < 9; ++i) {
        // The image model and the tracer only read the pixels.
        OutLineManipulator model(const_cast<RGBQUAD*>(pixels), width, height, tolByte,
                                 params.minLength, 3, 0);
        model.setThreads(params.threads);
        std::unique_ptr<Morvex> tracer(new (std::nothrow) Morvex(&model));
        // A skipped attempt leaves last as the previous attempt set it.
        if (!tracer || !tracer->isValid()) continue;
        Relay r{progress, i};
        if (progress) tracer->setProgressHook(&relay, &r);
        tracer->setBuildParts(params.buildParts);
        if (params.records) {
            params.records->beginAttempt();
            tracer->setRecordHook(&relayRecord, params.records);
        }
        AllOutLines all;
        const CPoint seed = Morvex::generateInitPoint(i, width, height);
        last = tracer->DoMorvex_(all, seed, params.maxOutlines);
        // Read before the tracer is released; a later attempt overwrites these figures.
        if (params.diagnostics) {
            out.stats = tracer->generationStats();
            out.unvisited = int64_t(width) * height - tracer->generalCheckVisitedOnlyOnce();
        }
        TraceTree tree(all.root);  // the tracer handed it over (or left it null)
        tracer.reset();
        // A traced result without a parts list also moves on to the next seed; its tree is freed
        // when the iteration ends.
        if (last == MV_TRACED && tree && tree->parts) {
            out.tree = std::move(tree);
            out.status = TraceStatus::Traced;
            out.seed = POINT{seed.x, seed.y};
            return out;
        }
    }
    // Only the last attempt that ran decides between these two.
    out.status =
        last == MV_LIMIT_EXCEEDED ? TraceStatus::OutlineLimit : TraceStatus::NothingTraced;
    return out;
}

}  // namespace

long long wholeImageTraceCount() { return g_traces.load(std::memory_order_relaxed); }

TracedImage traceImage(const RGBQUAD* pixels, int width, int height, const TraceParams& params,
                       TraceProgress* progress) {
    // Counts calls, including rejected and cancelled ones; relaxed order suffices as no other data
    // depends on it.
    g_traces.fetch_add(1, std::memory_order_relaxed);
    try {
        return run(pixels, width, height, params, progress);
    } catch (const Cancelled&) {
        TracedImage out;
        out.status = TraceStatus::Cancelled;
        out.width = width;
        out.height = height;
        return out;
    } catch (...) {
        // Any other exception, even one from a caller's sink, ends up with this status.
        TracedImage out;
        out.status = TraceStatus::OutOfMemory;
        out.width = width;
        out.height = height;
        return out;
    }
}

}  // namespace limn

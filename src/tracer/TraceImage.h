// The whole-image trace: the one place where a picture becomes a trace tree.
//
// It runs the nine seed attempts of the one-call trace in order (an image model in mode 3 over
// the caller's pixels, a tracer built from it, DoMorvex_ from the attempt's seed) and keeps the
// first trace whose root has at least one part. Every caller (the exported one-call functions,
// the C and C++ API, the previews, the benchmarks and tests) goes through traceImage, so the
// seeds, the hand-off of the index buffer and the result handling exist once.
//
// Pixels: |width| x |height| RGBQUAD (blue, green, red, reserved), pixel (x, y) at entry
// y * width + x, read only. The trace tree's points are buffer pixels: x along a row, y the
// entry's row.
#pragma once

#include <cstdint>
#include <memory>

#include "limn/platform.h"
#include "records/ListOfOutLines.h"
#include "tracer/Morvex.h"

namespace limn {

// tolerance x 2.55 in double precision, truncated toward zero and saturated to the int range
// (the image model keeps the low byte): 100 -> 254 (2.55 is not exact), 50 -> 127, 40 -> 102,
// 101 -> 257, whose low byte is 1.
int toleranceByte(int tolerance);

// The tracing settings in the user's units, converted to the tracer's units in one place.
struct TraceParams {
    int tolerance = 5;          // colour tolerance in percent of the channel range
    int minLength = 4;          // outlines with this many steps or fewer bound no region
    int maxOutlines = 1000000;  // outline limit per seed attempt
    // Measurement only: fill TracedImage::stats and ::unvisited from the last attempt traced
    // (the unvisited count costs a pass over the visited map).
    bool diagnostics = false;
    // False: the records below the root get no parts lists, and their frame and all-holes-free
    // flags stay as the growth left them (set and clear). Every outline record is otherwise the
    // same, and so is the choice of seed, which reads only the root's parts. For callers that
    // read only the outlines (the region stage): the parts assembly is a large share of the
    // time, and on detailed pictures its records a large share of the tree's memory.
    bool buildParts = true;
    // Receives every outline record below the root as soon as the region beyond it is grown
    // (see TraceRecordSink); may be null.
    struct TraceRecordSink* records = nullptr;
    // Threads that provide the pages of the tracer's per-pixel tables before the trace (0:
    // every core); the trace itself runs on the calling thread. No result depends on it.
    int threads = 1;
};

// A reader of the trace tree that takes its records while the trace runs instead of walking the
// finished tree. The records come in growth order: depth first, a record, then what grew
// beyond it, then its next sibling, each with the record it was recorded by (the root for the
// seed region's outlines), once its pixelCount says whether the region beyond it was grown.
// With buildParts false the sink may take a record's steps (the buffer, allocated with malloc,
// is then its own: it sets dirs to null and count to 0), and the trace frees those it did not
// take right after the call, so that the tree it returns holds the records without their
// steps: on large traces of detailed pictures the steps are most of the memory.
struct TraceRecordSink {
    virtual ~TraceRecordSink() = default;
    // A seed attempt starts: what came before belongs to an attempt that was not kept.
    virtual void beginAttempt() = 0;
    virtual void recordGrown(ListOfOutLines& record, const ListOfOutLines& parent) = 0;
};

// Progress of a running trace. Called on the tracing thread per recorded outline and every few
// thousand growth steps; returning false cancels the trace (traceImage then returns Cancelled
// and frees everything it built).
struct TraceProgress {
    virtual ~TraceProgress() = default;
    virtual bool report(int attempt, int outlines, long long visited, long long total) = 0;
};

struct TraceTreeDeleter {
    void operator()(ListOfOutLines* root) const { ListOfOutLines::deleteTree(root); }
};
// An owned trace tree; deleting it deletes every record reachable from the root, iteratively.
using TraceTree = std::unique_ptr<ListOfOutLines, TraceTreeDeleter>;

enum class TraceStatus {
    Traced,         // tree holds the winning attempt's trace
    NothingTraced,  // no attempt gave a root with a part (also: image below 3 x 3, bad size)
    OutlineLimit,   // the last attempt that traced recorded more than maxOutlines outlines
    Cancelled,      // the progress callback asked to stop
    OutOfMemory,
};

struct TracedImage {
    TraceStatus status = TraceStatus::NothingTraced;
    TraceTree tree;  // set only when status is Traced
    POINT seed{-1, -1};  // the winning attempt's seed
    Morvex::GenerationStats stats;  // with TraceParams::diagnostics
    long long unvisited = -1;       // pixels the last attempt left unvisited (diagnostics)
    int width = 0;
    int height = 0;
};

// Whole-image traces run so far in this process (all threads): lets tests check that one
// request traces an image once.
long long wholeImageTraceCount();

// Runs the nine seed attempts over the pixels. Never throws. The pixels are only read.
TracedImage traceImage(const RGBQUAD* pixels, int width, int height, const TraceParams& params,
                       TraceProgress* progress = nullptr);

}  // namespace limn

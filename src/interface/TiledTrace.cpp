#include "interface/TiledTrace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "records/HugePages.h"
#include "records/ParallelFor.h"
#include "regions/ComponentLabels.h"
#include "regions/Partition.h"
#include "regions/SeamJoin.h"
#include "regions/TraceLabels.h"

namespace limn {

std::vector<int> tileStarts(int length, int tileSize) {
    const int n = tileSize > 0 && length > tileSize ? (length + tileSize - 1) / tileSize : 1;
    std::vector<int> starts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) starts[size_t(i)] = int(int64_t(i) * length / n);
    return starts;
}

namespace {

// The shares are counted in bands of rows: the pairs of rows y0 .. y1 - 1 (each row with the
// next).
constexpr int kBandRows = 32;

// The pairs in band |band| (each pixel with its right and its lower neighbour) for which
// |counted|(channel distance) holds.
template <class Counted>
int64_t pairsInBand(const RGBQUAD* pixels, int width, int height, size_t band, Counted counted) {
    auto one = [&](const RGBQUAD& a, const RGBQUAD& b) {
        return int(counted(regions::channelDistance(regions::rgbOf(a), regions::rgbOf(b))));
    };
    const int pairRows = height - 1;
    const int y0 = int(band) * kBandRows, y1 = std::min(pairRows, y0 + kBandRows);
    int64_t count = 0;
    for (int y = y0; y < y1; ++y) {
        const RGBQUAD* row = pixels + size_t(y) * size_t(width);
        const RGBQUAD* below = row + width;
        for (int x = 0; x + 1 < width; ++x)
            count += one(row[x], row[x + 1]) + one(row[x], below[x]);
    }
    return count;
}

// A pair of neighbours a step of smooth shading apart (colours that differ, by at most half the
// tolerance), and one across an edge (beyond the tolerance), by their channel distance.
bool smoothStep(int d, int tolerance) { return d > 0 && 2 * d <= tolerance; }
bool edgeStep(int d, int tolerance) { return d > tolerance; }

size_t smoothBands(int height) { return size_t((height - 1 + kBandRows - 1) / kBandRows); }

// pairsInBand over every band, on |threads| threads; the counts are whole numbers, so their
// sum is the same for every thread count.
template <class Counted>
int64_t pairsInImage(const RGBQUAD* pixels, int width, int height, int threads, Counted counted) {
    const size_t bands = smoothBands(height);
    std::vector<int64_t> counts(bands, 0);
    parallelFor(
        bands, threads,
        [&](size_t band) { counts[band] = pairsInBand(pixels, width, height, band, counted); },
        1);
    int64_t count = 0;
    for (int64_t c : counts) count += c;
    return count;
}

double shareOf(int64_t count, int width, int height) {
    return double(count) / (2.0 * double(width - 1) * double(height - 1));
}

}  // namespace

double smoothShare(const RGBQUAD* pixels, int width, int height, int tolerance, int threads) {
    if (width < 2 || height < 2 || tolerance <= 0) return 0.0;
    return shareOf(pairsInImage(pixels, width, height, threads,
                                [tolerance](int d) { return smoothStep(d, tolerance); }),
                   width, height);
}

double edgeShare(const RGBQUAD* pixels, int width, int height, int tolerance, int threads) {
    if (width < 2 || height < 2) return 0.0;
    return shareOf(pairsInImage(pixels, width, height, threads,
                                [tolerance](int d) { return edgeStep(d, tolerance); }),
                   width, height);
}

ArrivingShading shadingArriving(const RGBQUAD* pixels, int width, int height, int tolerance,
                                RowFeed& feed, double limit, double detailFrom,
                                std::atomic<bool>& shaded, std::atomic<bool>& drop) {
    ArrivingShading out;
    if (width < 2 || height < 2 || tolerance <= 0) return out;
    const size_t bands = smoothBands(height);
    int64_t smooth = 0, edges = 0;
    auto dropTiles = [&] {
        drop.store(true, std::memory_order_relaxed);
        feed.wake();  // (tiles waiting for their rows give up)
    };
    for (size_t band = 0; band < bands; ++band) {
        // A band's pairs reach one row below it.
        const int lastRow = std::min(height - 1, int(band + 1) * kBandRows);
        if (!feed.waitRows(lastRow + 1)) {
            out.smooth = -1.0;
            return out;
        }
        // Both counts in one pass over the band.
        edges += pairsInBand(pixels, width, height, band, [tolerance, &smooth](int d) {
            smooth += smoothStep(d, tolerance);
            return edgeStep(d, tolerance);
        });
        if (!shaded.load(std::memory_order_relaxed)) {
            // (The share grows with the count, in floating point as well: a share above the
            // limit now is one above it at the end.)
            out.smooth = shareOf(smooth, width, height);
            if (out.smooth > limit) {
                shaded.store(true, std::memory_order_relaxed);
                if (detailFrom <= 0.0) {
                    dropTiles();
                    return out;
                }
            }
        }
        if (shaded.load(std::memory_order_relaxed) && !drop.load(std::memory_order_relaxed)) {
            // Past the first eighth of the rows, shading whose edges so far fall short of
            // |detailFrom| is taken for shading without much detail.
            const int pairRows = std::min(height - 1, int(band + 1) * kBandRows);
            if (8 * int64_t(pairRows) >= height - 1 &&
                double(edges) < detailFrom * 2.0 * double(width - 1) * double(pairRows))
                dropTiles();
        }
    }
    out.edge = shareOf(edges, width, height);
    return out;
}

namespace {

// What the tiles' progress adds up to, reported to the caller's callback under a lock.
struct SharedProgress {
    const ProgressFn* fn = nullptr;
    std::mutex lock;
    std::vector<double> tileDone;  // pixels traced so far, per tile
    double done = 0.0;
    double total = 1.0;
    int lastPermille = -1;
    std::chrono::steady_clock::time_point lastCall{};
    std::atomic<bool> cancel{false};
    const std::atomic<bool>* stop = nullptr;  // the caller's own stop (may be null)

    bool stopped() const {
        return cancel.load(std::memory_order_relaxed) ||
               (stop && stop->load(std::memory_order_relaxed));
    }

    bool update(size_t tile, double pixels, int attempt, int outlines) {
        if (stopped()) return false;
        if (!*fn) return true;
        std::lock_guard<std::mutex> g(lock);
        if (cancel.load(std::memory_order_relaxed)) return false;
        done += pixels - tileDone[tile];
        tileDone[tile] = pixels;
        // A call per thousandth of the work, and one at least every 50 ms while the work goes
        // on, so that a caller polling for a stop (a pending signal) hears soon.
        const int permille = int(1000.0 * done / total);
        const auto now = std::chrono::steady_clock::now();
        if (permille <= lastPermille && now - lastCall < std::chrono::milliseconds(50))
            return true;
        lastPermille = std::max(lastPermille, permille);
        lastCall = now;
        ProgressInfo info;
        info.stage = "trace";
        info.fraction = std::min(1.0, done / total);
        info.attempt = attempt;
        info.outlines = outlines;
        if (!(*fn)(info)) {
            cancel = true;
            return false;
        }
        return true;
    }
};

// A tile's reports reach the shared one only when the tile has gone on by a two-thousandth of
// the image or 20 ms have passed since its last one: the shared report takes a lock, which the
// threads of many small tiles would otherwise contend for at every outline they record.
struct TileProgress final : TraceProgress {
    SharedProgress* shared;
    size_t tile;
    double pixels;
    double reported = -1.0;
    std::chrono::steady_clock::time_point last{};
    TileProgress(SharedProgress* s, size_t t, double px) : shared(s), tile(t), pixels(px) {}
    bool report(int attempt, int outlines, long long visited, long long total) override {
        if (shared->stopped()) return false;
        const double f = total > 0 ? std::min(1.0, double(visited) / double(total)) : 0.0;
        const double done = f * pixels;
        const auto now = std::chrono::steady_clock::now();
        if (reported >= 0.0 && done - reported < shared->total / 2000.0 &&
            now - last < std::chrono::milliseconds(20))
            return true;
        reported = done;
        last = now;
        return shared->update(tile, done, attempt, outlines);
    }
};

// Reads a tile's owners while its trace runs, record by record, so that the trace can free
// every record's steps as soon as its level is grown. With |background| the rings are walked on
// a thread of their own, in the order they come, while the tracer goes on: the sink takes each
// record's steps and hands them over in batches.
class LabelSink final : public TraceRecordSink {
public:
    LabelSink(int width, int height, bool background, int threads)
        : m_labeller(width, height, threads) {
        if (!background) return;
        try {
            m_worker = std::thread([this] { work(); });
        } catch (const std::exception&) {
            // No thread: the rings are walked on the tracing thread.
        }
    }
    ~LabelSink() override { stop(); }
    LabelSink(const LabelSink&) = delete;
    LabelSink& operator=(const LabelSink&) = delete;

    void beginAttempt() override {
        drain();
        m_labeller.reset();
        m_open.clear();
        m_next = 1;
        m_failed = false;
    }

    void recordGrown(ListOfOutLines& r, const ListOfOutLines& parent) override {
        while (!m_open.empty() && m_open.back().first != &parent) m_open.pop_back();
        const uint32_t owner = m_open.empty() ? 0 : m_open.back().second;
        const uint32_t self = m_next++;  // the index the labeller gives it
        try {
            if (r.child) m_open.emplace_back(&r, self);
            if (!m_worker.joinable()) {
                m_labeller.add(r, owner);
                return;
            }
            Ring ring{Steps(r.dirs), r.start, r.count, r.pixelCount >= 0, owner};
            r.dirs = nullptr;
            r.count = 0;
            m_batchSteps += size_t(ring.count > 0 ? ring.count : 0);
            m_batch.push_back(std::move(ring));
            if (m_batchSteps >= kBatchSteps) flush();
        } catch (const std::bad_alloc&) {
            m_failed = true;  // the labels would be wrong: the tile counts as out of memory
        }
    }

    bool failed() const { return m_failed; }

    // The labels of the attempt that was kept, made on up to |threads| threads.
    std::vector<uint32_t> finish(POINT seed, regions::TraceLabelStats* st, int threads) {
        drain();
        stop();
        return m_labeller.finish(true, seed, st, threads);
    }

private:
    struct FreeSteps {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    using Steps = std::unique_ptr<unsigned char, FreeSteps>;
    struct Ring {
        Steps steps;
        POINT start;
        int count;
        bool grown;
        uint32_t owner;
    };
    static constexpr size_t kBatchSteps = size_t(1) << 16;

    void flush() {
        if (m_batch.empty()) return;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_queue.push_back(std::move(m_batch));
        }
        m_batch.clear();  // (moved from: valid, emptied here)
        m_batchSteps = 0;
        m_wake.notify_one();
    }
    // Waits until every ring handed over has been walked.
    void drain() {
        if (!m_worker.joinable()) return;
        try {
            flush();
        } catch (const std::bad_alloc&) {
            m_failed = true;
            m_batch.clear();
        }
        std::unique_lock<std::mutex> g(m_lock);
        m_idle.wait(g, [this] { return m_queue.empty() && !m_busy; });
    }
    // Ends the worker; rings not yet walked are dropped (the trace failed or was cancelled, or
    // everything was drained).
    void stop() {
        if (!m_worker.joinable()) return;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_queue.clear();
            m_quit = true;
        }
        m_wake.notify_one();
        m_worker.join();
    }
    void work() {
        std::unique_lock<std::mutex> g(m_lock);
        for (;;) {
            m_wake.wait(g, [this] { return m_quit || !m_queue.empty(); });
            if (m_queue.empty()) return;  // asked to quit, nothing left
            std::vector<Ring> batch = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            g.unlock();
            for (const Ring& r : batch)
                m_labeller.add(r.start, r.steps.get(), r.count, r.grown, r.owner);
            batch.clear();
            g.lock();
            m_busy = false;
            if (m_queue.empty()) m_idle.notify_all();
        }
    }

    regions::TraceLabeller m_labeller;
    // The records whose child lists are being walked, with their indices: the top is the
    // record that recorded the next one, or an ancestor of it.
    std::vector<std::pair<const ListOfOutLines*, uint32_t>> m_open;
    uint32_t m_next = 1;
    bool m_failed = false;
    std::vector<Ring> m_batch;  // rings not yet handed over
    size_t m_batchSteps = 0;
    std::mutex m_lock;
    std::condition_variable m_wake, m_idle;
    std::deque<std::vector<Ring>> m_queue;  // batches the worker has not taken
    bool m_busy = false;
    bool m_quit = false;
    std::thread m_worker;
};

// How bad a tile's outcome is for the whole: the worst one decides.
int severity(TraceStatus s) {
    switch (s) {
        case TraceStatus::OutOfMemory: return 4;
        case TraceStatus::Cancelled: return 3;
        case TraceStatus::OutlineLimit: return 2;
        case TraceStatus::NothingTraced: return 1;
        default: return 0;
    }
}

}  // namespace

TiledTrace traceTiled(const RGBQUAD* pixels, int width, int height, const TraceParams& params,
                      int tileSize, int seamTolerance, int threads, const ProgressFn& progress,
                      bool keepTree, RowFeed* feed, const std::atomic<bool>* stop) {
    TiledTrace out;
    const std::vector<int> xs = tileStarts(width, tileSize);
    const std::vector<int> ys = tileStarts(height, tileSize);
    const size_t cols = xs.size(), tiles = xs.size() * ys.size();
    out.tiles = tiles;
    const size_t n = size_t(width) * size_t(height);

    SharedProgress shared;
    shared.fn = &progress;
    shared.tileDone.assign(tiles, 0.0);
    shared.total = double(n);
    shared.stop = stop;

    // One tile hands over its own label map.
    if (tiles > 1) assignLarge(out.labels, n, regions::kLeftOut, threads);
    std::vector<TraceStatus> status(tiles, TraceStatus::NothingTraced);
    std::vector<uint32_t> labelCount(tiles, 0);  // labels a tile used: 0 .. count - 1
    std::vector<long long> records(tiles, 0);
    struct Rect {
        int x0, y0, x1, y1;
    };
    auto rectOf = [&](size_t t) {
        const size_t c = t % cols, r = t / cols;
        return Rect{xs[c], ys[r], c + 1 < cols ? xs[c + 1] : width,
                    r + 1 < ys.size() ? ys[r + 1] : height};
    };

    // One tile: its pixels copied out (unless it is the whole image), traced, and its owners
    // written into the tile's part of the label map, numbered from 0 within the tile.
    auto traceTile = [&](size_t t) {
        const auto [x0, y0, x1, y1] = rectOf(t);
        const int tw = x1 - x0, th = y1 - y0;
        // Rows still being decoded: this tile waits for its own (the tiles go in row order),
        // unless the trace is stopped meanwhile.
        if (feed && !feed->waitRows(y1, stop)) {
            status[t] = TraceStatus::Cancelled;
            return;
        }
        if (shared.stopped()) {
            status[t] = TraceStatus::Cancelled;
            return;
        }
        std::vector<RGBQUAD> copy;
        const RGBQUAD* src = pixels;
        if (tiles > 1) {
            copy.resize(size_t(tw) * size_t(th));
            for (int y = 0; y < th; ++y)
                std::copy_n(pixels + size_t(y0 + y) * size_t(width) + size_t(x0), size_t(tw),
                            copy.data() + size_t(y) * size_t(tw));
            src = copy.data();
        }
        TileProgress tp(&shared, t, double(tw) * double(th));
        // Only the outlines are read here (the previews need the parts of the tree they keep).
        // A single tile has the threads to itself; tiles share them already.
        const int tileThreads = tiles == 1 ? threads : 1;
        TraceParams p = params;
        p.threads = tileThreads;
        const bool wholeTree = tiles == 1 && keepTree;
        p.buildParts = wholeTree;
        // Unless the tree is kept, the owners are read while the trace runs, and the records
        // lose their steps as soon as they are read.
        std::unique_ptr<LabelSink> sink;
        if (!wholeTree) {
            // A single tile has the threads to itself: its rings are walked beside the trace.
            sink = std::make_unique<LabelSink>(tw, th, tileThreads != 1, tileThreads);
            p.records = sink.get();
        }
        TracedImage traced = traceImage(src, tw, th, p, progress || stop ? &tp : nullptr);
        status[t] = traced.status;
        if (traced.status == TraceStatus::Traced && sink && sink->failed())
            status[t] = TraceStatus::OutOfMemory;
        if (status[t] != TraceStatus::Traced) return;
        regions::TraceLabelStats st;
        std::vector<uint32_t> local;
        if (sink) {
            traced.tree.reset();
            local = sink->finish(traced.seed, &st, tileThreads);
            sink.reset();
        } else {
            AllOutLines all;
            all.root = traced.tree.get();
            all.width = tw;
            all.height = th;
            all.size = tw * th;
            local = regions::traceLabels(all, tw, th, traced.seed, &st);
        }
        records[t] = st.records;
        labelCount[t] = uint32_t(st.records + 1);
        if (tiles > 1) {
            // Pixels no traced region took form regions of one exact colour; here they get
            // labels of their own, so that the join across the borders sees them too.
            labelCount[t] += regions::labelLeftOut(local, src, tw, th, labelCount[t]);
        }
        if (tiles == 1) {
            out.labels = std::move(local);
            if (keepTree) out.tree = std::move(traced.tree);
            return;
        }
        traced.tree.reset();
        for (int y = 0; y < th; ++y)
            std::copy_n(local.data() + size_t(y) * size_t(tw), size_t(tw),
                        out.labels.data() + size_t(y0 + y) * size_t(width) + size_t(x0));
    };
    parallelFor(tiles, threads, traceTile, 1);

    int worst = 0;
    size_t traced = 0;
    for (size_t t = 0; t < tiles; ++t) {
        if (status[t] == TraceStatus::Traced)
            ++traced;
        else if (status[t] != TraceStatus::NothingTraced)
            worst = std::max(worst, severity(status[t]));
        out.outlines += records[t];
    }
    const bool tooMany = tiles > 1 && out.outlines > params.maxOutlines;
    if (worst > 0 || traced == 0 || tooMany) {
        out.status = worst == severity(TraceStatus::OutOfMemory) ? TraceStatus::OutOfMemory
                     : worst == severity(TraceStatus::Cancelled) ? TraceStatus::Cancelled
                     : worst == severity(TraceStatus::OutlineLimit) || tooMany
                         ? TraceStatus::OutlineLimit
                         : TraceStatus::NothingTraced;
        out.labels = {};
        out.tree.reset();
        return out;
    }

    if (tiles > 1) {
        // Number the tiles' labels one after the other, in tile order.
        std::vector<uint32_t> base(tiles, 0);
        uint64_t next = 0;
        for (size_t t = 0; t < tiles; ++t) {
            base[t] = uint32_t(next);
            next += labelCount[t];
        }
        if (next >= regions::kLeftOut) {  // more labels than a 32-bit map can tell apart
            out.status = TraceStatus::OutlineLimit;
            out.labels = {};
            return out;
        }
        // Applies |map| (tile, label -> label) to every labelled pixel, tile by tile.
        auto relabel = [&](auto&& map) {
            parallelFor(tiles, threads, [&](size_t t) {
                const auto [x0, y0, x1, y1] = rectOf(t);
                for (int y = y0; y < y1; ++y) {
                    uint32_t* row = out.labels.data() + size_t(y) * size_t(width);
                    for (int x = x0; x < x1; ++x)
                        if (row[x] != regions::kLeftOut) row[x] = map(t, row[x]);
                }
            }, 1);
        };
        out.seamX.assign(xs.begin() + 1, xs.end());
        out.seamY.assign(ys.begin() + 1, ys.end());
        // The pieces of a region cut by the tile borders become one label again, by their
        // colour sums. Each tile's labels become a range of their own, so the tiles are
        // renumbered and their sums taken into one table side by side, in one pass.
        std::vector<regions::LabelSums> all;
        assignLarge(all, static_cast<size_t>(next), regions::LabelSums{}, threads);
        parallelFor(tiles, threads, [&](size_t t) {
            const auto [x0, y0, x1, y1] = rectOf(t);
            for (int y = y0; y < y1; ++y) {
                uint32_t* row = out.labels.data() + size_t(y) * size_t(width);
                const RGBQUAD* line = pixels + size_t(y) * size_t(width);
                regions::forLabelRuns(
                    row, line, size_t(x0), size_t(x1),
                    [&](uint32_t l, size_t begin, size_t end, uint64_t r, uint64_t g,
                        uint64_t b) {
                        if (l == regions::kLeftOut) return;
                        const uint32_t global = l + base[t];
                        std::fill(row + begin, row + end, global);
                        if (l >= labelCount[t]) return;
                        all[global].sum.add(r, g, b);
                        all[global].count += uint32_t(end - begin);
                    });
            }
        }, 1);
        const std::vector<uint32_t> root = regions::seamJoinRoots(
            out.labels, width, height, out.seamX, out.seamY, std::move(all), seamTolerance);
        bool joined = false;
        for (uint32_t i = 0; i < root.size() && !joined; ++i) joined = root[i] != i;
        if (joined) relabel([&root](size_t, uint32_t l) { return root[l]; });
    }
    out.status = TraceStatus::Traced;
    return out;
}

}  // namespace limn

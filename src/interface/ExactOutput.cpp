#include "interface/ExactOutput.h"

#include "interface/TraceArriving.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "records/ParallelFor.h"
#include "regions/RegionStage.h"
#include "regions/SharedFit.h"

namespace limn {

bool exactOutputAvailable() { return true; }

namespace {

// The ring around the whole image: clockwise from the top-left corner, region on the right.
regions::Ring imageRing(int width, int height) {
    regions::Ring r;
    r.dirs.reserve(2 * size_t(width) + 2 * size_t(height));
    r.dirs.insert(r.dirs.end(), size_t(width), 0);
    r.dirs.insert(r.dirs.end(), size_t(height), 1);
    r.dirs.insert(r.dirs.end(), size_t(width), 2);
    r.dirs.insert(r.dirs.end(), size_t(height), 3);
    return r;
}

}  // namespace

// The result's records, in pre-order:
//   the image frame (the border of the canvas; a frame, not painted), holding every region
//   that no hole holds; each region record (its outer ring), holding one frame per hole
//   (the hole's ring, with the region's colour), each frame holding the regions inside it.
std::unique_ptr<Result::Impl> exactOutput(regions::RegionSet&& input, CurveFit fit,
                                          int curveTolerance, int threads,
                                          const ProgressFn& progress) {
    regions::RegionSet set = std::move(input);
    const int width = set.width, height = set.height;
    auto report = [&](const char* stage, double f) {
        if (!progress) return true;
        ProgressInfo info;
        info.stage = stage;
        info.fraction = f;
        return progress(info);
    };
    if (!report("curves", 0.0)) return nullptr;

    // Every ring once: the image frame, then per region its outer ring and its holes.
    regions::Ring frame = imageRing(width, height);
    std::vector<regions::Ring*> rings{&frame};
    std::vector<size_t> firstRing(set.regions.size());  // index of a region's outer ring
    for (size_t i = 0; i < set.regions.size(); ++i) {
        firstRing[i] = rings.size();
        rings.push_back(&set.regions[i].outer);
        for (regions::Ring& h : set.regions[i].holes) rings.push_back(&h);
    }
    auto impl = std::make_unique<Result::Impl>();
    impl->status = Status::Ok;
    impl->width = width;
    impl->height = height;
    impl->geometry = Geometry::Exact;

    // The steps go to the result first, ring after ring, and each ring's own copy is let go:
    // the fit then reads them there. (A picture of many small regions, thin stripes say, has as
    // many rings as its pixels allow, and their copies would otherwise be held beside the
    // fitted curves and the result at once.) The shared fit reads the rings themselves.
    const bool shared = fit == CurveFit::Shared;
    std::vector<size_t> stepsAt(rings.size());
    {
        size_t stepTotal = 0;
        for (const regions::Ring* r : rings) stepTotal += r->dirs.size();
        impl->steps.reserve(stepTotal);
        for (size_t i = 0; i < rings.size(); ++i) {
            stepsAt[i] = impl->steps.size();
            impl->steps.insert(impl->steps.end(), rings[i]->dirs.begin(), rings[i]->dirs.end());
            if (!shared) std::vector<uint8_t>().swap(rings[i]->dirs);
        }
    }
    auto stepCount = [&](size_t ring) {
        return (ring + 1 < rings.size() ? stepsAt[ring + 1] : impl->steps.size()) - stepsAt[ring];
    };
    auto fitOne = [&](size_t ring) {
        return regions::fitSteps(impl->steps.data() + stepsAt[ring], stepCount(ring),
                                 rings[ring]->startX, rings[ring]->startY,
                                 double(curveTolerance));
    };
    // The shared fit makes every ring's curve at once; otherwise each batch of records is
    // fitted when its points are stored (below).
    std::vector<std::vector<regions::Point>> sharedFitted;
    if (shared) {
        sharedFitted.resize(rings.size());
        sharedFitted[0] = fitOne(0);
        std::vector<regions::FittedRegion> sharedFits =
            regions::fitRegions(set, double(curveTolerance));
        for (size_t i = 0; i < sharedFits.size(); ++i) {
            sharedFitted[firstRing[i]] = std::move(sharedFits[i].outer);
            for (size_t k = 0; k < sharedFits[i].holes.size(); ++k)
                sharedFitted[firstRing[i] + 1 + k] = std::move(sharedFits[i].holes[k]);
        }
    }

    // Children in region order: the regions of each hole (by ring index of the hole, as
    // stretches of one list), and the top-level ones.
    std::vector<uint32_t> childrenAt(rings.size() + 1, 0);
    for (const regions::Region& r : set.regions)
        if (r.parent >= 0) ++childrenAt[firstRing[size_t(r.parent)] + 1 + size_t(r.parentHole)];
    for (size_t i = 1; i < childrenAt.size(); ++i) childrenAt[i] += childrenAt[i - 1];
    // Each ring's stretch is filled from its end down, the regions taken last first, so that
    // afterwards it runs from childrenAt[ring] to childrenAt[ring + 1] in region order.
    std::vector<int> children(childrenAt.back());
    std::vector<int> top;
    for (size_t i = set.regions.size(); i-- > 0;) {
        const regions::Region& r = set.regions[i];
        if (r.parent < 0) continue;
        children[--childrenAt[firstRing[size_t(r.parent)] + 1 + size_t(r.parentHole)]] = int(i);
    }
    for (size_t i = 0; i < set.regions.size(); ++i)
        if (set.regions[i].parent < 0) top.push_back(int(i));

    impl->records.reserve(rings.size());
    std::vector<uint32_t> recordRing;  // the ring of each record (for the shared fit)
    if (shared) recordRing.reserve(rings.size());

    auto emit = [&](size_t ring, uint32_t color, bool isFrame, int parent, int depth,
                    int64_t area) {
        Result::Impl::Record rec;
        rec.color = color;
        rec.isFrame = isFrame;
        rec.parent = parent;
        rec.depth = depth;
        rec.startX = rings[ring]->startX;
        rec.startY = rings[ring]->startY;
        rec.area = uint32_t(area);  // (at most the pixel count)
        rec.stepsBegin = stepsAt[ring];
        rec.stepsCount = stepCount(ring);
        impl->records.push_back(rec);
        if (shared) recordRing.push_back(uint32_t(ring));
        return int(impl->records.size() - 1);
    };

    // The canvas takes the colour of the largest region that no hole holds: where fitted
    // curves of neighbours leave a sliver between them, that is the colour shown.
    uint32_t canvas = 0xFFFFFFu;
    int64_t largest = -1;
    for (int i : top)
        if (set.regions[size_t(i)].area > largest) {
            largest = set.regions[size_t(i)].area;
            canvas = set.regions[size_t(i)].color;
        }
    const int root = emit(0, canvas, true, -1, 0, 0);  // (DeferredExact::canvasColor's)
    // Depth-first with an explicit stack. An entry is either a frame whose regions are being
    // emitted, or a hole of an emitted region whose frame record is written when its turn
    // comes (the holes of a region are pushed last first, so they come in order).
    struct Open {
        bool pending;        // a hole whose frame record is not written yet
        const int* regions;  // the frame's regions (a stretch of one list)
        size_t next;         // the next of them to emit
        size_t count;        // how many there are
        int record;          // the frame's record, or the hole's region record
        int depth;           // the frame's depth
        size_t ring;         // a pending hole's ring
        uint32_t color;      // a pending hole's region colour
    };
    std::vector<Open> stack{{false, top.data(), 0, top.size(), root, 0, 0, 0}};
    while (!stack.empty()) {
        Open& o = stack.back();
        if (o.pending) {
            o.record = emit(o.ring, o.color, true, o.record, o.depth, 0);
            o.pending = false;
            o.regions = children.data() + childrenAt[o.ring];
            o.count = childrenAt[o.ring + 1] - childrenAt[o.ring];
            continue;
        }
        if (o.next == o.count) {
            stack.pop_back();
            continue;
        }
        const int ri = o.regions[o.next++];
        const int depth = o.depth + 1;
        const regions::Region& r = set.regions[size_t(ri)];
        const int rec = emit(firstRing[size_t(ri)], r.color, false, o.record, depth, r.area);
        for (size_t k = r.holes.size(); k-- > 0;)
            stack.push_back(
                {true, nullptr, 0, 0, rec, depth + 1, firstRing[size_t(ri)] + 1 + k, r.color});
    }

    // The curves, a batch of records at a time, each batch's points one block: only one
    // batch's curves are held apart from the result at a time. The records hold what the fit
    // reads (their steps are in the result), so the regions and their tables go first.
    // Within a batch the longest rings go first, one at a time: a ring's fit takes time about
    // in proportion to its length, and the longest (the background's, say) would otherwise be
    // fitted last in a batch of its neighbours while the other threads wait.
    std::vector<int>().swap(children);
    std::vector<int>().swap(top);
    std::vector<uint32_t>().swap(childrenAt);
    if (!shared) {
        rings.clear();
        rings.shrink_to_fit();
        std::vector<size_t>().swap(stepsAt);
        std::vector<size_t>().swap(firstRing);
        std::vector<regions::Region>().swap(set.regions);
    }
    constexpr size_t kBatch = size_t(1) << 15;
    std::vector<std::vector<regions::Point>> fitted;
    std::vector<size_t> order;
    for (size_t from = 0; from < impl->records.size(); from += kBatch) {
        const size_t to = std::min(impl->records.size(), from + kBatch);
        fitted.assign(to - from, {});
        if (shared) {
            for (size_t i = from; i < to; ++i)
                fitted[i - from] = std::move(sharedFitted[recordRing[i]]);
        } else {
            const std::vector<Result::Impl::Record>& recs = impl->records;
            order.resize(to - from);
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return recs[from + a].stepsCount > recs[from + b].stepsCount;
            });
            parallelFor(
                order.size(), threads,
                [&](size_t k) {
                    const Result::Impl::Record& r = recs[from + order[k]];
                    fitted[order[k]] =
                        regions::fitSteps(impl->steps.data() + r.stepsBegin, r.stepsCount,
                                          r.startX, r.startY, double(curveTolerance));
                },
                1);
        }
        size_t total = 0;
        for (const std::vector<regions::Point>& f : fitted) total += f.size();
        impl->pointBlocks.emplace_back().reserve(total);
        for (size_t i = from; i < to; ++i) {
            std::vector<regions::Point>& f = fitted[i - from];
            impl->appendPoints(impl->records[i], f.size(),
                               [&](size_t k) { return Point{f[k].x, f[k].y}; });
            std::vector<regions::Point>().swap(f);
        }
        if (!report("curves", double(to) / double(impl->records.size()))) return nullptr;
    }
    impl->finish();
    return impl;
}

namespace {

std::vector<Point> resultPoints(const std::vector<regions::Point>& fitted) {
    std::vector<Point> points(fitted.size());
    for (size_t i = 0; i < fitted.size(); ++i) points[i] = Point{fitted[i].x, fitted[i].y};
    return points;
}

std::vector<Point> smoothCurve(const regions::Ring& ring, int curveTolerance) {
    return resultPoints(regions::fitSteps(ring.dirs.data(), ring.dirs.size(), ring.startX,
                                          ring.startY, double(curveTolerance)));
}

}  // namespace

std::vector<Point> DeferredExact::curveOf(const regions::Ring& ring) const {
    if (fit != CurveFit::Shared) return smoothCurve(ring, curveTolerance);
    return resultPoints(regions::fitSharedRing(ring, table.labels.data(), table.width,
                                               table.height, double(curveTolerance)));
}

std::vector<Point> DeferredExact::frameCurve() const {
    return smoothCurve(imageRing(table.width, table.height), curveTolerance);
}

uint32_t DeferredExact::canvasColor() const {
    uint32_t canvas = 0xFFFFFFu;
    int64_t largest = -1;
    const size_t holes = table.holeCount();
    for (uint32_t k = table.childrenAt[holes]; k < table.childrenAt[holes + 1]; ++k) {
        const uint32_t r = table.children[k];
        if (int64_t(table.area[r]) > largest) {
            largest = int64_t(table.area[r]);
            canvas = table.color[r];
        }
    }
    return canvas;
}

bool largestRegion(const Result& result, std::int64_t& area, std::uint32_t& color) {
    int64_t largest = -1;
    const DeferredExact* d = deferredCurves(result);
    if (d) {
        const regions::RegionTable& t = d->table;
        t.preOrder(
            [&](uint32_t r, int, int, int) {
                if (int64_t(t.area[r]) > largest) largest = int64_t(t.area[r]), color = t.color[r];
            },
            [](uint32_t, uint32_t, int, int, int) {});
    } else {
        for (const Region r : result)
            if (!r.isFrame && r.area > largest) largest = r.area, color = r.color;
    }
    if (largest < 0) return false;
    area = largest;
    return true;
}

void DeferredExact::fitBatch(int threads, bool regionHoles, std::vector<Record>& batch,
                             const std::function<void(Record&)>& prepare) const {
    const regions::RegionTable& t = table;
    std::vector<size_t> lengths, order, units;
    // The rings are measured first, then walked and fitted longest first: a fit takes
    // time about in proportion to the ring's length, and the longest (the background's,
    // say) would otherwise come last while the other threads wait. (Each ring is walked
    // where it is fitted, so that its steps are freed on the thread that made them.)
    lengths.resize(batch.size());
    parallelFor(
        batch.size(), threads,
        [&](size_t k) {
            const Record& r = batch[k];
            lengths[k] = r.isFrame ? t.holeLength(r.hole) : t.outerLength(r.region);
        },
        64);
    order.resize(batch.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });
    // Long rings one to a task, the short ones (most, in a picture of specks) in stretches
    // of up to 64, so that handing out the tasks costs little beside them, with some eight
    // tasks a thread left for a short batch.
    constexpr size_t kLong = 512;
    const size_t kStretch =
        std::clamp<size_t>(batch.size() / (8 * size_t(threadCount(threads))), 1, 64);
    units.clear();
    for (size_t i = 0; i < order.size();) {
        units.push_back(i);
        i += lengths[order[i]] >= kLong ? 1 : kStretch;
    }
    units.push_back(order.size());
    auto fit = [&](size_t k) {
        Record& r = batch[k];
        const regions::Ring ring = r.isFrame ? t.holeRing(r.hole) : t.outerRing(r.region);
        r.startX = ring.startX;
        r.startY = ring.startY;
        r.steps = ring.dirs.size();
        r.points = curveOf(ring);
        if (!r.isFrame && regionHoles)
            for (uint32_t h = t.holesAt[r.region]; h < t.holesAt[r.region + 1]; ++h)
                r.holes.push_back(curveOf(t.holeRing(h)));
        r.segments = chainSegments(r.points.size());
        for (const std::vector<Point>& h : r.holes) r.segments += chainSegments(h.size());
        r.usable = drawableChain(r.points);
        if (prepare) prepare(r);
        std::vector<Point>().swap(r.points);
        std::vector<std::vector<Point>>().swap(r.holes);
    };
    parallelFor(
        units.size() - 1, threads,
        [&](size_t u) {
            for (size_t i = units[u]; i < units[u + 1]; ++i) fit(order[i]);
        },
        1);
}

void DeferredExact::forEachRecord(int threads, const Wants& wants,
                                  const std::function<void(Record&)>& prepare,
                                  const std::function<bool(const Record&)>& fn) const {
    const regions::RegionTable& t = table;
    if (wants.imageFrame) {
        Record frame;
        frame.isFrame = true;
        frame.color = canvasColor();
        frame.steps = 2 * size_t(t.width) + 2 * size_t(t.height);
        frame.points = frameCurve();
        frame.segments = chainSegments(frame.points.size());
        frame.usable = drawableChain(frame.points);
        if (prepare) prepare(frame);
        std::vector<Point>().swap(frame.points);
        if (!fn(frame)) return;
    }
    constexpr size_t kBatch = 4096;
    std::vector<Record> batch;
    bool stopped = false;
    auto flush = [&]() {
        if (stopped || batch.empty()) {
            batch.clear();
            return;
        }
        fitBatch(threads, wants.regionHoles, batch, prepare);
        for (const Record& r : batch)
            if (!fn(r)) {
                stopped = true;
                break;
            }
        batch.clear();
    };
    auto add = [&](Record&& r) {
        batch.push_back(std::move(r));
        if (batch.size() == kBatch) flush();
    };
    t.preOrder(
        [&](uint32_t r, int depth, int, int number) {
            if (!wants.regions) return;
            Record rec;
            rec.region = r;
            rec.number = number;
            rec.depth = depth;
            rec.color = t.color[r];
            add(std::move(rec));
        },
        [&](uint32_t h, uint32_t r, int depth, int, int number) {
            const uint32_t holding = t.childrenAt[h + 1] - t.childrenAt[h];
            if (!wants.frames && !(wants.framesHolding > 0 && holding >= wants.framesHolding))
                return;
            Record rec;
            rec.isFrame = true;
            rec.region = r;
            rec.hole = h;
            rec.number = number;
            rec.depth = depth;
            rec.color = t.color[r];
            add(std::move(rec));
        });
    flush();
}

std::unique_ptr<Result::Impl> deferredOutput(regions::RegionTable&& table, CurveFit fit,
                                             int curveTolerance, int threads) {
    auto impl = std::make_unique<Result::Impl>();
    impl->status = Status::Ok;
    impl->width = table.width;
    impl->height = table.height;
    impl->geometry = Geometry::Exact;
    impl->regions = table.regionCount();
    auto deferred = std::make_shared<DeferredExact>();
    deferred->table = std::move(table);
    deferred->curveTolerance = curveTolerance;
    deferred->fit = fit;
    deferred->threads = threads;
    impl->deferred = std::move(deferred);
    return impl;
}

}  // namespace limn

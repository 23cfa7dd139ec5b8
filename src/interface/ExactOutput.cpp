#include "interface/ExactOutput.h"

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
    const regions::RegionSet set = std::move(input);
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
    const regions::Ring frame = imageRing(width, height);
    std::vector<const regions::Ring*> rings{&frame};
    std::vector<size_t> firstRing(set.regions.size());  // index of a region's outer ring
    for (size_t i = 0; i < set.regions.size(); ++i) {
        firstRing[i] = rings.size();
        rings.push_back(&set.regions[i].outer);
        for (const regions::Ring& h : set.regions[i].holes) rings.push_back(&h);
    }
    std::vector<std::vector<regions::Point>> fitted(rings.size());
    fitted[0] = regions::fitRing(frame, double(curveTolerance));
    if (fit == CurveFit::Shared) {
        std::vector<regions::FittedRegion> shared = regions::fitRegions(set, double(curveTolerance));
        for (size_t i = 0; i < shared.size(); ++i) {
            fitted[firstRing[i]] = std::move(shared[i].outer);
            for (size_t k = 0; k < shared[i].holes.size(); ++k)
                fitted[firstRing[i] + 1 + k] = std::move(shared[i].holes[k]);
        }
    } else {
        // Longest rings first, one at a time: a ring's fit takes time about in proportion to
        // its length, and the longest (the background's, say) would otherwise be fitted last
        // in a batch of its neighbours while the other threads wait.
        std::vector<size_t> order(rings.size() - 1);
        for (size_t i = 0; i < order.size(); ++i) order[i] = i + 1;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return rings[a]->dirs.size() > rings[b]->dirs.size();
        });
        parallelFor(
            order.size(), threads,
            [&](size_t i) {
                const size_t r = order[i];
                fitted[r] = regions::fitRing(*rings[r], double(curveTolerance));
            },
            1);
    }
    if (!report("curves", 1.0)) return nullptr;

    // Children in region order: the regions of each hole, and the top-level ones.
    std::vector<std::vector<int>> holeChildren(rings.size());  // by ring index of the hole
    std::vector<int> top;
    for (size_t i = 0; i < set.regions.size(); ++i) {
        const regions::Region& r = set.regions[i];
        if (r.parent < 0)
            top.push_back(int(i));
        else
            holeChildren[firstRing[size_t(r.parent)] + 1 + size_t(r.parentHole)].push_back(int(i));
    }

    auto impl = std::make_unique<Result::Impl>();
    impl->status = Status::Ok;
    impl->width = width;
    impl->height = height;
    impl->geometry = Geometry::Exact;
    size_t pointTotal = 0, stepTotal = 0;
    for (size_t i = 0; i < rings.size(); ++i) {
        pointTotal += fitted[i].size();
        stepTotal += rings[i]->dirs.size();
    }
    impl->points.reserve(pointTotal);
    impl->steps.reserve(stepTotal);
    impl->records.reserve(rings.size());

    auto emit = [&](size_t ring, uint32_t color, bool isFrame, int parent, int depth,
                    int64_t area) {
        Result::Impl::Record rec;
        rec.color = color;
        rec.isFrame = isFrame;
        rec.parent = parent;
        rec.depth = depth;
        rec.startX = rings[ring]->startX;
        rec.startY = rings[ring]->startY;
        rec.area = area;
        rec.stepsBegin = impl->steps.size();
        rec.stepsCount = rings[ring]->dirs.size();
        impl->steps.insert(impl->steps.end(), rings[ring]->dirs.begin(), rings[ring]->dirs.end());
        rec.pointsBegin = impl->points.size();
        rec.pointsCount = fitted[ring].size();
        for (const regions::Point& p : fitted[ring]) impl->points.push_back(Point{p.x, p.y});
        std::vector<regions::Point>().swap(fitted[ring]);
        impl->records.push_back(rec);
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
    const int root = emit(0, canvas, true, -1, 0, 0);
    // Depth-first with an explicit stack. An entry is either a frame whose regions are being
    // emitted, or a hole of an emitted region whose frame record is written when its turn
    // comes (the holes of a region are pushed last first, so they come in order).
    struct Open {
        const std::vector<int>* regions;  // the frame's regions; null for a pending hole
        size_t next;                      // the next of them to emit
        int record;                       // the frame's record, or the hole's region record
        int depth;                        // the frame's depth
        size_t ring;                      // a pending hole's ring
        uint32_t color;                   // a pending hole's region colour
    };
    std::vector<Open> stack{{&top, 0, root, 0, 0, 0}};
    while (!stack.empty()) {
        Open& o = stack.back();
        if (!o.regions) {
            o.record = emit(o.ring, o.color, true, o.record, o.depth, 0);
            o.regions = &holeChildren[o.ring];
            continue;
        }
        if (o.next == o.regions->size()) {
            stack.pop_back();
            continue;
        }
        const int ri = (*o.regions)[o.next++];
        const int depth = o.depth + 1;
        const regions::Region& r = set.regions[size_t(ri)];
        const int rec = emit(firstRing[size_t(ri)], r.color, false, o.record, depth, r.area);
        for (size_t k = r.holes.size(); k-- > 0;)
            stack.push_back({nullptr, 0, rec, depth + 1, firstRing[size_t(ri)] + 1 + k, r.color});
    }
    impl->finish();
    return impl;
}

}  // namespace limn

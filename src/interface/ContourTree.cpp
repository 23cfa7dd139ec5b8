/*
 * Turns a traced image into a tree of contours with fitted curves. traceContourTree runs the trace
 * and hands the result to buildContourTree, which nests the outlines, drops the short ones, copies
 * the rest into the caller's tree and then fits curves record by record. The fitting runs either
 * as one recursive walk or over a flat list of records shared among threads, and both must give
 * the same result.
 */
#include "interface/ContourTree.h"

#include <vector>

#include "containment/CntmTreeCreator.h"
#include "records/ParallelFor.h"
#include "records/TreeWalk.h"
#include "interface/qvMngr.h"
#include "limn/limn.h"

namespace limn {

namespace {

// The records of a contour tree in pre-order.
std::vector<QvCtree*> recordsOf(QvCtree* tree) {
    std::vector<QvCtree*> all;
    using H = QvCtree::Holes*;
    walkPreOrder<QvCtree, H>(
        tree, [](QvCtree* r) -> H { return r->holes; }, [](H h) -> QvCtree* { return h->tree; },
        [](H h) -> H { return h->next; }, [&](QvCtree* r, std::size_t) { all.push_back(r); });
    return all;
}

// convBmToBezierRecurs on several threads: the records in pre-order, each converted on its
// own; after a failure the records that follow it keep no points, as in the serial walk.
void convertInParallel(qvMngr& mngr, QvCtree* tree, int curveTolerance, int width, int threads) {
    const std::vector<QvCtree*> records = recordsOf(tree);
    // One char per record, since threads write neighbouring entries at once; the packed bits of
    // vector<bool> would race.
    std::vector<char> ok(records.size(), 1);
    parallelFor(records.size(), threads, [&](std::size_t i) {
        ok[i] = mngr.convBmToBezier(records[i], curveTolerance, width) ? 1 : 0;
    });
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (ok[i]) continue;
        // With 5 records and the first failure at index 2, records 3 and 4 are emptied, even if
        // their own conversion succeeded.
        for (std::size_t k = i + 1; k < records.size(); ++k) {
            records[k]->newBezier(0);
            records[k]->bezierCount = 0;
        }
        break;
    }
}

}  // namespace

bool buildContourTree(TracedImage& traced, int minLength, int curveTolerance, ContourTree& out,
                      int threads) {
    out.reset();
    const int width = traced.width, height = traced.height;
    // Declared outside the block because holder.root is still read after the trace tree is gone.
    ExportOutLinesStruct holder(nullptr, width);
    bool ok;
    {
        AllOutLines all;
        all.root = traced.tree.get();
        all.width = width;
        all.height = height;
        all.size = width * height;
        CntmTreeCreator creator(width, height);
        ok = creator.createCntmTree(holder, all);
        traced.tree.reset();
    }
    if (!ok || !holder.root) return false;
    qvMngr mngr(width, height);
    mngr.delSmallOutLn(minLength, holder.root);
    QvCtree* tree = nullptr;
    mngr.createQvCTree(tree, holder.root, width);
    // Owned by the caller's pointer before fitting starts, so an exception there cannot leak the
    // tree.
    out.reset(tree);
    if (threads == 1)
        mngr.convBmToBezierRecurs(tree, curveTolerance, width);
    else
        convertInParallel(mngr, tree, curveTolerance, width, threads);
    return true;
}

int traceContourTree(const RGBQUAD* pixels, int width, int height, const TraceParams& params,
                     int curveTolerance, TraceProgress* progress, ContourTree& out) {
    out.reset();
    try {
        TracedImage traced = traceImage(pixels, width, height, params, progress);
        if (traced.status == TraceStatus::OutlineLimit) return LIMN_OUTLINE_LIMIT;
        if (traced.status != TraceStatus::Traced) return LIMN_NO_OUTLINE;
        if (!buildContourTree(traced, params.minLength, curveTolerance, out))
            return LIMN_NO_OUTLINE;
        return LIMN_OK;
    } catch (...) {
        // The exception may come after the tree was handed over, so a half-fitted one is dropped
        // here.
        out.reset();
        return LIMN_NO_OUTLINE;
    }
}

}  // namespace limn

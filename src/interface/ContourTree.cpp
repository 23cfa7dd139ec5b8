#include "interface/ContourTree.h"

#include "containment/CntmTreeCreator.h"
#include "interface/qvMngr.h"
#include "limn/limn.h"

namespace limn {

bool buildContourTree(TracedImage& traced, int minLength, int curveTolerance, ContourTree& out) {
    out.reset();
    const int width = traced.width, height = traced.height;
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
    out.reset(tree);
    mngr.convBmToBezierRecurs(tree, curveTolerance, width);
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
        out.reset();
        return LIMN_NO_OUTLINE;
    }
}

}  // namespace limn

// The exported one-call trace functions.
//
// Pipeline of one call: for each of nine seed positions an image model over the caller's
// pixels and a tracer built from it grow the whole image into a trace tree; the first attempt
// whose root has a part wins. The containment tree is built from that trace tree, shortened and
// copied into a new contour tree with Bezier points by the output stage. Every object lives for
// the call and is released on every path.
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "containment/CntmTreeCreator.h"
#include "image/OutLineManipulator.h"
#include "interface/Tolerance.h"
#include "interface/qvMngr.h"
#include "limn/limn.h"
#include "tracer/Morvex.h"

int limn::toleranceByte(int tolerance) {
    double t = double(tolerance) * 2.55;
    if (!(t < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    if (!(t > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    return int(t);
}

namespace {

struct ProgressRelay {
    limn_progress_fn fn;
    void* user;
    int attempt;
};

int trace(QvCtree*& tree, RGBQUAD* pixels, int width, int height, int tolerance, int minLength,
          int maxOutlines, int curveTolerance, limn_progress_fn progress, void* user) {
    tree = nullptr;
    AllOutLines all;
    all.root = nullptr;
    all.width = 0;
    all.height = 0;
    const int tolByte = limn::toleranceByte(tolerance);
    int last = 1;
    bool found = false;
    for (int i = 0; i < 9 && !found; ++i) {
        OutLineManipulator model(pixels, width, height, tolByte, minLength, 3, 0);
        std::unique_ptr<Morvex> tracer(new (std::nothrow) Morvex(&model));
        if (!tracer || !tracer->isValid()) continue;
        ProgressRelay relay{progress, user, i};
        if (progress) {
            tracer->setProgressHook(
                [](void* u, int outlines, long long visited, long long total) {
                    auto* r = static_cast<ProgressRelay*>(u);
                    r->fn(r->user, r->attempt, outlines, visited, total);
                },
                &relay);
        }
        CPoint seed = tracer->generateInitPoint(i, width, height);
        all.root = nullptr;
        last = int(tracer->DoMorvex_(all, seed, maxOutlines));
        tracer.reset();
        if (all.root && all.root->parts) {
            found = true;
        } else {
            delete all.root;
            all.root = nullptr;
        }
    }
    if (last == 2) {
        delete all.root;
        return LIMN_OUTLINE_LIMIT;
    }
    if (!(last == 0 && found)) {
        delete all.root;
        return LIMN_NO_OUTLINE;
    }

    ExportOutLinesStruct holder(nullptr, width);
    bool ok;
    {
        CntmTreeCreator creator(width, height);
        ok = creator.createCntmTree(holder, all);
        delete all.root;
        all.root = nullptr;
    }
    if (!ok || !holder.root) return LIMN_NO_OUTLINE;

    ExportOutLineTree* root = holder.root;
    qvMngr mngr(width, height);
    mngr.delSmallOutLn(minLength, root);
    mngr.createQvCTree(tree, root, width);
    mngr.convBmToBezierRecurs(tree, curveTolerance, width);
    return LIMN_OK;
}

// Refuses what the H variants cannot trace: not 32 bits per pixel, or no addressable pixels.
bool describe32(HBITMAP bitmap, BITMAP& desc) {
    desc = BITMAP{};
    GetObjectA(bitmap, sizeof desc, &desc);
    return desc.bmBitsPixel == 32 && desc.bmBits != nullptr;
}

}  // namespace

extern "C" {

int limn_trace(QvCtree*& tree, RGBQUAD* pixels, int width, int height, int tolerance,
               int minLength, int maxOutlines, int curveTolerance, limn_progress_fn progress,
               void* user) {
    try {
        return trace(tree, pixels, width, height, tolerance, minLength, maxOutlines,
                     curveTolerance, progress, user);
    } catch (...) {
        // Out of memory inside a standard container: report nothing traced.
        if (tree) {
            qvctr_deleteQvCtree(tree);
            tree = nullptr;
        }
        return LIMN_NO_OUTLINE;
    }
}

int mv1_qvDravin1Bmp(QvCtree*& tree, RGBQUAD* pixels, int width, int height, int tolerance,
                     int minLength, int maxOutlines, int curveTolerance, double) {
    return limn_trace(tree, pixels, width, height, tolerance, minLength, maxOutlines,
                      curveTolerance, nullptr, nullptr);
}

int mv1_qvDravin1BmpLeftTop(QvCtree*& tree, RGBQUAD* pixels, int width, int height,
                            int tolerance, RGBQUAD* palette, int paletteCount, int minLength,
                            int maxOutlines, int curveTolerance, double reserved) {
    int r = mv1_qvDravin1Bmp(tree, pixels, width, height, tolerance, minLength, maxOutlines,
                             curveTolerance, reserved);
    if (r == LIMN_OK) flipShiftCTree(tree, width, height);
    if (palette && paletteCount > 0) mergeIntoPalette(tree, palette, paletteCount);
    return r;
}

int mv1_qvDravin1H(QvCtree*& tree, HBITMAP bitmap, int tolerance, int minLength,
                   int maxOutlines, int curveTolerance, double reserved) {
    if (!bitmap) return LIMN_OK;
    BITMAP desc;
    if (!describe32(bitmap, desc)) {
        tree = nullptr;
        return LIMN_NO_OUTLINE;
    }
    return mv1_qvDravin1Bmp(tree, static_cast<RGBQUAD*>(desc.bmBits), desc.bmWidth,
                            desc.bmHeight, tolerance, minLength, maxOutlines, curveTolerance,
                            reserved);
}

int mv1_qvDravin1HLeftTop(QvCtree*& tree, HBITMAP bitmap, int tolerance, RGBQUAD* palette,
                          int paletteCount, int minLength, int maxOutlines, int curveTolerance,
                          double reserved) {
    if (!bitmap) return LIMN_OK;
    BITMAP desc{};
    GetObjectA(bitmap, sizeof desc, &desc);
    int r = mv1_qvDravin1H(tree, bitmap, tolerance, minLength, maxOutlines, curveTolerance,
                           reserved);
    if (r == LIMN_OK) flipShiftCTree(tree, desc.bmWidth, desc.bmHeight);
    if (palette && paletteCount > 0) mergeIntoPalette(tree, palette, paletteCount);
    return r;
}

void mv1_delQvCTree(QvCtree*& tree) {
    if (tree) qvctr_deleteQvCtree(tree);
    tree = nullptr;
}

}  // extern "C"

// The exported one-call trace functions: the one-call pipeline (interface/ContourTree.h) behind
// the host's fixed signatures, plus the frame and palette steps of the LeftTop variants.
#include "interface/ContourTree.h"
#include "limn/limn.h"

namespace {

// Hands the C callback of limn_trace the tracer's progress; a C callback cannot cancel.
struct CallbackProgress final : limn::TraceProgress {
    limn_progress_fn fn;
    void* user;
    CallbackProgress(limn_progress_fn f, void* u) : fn(f), user(u) {}
    bool report(int attempt, int outlines, long long visited, long long total) override {
        // fn is called without a null test, so limn_trace passes this relay on only when it was
        // given a callback.
        fn(user, attempt, outlines, visited, total);
        return true;
    }
};

// Refuses what the H variants cannot trace: not 32 bits per pixel, or no addressable pixels.
bool describe32(HBITMAP bitmap, BITMAP& desc) {
    // Cleared first so that a failed GetObjectA leaves bmBitsPixel at 0, which the test below
    // refuses. A device-dependent bitmap reports null bmBits and is refused whatever its depth.
    desc = BITMAP{};
    GetObjectA(bitmap, sizeof desc, &desc);
    return desc.bmBitsPixel == 32 && desc.bmBits != nullptr;
}

}  // namespace

extern "C" {

LIMN_API int limn_trace(QvCtree*& tree, RGBQUAD* pixels, int width, int height, int tolerance,
                        int minLength, int maxOutlines, int curveTolerance,
                        limn_progress_fn progress, void* user) {
    // The incoming pointer is overwritten, not freed: a caller still holding an earlier tree must
    // pass it to mv1_delQvCTree first.
    tree = nullptr;
    CallbackProgress relay(progress, user);
    limn::ContourTree out;
    const int r = limn::traceContourTree(pixels, width, height,
                                         limn::TraceParams{tolerance, minLength, maxOutlines},
                                         curveTolerance, progress ? &relay : nullptr, out);
    tree = out.release();
    return r;
}

LIMN_API int mv1_qvDravin1Bmp(QvCtree*& tree, RGBQUAD* pixels, int width, int height,
                              int tolerance, int minLength, int maxOutlines, int curveTolerance,
                              double) {
    return limn_trace(tree, pixels, width, height, tolerance, minLength, maxOutlines,
                      curveTolerance, nullptr, nullptr);
}

LIMN_API int mv1_qvDravin1BmpLeftTop(QvCtree*& tree, RGBQUAD* pixels, int width, int height,
                                     int tolerance, RGBQUAD* palette, int paletteCount,
                                     int minLength, int maxOutlines, int curveTolerance,
                                     double reserved) {
    int r = mv1_qvDravin1Bmp(tree, pixels, width, height, tolerance, minLength, maxOutlines,
                             curveTolerance, reserved);
    // The flip needs LIMN_OK; the palette step is skipped by a null palette or a count of 0 or
    // less.
    if (r == LIMN_OK) flipShiftCTree(tree, width, height);
    if (palette && paletteCount > 0) mergeIntoPalette(tree, palette, paletteCount);
    return r;
}

LIMN_API int mv1_qvDravin1H(QvCtree*& tree, HBITMAP bitmap, int tolerance, int minLength,
                            int maxOutlines, int curveTolerance, double reserved) {
    // A null bitmap counts as success and leaves tree as the caller passed it, whereas a refused
    // bitmap sets it to null.
    if (!bitmap) return LIMN_OK;
    BITMAP desc;
    if (!describe32(bitmap, desc)) {
        tree = nullptr;
        return LIMN_NO_OUTLINE;
    }
    // The pixels go on without a stride. That fits 32-bit DIB rows, whose length is already a
    // multiple of 4 bytes (3 pixels take 12), so they carry no padding.
    return mv1_qvDravin1Bmp(tree, static_cast<RGBQUAD*>(desc.bmBits), desc.bmWidth,
                            desc.bmHeight, tolerance, minLength, maxOutlines, curveTolerance,
                            reserved);
}

LIMN_API int mv1_qvDravin1HLeftTop(QvCtree*& tree, HBITMAP bitmap, int tolerance,
                                   RGBQUAD* palette, int paletteCount, int minLength,
                                   int maxOutlines, int curveTolerance, double reserved) {
    // Tested here as well, because mv1_qvDravin1H answers LIMN_OK for a null bitmap without
    // setting tree, and the flip below would then run on whatever pointer the caller passed in.
    if (!bitmap) return LIMN_OK;
    BITMAP desc{};
    // Read again only for the size the flip needs. The format is checked inside mv1_qvDravin1H,
    // and a refusal there skips the flip.
    GetObjectA(bitmap, sizeof desc, &desc);
    int r = mv1_qvDravin1H(tree, bitmap, tolerance, minLength, maxOutlines, curveTolerance,
                           reserved);
    if (r == LIMN_OK) flipShiftCTree(tree, desc.bmWidth, desc.bmHeight);
    if (palette && paletteCount > 0) mergeIntoPalette(tree, palette, paletteCount);
    return r;
}

LIMN_API void mv1_delQvCTree(QvCtree*& tree) {
    if (tree) qvctr_deleteQvCtree(tree);
    // Nulling the caller's pointer makes a second call do nothing.
    tree = nullptr;
}

}  // extern "C"

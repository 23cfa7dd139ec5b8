// The output half of the one-call trace: a traced image becomes the host's contour tree.
//
// containment tree (frames and holes) -> outlines shorter than the minimum length removed ->
// copy into a new QvCtree -> one curve converter per record (3n + 1 Bezier points, pixel
// coordinates plus 1.0 through the centres of the region's border pixels).
#pragma once

#include <memory>

#include "limn/qvct.h"
#include "tracer/TraceImage.h"

namespace limn {

struct ContourTreeDeleter {
    void operator()(QvCtree* tree) const { qvctr_deleteQvCtree(tree); }
};
// An owned contour tree, released (iteratively) with qvctr_deleteQvCtree.
using ContourTree = std::unique_ptr<QvCtree, ContourTreeDeleter>;

// Builds the contour tree of |traced| (status Traced; its trace tree is consumed and freed).
// Returns false when the containment tree cannot be built; |out| is then empty. Otherwise true,
// with |out| holding the tree (null only when the component could not create one). The curve
// conversion of the records runs on |threads| threads (1: the caller's thread only, as the
// one-call functions do; 0: every core) with the same points on every count. May throw
// std::bad_alloc.
bool buildContourTree(TracedImage& traced, int minLength, int curveTolerance, ContourTree& out,
                      int threads = 1);

// The whole one-call pipeline: traceImage, then buildContourTree. Returns LIMN_OK,
// LIMN_NO_OUTLINE or LIMN_OUTLINE_LIMIT (limn/limn.h); a cancelled trace and an exhausted
// memory give LIMN_NO_OUTLINE. Never throws.
int traceContourTree(const RGBQUAD* pixels, int width, int height, const TraceParams& params,
                     int curveTolerance, TraceProgress* progress, ContourTree& out);

}  // namespace limn

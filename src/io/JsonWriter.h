// JSON writer (the body of limn::writeJson, limn/limn.hpp) and its form for a contour tree.
//
//   {"version": 1, "width": W, "height": H, "geometry": "exact" | "pixel-centres", "tree": RECORD or null}
//   RECORD = {"isFrame": true|false, "color": "#rrggbb", "count": STEPS,
//             "start": {"x": X, "y": Y}, "points": [[x, y], ...], "holes": [RECORD, ...]}
//
// "count" is the outline's step count, "start" its start point (a pixel corner in exact
// geometry, a pixel in pixel-centre geometry), "points" the 3n + 1 Bezier points in the
// result's frame (top-left origin, pixel (x, y) covers [x, x + 1] x [y, y + 1]; empty for a
// record without points), "holes" the nested records in list order. The document is streamed
// record by record, so depth and length cost no stack.
#pragma once

#include <ostream>

#include "limn/limn.hpp"
#include "limn/qvct.h"

namespace limn::io {

// The document for a contour tree of the one-call functions (stored frame; null: "tree":
// null). Returns false when the stream fails or memory runs out; never throws.
bool writeJson(std::ostream& out, const QvCtree* tree, int width, int height);

}  // namespace limn::io

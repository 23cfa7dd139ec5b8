// JSON writer for a contour tree: the tree as the trace returns it, for other programs.
//
//   {"width": W, "height": H, "tree": RECORD or null}
//   RECORD = {"isFrame": true|false, "color": "#rrggbb", "count": STEPS,
//             "start": {"x": X, "y": Y}, "points": [[x, y], ...], "holes": [RECORD, ...]}
//
// "count" is the outline's step count, "start" its start pixel (start position split by the
// record's width), "points" the 3n + 1 Bezier points exactly as stored (pixel coordinates plus
// 1.0, see limn/qvct.h; empty for a record without points), "holes" the nested records in list
// order. The document is streamed record by record, so depth and length cost no stack.
#pragma once

#include <ostream>

#include "limn/qvct.h"

namespace limn::io {

// Writes the document for |tree| (null: "tree": null). Returns false when the stream fails or
// memory runs out; never throws.
bool writeJson(std::ostream& out, const QvCtree* tree, int width, int height);

}  // namespace limn::io

// DXF R12 (ASCII) drawing of a result, for cutters and CAD: every region is a closed 2D
// polyline of its outer outline plus one closed polyline per hole, on a layer per colour named
// "limn_rrggbb" whose colour is the nearest AutoCAD colour index. The curves are flattened to
// straight pieces within 0.05 pixels. Units are pixels, with y pointing up (DXF's
// convention): a point (x, y) of the image is (x, height - y) in the drawing.
#pragma once

#include <ostream>

#include "limn/limn.hpp"

namespace limn::io {

struct DxfOptions {
    int precision = 2;  // decimals of the coordinates (0 .. 8)
};

// False when the stream fails. Never throws.
bool writeDxf(std::ostream& out, const Result& result, const DxfOptions& options = {});

// The AutoCAD colour index (1 .. 255) closest to 0xRRGGBB.
int nearestAci(std::uint32_t rgb);

}  // namespace limn::io

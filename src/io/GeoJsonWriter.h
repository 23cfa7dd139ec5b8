// GeoJSON (RFC 7946) FeatureCollection of a result: one Feature per region, its geometry a
// Polygon of the region's outer outline and its holes, its properties "fill" ("#rrggbb"),
// "depth" (nesting depth) and "record" (index in the result). Curves are flattened to straight
// pieces within 0.05 pixels.
//
// Coordinates are pixels with the y axis pointing up, as map viewers and GIS tools draw them:
// a point (x, y) of the image is [x, height - y], so the picture appears upright. Outer rings
// turn counter-clockwise and holes clockwise (the right-hand rule).
#pragma once

#include <ostream>

#include "limn/limn.hpp"

namespace limn::io {

struct GeoJsonOptions {
    int precision = 2;  // decimals of the coordinates (0 .. 8)
};

// False when the stream fails. Never throws.
bool writeGeoJson(std::ostream& out, const Result& result, const GeoJsonOptions& options = {});

}  // namespace limn::io

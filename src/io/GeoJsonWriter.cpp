#include "io/GeoJsonWriter.h"

#include <algorithm>
#include <string>

#include "interface/ExactOutput.h"
#include "io/Color.h"
#include "io/PaintPlan.h"
#include "io/SvgWriter.h"

namespace limn::io {
namespace {

// A region's Feature, after the comma that separates it from the one before. |height| flips
// y: GeoJSON's y runs up.
void appendFeature(std::string& text, RegionPolygon& p, double height, int precision) {
    char buf[48];
    text += "\n{\"type\":\"Feature\",\"properties\":{\"fill\":\"" + hexColor(p.color) +
            "\",\"depth\":" + std::to_string(p.depth) + ",\"record\":" + std::to_string(p.record) +
            "},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
    for (size_t k = 0; k < p.rings.size(); ++k) {
        std::vector<Point>& ring = p.rings[k];
        // With y flipped, a ring that turns from +x to +y in the image turns clockwise.
        const bool clockwise = ringArea2(ring) > 0;
        if (clockwise != (k > 0)) std::reverse(ring.begin(), ring.end());
        if (k > 0) text += ',';
        text += '[';
        for (size_t i = 0; i < ring.size(); ++i) {
            if (i > 0) text += ',';
            text += '[';
            text.append(buf, size_t(formatCoordinate(ring[i].x, buf, precision)));
            text += ',';
            text.append(buf, size_t(formatCoordinate(height - ring[i].y, buf, precision)));
            text += ']';
        }
        text += ']';
    }
    text += "]}}";
}

}  // namespace

bool writeGeoJson(std::ostream& out, const Result& result, const GeoJsonOptions& options) {
    try {
        const int precision = std::clamp(options.precision, 0, 8);
        const double h = result.height();
        out << "{\"type\":\"FeatureCollection\",\"features\":[";
        bool firstFeature = true;
        auto write = [&](const std::string& feature) {
            if (!firstFeature) out << ',';
            firstFeature = false;
            out.write(feature.data(), std::streamsize(feature.size()));
            return bool(out);
        };
        if (deferredCurves(result)) {
            // The regions with their holes' curves, their Features made a batch at a time.
            deferredPolygons(
                result,
                [&](RegionPolygon& p, std::string& text) { appendFeature(text, p, h, precision); },
                write);
        } else {
            // One region's polygon at a time (a picture of a region per pixel has as many).
            RegionPolygon p;
            std::string text;
            for (std::size_t index = 0; index < result.size(); ++index) {
                if (!regionPolygon(result, index, 0.05, p)) continue;
                text.clear();
                appendFeature(text, p, h, precision);
                if (!write(text)) return false;
            }
        }
        if (!out) return false;
        out << "\n]}\n";
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

}  // namespace limn::io

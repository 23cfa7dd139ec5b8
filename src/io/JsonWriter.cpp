#include "io/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "interface/ResultImpl.h"
#include "io/Color.h"

namespace limn::io {
namespace {

double rounded(double v, int precision) {
    if (precision < 0 || !std::isfinite(v)) return v;
    const double scale = std::pow(10.0, precision);
    const double r = std::round(v * scale) / scale;
    return r == 0 ? 0.0 : r;  // no "-0"
}

// The record's own members as a JSON object, without its nested records.
nlohmann::ordered_json recordFields(const Region& r, int precision) {
    nlohmann::ordered_json j;
    j["isFrame"] = r.isFrame;
    j["color"] = hexColor(r.color);
    j["count"] = r.steps.size();
    j["start"] = {{"x", r.startX}, {"y", r.startY}};
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const Point& p : r.points)
        points.push_back({rounded(p.x, precision), rounded(p.y, precision)});
    j["points"] = std::move(points);
    return j;
}

}  // namespace

bool writeJson(std::ostream& out, const QvCtree* tree, int width, int height) {
    try {
        const Result result(resultFromContourTree(tree, width, height, false));
        return limn::writeJson(out, result);
    } catch (...) {
        return false;
    }
}

}  // namespace limn::io

namespace limn {

bool writeJson(std::ostream& out, const Result& result, const JsonOptions& options) {
    try {
        out << "{\"version\":1,\"width\":" << result.width() << ",\"height\":" << result.height()
            << ",\"geometry\":\""
            << (result.geometry() == Geometry::Exact ? "exact" : "pixel-centres")
            << "\",\"tree\":";
        if (result.empty()) out << "null";
        // Each record is its own object with "holes" opened last; it is closed once everything
        // nested in it is written. open holds, per open record, its depth and the records
        // already written inside it (for the commas).
        struct Open {
            int depth;
            size_t written;
        };
        std::vector<Open> open;
        auto closeTo = [&](int depth) {
            while (!open.empty() && open.back().depth >= depth) {
                out << "]}";
                open.pop_back();
            }
        };
        for (const Region r : result) {
            closeTo(r.depth);
            if (!open.empty() && open.back().written++ > 0) out << ',';
            std::string text = io::recordFields(r, options.precision).dump();
            text.pop_back();  // the closing brace: "holes" follows
            text += ",\"holes\":[";
            out.write(text.data(), std::streamsize(text.size()));
            open.push_back({r.depth, 0});
        }
        closeTo(0);
        out << "}\n";
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

std::string toJson(const Result& result, const JsonOptions& options) {
    std::ostringstream s;
    if (!writeJson(s, result, options)) return {};
    return std::move(s).str();
}

}  // namespace limn

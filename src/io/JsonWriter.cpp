#include "io/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "interface/ExactOutput.h"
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

// A record's own members as the text of a JSON object, without its nested records and its
// closing brace: "holes" follows.
std::string recordText(bool isFrame, uint32_t color, size_t steps, int startX, int startY,
                       std::span<const Point> curve, int precision) {
    nlohmann::ordered_json j;
    j["isFrame"] = isFrame;
    j["color"] = hexColor(color);
    j["count"] = steps;
    j["start"] = {{"x", startX}, {"y", startY}};
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const Point& p : curve)
        points.push_back({rounded(p.x, precision), rounded(p.y, precision)});
    j["points"] = std::move(points);
    std::string text = j.dump();
    text.pop_back();
    text += ",\"holes\":[";
    return text;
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
        if (result.empty() && !deferredCurves(result)) out << "null";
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
        auto write = [&](int depth, const std::string& text) {
            closeTo(depth);
            if (!open.empty() && open.back().written++ > 0) out << ',';
            out.write(text.data(), std::streamsize(text.size()));
            open.push_back({depth, 0});
            return bool(out);
        };
        if (const DeferredExact* d = deferredCurves(result)) {
            // Every record, its curve fitted and its text made a batch at a time.
            DeferredExact::Wants wants;
            wants.imageFrame = wants.frames = true;
            d->forEachRecord(
                d->threads, wants,
                [&](DeferredExact::Record& r) {
                    r.text = io::recordText(r.isFrame, r.color, r.steps, r.startX, r.startY,
                                            r.points, options.precision);
                },
                [&](const DeferredExact::Record& r) { return write(r.depth, r.text); });
        } else {
            for (const Region r : result)
                write(r.depth, io::recordText(r.isFrame, r.color, r.steps.size(), r.startX,
                                              r.startY, r.points, options.precision));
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

#include "io/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "io/Color.h"
#include "io/TreeWalk.h"

namespace limn::io {
namespace {

// The record's own members as a JSON object, without its nested records.
nlohmann::ordered_json recordFields(const QvCtree& r, int imageWidth) {
    const int w = r.width > 0 ? r.width : imageWidth;
    nlohmann::ordered_json j;
    j["isFrame"] = r.isFrame != 0;
    j["color"] = hexColor(r.color);
    j["count"] = r.count;
    j["start"] = {{"x", w > 0 ? r.startPos % w : r.startPos}, {"y", w > 0 ? r.startPos / w : 0}};
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    if (r.points) {
        for (int i = 0; i < r.bezierCount; ++i)
            points.push_back({r.points[i].x, r.points[i].y});
    }
    j["points"] = std::move(points);
    return j;
}

}  // namespace

bool writeJson(std::ostream& out, const QvCtree* tree, int width, int height) {
    try {
        out << "{\"width\":" << width << ",\"height\":" << height << ",\"tree\":";
        if (!tree) out << "null";
        // Each record is its own object with "holes" opened last; the walk closes it after its
        // nested records. written[d] counts the records already written at depth d + 1 inside
        // the open record of depth d, for the commas.
        std::vector<size_t> written;
        walkTree(
            tree,
            [&](const QvCtree& r, size_t depth) {
                if (depth > 0 && written[depth - 1]++ > 0) out << ',';
                std::string text = recordFields(r, width).dump();
                text.pop_back();  // the closing brace: "holes" follows
                text += ",\"holes\":[";
                out.write(text.data(), std::streamsize(text.size()));
                written.push_back(0);
            },
            [&](const QvCtree&, size_t) {
                out << "]}";
                written.pop_back();
            });
        out << "}\n";
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

}  // namespace limn::io

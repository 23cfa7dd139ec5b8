#include "io/SvgWriter.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "io/Color.h"
#include "io/TreeWalk.h"

namespace limn::io {
namespace {

bool drawable(const QvCtree& r) {
    if (!r.points || r.bezierCount < 4) return false;
    for (int i = 0; i < r.bezierCount; ++i)
        if (!std::isfinite(r.points[i].x) || !std::isfinite(r.points[i].y)) return false;
    return true;
}

void appendNumber(std::string& s, double v) {
    char buf[48];
    s.append(buf, size_t(formatCoordinate(v, buf)));
}

// "M x y C x1 y1 x2 y2 x3 y3 ... Z" for the complete segments among the record's points.
void appendPathData(std::string& s, const QvCtree& r, double shift) {
    const int segments = (r.bezierCount - 1) / 3;
    const QvCtreePoint* p = r.points;
    s += 'M';
    appendNumber(s, p[0].x + shift);
    s += ' ';
    appendNumber(s, p[0].y + shift);
    s += 'C';
    for (int i = 1; i <= 3 * segments; ++i) {
        if (i > 1) s += ' ';
        appendNumber(s, p[i].x + shift);
        s += ' ';
        appendNumber(s, p[i].y + shift);
    }
    s += 'Z';
}

// The colour of a colourless root's canvas: that of its direct hole with the longest outline
// (the largest piece of the region around everything, as a rule), skipping frames, which are
// as colourless as the root. False when there is none.
bool canvasColorOfFrame(const QvCtree& root, uint32_t& color) {
    int32_t longest = -1;
    for (const QvCtree::Holes* h = root.holes; h; h = h->next) {
        if (h->tree && !h->tree->isFrame && h->tree->count > longest) {
            longest = h->tree->count;
            color = h->tree->color;
        }
    }
    return longest >= 0;
}

}  // namespace

int formatCoordinate(double value, char* buffer) {
    char* end = buffer + 40;
    // Beyond 1e15 two decimals mean nothing and fixed notation would not fit: shortest form.
    if (!(std::fabs(value) < 1e15)) {
        auto res = std::to_chars(buffer, end, value);
        if (res.ec != std::errc()) {
            buffer[0] = '0';
            return 1;
        }
        return int(res.ptr - buffer);
    }
    auto res = std::to_chars(buffer, end, value, std::chars_format::fixed, 2);
    if (res.ec != std::errc()) {
        buffer[0] = '0';
        return 1;
    }
    char* last = res.ptr;
    while (last[-1] == '0') --last;  // fixed form always has ".dd"
    if (last[-1] == '.') --last;
    const int n = int(last - buffer);
    if (n == 2 && buffer[0] == '-' && buffer[1] == '0') {  // -0.001 rounds to -0
        buffer[0] = '0';
        return 1;
    }
    return n;
}

bool writeSvg(std::ostream& out, const QvCtree* tree, int width, int height,
              const SvgOptions& options) {
    try {
        const std::string w = std::to_string(width < 0 ? 0 : width);
        const std::string h = std::to_string(height < 0 ? 0 : height);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\""
            << w << "\" height=\"" << h << "\" viewBox=\"0 0 " << w << ' ' << h << "\">\n";
        // A frame takes the colour of the record that holds it; a frame at the root, and the
        // frames nested in it through frames only, have none and are not painted.
        uint32_t canvas = tree ? tree->color : 0;
        const bool canvasKnown = tree && (!tree->isFrame || canvasColorOfFrame(*tree, canvas));
        if (canvasKnown && options.backgroundRect)
            out << "<rect width=\"" << w << "\" height=\"" << h << "\" fill=\""
                << hexColor(canvas) << "\"/>\n";

        const bool stroke = options.strokeWidth > 0 && std::isfinite(options.strokeWidth);
        if (stroke) {
            std::string sw;
            appendNumber(sw, options.strokeWidth);
            out << "<g stroke-width=\"" << sw << '"'
                << (options.roundJoins ? " stroke-linejoin=\"round\"" : "") << ">\n";
        } else {
            out << "<g>\n";
        }
        const double shift = options.frame == CoordinateFrame::Stored ? -0.5 : 0.0;
        std::string line;
        std::vector<bool> colourless;  // per depth of the walk: the open record has no colour
        walkTree(
            tree,
            [&](const QvCtree& r, size_t depth) {
                const bool none = r.isFrame && (depth == 0 || colourless[depth - 1]);
                colourless.push_back(none);
                if (none || !out || !drawable(r)) return;
                const std::string color = hexColor(r.color);
                line.clear();
                line += "<path fill=\"";
                line += color;
                if (stroke) {
                    line += "\" stroke=\"";
                    line += color;
                }
                line += "\" d=\"";
                appendPathData(line, r, shift);
                line += "\"/>\n";
                out.write(line.data(), std::streamsize(line.size()));
            },
            [&](const QvCtree&, size_t) { colourless.pop_back(); });
        out << "</g>\n</svg>\n";
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

}  // namespace limn::io

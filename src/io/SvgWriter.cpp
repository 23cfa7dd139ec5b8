#include "io/SvgWriter.h"

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interface/ResultImpl.h"
#include "io/Color.h"
#include "records/ParallelFor.h"

namespace limn::io {

int formatCoordinate(double value, char* buffer, int decimals) {
    char* end = buffer + 40;
    if (decimals < 0) decimals = 0;
    if (decimals > 8) decimals = 8;
    // Beyond 1e15 the decimals mean nothing and fixed notation would not fit: shortest form.
    if (!(std::fabs(value) < 1e15)) {
        auto res = std::to_chars(buffer, end, value);
        if (res.ec != std::errc()) {
            buffer[0] = '0';
            return 1;
        }
        return int(res.ptr - buffer);
    }
    auto res = std::to_chars(buffer, end, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) {
        buffer[0] = '0';
        return 1;
    }
    char* last = res.ptr;
    if (decimals > 0) {
        while (last[-1] == '0') --last;  // the fixed form has ".d..d"
        if (last[-1] == '.') --last;
    }
    const int n = int(last - buffer);
    if (n == 2 && buffer[0] == '-' && buffer[1] == '0') {  // -0.001 rounds to -0
        buffer[0] = '0';
        return 1;
    }
    return n;
}

namespace {

// "#rrggbb" of a result colour (0xRRGGBB, the contour tree's RGBQUAD bytes read as one value).
std::string hexOf(uint32_t rgb) { return hexColor(rgb); }

bool drawable(const Region& r) {
    if (r.points.size() < 4) return false;
    for (const Point& p : r.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

struct Writer {
    std::ostream& out;
    const limn::SvgOptions& o;
    std::string line;

    void number(std::string& s, double v) const {
        char buf[48];
        s.append(buf, size_t(formatCoordinate(v, buf, o.precision)));
    }

    // "M x y C x1 y1 x2 y2 x3 y3 ... Z" for the complete segments among the points.
    void pathData(std::string& s, std::span<const Point> p) const {
        const size_t segments = (p.size() - 1) / 3;
        s += 'M';
        number(s, p[0].x);
        s += ' ';
        number(s, p[0].y);
        s += 'C';
        for (size_t i = 1; i <= 3 * segments; ++i) {
            if (i > 1) s += ' ';
            number(s, p[i].x);
            s += ' ';
            number(s, p[i].y);
        }
        s += 'Z';
    }

    void header(int width, int height) {
        const std::string w = std::to_string(width < 0 ? 0 : width);
        const std::string h = std::to_string(height < 0 ? 0 : height);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\""
            << w << "\" height=\"" << h << "\" viewBox=\"0 0 " << w << ' ' << h << "\">\n";
    }

    void flush() { out.write(line.data(), std::streamsize(line.size())), line.clear(); }
};

// The colour of a colourless root's canvas: that of its direct hole with the longest outline
// (the largest piece of the region around everything, as a rule), skipping frames, which are
// as colourless as the root. False when there is none.
bool canvasColorOfFrame(const Result& result, const Region& root, uint32_t& color) {
    long long longest = -1;
    for (int h : root.holes) {
        const Region r = result[size_t(h)];
        if (!r.isFrame && (long long)r.steps.size() > longest) {
            longest = (long long)r.steps.size();
            color = r.color;
        }
    }
    return longest >= 0;
}

void writePixelCentres(Writer& w, const Result& result) {
    const limn::SvgOptions& o = w.o;
    const int width = result.width(), height = result.height();
    const std::string ws = std::to_string(width < 0 ? 0 : width);
    const std::string hs = std::to_string(height < 0 ? 0 : height);
    if (!result.empty()) {
        const Region root = result[0];
        uint32_t canvas = root.color;
        const bool known = !root.isFrame || canvasColorOfFrame(result, root, canvas);
        if (known && o.backgroundRect)
            w.out << "<rect width=\"" << ws << "\" height=\"" << hs << "\" fill=\""
                  << hexOf(canvas) << "\"/>\n";
    }
    const bool stroke = o.strokeWidth > 0 && std::isfinite(o.strokeWidth);
    if (stroke) {
        std::string sw;
        char buf[48];
        sw.append(buf, size_t(formatCoordinate(o.strokeWidth, buf, 2)));
        w.out << "<g stroke-width=\"" << sw << '"'
              << (o.roundJoins ? " stroke-linejoin=\"round\"" : "") << ">\n";
    } else {
        w.out << "<g>\n";
    }
    // A frame at the root, and the frames nested in it through frames only, have no colour.
    std::vector<char> colourless(result.size(), 0);
    size_t id = 0;
    for (const Region r : result) {
        const bool none = r.isFrame && (r.parent < 0 || colourless[size_t(r.parent)]);
        colourless[size_t(r.index)] = none;
        if (none || !w.out || !drawable(r)) continue;
        const std::string color = hexOf(r.color);
        w.line += "<path";
        if (!o.idPrefix.empty()) w.line += " id=\"" + o.idPrefix + std::to_string(++id) + '"';
        w.line += " fill=\"";
        w.line += color;
        if (stroke) {
            w.line += "\" stroke=\"";
            w.line += color;
        }
        w.line += "\" d=\"";
        w.pathData(w.line, r.points);
        w.line += "\"/>\n";
        w.flush();
    }
    w.out << "</g>\n";
}

void writeExact(Writer& w, const Result& result) {
    const limn::SvgOptions& o = w.o;
    const bool cutout = o.mode == SvgMode::Cutout;
    // The path of every region record, in pre-order; stacked, also an underlay for every hole
    // that two or more regions fill: the hole in the colour of the largest of them, so that
    // where their curves leave a sliver, the colour most of the hole has shows.
    struct Item {
        size_t index;
        int depth;
        uint32_t color;
        bool underlay;
    };
    std::vector<Item> items;
    for (const Region r : result) {
        if (!r.isFrame) {
            if (drawable(r)) items.push_back({size_t(r.index), r.depth, r.color, false});
            continue;
        }
        if (cutout || r.parent < 0 || r.holes.size() < 2 || !drawable(r)) continue;
        int64_t largest = -1;
        uint32_t color = 0;
        for (int h : r.holes) {
            const Region c = result[size_t(h)];
            if (!c.isFrame && c.area > largest) largest = c.area, color = c.color;
        }
        if (largest >= 0) items.push_back({size_t(r.index), r.depth, color, true});
    }
    // Grouping by colour keeps what is painted over what: stacked regions of one depth never
    // overlap, so groups go depth by depth; cut-out paths never overlap at all. The groups are
    // stretches of one list of items, which is also the order the paths are written in
    // (without grouping every item is a group of its own).
    std::vector<size_t> order;     // indices into items, group after group
    std::vector<size_t> groupEnd;  // where each group ends in |order|
    if (o.groupColors) {
        std::vector<std::vector<size_t>> groups;
        std::map<std::pair<int, uint32_t>, size_t> slot;
        for (size_t i = 0; i < items.size(); ++i) {
            const int key = cutout ? 0 : items[i].depth;
            auto [it, fresh] = slot.try_emplace({key, items[i].color}, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(i);
        }
        std::vector<size_t> g(groups.size());
        for (size_t k = 0; k < g.size(); ++k) g[k] = k;
        std::stable_sort(g.begin(), g.end(), [&](size_t a, size_t b) {
            return cutout ? false : items[groups[a][0]].depth < items[groups[b][0]].depth;
        });
        order.reserve(items.size());
        for (size_t k : g) {
            order.insert(order.end(), groups[k].begin(), groups[k].end());
            groupEnd.push_back(order.size());
        }
    } else {
        order.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) order[i] = i;
    }
    // Stacked: the canvas colour under everything, so that no sliver between the fitted
    // curves of neighbouring regions is left unpainted.
    if (!cutout && !result.empty() && result[0].isFrame)
        w.out << "<rect width=\"" << result.width() << "\" height=\"" << result.height()
              << "\" fill=\"" << hexOf(result[0].color) << "\"/>\n";
    w.out << (cutout ? "<g fill-rule=\"evenodd\">\n" : "<g>\n");
    // The paths' data are formatted on the threads, a batch of paths at a time, and written
    // in order: the document is the same for every thread count, and only one batch of text
    // is held at once.
    constexpr size_t kBatch = 4096;
    std::vector<std::string> batch;
    size_t batchStart = 0, next = 0;  // positions in |order|
    auto nextData = [&]() -> const std::string& {
        if (next == batchStart + batch.size()) {
            batchStart = next;
            batch.assign(std::min(kBatch, order.size() - next), std::string());
            parallelFor(
                batch.size(), o.threads,
                [&](size_t k) {
                    const Region r = result[items[order[batchStart + k]].index];
                    std::string& s = batch[k];
                    w.pathData(s, r.points);
                    if (cutout)
                        for (int h : r.holes) {
                            const Region hole = result[size_t(h)];
                            if (hole.isFrame && drawable(hole)) w.pathData(s, hole.points);
                        }
                },
                64);
        }
        return batch[next++ - batchStart];
    };
    size_t id = 0;
    const bool grouped = o.groupColors;
    const size_t groupCount = grouped ? groupEnd.size() : order.size();
    for (size_t g = 0, at = 0; g < groupCount; ++g) {
        const size_t end = grouped ? groupEnd[g] : at + 1;
        if (grouped) w.line += "<g fill=\"" + hexOf(items[order[at]].color) + "\">\n";
        for (; at < end; ++at) {
            const size_t i = order[at];
            w.line += "<path";
            if (!o.idPrefix.empty() && !items[i].underlay)
                w.line += " id=\"" + o.idPrefix + std::to_string(++id) + '"';
            if (!grouped) w.line += " fill=\"" + hexOf(items[i].color) + '"';
            w.line += " d=\"";
            w.line += nextData();
            w.line += "\"/>\n";
            w.flush();
            if (!w.out) return;
        }
        if (grouped) {
            w.line += "</g>\n";
            w.flush();
        }
    }
    w.out << "</g>\n";
}

}  // namespace

bool writeSvg(std::ostream& out, const QvCtree* tree, int width, int height,
              const SvgOptions& options) {
    try {
        limn::SvgOptions o;
        o.backgroundRect = options.backgroundRect;
        o.strokeWidth = options.strokeWidth;
        o.roundJoins = options.roundJoins;
        const Result result(
            resultFromContourTree(tree, width, height, options.frame == CoordinateFrame::LeftTop));
        return limn::writeSvg(out, result, o);
    } catch (...) {
        return false;
    }
}

}  // namespace limn::io

namespace limn {

bool writeSvg(std::ostream& out, const Result& result, const SvgOptions& options) {
    try {
        io::Writer w{out, options, {}};
        w.header(result.width(), result.height());
        if (result.geometry() == Geometry::Exact)
            io::writeExact(w, result);
        else
            io::writePixelCentres(w, result);
        out << "</svg>\n";
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

std::string toSvg(const Result& result, const SvgOptions& options) {
    std::ostringstream s;
    if (!writeSvg(s, result, options)) return {};
    return std::move(s).str();
}

}  // namespace limn

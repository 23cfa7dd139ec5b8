#include "io/SvgWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "interface/ExactOutput.h"
#include "interface/ResultImpl.h"
#include "io/Color.h"
#include "io/PaintPlan.h"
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

bool drawable(std::span<const Point> points) { return drawableChain(points); }
bool drawable(const Region& r) { return drawableChain(r.points); }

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

    // The opening of an exact document's paths. Stacked: the canvas colour under everything
    // first (|canvas|, when there is one), so that no sliver between the fitted curves of
    // neighbouring regions is left unpainted.
    void openExact(bool cutout, int width, int height, const uint32_t* canvas) {
        if (!cutout && canvas)
            out << "<rect width=\"" << width << "\" height=\"" << height << "\" fill=\""
                << hexColor(*canvas) << "\"/>\n";
        out << (cutout ? "<g fill-rule=\"evenodd\">\n" : "<g>\n");
    }

    // One <path> with |data|: numbered with the id prefix when |numbered| (|id| counts them),
    // filled with |fill| unless it is null (a group's fill then serves). False when the
    // stream failed.
    bool path(const std::string& data, const uint32_t* fill, bool numbered, size_t& id) {
        line += "<path";
        if (numbered && !o.idPrefix.empty()) line += " id=\"" + o.idPrefix + std::to_string(++id) + '"';
        if (fill) line += " fill=\"" + hexColor(*fill) + '"';
        line += " d=\"";
        line += data;
        line += "\"/>\n";
        flush();
        return bool(out);
    }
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

// One path of the exact document: a region's, or a stacked underlay for a hole.
struct Item {
    uint32_t index;  // the record
    int depth;
    uint32_t color;
    bool underlay;
};

// The items of the exact document in pre-order, from record |next| on, into |items| until it
// holds |limit| of them or the records run out; returns the record to go on from. Stacked,
// every hole that two or more regions fill gets an underlay: the hole in the colour of the
// largest of them, so that where their curves leave a sliver, the colour most of the hole
// has shows.
size_t exactItems(const Result& result, bool cutout, size_t next, size_t limit,
                  std::vector<Item>& items) {
    for (; next < result.size() && items.size() < limit; ++next) {
        const Region r = result[next];
        if (!r.isFrame) {
            if (drawable(r)) items.push_back({uint32_t(r.index), r.depth, r.color, false});
            continue;
        }
        if (cutout || r.parent < 0 || r.holes.size() < 2 || !drawable(r)) continue;
        int64_t largest = -1;
        uint32_t color = 0;
        for (int h : r.holes) {
            const Region c = result[size_t(h)];
            if (!c.isFrame && c.area > largest) largest = c.area, color = c.color;
        }
        if (largest >= 0) items.push_back({uint32_t(r.index), r.depth, color, true});
    }
    return next;
}

void writeExact(Writer& w, const Result& result) {
    const limn::SvgOptions& o = w.o;
    const bool cutout = o.mode == SvgMode::Cutout;
    const bool grouped = o.groupColors;
    const uint32_t canvas = result.empty() ? 0 : result[0].color;
    w.openExact(cutout, result.width(), result.height(),
                !result.empty() && result[0].isFrame ? &canvas : nullptr);
    // The paths' data are formatted on the threads, a batch of paths at a time, and written
    // in order: the document is the same for every thread count, and only one batch of text
    // is held at once. Without grouping the items, too, are made a batch at a time (a
    // picture of a region per pixel has as many as it has pixels).
    constexpr size_t kBatch = 4096;
    std::vector<std::string> batch;
    auto format = [&](const Item* items, size_t count) {
        batch.assign(count, std::string());
        parallelFor(
            count, o.threads,
            [&](size_t k) {
                const Region r = result[items[k].index];
                std::string& s = batch[k];
                w.pathData(s, r.points);
                if (cutout)
                    for (int h : r.holes) {
                        const Region hole = result[size_t(h)];
                        if (hole.isFrame && drawable(hole)) w.pathData(s, hole.points);
                    }
            },
            64);
    };
    size_t id = 0;
    auto path = [&](const Item& item, const std::string& data) {
        return w.path(data, grouped ? nullptr : &item.color, !item.underlay, id);
    };
    std::vector<Item> items;
    if (!grouped) {
        for (size_t next = 0; next < result.size();) {
            items.clear();
            next = exactItems(result, cutout, next, kBatch, items);
            format(items.data(), items.size());
            for (size_t k = 0; k < items.size(); ++k)
                if (!path(items[k], batch[k])) return;
        }
        w.out << "</g>\n";
        return;
    }
    // Grouping by colour keeps what is painted over what: stacked regions of one depth never
    // overlap, so groups go depth by depth; cut-out paths never overlap at all. The groups
    // are stretches of one list of the items, in the order the paths are written in.
    exactItems(result, cutout, 0, SIZE_MAX, items);
    std::vector<std::vector<size_t>> groups;
    {
        std::map<std::pair<int, uint32_t>, size_t> slot;
        for (size_t i = 0; i < items.size(); ++i) {
            const int key = cutout ? 0 : items[i].depth;
            auto [it, fresh] = slot.try_emplace({key, items[i].color}, groups.size());
            if (fresh) groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }
    std::vector<size_t> g(groups.size());
    for (size_t k = 0; k < g.size(); ++k) g[k] = k;
    std::stable_sort(g.begin(), g.end(), [&](size_t a, size_t b) {
        return cutout ? false : items[groups[a][0]].depth < items[groups[b][0]].depth;
    });
    std::vector<Item> run;
    for (size_t k : g) {
        const std::vector<size_t>& members = groups[k];
        w.line += "<g fill=\"" + hexOf(items[members[0]].color) + "\">\n";
        for (size_t from = 0; from < members.size(); from += kBatch) {
            run.clear();
            for (size_t i = from; i < std::min(members.size(), from + kBatch); ++i)
                run.push_back(items[members[i]]);
            format(run.data(), run.size());
            for (size_t i = 0; i < run.size(); ++i)
                if (!path(run[i], batch[i])) return;
        }
        w.line += "</g>\n";
        w.flush();
    }
    w.out << "</g>\n";
}

// Stacked, a hole of the regions' table that two or more regions fill has an underlay: the
// hole in the colour of the largest of them, so that where their curves leave a sliver, the
// colour most of the hole has shows (as exactItems gives it for a result with its records).
bool holeUnderlaid(const regions::RegionTable& t, uint32_t hole) {
    return t.childrenAt[hole + 1] - t.childrenAt[hole] >= 2;
}
uint32_t underlayColor(const regions::RegionTable& t, uint32_t hole) {
    int64_t largest = -1;
    uint32_t color = 0;
    for (uint32_t k = t.childrenAt[hole]; k < t.childrenAt[hole + 1]; ++k) {
        const uint32_t c = t.children[k];
        if (int64_t(t.area[c]) > largest) largest = int64_t(t.area[c]), color = t.color[c];
    }
    return color;
}

// The path data of a deferred record with its holes' (cut out), into its text; none for a
// record whose curve has no segment.
void recordPathData(const Writer& w, DeferredExact::Record& r) {
    if (!r.usable) return;
    w.pathData(r.text, r.points);
    for (const std::vector<Point>& h : r.holes)
        if (drawable(h)) w.pathData(r.text, h);
}

// The grouped exact document of a result whose curves are deferred: the one writeExact
// writes for the result with its records. The groups are formed from the regions' table
// before any curve is fitted, so that the members of a group are fitted, formatted and
// written a batch at a time. (Every ring of a region has a fitted curve with a segment; a
// record whose curve had none would be left out of its group, and a group with no member
// left is not written.) The list of the paths takes 12 bytes a path.
void writeDeferredGrouped(Writer& w, const DeferredExact& d, bool cutout, SvgCounts* counts) {
    const limn::SvgOptions& o = w.o;
    const regions::RegionTable& t = d.table;
    // One path: |key| the colour of its group (then the first place of its group), |seq| its
    // place in the document without grouping, |id| the region, or the hole whose underlay it
    // is with kUnderlay set. The paths are placed depth by depth (stacked; cut out all count
    // as one depth): the groups go depth by depth, since stacked regions of one depth never
    // overlap (and cut-out paths never overlap at all).
    struct Path {
        uint32_t key, seq, id;
    };
    constexpr uint32_t kUnderlay = 0x80000000u;
    auto underlaid = [&t, cutout](uint32_t h) { return !cutout && holeUnderlaid(t, h); };
    // Where each depth's paths begin: counted in a first walk, placed in pre-order in a
    // second.
    std::vector<size_t> depthAt;
    auto depthOf = [cutout](int depth) { return cutout ? size_t(0) : size_t(depth); };
    auto count = [&](int depth) {
        const size_t k = depthOf(depth) + 1;
        if (depthAt.size() <= k) depthAt.resize(k + 1, 0);
        ++depthAt[k];
    };
    t.preOrder([&](uint32_t, int depth, int, int) { count(depth); },
               [&](uint32_t h, uint32_t, int depth, int, int) {
                   if (underlaid(h)) count(depth);
               });
    for (size_t k = 1; k < depthAt.size(); ++k) depthAt[k] += depthAt[k - 1];
    std::vector<Path> paths(depthAt.empty() ? 0 : depthAt.back());
    {
        std::vector<size_t> next(depthAt);
        uint32_t seq = 0;
        t.preOrder(
            [&](uint32_t r, int depth, int, int) {
                paths[next[depthOf(depth)]++] = {t.color[r], seq++, r};
            },
            [&](uint32_t h, uint32_t, int depth, int, int) {
                if (underlaid(h))
                    paths[next[depthOf(depth)]++] = {underlayColor(t, h), seq++, h | kUnderlay};
            });
    }
    // Within a depth, a group's paths lie together once sorted by colour and place. The
    // groups go in the order of their first paths: each path's key becomes the first place of
    // its group, and a second sort puts the groups in that order. (A path's colour is then
    // the region's, or worked out again for an underlay.)
    auto byKey = [](const Path& a, const Path& b) {
        return a.key != b.key ? a.key < b.key : a.seq < b.seq;
    };
    for (size_t k = 0; k + 1 < depthAt.size(); ++k) {
        const auto begin = paths.begin() + std::ptrdiff_t(depthAt[k]);
        const auto end = paths.begin() + std::ptrdiff_t(depthAt[k + 1]);
        std::sort(begin, end, byKey);
        for (auto first = begin, last = begin; first != end; first = last) {
            const uint32_t color = first->key, order = first->seq;
            for (last = first; last != end && last->key == color; ++last) last->key = order;
        }
        std::sort(begin, end, byKey);
    }
    // The paths go in batches across the groups (most groups of a picture of specks hold
    // one path), each record with its group's first path.
    constexpr size_t kBatch = 4096;
    std::vector<DeferredExact::Record> batch;
    std::vector<uint32_t> groupOf;
    size_t id = 0;
    uint32_t current = UINT32_MAX;  // the group being written
    bool open = false;              // ... whose <g> is written
    auto close = [&] {
        if (open) {
            w.line += "</g>\n";
            w.flush();
        }
        open = false;
    };
    auto flush = [&] {
        d.fitBatch(o.threads, cutout, batch,
                   [&w](DeferredExact::Record& r) { recordPathData(w, r); });
        for (size_t k = 0; k < batch.size(); ++k) {
            const DeferredExact::Record& r = batch[k];
            if (counts) {
                counts->segments += r.segments;
                if (!r.isFrame && r.usable) ++counts->paths;
            }
            if (groupOf[k] != current) {
                close();
                current = groupOf[k];
            }
            if (r.text.empty()) continue;
            if (!open) {
                w.line += "<g fill=\"" + hexOf(r.color) + "\">\n";
                open = true;
            }
            if (!w.path(r.text, nullptr, !r.isFrame, id)) return false;
        }
        batch.clear();
        groupOf.clear();
        return true;
    };
    for (size_t i = 0, first = 0, depth = 0; i < paths.size(); ++i) {
        while (i >= depthAt[depth + 1]) ++depth;
        if (i == depthAt[depth] || paths[i].key != paths[first].key) first = i;
        DeferredExact::Record rec;
        const uint32_t pid = paths[i].id;
        rec.isFrame = (pid & kUnderlay) != 0;
        if (rec.isFrame) {
            rec.hole = pid & ~kUnderlay;
            rec.color = underlayColor(t, rec.hole);
        } else {
            rec.region = pid;
            rec.color = t.color[pid];
        }
        rec.depth = int(depth);
        batch.push_back(std::move(rec));
        groupOf.push_back(uint32_t(first));
        if (batch.size() == kBatch && !flush()) return;
    }
    if (!flush()) return;
    close();
    if (counts) {
        // The segments of the rings no path shows: the image frame's, and stacked, those of
        // the holes without an underlay.
        DeferredExact::Wants rest;
        rest.imageFrame = true;
        rest.frames = !cutout;
        rest.regions = false;
        d.forEachRecord(o.threads, rest, nullptr, [&](const DeferredExact::Record& r) {
            if (r.number == 0 || !underlaid(r.hole)) counts->segments += r.segments;
            return true;
        });
    }
    if (w.out) w.out << "</g>\n";
}

// The exact document of a result whose curves are deferred: the one writeExact writes for the
// result with its records (without grouping), its rings fitted and their paths formatted a
// batch at a time on the threads, in pre-order, and let go once written. With |counts| the
// painted regions and the segments of every ring (those no path shows too) are counted.
void writeDeferred(Writer& w, const DeferredExact& d, SvgCounts* counts) {
    const limn::SvgOptions& o = w.o;
    const bool cutout = o.mode == SvgMode::Cutout;
    const regions::RegionTable& t = d.table;
    if (counts) *counts = SvgCounts{};
    const uint32_t canvas = d.canvasColor();
    w.openExact(cutout, t.width, t.height, &canvas);
    if (o.groupColors) {
        writeDeferredGrouped(w, d, cutout, counts);
        return;
    }
    DeferredExact::Wants wants;
    wants.imageFrame = counts != nullptr;
    wants.frames = counts != nullptr && !cutout;  // (cut out, the holes come with the regions)
    wants.framesHolding = cutout ? 0 : 2;         // stacked, the underlays
    wants.regionHoles = cutout;
    size_t id = 0;
    d.forEachRecord(
        o.threads, wants,
        [&](DeferredExact::Record& r) {
            // A frame's path is its hole's underlay, stacked.
            if (r.isFrame) {
                if (r.number == 0 || !holeUnderlaid(t, r.hole)) return;
                r.color = underlayColor(t, r.hole);
            }
            recordPathData(w, r);
        },
        [&](const DeferredExact::Record& r) {
            if (counts) {
                counts->segments += r.segments;
                if (!r.isFrame && r.usable) ++counts->paths;
            }
            return r.text.empty() || w.path(r.text, &r.color, !r.isFrame, id);
        });
    if (w.out) w.out << "</g>\n";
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

bool writeSvgCounted(std::ostream& out, const Result& result, const limn::SvgOptions& options,
                     SvgCounts* counts) {
    const DeferredExact* d = deferredCurves(result);
    try {
        if (!d) {
            if (!limn::writeSvg(out, result, options)) return false;
            if (counts) *counts = SvgCounts{paintedShapes(result, options), result.segmentCount()};
            return true;
        }
        Writer w{out, options, {}};
        w.header(result.width(), result.height());
        writeDeferred(w, *d, counts);
        out << "</svg>\n";
        out.flush();
        return bool(out);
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
        if (const DeferredExact* d = deferredCurves(result))
            io::writeDeferred(w, *d, nullptr);
        else if (result.geometry() == Geometry::Exact)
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

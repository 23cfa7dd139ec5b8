// What the fuzz targets run and check, shared with the regression tests that replay their
// findings: a trace through one of the exported entry points, the checks of everything a caller
// relies on in the result, and the file writers on the tree.
//
// Every check returns an empty string when it holds and otherwise a short description of the
// first violation; the fuzz targets stop the process on one, the tests print it.
#pragma once

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "interface/ResultImpl.h"
#include "io/Formats.h"
#include "io/Image.h"
#include "io/SvgWriter.h"
#include "limn/limn.h"
#include "limn/qvct.h"
#include "records/Directions.h"

// Step checks (the steps of every record close its outline and stay inside the image). On by
// default; a build can leave them out while a known fault in the parts assembly is open, to
// reach the faults behind it.
#ifndef LIMN_FUZZ_CHECK_STEPS
#define LIMN_FUZZ_CHECK_STEPS 1
#endif

namespace limn::fuzz {

inline constexpr bool kCheckSteps = LIMN_FUZZ_CHECK_STEPS != 0;

// The exported entry point a trace goes through.
enum class Entry { Bmp = 0, BmpLeftTop, H, HLeftTop, Progress, Count };

struct TraceParams {
    int tolerance = 10;
    int minLength = 0;
    int maxOutlines = INT_MAX;
    int curveTolerance = 1;
    Entry entry = Entry::Bmp;
    bool bottomUp = false;     // H variants: the bitmap stores its rows bottom-up
    bool passPalette = false;  // LeftTop variants: the caller's colour table
    std::vector<RGBQUAD> palette;
    io::SvgOptions svg;
    bool json = true;     // run the JSON writer as well as the SVG writer
    bool repeat = false;  // trace again through mv1_qvDravin1Bmp and compare the trees
};

inline bool isLeftTop(Entry e) { return e == Entry::BmpLeftTop || e == Entry::HLeftTop; }

// Checks one record's own members against an image of width x height pixels.
//
// Coordinates: stored points are pixel coordinates plus 1.0, so the centres of the image's
// pixels span [1, width] x [1, height]. The curve's end points are run vertices: a run's
// midpoint on the outline, a corner, or, next to a long run, a point up to half a short run (at
// most 2 pixels) off the outline; so they lie within 2 pixels of the centres. Each handle is
// 0.4 chord lengths long (0 after a degenerate chord), which bounds the control points.
inline std::string checkRecord(const QvCtree& r, int width, int height, bool leftTop) {
    if (r.isFrame != 0 && r.isFrame != 1) return "frame flag not 0 or 1";
    if (r.count < 0) return "negative step count";
    if (r.count > 0 && !r.dirs) return "steps without a direction string";
    const int64_t pixels = int64_t(width) * height;
    if (r.startPos < 0 || r.startPos >= pixels) return "start position outside the image";
    if (r.width != width) return "record width differs from the image width";
    int64_t x = r.startPos % width, y = r.startPos / width;
    bool inside = true;
    for (int i = 0; i < r.count; ++i) {
        const unsigned d = r.dirs[i];
        if (d > 3) return "direction code above 3";
        x += kDx[d];
        y += kDy[d];
        if (x < 0 || y < 0 || x >= width || y >= height) inside = false;
    }
    const bool closed = x == r.startPos % width && y == r.startPos / width;
    if (kCheckSteps && !inside) return "steps leave the image";
    if (kCheckSteps && !closed) return "steps do not close the outline";
    if (r.bezierCount < 0) return "negative point count";
    if (r.bezierCount == 0) {
        if (r.count > 0 && inside && closed) return "outline without points";
        return {};
    }
    if (!r.points) return "point count without points";
    if (r.bezierCount < 4 || (r.bezierCount - 1) % 3 != 0) return "point count not 3n + 1";
    const QvCtreePoint& first = r.points[0];
    const QvCtreePoint& last = r.points[r.bezierCount - 1];
    if (!(first.x == last.x && first.y == last.y)) return "last point differs from the first";
    std::vector<QvCtreePoint> p(r.points, r.points + r.bezierCount);
    for (QvCtreePoint& q : p) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return "coordinate not finite";
        if (leftTop) {  // undo flipShiftCTree: x' = x - 0.5, y' = (height + 0.5) - y
            q.x += 0.5;
            q.y = (double(height) + 0.5) - q.y;
        }
    }
    // Outlines whose steps are broken (a deferred check) have no meaningful position.
    if (!inside || !closed) return {};
    const double eps = 1e-9 * (width + height + 4);
    for (int i = 0; i < r.bezierCount; i += 3) {
        if (p[i].x < -1 - eps || p[i].y < -1 - eps || p[i].x > width + 2 + eps ||
            p[i].y > height + 2 + eps)
            return "curve point more than 2 pixels outside the image";
    }
    for (int i = 0; i + 3 < r.bezierCount; i += 3) {
        const double chord = std::hypot(p[i + 3].x - p[i].x, p[i + 3].y - p[i].y);
        const double h1 = std::hypot(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
        const double h2 = std::hypot(p[i + 2].x - p[i + 3].x, p[i + 2].y - p[i + 3].y);
        if (h1 > 0.4 * chord + eps || h2 > 0.4 * chord + eps)
            return "control point farther than 0.4 chord lengths from its end point";
    }
    return {};
}

// Every record of the tree, in pre-order, without recursion.
inline std::vector<const QvCtree*> records(const QvCtree* root) {
    std::vector<const QvCtree*> out;
    if (!root) return out;
    std::vector<const QvCtree*> work{root};
    while (!work.empty()) {
        const QvCtree* r = work.back();
        work.pop_back();
        out.push_back(r);
        std::vector<const QvCtree*> nested;
        for (const QvCtree::Holes* h = r->holes; h; h = h->next)
            if (h->tree) nested.push_back(h->tree);
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) work.push_back(*it);
    }
    return out;
}

// The box (minimum x, minimum y, maximum x, maximum y) of the pixels a record's steps visit;
// false for a record without steps.
inline bool stepBox(const QvCtree& r, int width, int box[4]) {
    if (r.count <= 0 || !r.dirs || width <= 0) return false;
    int x = r.startPos % width, y = r.startPos / width;
    box[0] = box[2] = x;
    box[1] = box[3] = y;
    for (int i = 0; i < r.count; ++i) {
        x += kDx[r.dirs[i] & 3];
        y += kDy[r.dirs[i] & 3];
        box[0] = std::min(box[0], x);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], x);
        box[3] = std::max(box[3], y);
    }
    return true;
}

// Every record, and every nested record's box inside the box of the record that holds it.
inline std::string checkTree(const QvCtree* tree, int width, int height, bool leftTop,
                             int paletteCount) {
    if (!tree) return {};
    struct Item {
        const QvCtree* record;
        bool hasBox;
        int box[4];  // of the record that holds it
    };
    std::vector<Item> work{{tree, false, {0, 0, 0, 0}}};
    while (!work.empty()) {
        const Item it = work.back();
        work.pop_back();
        const QvCtree* r = it.record;
        std::string v = checkRecord(*r, width, height, leftTop);
        if (!v.empty()) return v;
        if (paletteCount > 0 && (r->paletteIndex < 0 || r->paletteIndex >= paletteCount))
            return "palette index outside the caller's table";
        if (paletteCount == 0 && r->paletteIndex != -1) return "palette index without a table";
        Item next{nullptr, false, {0, 0, 0, 0}};
        next.hasBox = stepBox(*r, width, next.box);
        if (kCheckSteps && it.hasBox && next.hasBox &&
            (next.box[0] < it.box[0] || next.box[1] < it.box[1] || next.box[2] > it.box[2] ||
             next.box[3] > it.box[3]))
            return "nested record outside the box of the record that holds it";
        for (const QvCtree::Holes* h = r->holes; h; h = h->next) {
            if (!h->tree) return "hole element without a record";
            next.record = h->tree;
            work.push_back(next);
        }
    }
    return {};
}

// A structural check of the JSON writer's document, much cheaper than parsing it: the header
// with the image size, brackets and braces balanced outside strings, one "holes" key per
// record, nothing after the document but a newline.
inline std::string checkJsonDocument(const std::string& text, int width, int height,
                                     size_t recordCount) {
    const std::string head = "{\"version\":1,\"width\":" + std::to_string(width) +
                             ",\"height\":" + std::to_string(height) +
                             ",\"geometry\":\"pixel-centres\",\"tree\":";
    if (text.compare(0, head.size(), head) != 0) return "wrong header";
    std::vector<char> open;
    size_t holes = 0;
    bool inString = false;
    size_t stringStart = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (text.compare(stringStart, i - stringStart, "holes") == 0) ++holes;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                return "control character in a string";
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            stringStart = i + 1;
        } else if (c == '{' || c == '[') {
            open.push_back(c);
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return "unbalanced";
            open.pop_back();
            if (open.empty()) break;
        } else if (std::isalpha(static_cast<unsigned char>(c)) && c != 'e' && c != 'E') {
            // Only true, false and null are bare words.
            if (text.compare(i, 4, "true") == 0 || text.compare(i, 4, "null") == 0) {
                i += 3;
            } else if (text.compare(i, 5, "false") == 0) {
                i += 4;
            } else {
                return "bare word in the document";
            }
        }
    }
    if (inString || !open.empty() || i == text.size()) return "document not closed";
    if (text.compare(i + 1, std::string::npos, "\n") != 0) return "text after the document";
    if (holes != recordCount) return "record count differs";
    return {};
}

// Runs the writers into memory (JSON only when |json|: it costs a third of a trace). The JSON
// document must be well formed and hold every record; the SVG document must be complete and
// hold no non-finite number.
inline std::string checkWriters(const QvCtree* tree, int width, int height, bool leftTop,
                                const io::SvgOptions& svgOptions, bool json = true) {
    io::WriterOptions options;
    options.svg.backgroundRect = svgOptions.backgroundRect;
    options.svg.strokeWidth = svgOptions.strokeWidth;
    options.svg.roundJoins = svgOptions.roundJoins;
    const Result result(resultFromContourTree(tree, width, height, leftTop));
    for (const io::FormatWriter& w : io::writers()) {
        if (!json && std::strcmp(w.name, "json") == 0) continue;
        std::ostringstream out;
        if (!w.write(out, result, options))
            return std::string(w.name) + " writer failed on a memory stream";
        const std::string text = out.str();
        if (std::strcmp(w.name, "json") == 0) {
            std::string v = checkJsonDocument(text, width, height, records(tree).size());
            if (!v.empty()) return "json writer: " + v;
        } else if (std::strcmp(w.name, "svg") == 0) {
            if (text.find("<svg") == std::string::npos || text.find("</svg>") == std::string::npos)
                return "svg writer: document incomplete";
            if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos)
                return "svg writer: non-finite number";
        }
    }
    return {};
}

// Whether two trees are the same record for record: shape, members and points exactly.
inline std::string compareTrees(const QvCtree* a, const QvCtree* b) {
    const std::vector<const QvCtree*> ra = records(a), rb = records(b);
    if (ra.size() != rb.size()) return "a second trace gives another number of records";
    for (size_t i = 0; i < ra.size(); ++i) {
        const QvCtree& x = *ra[i];
        const QvCtree& y = *rb[i];
        if (x.isFrame != y.isFrame || x.count != y.count || x.startPos != y.startPos ||
            x.color != y.color || x.bezierCount != y.bezierCount ||
            x.paletteIndex != y.paletteIndex || x.holeCount() != y.holeCount() ||
            (x.count > 0 && std::memcmp(x.dirs, y.dirs, size_t(x.count)) != 0))
            return "a second trace gives another record";
        for (int k = 0; k < x.bezierCount; ++k)
            if (!(x.points[k].x == y.points[k].x && x.points[k].y == y.points[k].y))
                return "a second trace gives other points";
    }
    return {};
}

// Traces the buffer that |p|'s entry point traced once more through mv1_qvDravin1Bmp, brings
// the tree into the entry's frame and palette, and compares result and tree with the first
// trace's: the same input must give the same tree through every entry point, every time
// (uninitialised memory or state kept between calls would show here).
inline std::string traceAgain(const QvCtree* first, int firstResult,
                              const std::vector<RGBQUAD>& pixels, int width, int height,
                              const TraceParams& p, RGBQUAD* pal, int palCount) {
    std::vector<RGBQUAD> buffer(pixels);
    const bool hBitmap = p.entry == Entry::H || p.entry == Entry::HLeftTop;
    if (hBitmap && p.bottomUp) {  // the H variants trace the rows in storage order
        for (int y = 0; y < height; ++y)
            std::copy_n(&pixels[size_t(height - 1 - y) * size_t(width)], width,
                        &buffer[size_t(y) * size_t(width)]);
    }
    QvCtree* second = nullptr;
    const int r = mv1_qvDravin1Bmp(second, buffer.data(), width, height, p.tolerance, p.minLength,
                                   p.maxOutlines, p.curveTolerance, 0.0);
    std::string v;
    if (r != firstResult) {
        v = "a second trace gives another result";
    } else if (r == LIMN_OK) {
        if (isLeftTop(p.entry)) {
            flipShiftCTree(second, width, height);
            if (pal) mergeIntoPalette(second, pal, palCount);
        }
        v = compareTrees(first, second);
    }
    mv1_delQvCTree(second);
    return v;
}

// Traces |pixels| (width x height, rows in buffer order) through the chosen entry point and
// checks the result. The tree is released before returning.
inline std::string traceAndCheck(const std::vector<RGBQUAD>& pixels, int width, int height,
                                 const TraceParams& p) {
    std::vector<RGBQUAD> buffer(pixels);  // the entries take a non-const pointer
    std::vector<RGBQUAD> palette(p.palette);
    RGBQUAD* pal = p.passPalette && !palette.empty() ? palette.data() : nullptr;
    const int palCount = pal ? int(palette.size()) : 0;
    QvCtree* tree = reinterpret_cast<QvCtree*>(uintptr_t(1));  // must be overwritten
    int r = -1;
    switch (p.entry) {
        case Entry::Bmp:
            r = mv1_qvDravin1Bmp(tree, buffer.data(), width, height, p.tolerance, p.minLength,
                                 p.maxOutlines, p.curveTolerance, 0.0);
            break;
        case Entry::BmpLeftTop:
            r = mv1_qvDravin1BmpLeftTop(tree, buffer.data(), width, height, p.tolerance, pal,
                                        palCount, p.minLength, p.maxOutlines, p.curveTolerance,
                                        0.0);
            break;
        case Entry::Progress: {
            struct Seen {
                long long total;
                bool bad;
            } seen{int64_t(width) * height, false};
            r = limn_trace(
                tree, buffer.data(), width, height, p.tolerance, p.minLength, p.maxOutlines,
                p.curveTolerance,
                [](void* u, int attempt, int outlines, long long visited, long long total) {
                    auto* s = static_cast<Seen*>(u);
                    if (attempt < 0 || attempt > 8 || outlines < 0 || visited < 0 ||
                        visited > total || total != s->total)
                        s->bad = true;
                },
                &seen);
            if (seen.bad) {
                if (r == LIMN_OK) mv1_delQvCTree(tree);
                return "progress callback with values out of range";
            }
            break;
        }
        case Entry::H:
        case Entry::HLeftTop:
        default: {
            io::Image image;
            image.width = width;
            image.height = height;
            image.pixels = pixels;
            io::BitmapPtr bitmap = io::createBitmap(image, p.bottomUp);
            if (!bitmap) return "cannot create the bitmap";
            if (p.entry == Entry::H)
                r = mv1_qvDravin1H(tree, bitmap.get(), p.tolerance, p.minLength, p.maxOutlines,
                                   p.curveTolerance, 0.0);
            else
                r = mv1_qvDravin1HLeftTop(tree, bitmap.get(), p.tolerance, pal, palCount,
                                          p.minLength, p.maxOutlines, p.curveTolerance, 0.0);
            break;
        }
    }
    if (r != LIMN_OK && r != LIMN_NO_OUTLINE && r != LIMN_OUTLINE_LIMIT)
        return "result code not 0, 1 or 2";
    if (r != LIMN_OK) {
        if (tree) return "tree set after a failed trace";
        std::string v = checkWriters(nullptr, width, height, false, p.svg, p.json);
        if (v.empty() && p.repeat)
            v = traceAgain(nullptr, r, pixels, width, height, p, pal, palCount);
        return v;
    }
    if (!tree || tree == reinterpret_cast<QvCtree*>(uintptr_t(1))) return "no tree on result 0";
    const bool leftTop = isLeftTop(p.entry);
    std::string v = checkTree(tree, width, height, leftTop, leftTop ? palCount : 0);
    if (v.empty()) v = checkWriters(tree, width, height, leftTop, p.svg, p.json);
    if (v.empty() && p.repeat) v = traceAgain(tree, r, pixels, width, height, p, pal, palCount);
    mv1_delQvCTree(tree);
    if (v.empty() && tree) v = "tree not null after mv1_delQvCTree";
    return v;
}

// Decodes a fuzz_trace input: a header of 8 bytes, the palette, then the pixels.
//   [0] width - 3 (mod 62): 3 to 64       [1] height - 3 (mod 62): 3 to 64
//   [2] bits 0-2: palette size - 1 (mod 6); bits 3-5: entry (mod 5); bit 6: bottom-up bitmap;
//       bit 7: painting mode, bit 0
//   [3] tolerance (mod 128: 0 to 127, past 100 as well)
//   [4] bits 0-4: minLength; bit 7: painting mode, bit 1
//   [5] maxOutlines: below 192 no limit, otherwise value - 192 (0 to 63)
//   [6] curveTolerance (mod 8)
//   [7] bit 0: pass the palette to a LeftTop variant; bit 1: SVG background rectangle;
//       bit 2: round joins; bits 3-4: SVG stroke width 0, 0.7, 1 or 2.5; bit 5: JSON writer;
//       bits 6 and 7 both set: trace a second time through mv1_qvDravin1Bmp and compare
//   then 3 bytes (blue, green, red) per palette entry, then the pixels, row after row, in one of
//   four painting modes (palette indices taken mod the palette size):
//     0: one byte per pixel;
//     1: runs, one byte each: bits 0-2 the index, bits 3-7 the length - 1;
//     2: packed, four pixels per byte, two bits each from the low bits up;
//     3: up to 64 rectangles over palette entry 0, five bytes each: x, y (mod the size), width - 1,
//        height - 1 (mod the size; clipped at the image's edge), index.
//   Pixels without bytes take palette entry 0.
inline bool decodeTraceInput(const uint8_t* data, size_t size, std::vector<RGBQUAD>& pixels,
                             int& width, int& height, TraceParams& p) {
    if (size < 8) return false;
    width = 3 + data[0] % 62;
    height = 3 + data[1] % 62;
    const int colours = 1 + (data[2] & 7) % 6;
    p.entry = Entry((data[2] >> 3 & 7) % int(Entry::Count));
    p.bottomUp = (data[2] & 0x40) != 0;
    const int mode = (data[2] >> 7) | (data[4] >> 6 & 2);
    p.tolerance = data[3] % 128;
    p.minLength = data[4] & 31;
    p.maxOutlines = data[5] < 192 ? INT_MAX : data[5] - 192;
    p.curveTolerance = data[6] % 8;
    p.passPalette = (data[7] & 1) != 0;
    p.svg.backgroundRect = (data[7] & 2) != 0;
    p.svg.roundJoins = (data[7] & 4) != 0;
    static const double kStrokes[4] = {0.0, 0.7, 1.0, 2.5};
    p.svg.strokeWidth = kStrokes[data[7] >> 3 & 3];
    p.json = (data[7] & 0x20) != 0;
    p.repeat = (data[7] & 0xC0) == 0xC0;
    size_t at = 8;
    p.palette.assign(size_t(colours), RGBQUAD{0, 0, 0, 0});
    for (int i = 0; i < colours; ++i) {
        for (int c = 0; c < 3; ++c) {
            const uint8_t v = at < size ? data[at++] : 0;
            if (c == 0) p.palette[i].rgbBlue = v;
            if (c == 1) p.palette[i].rgbGreen = v;
            if (c == 2) p.palette[i].rgbRed = v;
        }
    }
    const size_t n = size_t(width) * size_t(height);
    pixels.assign(n, p.palette[0]);
    size_t k = 0;
    switch (mode) {
        case 0:
            while (k < n && at < size) pixels[k++] = p.palette[data[at++] % colours];
            break;
        case 1:
            while (k < n && at < size) {
                const uint8_t b = data[at++];
                const size_t len = size_t(b >> 3) + 1;
                for (size_t j = 0; j < len && k < n; ++j)
                    pixels[k++] = p.palette[(b & 7) % colours];
            }
            break;
        case 2:
            while (k < n && at < size) {
                const uint8_t b = data[at++];
                for (int j = 0; j < 4 && k < n; ++j)
                    pixels[k++] = p.palette[(b >> (2 * j) & 3) % colours];
            }
            break;
        default:
            for (int rects = 0; rects < 64 && at + 5 <= size; ++rects) {
                const uint8_t* q = data + at;
                at += 5;
                const int x0 = q[0] % width, y0 = q[1] % height;
                const int x1 = std::min(width, x0 + 1 + q[2] % width);
                const int y1 = std::min(height, y0 + 1 + q[3] % height);
                const RGBQUAD c = p.palette[q[4] % colours];
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) pixels[size_t(y) * size_t(width) + size_t(x)] = c;
            }
            break;
    }
    return true;
}

// One fuzz_trace input, decoded, traced and checked.
inline std::string runTraceInput(const uint8_t* data, size_t size) {
    std::vector<RGBQUAD> pixels;
    int width = 0, height = 0;
    TraceParams p;
    if (!decodeTraceInput(data, size, pixels, width, height, p)) return {};
    return traceAndCheck(pixels, width, height, p);
}

// Largest decoded image that fuzz_decode also traces (the trace costs far more than decoding).
inline constexpr int64_t kDecodeTracePixels = 32 * 32;

// One fuzz_decode input: the bytes through the image readers; an accepted image must be
// consistent, and a small one is traced and checked as well.
inline std::string runDecodeInput(const uint8_t* data, size_t size) {
    io::ReadOptions options;
    // Headers may claim any size; the fuzzer keeps to images that decode quickly.
    options.maxPixels = int64_t(1) << 22;
    options.maxSide = int64_t(1) << 14;
    io::ReadResult r = io::readImageMemory(data, size, options);
    if (!r.ok()) {
        if (r.message.empty()) return "failure without a message";
        if (!r.image.pixels.empty()) return "pixels kept after a failure";
        return {};
    }
    const io::Image& im = r.image;
    if (im.width < 1 || im.height < 1 || im.width > options.maxSide ||
        im.height > options.maxSide || int64_t(im.width) * im.height > options.maxPixels)
        return "accepted image outside the limits";
    if (im.pixels.size() != size_t(im.width) * size_t(im.height))
        return "pixel count differs from the size";
    bool known = false;
    for (const io::FormatReader& reader : io::readers()) known = known || r.format == reader.name;
    if (!known) return "unknown format";
    for (const RGBQUAD& q : im.pixels)
        if (q.rgbReserved != 0) return "reserved byte set in a decoded pixel";
    if (int64_t(im.width) * im.height > kDecodeTracePixels) return {};
    TraceParams p;
    p.tolerance = 10;
    p.minLength = 0;
    p.maxOutlines = INT_MAX;
    p.curveTolerance = 1;
    p.entry = Entry(size % 2 == 0 ? int(Entry::Bmp) : int(Entry::BmpLeftTop));
    p.json = false;
    return traceAndCheck(im.pixels, im.width, im.height, p);
}

}  // namespace limn::fuzz

/*
 * Writes a DXF drawing as pairs of lines, a group code and its value, in the order header, tables,
 * entities. The layer table precedes the entities, so a first walk over the regions gathers their
 * colours and a second one writes their polylines. Each walk has two forms, one for results with
 * deferred curves, which works through callbacks, and one that takes the regions by index. Both
 * forms use the same flattening tolerance and end in writeEntities, and layerName ties an entity
 * to its table entry.
 */
#include "io/DxfWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "interface/ExactOutput.h"
#include "io/Color.h"
#include "io/PaintPlan.h"
#include "io/SvgWriter.h"
#include "records/ParallelFor.h"

namespace limn::io {
namespace {

// The AutoCAD colour index table: 1 .. 9 the named colours, 10 .. 249 twenty-four hues in
// steps of 15 degrees, each in five shades at full and at half saturation, 250 .. 255 greys.
std::array<std::uint32_t, 256> aciTable() {
    std::array<std::uint32_t, 256> t{};
    const std::uint32_t named[10] = {0,        0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                     0x0000FF, 0xFF00FF, 0xFFFFFF, 0x414141, 0x808080};
    for (int i = 0; i < 10; ++i) t[size_t(i)] = named[i];
    const double shades[5] = {1.0, 0.65, 0.5, 0.3, 0.15};
    for (int i = 10; i < 250; ++i) {
        // Index 23, for example, has hue 1 (15 degrees) and variant 3, so v = 0.65 and s = 0.5.
        // Then h = 0.25, c = 0.325, x = 0.08125 and m = 0.325, which gives red 0.65, green
        // 0.40625, blue 0.325, or 0xA66853.
        const int hue = (i - 10) / 10, variant = (i - 10) % 10;
        const double v = shades[variant / 2];
        const double s = variant % 2 ? 0.5 : 1.0;
        const double h = hue * 15.0 / 60.0;
        // The usual HSV conversion: c is the strength of the leading channel, x that of the second
        // one within the 60 degree sector, and m is added to all three to lift them to the value
        // v.
        const double c = v * s, x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1)), m = v - c;
        double r = 0, g = 0, b = 0;
        switch (int(h)) {
            case 0: r = c, g = x; break;
            case 1: r = x, g = c; break;
            case 2: g = c, b = x; break;
            case 3: g = x, b = c; break;
            case 4: r = x, b = c; break;
            default: r = c, b = x; break;
        }
        auto byte = [&](double u) { return std::uint32_t(std::lround((u + m) * 255)); };
        t[size_t(i)] = byte(r) << 16 | byte(g) << 8 | byte(b);
    }
    const std::uint32_t greys[6] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
    for (int i = 0; i < 6; ++i) t[size_t(250 + i)] = greys[i];
    return t;
}

// Writes one code and value pair per call to a borrowed stream. A coordinate is formatted into a
// local buffer and written by the length formatCoordinate returns, with the decimals set by
// precision.
struct Out {
    std::ostream& s;
    int precision;
    void code(int c, const std::string& v) { s << c << '\n' << v << '\n'; }
    void num(int c, double v) {
        char buf[48];
        s << c << '\n';
        s.write(buf, formatCoordinate(v, buf, precision));
        s << '\n';
    }
};

// Drops the leading "#" of hexColor: 0x102030 gives "limn_102030". The layer table and the
// entities must both take the name from here, or an entity would refer to a layer that is not
// defined.
std::string layerName(std::uint32_t rgb) { return "limn_" + hexColor(rgb).substr(1); }

}  // namespace

// Scans the table from index 1 for the smallest weighted squared distance, green counting most and
// blue least. The strict comparison keeps the lowest index on a tie: 0xFFFFFF gives 7 although 255
// is white too. The static table is built on the first call, and C++ makes that initialisation
// hold up when several threads call at once, as writeDxf may do.
int nearestAci(std::uint32_t rgb) {
    static const std::array<std::uint32_t, 256> table = aciTable();
    int best = 7;
    long bestDistance = -1;
    for (int i = 1; i < 256; ++i) {
        const long dr = long((rgb >> 16) & 0xFF) - long((table[size_t(i)] >> 16) & 0xFF);
        const long dg = long((rgb >> 8) & 0xFF) - long((table[size_t(i)] >> 8) & 0xFF);
        const long db = long(rgb & 0xFF) - long(table[size_t(i)] & 0xFF);
        const long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = i;
    }
    return best;
}

namespace {

// A region's closed polylines, its outline and its holes', on the layer of its colour; y flipped
// against |height| (DXF's y runs up).
void writeEntities(Out& o, const RegionPolygon& p, double height) {
    const std::string layer = layerName(p.color);
    for (const std::vector<Point>& ring : p.rings) {
        o.code(0, "POLYLINE");
        o.code(8, layer);
        // Code 66 announces that VERTEX entities follow, up to the SEQEND. The point after it is
        // only R12's placeholder, 0, 0 and the elevation.
        o.code(66, "1");
        o.num(10, 0);
        o.num(20, 0);
        o.num(30, 0);
        o.code(70, "1");  // closed: the last vertex joins the first
        // Stops before the ring's last point, which is taken to repeat the first: a square held as
        // 5 points gives 4 vertices, and the closed flag supplies the remaining side.
        for (size_t i = 0; i + 1 < ring.size(); ++i) {
            o.code(0, "VERTEX");
            o.code(8, layer);
            o.num(10, ring[i].x);
            o.num(20, height - ring[i].y);
            o.num(30, 0);
        }
        o.code(0, "SEQEND");
        o.code(8, layer);
    }
}

}  // namespace

bool writeDxf(std::ostream& out, const Result& result, const DxfOptions& options) {
    try {
        // The regions' polygons are made one at a time, twice: for the layers of their
        // colours, then for the entities (a picture of a region per pixel has as many). A
        // result whose curves are deferred fits them a batch at a time, twice.
        const DeferredExact* d = deferredCurves(result);
        RegionPolygon p;
        // The colours in order, each with its colour index: a picture of a colour per pixel
        // has as many layers.
        std::vector<std::uint32_t> colors;
        if (d) {
            // The first callback changes only its own record, and the second is the one that
            // appends to the shared colour list. Keep that split, since the walk is given a number
            // of threads.
            d->forEachRecord(
                d->threads, DeferredExact::Wants{},
                [&](DeferredExact::Record& r) {  // (the text marks a region drawn)
                    RegionPolygon outline;
                    if (polygonOfCurves(r.points, {}, 0.05, outline)) r.text.push_back('1');
                },
                [&](const DeferredExact::Record& r) {
                    if (!r.text.empty()) colors.push_back(r.color);
                    return true;
                });
        } else {
            // A region without a polygon at this tolerance adds no colour here and is skipped by
            // the same test when the entities are written, so the layers match what is drawn.
            for (std::size_t index = 0; index < result.size(); ++index)
                if (regionPolygon(result, index, 0.05, p)) colors.push_back(p.color);
        }
        // Sorting brings equal colours together, which unique needs to reduce them to one layer
        // each.
        std::sort(colors.begin(), colors.end());
        colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
        std::vector<int> aci(colors.size());
        // The vector already has its full size, so each index writes its own slot and the threads
        // share nothing that changes.
        parallelFor(colors.size(), d ? d->threads : 1,
                    [&](size_t k) { aci[k] = nearestAci(colors[k]); }, 256);
        const double h = result.height();
        // A precision out of range is brought to the nearest bound, so 12 is written with 8
        // decimals.
        Out o{out, std::clamp(options.precision, 0, 8)};

        o.code(0, "SECTION");
        o.code(2, "HEADER");
        o.code(9, "$ACADVER");
        o.code(1, "AC1009");
        o.code(9, "$EXTMIN");
        o.num(10, 0);
        o.num(20, 0);
        o.code(9, "$EXTMAX");
        o.num(10, result.width());
        o.num(20, h);
        o.code(0, "ENDSEC");

        o.code(0, "SECTION");
        // The line type comes before the layers because each of them refers to CONTINUOUS by name.
        o.code(2, "TABLES");
        o.code(0, "TABLE");
        o.code(2, "LTYPE");
        o.code(70, "1");
        o.code(0, "LTYPE");
        o.code(2, "CONTINUOUS");
        o.code(70, "0");
        o.code(3, "Solid line");
        o.code(72, "65");
        o.code(73, "0");
        o.num(40, 0);
        o.code(0, "ENDTAB");
        o.code(0, "TABLE");
        o.code(2, "LAYER");
        // One more than the colours, for layer "0" written next: 3 colours announce 4 layers.
        o.code(70, std::to_string(colors.size() + 1));
        o.code(0, "LAYER");
        o.code(2, "0");
        o.code(70, "0");
        o.code(62, "7");
        o.code(6, "CONTINUOUS");
        for (size_t k = 0; k < colors.size(); ++k) {
            o.code(0, "LAYER");
            o.code(2, layerName(colors[k]));
            o.code(70, "0");
            o.code(62, std::to_string(aci[k]));
            o.code(6, "CONTINUOUS");
        }
        o.code(0, "ENDTAB");
        o.code(0, "ENDSEC");

        o.code(0, "SECTION");
        o.code(2, "ENTITIES");
        if (d) {
            deferredPolygons(
                result,
                [&](RegionPolygon& poly, std::string& text) {
                    // Each polygon is formatted into a string stream of its own, and the output is
                    // touched only in the second callback, which passes on whether the stream
                    // still works.
                    std::ostringstream entities;
                    Out e{entities, o.precision};
                    writeEntities(e, poly, h);
                    text = std::move(entities).str();
                },
                [&](const std::string& text) {
                    out.write(text.data(), std::streamsize(text.size()));
                    return bool(out);
                });
            if (!out) return false;
        } else {
            for (std::size_t index = 0; index < result.size(); ++index) {
                if (!regionPolygon(result, index, 0.05, p)) continue;
                writeEntities(o, p, h);
                // A full disk or closed pipe ends the work at the first region that fails to go
                // out.
                if (!out) return false;
            }
        }
        o.code(0, "ENDSEC");
        o.code(0, "EOF");
        // Flushed before the state is tested, so that an error on bytes still buffered is counted.
        out.flush();
        return bool(out);
    } catch (...) {
        // Part of the drawing may already be in the stream here; false tells the caller not to
        // keep it.
        return false;
    }
}

}  // namespace limn::io

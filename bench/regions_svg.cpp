// regions_svg: traces one image through the whole-image trace, the region stage and the curve
// fitting, and writes the regions as an SVG (one filled path per region, in region order, so
// that parents are painted before the regions in their holes; no stroke). Prints one JSON
// line with what each step produced and how long it took. For measuring the region stage:
//
//   regions_svg IMAGE OUT.svg [-t PERCENT] [-m MINLENGTH] [-s SPECKLE] [-d DETAIL] [-c CURVETOL]
//                             [--cutout] [--shared] [--underlay] [--trace-only]
//
// --cutout writes each region with its holes as sub-paths (even-odd fill) instead; --shared
// fits the rings with fitRegions (one curve per shared boundary) instead of ring by ring;
// --underlay paints the canvas and every hole holding two regions or more in the colour of the
// largest region there before those regions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/OutLineManipulator.h"
#include "io/Formats.h"
#include "records/ListOfOutLines.h"
#include "regions/RegionMap.h"
#include "regions/RegionStage.h"
#include "regions/SharedFit.h"
#include "regions/TraceLabels.h"
#include "tracer/Morvex.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The seed loop of the one-call entry: mode 3, attempts 0 to 8 until a root with parts.
bool trace(std::vector<RGBQUAD>& pixels, int w, int h, int tolByte, int minLength,
           AllOutLines& all, POINT& seed) {
    for (int i = 0; i < 9; ++i) {
        OutLineManipulator model(pixels.data(), w, h, tolByte, minLength, 3, 0);
        std::unique_ptr<Morvex> tracer(new Morvex(&model));
        if (!tracer->isValid()) continue;
        all.root = nullptr;
        const CPoint s = Morvex::generateInitPoint(i, w, h);
        tracer->DoMorvex_(all, s, 2000000000);
        tracer.reset();
        if (all.root && all.root->parts) {
            seed = POINT{s.x, s.y};
            return true;
        }
        ListOfOutLines::deleteTree(all.root);
        all.root = nullptr;
    }
    return false;
}

void number(std::string& s, double v) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%.2f", v);
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    if (n == 2 && buf[0] == '-' && buf[1] == '0') {
        buf[0] = '0';
        n = 1;
    }
    s.append(buf, size_t(n));
}

// Appends "M ... C ... Z" for one fitted ring; returns its segment count.
long appendPoints(std::string& s, const std::vector<limn::regions::Point>& pts) {
    if (pts.size() < 4) return 0;
    s += 'M';
    number(s, pts[0].x);
    s += ' ';
    number(s, pts[0].y);
    s += 'C';
    for (size_t i = 1; i < pts.size(); ++i) {
        if (i > 1) s += ' ';
        number(s, pts[i].x);
        s += ' ';
        number(s, pts[i].y);
    }
    s += 'Z';
    return long(pts.size() - 1) / 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: regions_svg IMAGE OUT.svg [-t PERCENT] [-m MINLENGTH] [-s SPECKLE] [-d DETAIL] "
                     "[-c CURVETOL] [--cutout]\n");
        return 2;
    }
    int tolerance = 5, minLength = 0, curveTol = 1;
    bool cutout = false, shared = false, traceOnly = false, underlay = false;
    limn::regions::RegionOptions opt;
    for (int i = 3; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "-t") && more) tolerance = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-m") && more) minLength = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-s") && more) opt.speckle = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-d") && more) opt.detail = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-c") && more) curveTol = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--cutout")) cutout = true;
        else if (!std::strcmp(argv[i], "--shared")) shared = true;
        else if (!std::strcmp(argv[i], "--trace-only")) traceOnly = true;
        else if (!std::strcmp(argv[i], "--underlay")) underlay = true;
        else {
            std::fprintf(stderr, "regions_svg: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    limn::io::ReadResult img = limn::io::readImage(argv[1]);
    if (!img.ok()) {
        std::fprintf(stderr, "regions_svg: %s: %s\n", argv[1], img.message.c_str());
        return 3;
    }
    const int w = img.image.width, h = img.image.height;
    std::vector<RGBQUAD>& px = img.image.pixels;

    auto t0 = Clock::now();
    AllOutLines all;
    trace(px, w, h, int(tolerance * 2.55), minLength, all, opt.seed);
    const double traceSec = since(t0);
    if (traceOnly) {  // for measuring what the trace alone costs
        ListOfOutLines::deleteTree(all.root);
        std::printf("{\"trace_s\":%.3f}\n", traceSec);
        return 0;
    }

    t0 = Clock::now();
    limn::regions::TraceLabelStats st;
    (void)limn::regions::traceLabels(all, w, h, opt.seed, &st);
    const double labelSec = since(t0);

    t0 = Clock::now();
    limn::regions::RegionSet set = limn::regions::buildRegions(all, px.data(), w, h, opt);
    const double regionSec = since(t0);
    ListOfOutLines::deleteTree(all.root);

    t0 = Clock::now();
    std::string svg;
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(w) + " " +
           std::to_string(h) + "\" width=\"" + std::to_string(w) + "\" height=\"" +
           std::to_string(h) + "\">\n";
    long segments = 0, holes = 0;
    std::vector<limn::regions::FittedRegion> fitted;
    if (shared) {
        fitted = limn::regions::fitRegions(set, curveTol);
    } else {
        for (const limn::regions::Region& r : set.regions) {
            limn::regions::FittedRegion f;
            f.outer = limn::regions::fitRing(r.outer, curveTol);
            if (cutout)
                for (const limn::regions::Ring& hole : r.holes)
                    f.holes.push_back(limn::regions::fitRing(hole, curveTol));
            fitted.push_back(std::move(f));
        }
    }
    // The regions held by each hole, for --underlay.
    std::vector<std::vector<std::vector<size_t>>> holeKids(set.regions.size());
    for (size_t i = 0; i < set.regions.size(); ++i) holeKids[i].resize(set.regions[i].holes.size());
    for (size_t i = 0; i < set.regions.size(); ++i)
        if (set.regions[i].parent >= 0)
            holeKids[size_t(set.regions[i].parent)][size_t(set.regions[i].parentHole)].push_back(i);
    // The canvas in the colour of the largest region that no hole holds.
    {
        size_t big = 0;
        for (size_t i = 0; i < set.regions.size(); ++i)
            if (set.regions[i].parent < 0 && set.regions[i].area > set.regions[big].area) big = i;
        if (underlay && !set.regions.empty()) {
            char fill[16];
            std::snprintf(fill, sizeof fill, "#%06x", unsigned(set.regions[big].color & 0xFFFFFF));
            svg += "<rect width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
                   "\" fill=\"" + fill + "\"/>\n";
        }
    }
    for (size_t i = 0; i < set.regions.size(); ++i) {
        const limn::regions::Region& r = set.regions[i];
        char fill[16];
        std::snprintf(fill, sizeof fill, "#%06x", unsigned(r.color & 0xFFFFFF));
        svg += "<path d=\"";
        segments += appendPoints(svg, fitted[i].outer);
        if (cutout)
            for (const auto& hole : fitted[i].holes) segments += appendPoints(svg, hole);
        holes += long(r.holes.size());
        svg += "\" fill=\"";
        svg += fill;
        svg += cutout ? "\" fill-rule=\"evenodd\"/>\n" : "\"/>\n";
        if (underlay && !cutout) {
            // Each hole filled first in the colour of the largest region it holds, so that
            // where two of those regions meet the edge blends their colours, not the parent's.
            for (size_t k = 0; k < r.holes.size(); ++k) {
                const std::vector<size_t>& kids = holeKids[i][k];
                if (kids.size() < 2) continue;
                size_t big = kids[0];
                for (size_t c : kids)
                    if (set.regions[c].area > set.regions[big].area) big = c;
                std::snprintf(fill, sizeof fill, "#%06x", unsigned(set.regions[big].color & 0xFFFFFF));
                svg += "<path d=\"";
                segments += appendPoints(svg, shared ? fitted[i].holes[k]
                                                     : limn::regions::fitRing(r.holes[k], curveTol));
                svg += "\" fill=\"";
                svg += fill;
                svg += "\"/>\n";
            }
        }
    }
    svg += "</svg>\n";
    const double fitSec = since(t0);
    FILE* f = std::fopen(argv[2], "wb");
    if (!f || std::fwrite(svg.data(), 1, svg.size(), f) != svg.size()) {
        std::fprintf(stderr, "regions_svg: cannot write %s\n", argv[2]);
        if (f) std::fclose(f);
        return 7;
    }
    std::fclose(f);

    // The partition painted back from the rings, in the regions' colours, against the source:
    // what the SVG would score with a perfect curve fitting and renderer.
    const std::vector<int32_t> map = limn::regions::regionMap(set);
    double sq = 0.0;
    long unpainted = 0, flatCracks = 0;
    for (size_t p = 0; p < map.size(); ++p) {
        if (map[p] < 0) {
            ++unpainted;
            continue;
        }
        const uint32_t c = set.regions[size_t(map[p])].color;
        const int e[3] = {int((c >> 16) & 255) - px[p].rgbRed, int((c >> 8) & 255) - px[p].rgbGreen,
                          int(c & 255) - px[p].rgbBlue};
        for (int k : e) sq += double(k) * k;
        const int srcMin = std::min({int(px[p].rgbRed), int(px[p].rgbGreen), int(px[p].rgbBlue)});
        const int outMin = int(std::min({(c >> 16) & 255, (c >> 8) & 255, c & 255}));
        if (outMin >= 247 && srcMin <= 231) ++flatCracks;
    }
    const double mse = sq / (3.0 * double(map.size()));
    const double flatPsnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 100.0;
    std::printf(
        "{\"records\":%lld,\"pieces\":%lld,\"disputed\":%lld,\"left_out\":%lld,\"regions\":%zu,"
        "\"holes\":%ld,\"segments\":%ld,\"trace_s\":%.3f,\"labels_s\":%.3f,\"regions_s\":%.3f,"
        "\"fit_s\":%.3f,\"flat_psnr\":%.2f,\"flat_crack_pct\":%.3f,\"unpainted\":%ld}\n",
        (long long)st.records, (long long)st.components, (long long)st.disputed,
        (long long)st.leftOut, set.regions.size(), holes, segments, traceSec, labelSec,
        regionSec, fitSec, flatPsnr, 100.0 * double(flatCracks) / double(map.size()), unpainted);
    return 0;
}

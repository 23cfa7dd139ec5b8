/*
 * Produces the figures behind --stats. measureFidelity renders the trace to RGB and compares it
 * with the source image pixel by pixel; statsLine formats the counts and appends the fidelity when
 * it is handed one. Neither keeps state, so a caller measures first and passes the outcome on.
 */
#include "cli/Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "io/CairoWriter.h"
#include "io/PaintPlan.h"

namespace limn::cli {

bool measureFidelity(const Result& result, const SvgOptions& paint, const io::Image& image,
                     Fidelity& out) {
    // One index walks both pictures below, so their sizes must agree. Both false returns leave out
    // untouched.
    if (result.width() != image.width || result.height() != image.height) return false;
    const std::vector<std::uint8_t> rgb = io::renderRgb(result, paint);
    if (rgb.empty()) return false;
    double squares = 0;
    size_t seams = 0;
    const size_t n = image.pixels.size();
    for (size_t i = 0; i < n; ++i) {
        const RGBQUAD q = image.pixels[i];
        const int src[3] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
        int renderMin = 255, srcMin = 255;
        for (int k = 0; k < 3; ++k) {
            const int r = rgb[3 * i + size_t(k)];
            const double d = double(r - src[k]);
            squares += d * d;
            renderMin = std::min(renderMin, r);
            srcMin = std::min(srcMin, src[k]);
        }
        // A render minimum of 250 over a source minimum of 200 counts as a seam; over 240 it does
        // not, so near-white source pixels are left out.
        if (renderMin >= 247 && srcMin <= 231) ++seams;
    }
    const double mse = n ? squares / (3.0 * double(n)) : 0;
    // Identical pictures have mse 0, which would divide by zero, hence the fixed 100. An mse of
    // 65.025 gives 10 * log10(1000) = 30 dB.
    out.psnr = mse == 0 ? 100.0 : std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse));
    out.seamShare = n ? 100.0 * double(seams) / double(n) : 0;
    return true;
}

std::string statsLine(const Result& result, const SvgOptions& paint, std::uintmax_t bytes,
                      const Fidelity* fidelity, const io::SvgCounts* counts) {
    // The result is counted afresh only when the caller passes no counts.
    const io::SvgCounts shown = counts ? *counts : io::countShapes(result, paint);
    char buf[256];
    std::snprintf(buf, sizeof buf, "regions %zu, paths %zu, segments %zu, bytes %ju, tiles %zu",
                  result.regionCount(), shown.paths, shown.segments, bytes, result.tileCount());
    std::string line = buf;
    if (fidelity) {
        std::snprintf(buf, sizeof buf, ", psnr %.2f dB, seams %.3f %%", fidelity->psnr,
                      fidelity->seamShare);
        line += buf;
    }
    return line;
}

}  // namespace limn::cli

// Figures of a finished trace for --stats: counts, and on request the fidelity of the picture
// against the image it was traced from.
#pragma once

#include <cstdint>
#include <string>

#include "io/Image.h"
#include "io/SvgWriter.h"
#include "limn/limn.hpp"

namespace limn::cli {

struct Fidelity {
    double psnr = 0;       // dB over all channels, 100 for identical pictures
    double seamShare = 0;  // % of pixels white in the render (every channel >= 247) where the
                           // image is not (some channel <= 231): seams and gaps
};

// The picture of |result| painted as the SVG writer paints it with |paint|, rendered at the
// image's size over white (antialiased) and compared with |image|. False when the picture
// could not be rendered.
bool measureFidelity(const Result& result, const SvgOptions& paint, const io::Image& image,
                     Fidelity& out);

// "regions 12, paths 12, segments 340, bytes 5120" and, when |fidelity|,
// ", psnr 24.51 dB, seams 0.012 %". The paths and segments are |counts|' when given (what the
// SVG writer counted), else the result's.
std::string statsLine(const Result& result, const SvgOptions& paint, std::uintmax_t bytes,
                      const Fidelity* fidelity, const io::SvgCounts* counts = nullptr);

}  // namespace limn::cli

// The WebAssembly entry of limn: a few plain C functions for the page's worker (worker.js).
// One trace result is kept at a time, so that switching the output form (stacked or cut-out
// SVG, JSON, DXF, GeoJSON) writes it again without tracing again.
//
//     ptr = _malloc(w * h * 4); HEAPU8.set(rgba, ptr);
//     status = _limn_web_trace(ptr, w, h, tolerance, minLength, curveTolerance, speckle, ...);
//     text = UTF8ToString(_limn_web_write(format, cutout, ...), _limn_web_text_length());
//
// A trace takes the command line's steps with the same settings, so that the page gives the
// command line's output: transparent pixels (opacity below the alpha threshold) set apart under
// a key colour and left out of the result, black and white at a luminance threshold, or the
// colours reduced to a palette picked from the image, then the trace and the colours kept to
// that palette.
//
// Progress goes to the worker's limnProgress(stage, fraction, outlines) as the trace runs; the
// page cancels a trace by ending the worker, so the callback never stops the trace itself.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Prepare.h"
#include "cli/Presets.h"
#include "io/DxfWriter.h"
#include "io/PageWriter.h"
#include "io/GeoJsonWriter.h"
#include "io/Image.h"
#include "io/ResultEdits.h"
#include "limn/limn.hpp"

namespace {

std::unique_ptr<limn::Result> g_result;
bool g_transparent = false;  // the result has transparent areas: no canvas, cut-out paths
std::string g_message;
std::string g_text;

std::string jsonString(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + '"';
}

// The image as the command line's readers hand it over: every pixel composited over
// |background| (rows top-down, RGBQUAD bytes).
limn::io::Image composited(const std::uint8_t* rgba, int width, int height, RGBQUAD background) {
    limn::io::Image image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * std::size_t(height));
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const std::uint8_t* p = rgba + 4 * i;
        image.pixels[i] = limn::io::composite(p[0], p[1], p[2], p[3], background);
    }
    return image;
}

// Posts progress to the worker's script, at most once per percent of each stage.
EM_JS(void, post_progress, (const char* stage, double fraction, int outlines), {
    if (typeof self.limnProgress === "function")
        self.limnProgress(UTF8ToString(stage), fraction, outlines);
});

struct ProgressThrottle {
    std::string stage;
    int percent = -1;
    bool operator()(const limn::ProgressInfo& info) {
        const int p = static_cast<int>(info.fraction * 100.0);
        if (p != percent || stage != info.stage) {
            percent = p;
            stage = info.stage;
            post_progress(info.stage, info.fraction, info.outlines);
        }
        return true;
    }
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* limn_web_version() { return limn::version(); }

EMSCRIPTEN_KEEPALIVE int limn_web_default_speckle() { return limn::defaultSpeckle(); }

// The presets of the command line as a JSON array of {name, description, tolerance,
// minLength, curveTolerance, colors, threshold}.
EMSCRIPTEN_KEEPALIVE const char* limn_web_presets() {
    static std::string text;
    if (text.empty()) {
        text = "[";
        for (const limn::cli::Preset& p : limn::cli::presets()) {
            if (text.size() > 1) text += ',';
            text += "{\"name\":" + jsonString(p.name) + ",\"description\":" +
                    jsonString(p.description) + ",\"tolerance\":" + std::to_string(p.tolerance) +
                    ",\"minLength\":" + std::to_string(p.minLength) +
                    ",\"curveTolerance\":" + std::to_string(p.curveTolerance) +
                    ",\"colors\":" + std::to_string(p.colors) +
                    ",\"threshold\":" + std::to_string(p.threshold) + "}";
        }
        text += "]";
    }
    return text.c_str();
}

// Traces |width| x |height| RGBA pixels (rows top-down, packed, not premultiplied).
// |speckle| -1 takes the default; |geometry| 0 exact, 1 pixel centres; |fit| 0 smooth, 1 shared
// (exact geometry: each region's rings fitted on their own, or each boundary once for both
// sides, as cut-out output needs). |colors| 2 .. 256
// reduces the picture to that many colours first (0: every colour); |threshold| 0 .. 256 makes
// it black and white at that luminance (-1: colour); pixels of opacity below |alphaThreshold|
// (1 .. 255) stay transparent, and with 0 every pixel is composited over white. Returns the
// status (limn::Status); the message says why when it is not 0.
EMSCRIPTEN_KEEPALIVE int limn_web_trace(const std::uint8_t* rgba, int width, int height,
                                        int tolerance, int minLength, int curveTolerance,
                                        int speckle, int geometry, int fit, int colors,
                                        int threshold, int alphaThreshold) {
    namespace cli = limn::cli;
    g_result.reset();
    g_transparent = false;
    g_text.clear();
    g_text.shrink_to_fit();
    try {
        limn::Options options;
        options.tolerance = tolerance;
        options.minLength = minLength;
        options.curveTolerance = curveTolerance;
        options.speckle = speckle;
        options.geometry = static_cast<limn::Geometry>(geometry);
        options.fit = fit ? limn::CurveFit::Shared : limn::CurveFit::Smooth;
        options.threads = 1;  // this build has no threads
        options.progress = ProgressThrottle{};
        if (const std::string why = limn::validate(options); !why.empty()) {
            g_message = why;
            return static_cast<int>(limn::Status::InvalidOption);
        }
        // Sizes the library refuses: its own check and message, before any copy is made.
        if (!rgba || width < 3 || height < 3 || width > limn::io::kMaxSide ||
            height > limn::io::kMaxSide ||
            std::int64_t(width) * height > limn::io::kMaxPixels) {
            const limn::ImageView view{rgba, width, height, 0, limn::PixelFormat::RGBA8};
            g_result = std::make_unique<limn::Result>(limn::trace(view, options));
            g_message = g_result->message();
            return static_cast<int>(g_result->status());
        }

        limn::io::Image image = composited(rgba, width, height, RGBQUAD{255, 255, 255, 0});
        std::vector<std::uint8_t> mask;
        std::size_t transparent = 0;
        if (alphaThreshold > 0) {
            const limn::io::Image overBlack = composited(rgba, width, height, RGBQUAD{0, 0, 0, 0});
            transparent = cli::transparentPixels(image, overBlack, alphaThreshold, mask);
        }
        if (transparent == 0) mask.clear();

        const bool reduced = threshold >= 0 || colors > 0;
        std::vector<std::uint32_t> palette;
        if (threshold >= 0) {
            cli::applyThreshold(image, threshold);
            palette = {0x000000, 0xFFFFFF};
        } else if (colors > 0) {
            palette = cli::reduceColors(image, mask, colors, {});
        }
        std::uint32_t key = 0;
        int keyDistance = 0;
        if (transparent > 0) {
            key = cli::keyColor(image, mask, keyDistance);
            cli::paintMask(image, mask, key);
        }
        // A reduced picture is traced colour by colour: no two of its colours join.
        if (reduced) options.tolerance = 0;

        const limn::ImageView view{reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                                   width, height, 0, limn::PixelFormat::BGRX8};
        limn::Result result = limn::trace(view, options);
        if (result.ok()) {
            // Regions nearer the key than to any colour of the picture are the transparent ones.
            if (transparent > 0) {
                result = limn::io::withoutColor(result, key, keyDistance / 2);
                g_transparent = true;
            }
            // The trace may give a region the mean of colours it joined: the picture keeps to
            // the palette it was reduced to.
            if (!palette.empty()) result = limn::io::snappedToPalette(result, palette);
        }
        g_result = std::make_unique<limn::Result>(std::move(result));
        g_message = g_result->message();
        return static_cast<int>(g_result->status());
    } catch (const std::bad_alloc&) {
        g_result.reset();
        g_message = "out of memory";
        return static_cast<int>(limn::Status::OutOfMemory);
    }
}

// 1 when the kept result has transparent areas (its SVG is then always cut out, with no
// background).
EMSCRIPTEN_KEEPALIVE int limn_web_transparent() { return g_transparent ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE int limn_web_status() {
    return g_result ? static_cast<int>(g_result->status()) : -1;
}
EMSCRIPTEN_KEEPALIVE const char* limn_web_message() { return g_message.c_str(); }
EMSCRIPTEN_KEEPALIVE int limn_web_width() { return g_result ? g_result->width() : 0; }
EMSCRIPTEN_KEEPALIVE int limn_web_height() { return g_result ? g_result->height() : 0; }
// The geometry of the kept result: 0 exact, 1 pixel centres (the writers' forms and colour
// groups apply to exact geometry).
EMSCRIPTEN_KEEPALIVE int limn_web_geometry() {
    return g_result ? static_cast<int>(g_result->geometry()) : 0;
}
EMSCRIPTEN_KEEPALIVE double limn_web_region_count() {
    return g_result ? static_cast<double>(g_result->regionCount()) : 0;
}
EMSCRIPTEN_KEEPALIVE double limn_web_segment_count() {
    return g_result ? static_cast<double>(g_result->segmentCount()) : 0;
}
EMSCRIPTEN_KEEPALIVE double limn_web_record_count() {
    return g_result ? static_cast<double>(g_result->size()) : 0;
}

// The formats limn_web_write takes, in the order of their numbers.
EMSCRIPTEN_KEEPALIVE const char* limn_web_formats() { return "svg,json,dxf,geojson,pdf,eps"; }

// Writes the kept result: |format| 0 SVG (|cutout| 1 for the cut-out form, |groupColors| 1 to
// group paths by colour), 1 JSON, 2 DXF, 3 GeoJSON, with |precision| decimals (-1: the command
// line's 2), 4 PDF and 5 EPS (a point per pixel, the form |cutout| says; the PDF's page is not
// deflated, so that the document is ASCII). Returns the text (valid until the next call) or null when there is no result or
// memory ran out; its length is limn_web_text_length().
EMSCRIPTEN_KEEPALIVE const char* limn_web_write(int format, int cutout, int groupColors,
                                                int precision) {
    g_text.clear();
    if (!g_result || !g_result->ok()) return nullptr;
    if (precision < 0) precision = 2;
    try {
        limn::SvgOptions svg;
        svg.mode = cutout ? limn::SvgMode::Cutout : limn::SvgMode::Stacked;
        svg.groupColors = groupColors != 0;
        svg.precision = precision;
        if (g_transparent) {
            // Nothing may paint over the transparent holes: no canvas, no stacking.
            svg.backgroundRect = false;
            if (g_result->geometry() == limn::Geometry::Exact) svg.mode = limn::SvgMode::Cutout;
        }
        std::ostringstream out;
        bool ok = false;
        switch (format) {
            case 0:
                g_text = limn::toSvg(*g_result, svg);
                ok = !g_text.empty();
                break;
            case 1: {
                limn::JsonOptions o;
                o.precision = precision;
                g_text = limn::toJson(*g_result, o);
                ok = !g_text.empty();
                break;
            }
            case 2:
                ok = limn::io::writeDxf(out, *g_result, limn::io::DxfOptions{precision});
                break;
            case 3:
                ok = limn::io::writeGeoJson(out, *g_result, limn::io::GeoJsonOptions{precision});
                break;
            case 4:
                ok = limn::io::writePdf(out, *g_result, limn::io::VectorPageOptions{svg, 72.0});
                break;
            case 5:
                ok = limn::io::writeEps(out, *g_result, limn::io::VectorPageOptions{svg, 72.0});
                break;
            default:
                return nullptr;
        }
        if (format >= 2 && ok) g_text = std::move(out).str();
        if (!ok) {
            g_text.clear();
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        g_text.clear();
        return nullptr;
    }
    return g_text.c_str();
}

EMSCRIPTEN_KEEPALIVE double limn_web_text_length() { return static_cast<double>(g_text.size()); }

// Frees the kept result and text.
EMSCRIPTEN_KEEPALIVE void limn_web_release() {
    g_result.reset();
    g_text.clear();
    g_text.shrink_to_fit();
}

}  // extern "C"

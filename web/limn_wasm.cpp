// The WebAssembly entry of limn: a few plain C functions over the C++ API for the page's worker
// (worker.js). One trace result is kept at a time, so that switching the output form (stacked or
// cut-out SVG, JSON) writes it again without tracing again.
//
//     ptr = _malloc(w * h * 4); HEAPU8.set(rgba, ptr);
//     status = _limn_web_trace(ptr, w, h, tolerance, minLength, curveTolerance, speckle, ...);
//     text = UTF8ToString(_limn_web_write(format, cutout, ...), _limn_web_text_length());
//
// Progress goes to the worker's limnProgress(stage, fraction, outlines) as the trace runs; the
// page cancels a trace by ending the worker, so the callback never stops the trace itself.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "limn/limn.hpp"

namespace {

std::unique_ptr<limn::Result> g_result;
std::string g_message;
std::string g_text;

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

// Traces |width| x |height| RGBA pixels (rows top-down, packed). |speckle| -1 takes the
// default; |geometry| 0 exact, 1 pixel centres; |background| 0xRRGGBB under transparent
// pixels. Returns the status (limn::Status); the message says why when it is not 0.
EMSCRIPTEN_KEEPALIVE int limn_web_trace(const std::uint8_t* rgba, int width, int height,
                                        int tolerance, int minLength, int curveTolerance,
                                        int speckle, int geometry, int background) {
    g_result.reset();
    g_text.clear();
    g_text.shrink_to_fit();
    try {
        limn::Options options;
        options.tolerance = tolerance;
        options.minLength = minLength;
        options.curveTolerance = curveTolerance;
        options.speckle = speckle;
        options.geometry = static_cast<limn::Geometry>(geometry);
        options.background = limn::Rgb{static_cast<std::uint8_t>((background >> 16) & 0xff),
                                       static_cast<std::uint8_t>((background >> 8) & 0xff),
                                       static_cast<std::uint8_t>(background & 0xff)};
        options.threads = 1;  // this build has no threads
        options.progress = ProgressThrottle{};
        const limn::ImageView view{rgba, width, height, 0, limn::PixelFormat::RGBA8};
        g_result = std::make_unique<limn::Result>(limn::trace(view, options));
        g_message = g_result->message();
        return static_cast<int>(g_result->status());
    } catch (const std::bad_alloc&) {
        g_result.reset();
        g_message = "out of memory";
        return static_cast<int>(limn::Status::OutOfMemory);
    }
}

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
EMSCRIPTEN_KEEPALIVE const char* limn_web_formats() { return "svg,json"; }

// Writes the kept result: |format| 0 SVG (|cutout| 1 for the cut-out form, |groupColors| 1 to
// group paths by colour), 1 JSON. |precision| is the writer's number of decimals (-1 for its
// default). Returns the text (valid until the next call) or null when there is no result or
// memory ran out; its length is limn_web_text_length().
EMSCRIPTEN_KEEPALIVE const char* limn_web_write(int format, int cutout, int groupColors,
                                                int precision) {
    g_text.clear();
    if (!g_result || !g_result->ok()) return nullptr;
    try {
        switch (format) {
            case 0: {
                limn::SvgOptions o;
                o.mode = cutout ? limn::SvgMode::Cutout : limn::SvgMode::Stacked;
                o.groupColors = groupColors != 0;
                if (precision >= 0) o.precision = precision;
                g_text = limn::toSvg(*g_result, o);
                break;
            }
            case 1: {
                limn::JsonOptions o;
                if (precision >= 0) o.precision = precision;
                g_text = limn::toJson(*g_result, o);
                break;
            }
            default:
                return nullptr;
        }
    } catch (const std::bad_alloc&) {
        g_text.clear();
        return nullptr;
    }
    if (g_text.empty()) return nullptr;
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

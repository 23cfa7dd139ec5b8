/*
 * Turns a result's paint plan into filled and stroked cairo paths on an in-memory surface, then
 * copies the surface's pixels out as packed RGB bytes. Every cairo call goes through one table of
 * functions reached by cairo(), so renderRgb asks for that table first and gives up when it is
 * null. The surface and the drawing context are held by owning pointers whose deleters use the
 * same table. Failures, exceptions included, come back as an empty vector, and no partial picture
 * is returned.
 */
#include "io/CairoWriter.h"

#include <cairo.h>

#include <memory>

#include "io/PaintPlan.h"
#include "io/SharedLibrary.h"

#ifndef LIMN_CAIRO_SONAME
#define LIMN_CAIRO_SONAME "libcairo.so.2"
#endif

namespace limn::io {
namespace {

// The cairo functions used here, resolved when cairo is first needed (see SharedLibrary.h).
#define LIMN_CAIRO_FUNCTIONS(X)                                                                   \
    X(cairo_close_path) X(cairo_create) X(cairo_curve_to) X(cairo_destroy) X(cairo_fill)          \
    X(cairo_fill_preserve) X(cairo_image_surface_create) X(cairo_image_surface_get_data)          \
    X(cairo_image_surface_get_stride) X(cairo_move_to) X(cairo_new_path) X(cairo_paint)          \
    X(cairo_rectangle) X(cairo_set_fill_rule) X(cairo_set_line_join) X(cairo_set_line_width)      \
    X(cairo_set_source_rgb) X(cairo_status) X(cairo_stroke) X(cairo_surface_destroy)              \
    X(cairo_surface_flush) X(cairo_surface_status)

// The list above expands to one member per function, so a new cairo call needs its name added
// there. The library is declared first and is therefore constructed before those members.
struct Cairo {
    SharedLibrary library{"cairo", {LIMN_CAIRO_SONAME}};
    LIMN_CAIRO_FUNCTIONS(LIMN_LIBRARY_FUNCTION)
};

// cairo's functions, or null when the library or one of them is missing.
const Cairo* cairo() {
    const Cairo& api = openedOnce<Cairo>();
    return api.library.loaded() ? &api : nullptr;
}

// The result of cairo() is used without a test: a surface or context can exist only after cairo()
// returned a table, and unique_ptr does not call its deleter on null.
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo()->cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo()->cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Scales each 8-bit channel of 0xRRGGBB to cairo's 0 to 1 range: 0x804000 becomes about 0.502,
// 0.251, 0.
void setColor(const Cairo& c, cairo_t* cr, std::uint32_t rgb) {
    c.cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

void paint(const Cairo& c, cairo_t* cr, const Result& result, const limn::SvgOptions& options) {
    const PaintPlan plan = planPaint(result, options);
    if (plan.hasCanvas) {
        setColor(c, cr, plan.canvasColor);
        c.cairo_rectangle(cr, 0, 0, result.width(), result.height());
        c.cairo_fill(cr);
    }
    // These settings belong to the context and hold for all shapes, so they are set once. Shapes
    // are painted in plan order, a later one covering those before it.
    c.cairo_set_fill_rule(cr, plan.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    c.cairo_set_line_width(cr, plan.strokeWidth);
    c.cairo_set_line_join(cr, plan.roundJoins ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    for (const PaintShape& s : plan.shapes) {
        c.cairo_new_path(cr);
        // All rings of a shape go into one path, because the fill rule can cut a hole only out of
        // rings filled together.
        for (std::span<const Point> ring : s.rings) {
            c.cairo_move_to(cr, ring[0].x, ring[0].y);
            // A ring is its start point followed by three points per Bezier piece: 7 points give
            // curves at i = 1 and i = 4. An incomplete last triple is skipped.
            for (size_t i = 1; i + 2 < ring.size(); i += 3)
                c.cairo_curve_to(cr, ring[i].x, ring[i].y, ring[i + 1].x, ring[i + 1].y,
                               ring[i + 2].x, ring[i + 2].y);
            c.cairo_close_path(cr);
        }
        setColor(c, cr, s.color);
        if (plan.strokeWidth > 0) {
            // cairo_fill would clear the path and leave the stroke nothing to draw, so the fill
            // before a stroke preserves it.
            c.cairo_fill_preserve(cr);
            c.cairo_stroke(cr);
        } else {
            c.cairo_fill(cr);
        }
    }
}

}  // namespace

std::string cairoUnavailable() { return openedOnce<Cairo>().library.error(); }

std::vector<std::uint8_t> renderRgb(const Result& result, const limn::SvgOptions& options) {
    const Cairo* api = cairo();
    if (!api) return {};
    const Cairo& c = *api;
    try {
        const int w = result.width(), h = result.height();
        if (w <= 0 || h <= 0) return {};
        SurfacePtr surface(c.cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
        // cairo reports a failed creation through the status of the surface it returns, not
        // through a null pointer.
        if (c.cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
        {
            ContextPtr cr(c.cairo_create(surface.get()));
            c.cairo_set_source_rgb(cr.get(), 1, 1, 1);
            c.cairo_paint(cr.get());
            paint(c, cr.get(), result, options);
            // A cairo context keeps its first error and ignores later drawing, so one test after
            // all the painting is enough.
            if (c.cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return {};
        }
        // Pending drawing must reach the pixel memory before it is read directly.
        c.cairo_surface_flush(surface.get());
        const unsigned char* data = c.cairo_image_surface_get_data(surface.get());
        const int stride = c.cairo_image_surface_get_stride(surface.get());
        std::vector<std::uint8_t> rgb(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; ++y) {
            // The stride is in bytes and may exceed 4 * w, so rows are located by it. A pixel is a
            // 32-bit word in native byte order, which is why channels are taken by shifts and not
            // by byte position.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + size_t(y) * stride);
            std::uint8_t* o = rgb.data() + size_t(y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x) {
                o[3 * x] = std::uint8_t(row[x] >> 16);
                o[3 * x + 1] = std::uint8_t(row[x] >> 8);
                o[3 * x + 2] = std::uint8_t(row[x]);
            }
        }
        return rgb;
    } catch (...) {
        return {};
    }
}

}  // namespace limn::io

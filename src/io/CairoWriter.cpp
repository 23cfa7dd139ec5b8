/*
 * Draws a traced result with cairo, either as a PDF or EPS page written to a stream or as packed
 * RGB bytes in memory. Both routes go through paint(), which asks planPaint for the canvas, shapes
 * and stroke settings and replays them in pixel coordinates, so the outputs share one set of
 * drawing rules. Errors and exceptions end as false or an empty vector. Surfaces and contexts are
 * held by owning pointers, so early returns release them.
 */
#include "io/CairoWriter.h"

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>

#include <cmath>
#include <memory>

#include "io/PaintPlan.h"

namespace limn::io {
namespace {

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using ContextPtr = std::unique_ptr<cairo_t, ContextDeleter>;

// Takes 0xRRGGBB and gives cairo its 0 to 1 range: 0xFF8000 becomes 1.0, about 0.502 and 0.
void setColor(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

void paint(cairo_t* cr, const Result& result, const limn::SvgOptions& options) {
    const PaintPlan plan = planPaint(result, options);
    if (plan.hasCanvas) {
        setColor(cr, plan.canvasColor);
        // Drawn before the shapes so that it lies beneath them.
        cairo_rectangle(cr, 0, 0, result.width(), result.height());
        cairo_fill(cr);
    }
    cairo_set_fill_rule(cr, plan.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_line_width(cr, plan.strokeWidth);
    cairo_set_line_join(cr, plan.roundJoins ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    for (const PaintShape& s : plan.shapes) {
        cairo_new_path(cr);
        for (std::span<const Point> ring : s.rings) {
            cairo_move_to(cr, ring[0].x, ring[0].y);
            // A ring is a start point followed by triples of two control points and an end point.
            // Seven points give curves at i = 1 and i = 4; an incomplete triple at the end is left
            // out. The ring must not be empty, as its first point is read above.
            for (size_t i = 1; i + 2 < ring.size(); i += 3)
                cairo_curve_to(cr, ring[i].x, ring[i].y, ring[i + 1].x, ring[i + 1].y,
                               ring[i + 2].x, ring[i + 2].y);
            cairo_close_path(cr);
        }
        // Set once all rings are in the path: they are filled together, so the fill rule can turn
        // inner rings into holes.
        setColor(cr, s.color);
        if (plan.strokeWidth > 0) {
            // A plain cairo_fill would clear the path and leave the stroke nothing to draw.
            cairo_fill_preserve(cr);
            cairo_stroke(cr);
        } else {
            cairo_fill(cr);
        }
    }
}

cairo_status_t toStream(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::ostream*>(closure);
    out->write(reinterpret_cast<const char*>(data), std::streamsize(length));
    // Reporting a failed stream to cairo puts the surface in an error state, which writePage reads
    // after finishing it.
    return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

bool writePage(std::ostream& out, const Result& result, const VectorPageOptions& options,
               bool eps) {
    try {
        // A zero, negative or non-finite dpi falls back to 72, which makes one pixel one point.
        const double dpi = std::isfinite(options.dpi) && options.dpi > 0 ? options.dpi : 72.0;
        // Page sizes are in points of 1/72 inch: at 144 dpi the scale is 0.5, so 300 pixels become
        // 150 points. An empty result still gets a page of one pixel.
        const double scale = 72.0 / dpi;
        const double w = std::max(1, result.width()) * scale;
        const double h = std::max(1, result.height()) * scale;
        SurfacePtr surface(eps ? cairo_ps_surface_create_for_stream(toStream, &out, w, h)
                               : cairo_pdf_surface_create_for_stream(toStream, &out, w, h));
        // Cairo reports a failed creation through the status of the surface, not through a null
        // pointer.
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
        if (eps) cairo_ps_surface_set_eps(surface.get(), 1);
        {
            ContextPtr cr(cairo_create(surface.get()));
            // Applied before painting, so paint() can keep to pixel units and line widths shrink
            // or grow with the shapes.
            cairo_scale(cr.get(), scale, scale);
            paint(cr.get(), result, options.paint);
            cairo_show_page(cr.get());
            // A cairo context keeps its first error, so one check here covers all the drawing
            // calls before it.
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
        }
        // Finishing writes out what cairo still holds, so only the status read after it tells
        // whether the whole document reached the stream.
        cairo_surface_finish(surface.get());
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
        out.flush();
        return bool(out);
    } catch (...) {
        return false;
    }
}

}  // namespace

bool writePdf(std::ostream& out, const Result& result, const VectorPageOptions& options) {
    return writePage(out, result, options, false);
}

bool writeEps(std::ostream& out, const Result& result, const VectorPageOptions& options) {
    return writePage(out, result, options, true);
}

// Returns width * height * 3 bytes, rows from the top without padding, or an empty vector on
// failure or for an empty image.
std::vector<std::uint8_t> renderRgb(const Result& result, const limn::SvgOptions& options) {
    try {
        const int w = result.width(), h = result.height();
        if (w <= 0 || h <= 0) return {};
        SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
        {
            ContextPtr cr(cairo_create(surface.get()));
            // Starts from white, because the plan may have no canvas and the shapes need not cover
            // every pixel.
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
            paint(cr.get(), result, options);
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return {};
        }
        // Cairo requires a flush before the pixel memory is read directly.
        cairo_surface_flush(surface.get());
        const unsigned char* data = cairo_image_surface_get_data(surface.get());
        const int stride = cairo_image_surface_get_stride(surface.get());
        std::vector<std::uint8_t> rgb(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; ++y) {
            // Steps by stride, which is in bytes and may exceed w * 4.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + size_t(y) * stride);
            std::uint8_t* o = rgb.data() + size_t(y) * size_t(w) * 3;
            for (int x = 0; x < w; ++x) {
                // Each pixel is a 32-bit integer in the host's byte order with red in bits 16 to
                // 23, so shifting gives the right channel on any machine.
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

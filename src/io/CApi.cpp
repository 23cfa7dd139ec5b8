// The plain C API over the C++ one: a limn_result is a heap-held limn::Result. It lives beside
// the writers (which it offers) and the readers (limn_load_image, LoadImage.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "interface/ResultImpl.h"
#include "limn/limn.hpp"
#include "limn/limn_c.h"
#include "limn/qvct.h"

// Created with new in limn_trace_image, so it must go back through limn_result_free and not
// limn_free.
struct limn_result {
    limn::Result result;
};

// Lets limn_result_region hand out a Point array as a flat array of doubles.
static_assert(sizeof(limn::Point) == 2 * sizeof(double), "points are x, y pairs of doubles");

namespace {

// The copy comes from malloc, so limn_free can release it. |length| may be null and is written
// only on success; it leaves out the closing zero byte.
char* copyOut(const std::string& text, size_t* length) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    if (length) *length = text.size();
    return out;
}

// link and handle only change the pointer's type. A limn_hole is a QvCtree::Holes under another
// name and must be turned back with link before its fields are read.
const QvCtree::Holes* link(const limn_hole* h) { return reinterpret_cast<const QvCtree::Holes*>(h); }
const limn_hole* handle(const QvCtree::Holes* h) { return reinterpret_cast<const limn_hole*>(h); }

}  // namespace

extern "C" {

LIMN_API void limn_options_init(limn_options* o) {
    if (!o) return;
    const limn::Options d;
    *o = limn_options{};
    // Tells limn_trace_image how many bytes of the struct the caller knows about.
    o->size = sizeof(limn_options);
    o->tolerance = d.tolerance;
    o->min_length = d.minLength;
    o->max_outlines = d.maxOutlines;
    o->curve_tolerance = d.curveTolerance;
    o->speckle = -1;
    o->geometry = LIMN_GEOMETRY_EXACT;
    o->threads = 0;
    o->tile_size = -1;
    o->background[0] = o->background[1] = o->background[2] = 255;
}

// A non-null return is not yet a success: a refused option or pixel format also comes back as a
// result, whose status must be read.
LIMN_API limn_result* limn_trace_image(const uint8_t* data, int width, int height,
                                       ptrdiff_t stride, int format, const limn_options* c) {
    try {
        auto* r = new limn_result;
        limn::Options o;
        limn_options given;
        // Defaults go in first because the copy below overwrites only the smaller of the two
        // sizes. A shorter struct leaves the later fields alone, a longer one cannot overrun
        // |given|, and a null |c| means all defaults.
        limn_options_init(&given);
        // Fields beyond the caller's size keep their defaults.
        if (c) std::memcpy(&given, c, std::min(c->size, sizeof given));
        // Catches a size too small to reach past the first option, such as the 0 of a struct that
        // was merely zero-filled.
        if (c && c->size < offsetof(limn_options, tolerance) + sizeof(int)) {
            r->result = limn::failedResult(limn::Status::InvalidOption,
                                           "options.size must be set (use limn_options_init)");
            return r;
        }
        o.tolerance = given.tolerance;
        o.minLength = given.min_length;
        o.maxOutlines = given.max_outlines;
        o.curveTolerance = given.curve_tolerance;
        o.speckle = given.speckle;
        o.geometry = limn::Geometry(given.geometry);
        o.threads = given.threads;
        o.tileSize = given.tile_size;
        o.background = limn::Rgb{given.background[0], given.background[1], given.background[2]};
        if (given.progress) {
            limn_progress_cb cb = given.progress;
            void* user = given.progress_user;
            // Captured by value because cb and user go out of scope before trace() runs. Any
            // non-zero answer from the callback counts as true.
            o.progress = [cb, user](const limn::ProgressInfo& i) {
                return cb(user, i.stage, i.fraction) != 0;
            };
        }
        // Checked before the cast to PixelFormat; the test relies on the format constants being
        // consecutive.
        if (format < LIMN_RGBA8 || format > LIMN_BGRX8) {
            r->result = limn::failedResult(limn::Status::InvalidImage, "unknown pixel format");
            return r;
        }
        r->result = limn::trace(
            limn::ImageView{data, width, height, stride, limn::PixelFormat(format)}, o);
        return r;
    } catch (...) {
        // Exceptions must not cross into C. The accessors below accept this null and report it as
        // out of memory.
        return nullptr;
    }
}

LIMN_API void limn_result_free(limn_result* r) { delete r; }

LIMN_API int limn_result_status(const limn_result* r) {
    return r ? int(r->result.status()) : LIMN_STATUS_OUT_OF_MEMORY;
}
LIMN_API const char* limn_result_message(const limn_result* r) {
    return r ? r->result.message().c_str() : "out of memory";
}
// The numeric accessors give 0 for a null result, so a loop up to limn_result_count simply does
// not run.
LIMN_API int limn_result_width(const limn_result* r) { return r ? r->result.width() : 0; }
LIMN_API int limn_result_height(const limn_result* r) { return r ? r->result.height() : 0; }
LIMN_API int limn_result_geometry(const limn_result* r) {
    return r ? int(r->result.geometry()) : 0;
}
LIMN_API size_t limn_result_count(const limn_result* r) { return r ? r->result.size() : 0; }

// Returns 0 and leaves |out| untouched for a null argument or an index past the end, else 1.
LIMN_API int limn_result_region(const limn_result* r, size_t index, limn_region* out) {
    if (!r || !out || index >= r->result.size()) return 0;
    const limn::Region g = r->result[index];
    out->color = g.color;
    out->is_frame = g.isFrame ? 1 : 0;
    out->parent = g.parent;
    out->depth = g.depth;
    out->hole_count = g.holes.size();
    out->holes = g.holes.data();
    out->point_count = g.points.size();
    // point_count counts points, not doubles: 4 points are 8 doubles, in the order x, y.
    out->points = reinterpret_cast<const double*>(g.points.data());
    out->start_x = g.startX;
    out->start_y = g.startY;
    out->step_count = g.steps.size();
    out->steps = g.steps.data();
    out->area = g.area;
    return 1;
}

// The caller owns the returned text and releases it with limn_free. Null stands for a null result,
// a failed allocation or an exception alike.
LIMN_API char* limn_result_svg(const limn_result* r, int cutout, size_t* length) {
    if (!r) return nullptr;
    try {
        limn::SvgOptions o;
        o.mode = cutout ? limn::SvgMode::Cutout : limn::SvgMode::Stacked;
        return copyOut(limn::toSvg(r->result, o), length);
    } catch (...) {
        return nullptr;
    }
}

LIMN_API char* limn_result_json(const limn_result* r, size_t* length) {
    if (!r) return nullptr;
    try {
        return copyOut(limn::toJson(r->result), length);
    } catch (...) {
        return nullptr;
    }
}

// For the texts of limn_result_svg and limn_result_json, which come from malloc.
LIMN_API void limn_free(void* memory) { std::free(memory); }

LIMN_API const char* limn_version(void) { return limn::version(); }

// ---- contour trees ----

LIMN_API int limn_tree_is_frame(const QvCtree* q) { return q ? q->isFrame : 0; }
// Keeps the low 24 bits, so whatever the top byte of the field holds does not reach the caller.
LIMN_API uint32_t limn_tree_color(const QvCtree* q) { return q ? q->color & 0xFFFFFFu : 0; }
LIMN_API int limn_tree_step_count(const QvCtree* q) { return q ? q->count : 0; }
LIMN_API const unsigned char* limn_tree_steps(const QvCtree* q) { return q ? q->dirs : nullptr; }
LIMN_API int limn_tree_start_pos(const QvCtree* q) { return q ? q->startPos : 0; }
// Gives 0 when there is no point array, so the count agrees with the null from limn_tree_points.
LIMN_API int limn_tree_point_count(const QvCtree* q) {
    return q && q->points ? q->bezierCount : 0;
}
LIMN_API const double* limn_tree_points(const QvCtree* q) {
    static_assert(sizeof(QvCtreePoint) == 2 * sizeof(double), "x, y pairs");
    return q && q->points ? &q->points[0].x : nullptr;
}
// A null tree gives -1 here, since 0 could be taken for the first palette entry.
LIMN_API int limn_tree_palette_index(const QvCtree* q) { return q ? q->paletteIndex : -1; }
LIMN_API int limn_tree_hole_count(const QvCtree* q) { return q ? q->holeCount() : 0; }
// Start of a linked list: pass each hole to limn_hole_record for its contour and to limn_hole_next
// for the following one, until that returns null.
LIMN_API const limn_hole* limn_tree_holes(const QvCtree* q) { return q ? handle(q->holes) : nullptr; }
LIMN_API const QvCtree* limn_hole_record(const limn_hole* h) { return h ? link(h)->tree : nullptr; }
LIMN_API const limn_hole* limn_hole_next(const limn_hole* h) {
    return h ? handle(link(h)->next) : nullptr;
}

}  // extern "C"

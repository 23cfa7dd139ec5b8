/* limn for C and other languages (ctypes, cffi, ...): plain C99, opaque handles, no C++ layout.
 *
 *     limn_options o;
 *     limn_options_init(&o);
 *     o.tolerance = 10;
 *     limn_result* r = limn_trace_image(pixels, width, height, 0, LIMN_RGBA8, &o);
 *     if (limn_result_status(r) != LIMN_STATUS_OK) fprintf(stderr, "%s\n", limn_result_message(r));
 *     for (size_t i = 0; i < limn_result_count(r); ++i) {
 *         limn_region g;
 *         limn_result_region(r, i, &g);   ... g.color, g.points[0 .. 2 * g.point_count - 1] ...
 *     }
 *     limn_result_free(r);
 *
 * Coordinates: top-left origin, x to the right, y downwards; pixel (x, y) covers
 * [x, x + 1] x [y, y + 1]. Rows of the input are top-down. No function throws or aborts.
 *
 * The one-call functions of limn/limn.h are declared at the end with pointers in place of C++
 * references: same functions, same results; their trees are read with the limn_tree_*
 * accessors. */
#ifndef LIMN_LIMN_C_H
#define LIMN_LIMN_C_H

#include <stddef.h>
#include <stdint.h>

#include "limn/export.h"
#include "limn/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the trace ---- */

enum {
    LIMN_RGBA8 = 0, /* red, green, blue, alpha */
    LIMN_RGB8 = 1,  /* red, green, blue */
    LIMN_GRAY8 = 2, /* one grey byte */
    LIMN_BGRA8 = 3, /* blue, green, red, alpha */
    LIMN_BGRX8 = 4  /* blue, green, red, unused (RGBQUAD) */
};

enum { LIMN_GEOMETRY_EXACT = 0, LIMN_GEOMETRY_PIXEL_CENTRES = 1 };

enum {
    LIMN_STATUS_OK = 0,
    LIMN_STATUS_INVALID_OPTION = 1,
    LIMN_STATUS_INVALID_IMAGE = 2,
    LIMN_STATUS_NOTHING_TRACED = 3,
    LIMN_STATUS_OUTLINE_LIMIT = 4,
    LIMN_STATUS_CANCELLED = 5,
    LIMN_STATUS_OUT_OF_MEMORY = 6
};

/* Progress: |stage| is "trace", "regions" or "curves", |fraction| 0 .. 1 within it. Return 0 to
 * cancel the trace, anything else to go on. */
typedef int (*limn_progress_cb)(void* user, const char* stage, double fraction);

/* The options. Always start from limn_options_init, which sets |size| (so that a program built
 * against this header keeps working when later versions add fields at the end) and every
 * default. Units, ranges and defaults are those of limn::Options (limn/limn.hpp). */
typedef struct limn_options {
    size_t size;             /* sizeof(limn_options) of the caller's header */
    int tolerance;           /* percent, 0 .. 100, default 5 */
    int min_length;          /* steps, 0 .. 1000000, default 4 */
    int max_outlines;        /* 0 .. 2000000000, default 1000000 */
    int curve_tolerance;     /* pixels, 0 .. 1000, default 1 */
    int speckle;             /* pixels, 0 .. 1000000; -1 for the default */
    int geometry;            /* LIMN_GEOMETRY_*, default exact */
    int threads;             /* 0 = every core */
    unsigned char background[3]; /* red, green, blue under transparent pixels; white */
    limn_progress_cb progress;   /* may be null */
    void* progress_user;
    int tile_size;           /* pixels: 0 = one trace, 16 .. 1048576; -1 = chosen per image */
} limn_options;

LIMN_API void limn_options_init(limn_options* options);

typedef struct limn_result limn_result;

/* Traces |width| x |height| pixels of |format| (LIMN_*8), |stride| bytes from one row to the
 * next (0: packed). |options| may be null (defaults). Returns a result to release with
 * limn_result_free; null only when not even that could be allocated. */
LIMN_API limn_result* limn_trace_image(const uint8_t* data, int width, int height,
                                       ptrdiff_t stride, int format, const limn_options* options);
LIMN_API void limn_result_free(limn_result* result);

LIMN_API int limn_result_status(const limn_result* result);
/* "" on success; else one line saying what went wrong. Valid until the result is freed. */
LIMN_API const char* limn_result_message(const limn_result* result);
LIMN_API int limn_result_width(const limn_result* result);
LIMN_API int limn_result_height(const limn_result* result);
LIMN_API int limn_result_geometry(const limn_result* result);
/* Records in pre-order (a record before everything nested in it); record 0 is the root. */
LIMN_API size_t limn_result_count(const limn_result* result);

/* One record. The pointers are valid until the result is freed. */
typedef struct limn_region {
    uint32_t color;          /* 0xRRGGBB; a frame's is that of the region around it */
    int is_frame;            /* 1: the boundary of a hole, filled by the records nested in it */
    int parent;              /* index of the record this one is nested in, -1 for the root */
    int depth;               /* 0 for the root */
    size_t hole_count;       /* records nested directly inside */
    const int* holes;        /* their indices */
    size_t point_count;      /* 3n + 1 Bezier points; the last equals the first */
    const double* points;    /* x0, y0, x1, y1, ...: 2 * point_count values */
    int start_x, start_y;    /* the pixel outline the curve was fitted to ... */
    size_t step_count;       /* ... and its steps: 0 +x, 1 +y, 2 -x, 3 -y */
    const uint8_t* steps;
    int64_t area;            /* pixels owned (exact geometry), else 0 */
} limn_region;

/* Fills |out| with record |index|; 0 when the index is out of range (out untouched), else 1. */
LIMN_API int limn_result_region(const limn_result* result, size_t index, limn_region* out);

/* The SVG or JSON document of the result, 0-terminated, in memory from malloc: release it with
 * limn_free. |cutout| 1 writes every region with its holes as sub-paths (no overlaps), 0 the
 * stacked form. |length| (may be null) gets the length. Null when memory runs out. */
LIMN_API char* limn_result_svg(const limn_result* result, int cutout, size_t* length);
LIMN_API char* limn_result_json(const limn_result* result, size_t* length);
LIMN_API void limn_free(void* memory);

/* Reads a PNG, JPEG or BMP file into RGBA pixels (rows top-down, packed; alpha 255, partly
 * transparent pixels composited over white). Returns the pixels (release with limn_free) and
 * sets |width| and |height|; null on failure, with a one-line reason in |error| (|error_size|
 * bytes, may be 0). */
LIMN_API uint8_t* limn_load_image(const char* path, int* width, int* height, char* error,
                                  size_t error_size);

/* "major.minor.patch" */
LIMN_API const char* limn_version(void);

/* ---- the one-call functions (limn/limn.h) with pointers ---- */

#ifndef __cplusplus
typedef struct QvCtree QvCtree;
#else
class QvCtree;
#endif
typedef void (*limn_progress_fn)(void* user, int attempt, int outlines, long long visited,
                                 long long total);

#ifndef __cplusplus /* C++ takes these from limn/limn.h, with references */
LIMN_API int mv1_qvDravin1Bmp(QvCtree** tree, RGBQUAD* pixels, int width, int height,
                              int tolerance, int minLength, int maxOutlines, int curveTolerance,
                              double reserved);
LIMN_API int mv1_qvDravin1BmpLeftTop(QvCtree** tree, RGBQUAD* pixels, int width, int height,
                                     int tolerance, RGBQUAD* palette, int paletteCount,
                                     int minLength, int maxOutlines, int curveTolerance,
                                     double reserved);
LIMN_API int mv1_qvDravin1H(QvCtree** tree, HBITMAP bitmap, int tolerance, int minLength,
                            int maxOutlines, int curveTolerance, double reserved);
LIMN_API int mv1_qvDravin1HLeftTop(QvCtree** tree, HBITMAP bitmap, int tolerance,
                                   RGBQUAD* palette, int paletteCount, int minLength,
                                   int maxOutlines, int curveTolerance, double reserved);
LIMN_API void mv1_delQvCTree(QvCtree** tree);
LIMN_API int limn_trace(QvCtree** tree, RGBQUAD* pixels, int width, int height, int tolerance,
                        int minLength, int maxOutlines, int curveTolerance,
                        limn_progress_fn progress, void* user);

#endif

/* Reading a contour tree from C: every member of a record, and its nested records. */
LIMN_API int limn_tree_is_frame(const QvCtree* record);
LIMN_API uint32_t limn_tree_color(const QvCtree* record);      /* 0xRRGGBB */
LIMN_API int limn_tree_step_count(const QvCtree* record);
LIMN_API const unsigned char* limn_tree_steps(const QvCtree* record);
LIMN_API int limn_tree_start_pos(const QvCtree* record);       /* y * width + x */
LIMN_API int limn_tree_point_count(const QvCtree* record);     /* 3n + 1, or 0 */
/* x0, y0, x1, y1, ... in the one-call frame (pixel coordinates plus 1.0, see limn/qvct.h) */
LIMN_API const double* limn_tree_points(const QvCtree* record);
LIMN_API int limn_tree_palette_index(const QvCtree* record);
LIMN_API int limn_tree_hole_count(const QvCtree* record);
/* The record's hole list: its first element (null when empty), each element's record and the
 * element after it (null at the end). */
typedef struct limn_hole limn_hole;
LIMN_API const limn_hole* limn_tree_holes(const QvCtree* record);
LIMN_API const QvCtree* limn_hole_record(const limn_hole* hole);
LIMN_API const limn_hole* limn_hole_next(const limn_hole* hole);

#ifdef __cplusplus
}
#endif
#endif

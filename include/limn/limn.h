// limn: trace a bitmap into a contour tree of coloured, nested outlines with cubic Bezier
// control points, in one call.
//
// The result is a QvCtree (limn/qvct.h): the outermost record is the outline through the image's
// border pixels with the colour of the region that touches it; each record's hole list holds the
// records nested directly inside it, parents before children. Every record carries its direction
// string and 3n + 1 Bezier points (n segments, the last point equal to the first) in the frame
// described in limn/qvct.h. The tree belongs to the caller: release it with mv1_delQvCTree.
//
// All functions have C linkage, take no locks, keep no state between calls and throw nothing.
// For C and other languages, limn/limn_c.h declares the same functions with pointers.
#ifndef LIMN_LIMN_H
#define LIMN_LIMN_H

#include "limn/platform.h"
#include "limn/qvct.h"

// Result codes of the trace functions.
enum {
    LIMN_OK = 0,            // tree built (null only when the contour tree could not be created)
    LIMN_NO_OUTLINE = 1,    // nothing traced (image below 3 x 3, invalid size, no outline
                            // longer than minLength at any of the nine seeds, out of memory)
    LIMN_OUTLINE_LIMIT = 2  // the last attempt recorded more than maxOutlines outlines
};

// Progress of a running trace, for hosts that show it. |outlines| is the number of outlines
// recorded so far in the current attempt, |visited| the pixels taken into regions so far and
// |total| the pixel count. Called on the caller's thread, at most every few thousand steps.
typedef void (*limn_progress_fn)(void* user, int attempt, int outlines, long long visited,
                                 long long total);

#ifdef __cplusplus
extern "C" {

// Traces |width| x |height| RGBQUAD pixels (row y at entry y * width, read only).
//   tolerance      colour tolerance in percent (0 to 100; the tracer uses tolerance x 2.55,
//                  truncated, per channel)
//   minLength      outlines with fewer steps are dropped, with everything nested in them
//   maxOutlines    limit of recorded outlines per attempt (result 2 when exceeded; each of the
//                  nine seed attempts then traces up to the limit)
//   curveTolerance line tolerance of the curve fitting, in pixels
//   reserved       unused
// |tree| is set to null first and holds the new tree on result 0.
LIMN_API int mv1_qvDravin1Bmp(QvCtree*& tree, RGBQUAD* pixels, int width, int height, int tolerance,
                     int minLength, int maxOutlines, int curveTolerance, double reserved);

// As mv1_qvDravin1Bmp; on success the points are moved into the left-top frame of a bottom-up
// buffer (flipShiftCTree), and when |palette| is given with paletteCount > 0 every record gets
// its nearest palette entry (mergeIntoPalette, also called with a null tree after a failure).
LIMN_API int mv1_qvDravin1BmpLeftTop(QvCtree*& tree, RGBQUAD* pixels, int width, int height,
                            int tolerance, RGBQUAD* palette, int paletteCount, int minLength,
                            int maxOutlines, int curveTolerance, double reserved);

// Trace a bitmap whose pixels are 32-bit and directly addressable. A null bitmap returns 0 with
// |tree| untouched; a bitmap of another bit count or without addressable pixels returns 1.
LIMN_API int mv1_qvDravin1H(QvCtree*& tree, HBITMAP bitmap, int tolerance, int minLength,
                   int maxOutlines, int curveTolerance, double reserved);
LIMN_API int mv1_qvDravin1HLeftTop(QvCtree*& tree, HBITMAP bitmap, int tolerance, RGBQUAD* palette,
                          int paletteCount, int minLength, int maxOutlines, int curveTolerance,
                          double reserved);

// Releases a tree returned by the trace functions and sets |tree| to null; null is accepted.
LIMN_API void mv1_delQvCTree(QvCtree*& tree);

// mv1_qvDravin1Bmp with a progress callback (null for none). Same results.
LIMN_API int limn_trace(QvCtree*& tree, RGBQUAD* pixels, int width, int height, int tolerance,
               int minLength, int maxOutlines, int curveTolerance, limn_progress_fn progress,
               void* user);

}  // extern "C"
#endif

#endif

/* limn for C and other languages: the exported trace functions with pointers in place of C++
 * references. Same functions, same results as limn/limn.h; see there for every parameter.
 * A tree is read through the QvCtree members documented in limn/qvct.h. */
#ifndef LIMN_LIMN_C_H
#define LIMN_LIMN_C_H

#include "limn/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvCtree QvCtree;
typedef void (*limn_progress_fn)(void* user, int attempt, int outlines, long long visited,
                                 long long total);

int mv1_qvDravin1Bmp(QvCtree** tree, RGBQUAD* pixels, int width, int height, int tolerance,
                     int minLength, int maxOutlines, int curveTolerance, double reserved);
int mv1_qvDravin1BmpLeftTop(QvCtree** tree, RGBQUAD* pixels, int width, int height,
                            int tolerance, RGBQUAD* palette, int paletteCount, int minLength,
                            int maxOutlines, int curveTolerance, double reserved);
int mv1_qvDravin1H(QvCtree** tree, HBITMAP bitmap, int tolerance, int minLength, int maxOutlines,
                   int curveTolerance, double reserved);
int mv1_qvDravin1HLeftTop(QvCtree** tree, HBITMAP bitmap, int tolerance, RGBQUAD* palette,
                          int paletteCount, int minLength, int maxOutlines, int curveTolerance,
                          double reserved);
void mv1_delQvCTree(QvCtree** tree);
int limn_trace(QvCtree** tree, RGBQUAD* pixels, int width, int height, int tolerance,
               int minLength, int maxOutlines, int curveTolerance, limn_progress_fn progress,
               void* user);

#ifdef __cplusplus
}
#endif
#endif

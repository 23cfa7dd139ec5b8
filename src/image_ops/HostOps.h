// Image operations for the command line and other hosts that hold plain pixel buffers: the two
// preprocessing filters, and the previews of a trace (the colour restitution and the painted
// outlines).
//
// Buffers: |width| x |height| RGBQUAD pixels (blue, green, red, reserved), pixel (x, y) at
// entry y * width + x, rows top-down as seen (the layout of the image readers and of the
// one-call trace functions). None of the functions throws.
#pragma once

#include <vector>

#include "limn/platform.h"

class ListOfOutLines;

namespace limn::ops {

enum class CellFilterKind {
    Cell,      // the cell colour filter (OutLineManipulator::Filter)
    Adaptive,  // the adaptive smoothing filter (OutLineManipulator::FilterAdaptSmooth)
};

// Runs one of the filters in place with cell argument |cell| (cells of (cell + 1) x (cell + 1)
// pixels). The pixels pass through an in-memory 32-bit bitmap stored bottom-up, the row order
// the filters are defined on. |tolerance| is the trace tolerance in percent; the adaptive
// filter compares each channel with tolerance x 2.55, truncated (as the trace does); the cell
// filter ignores it.
// Returns false, with the pixels unchanged, for a negative cell, a null buffer, a width or
// height below 1, a size whose 32-bit pixel data would exceed INT32_MAX bytes, or when memory
// runs out (then "Cannot allocate memory" also goes through the platform's message hook).
// Images narrower or lower than 3 pixels are left unchanged with true. The fourth byte of
// every filtered pixel is 0 or 1 (1 where the chosen cell left the image). The filter runs on
// up to |threads| threads (0: every core), with the same pixels for every count.
bool filterPixels(RGBQUAD* pixels, int width, int height, CellFilterKind kind, int cell,
                  int tolerance, int threads = 1);

// The trace parameters of the previews, as for mv1_qvDravin1Bmp.
struct TraceSettings {
    int tolerance = 0;    // colour tolerance in percent
    int minLength = 0;    // minimum outline length; shorter outlines bound no region
    int maxOutlines = 0;  // outline limit per seed attempt
};

enum class PreviewStatus {
    Ok = 0,
    BadArgument,    // null buffer, size below 1 or beyond 32-bit positions
    NothingTraced,  // no seed gave a trace with an outline (also images below 3 x 3)
    OutlineLimit,   // the last attempt recorded more outlines than maxOutlines
    OutOfMemory,
};

// Short lower-case name of a status ("outline limit exceeded", ...).
const char* previewStatusName(PreviewStatus status);

// Traces the pixels as the one-call trace does (mode 3, the nine seeds in order, the first
// trace with an outline wins) and renders what was requested; each output, when not null, is
// resized to width * height pixels in the row order of the input, fourth bytes 0:
// - |restitution|: OutLineManipulator::restituteColors, every region flooded inside its
//   outlines with its colour on a white background; outline points stay white (each is a
//   border of the floods on both of its sides), and holes shorter than minLength do not stop
//   the flood around them.
// - |outlines|: OutLineManipulator::PaintOutLines, every outline of the containment tree
//   painted in its region's colour on white.
// Both are painted as 8-bit palette indices; the palette holds every region colour exactly
// when there are at most 254 of them (plus white and black), otherwise a 254-colour median cut
// of the region colours weighted by their pixel counts.
// On any status other than Ok the outputs are left empty.
// The previews of an existing trace tree (the whole-image trace's result; see
// tracer/TraceImage.h), as renderPreviews renders them. The tree is read, not freed; the
// operations may fill its records' cached bounds.
PreviewStatus renderTreePreviews(ListOfOutLines* tree, int width, int height,
                                 const TraceSettings& settings, std::vector<RGBQUAD>* restitution,
                                 std::vector<RGBQUAD>* outlines);

PreviewStatus renderPreviews(const RGBQUAD* pixels, int width, int height,
                             const TraceSettings& settings, std::vector<RGBQUAD>* restitution,
                             std::vector<RGBQUAD>* outlines);

}  // namespace limn::ops

// OutLineManipulator: the image model every trace starts from.
//
// It wraps one image, given as a caller's buffer of 32-bit RGBQUAD pixels or as a bitmap, and
// holds what the region tracer (Morvex) and the image operations work on: the size, the 32-bit
// pixels, an 8-bit work buffer of palette indices (one byte per pixel, position y * width + x,
// rows without padding), a header block with a 256-entry colour table, and the tracing
// parameters (colour tolerance, minimum outline length, mode, colour-averaging radius).
//
// Ownership: the model owns its header block, its index buffer, its pixel copy (view
// constructor), the view's client device context and the restitution record; the caller's
// pixel buffer and bitmap are only borrowed. The accessors hand out non-owning pointers that
// stay valid until the model is destroyed or re-dimensioned by a filter. The one transfer is
// takeIndexBuffer(): a tracer built from the model takes the index buffer over and keeps
// pointers to the colour table and the pixels, so the model and the caller's pixel buffer must
// outlive the tracer.
//
// A model is fit for tracing when its index buffer exists and both sides are at least 3 pixels
// (isFitForTracing). A width or height below 1, a pixel count above INT32_MAX (positions are
// 32-bit), or a null pixel pointer leave the model empty (size 0, no buffers, nothing read), so
// no tracer can be built from it. The model owns buffers and is therefore not copyable.
//
// Memory: when a buffer cannot be allocated the model shows "Cannot allocate memory" through
// the platform's message hook (MessageCannotAllocate) and the operation ends early with a
// false or empty result; nothing throws.
#pragma once

#include <cstdint>
#include <memory>

#include "image/ImageMemory.h"
#include "limn/platform.h"
#include "platform/mfc.h"
#include "records/ListOfOutLines.h"
#include "records/OutLineChain.h"

class ColorRestorer;
struct ExportOutLineTree;
struct Walker;

namespace limn::image {
struct FilterInput;
class RunBlocks;
}

class OutLineManipulator {
public:
    // Four cell means of one pixel, used by the two filters.
    struct RGB4 {
        RGBQUAD up;
        RGBQUAD leftUp;
        RGBQUAD left;
        RGBQUAD own;
    };

    // Empty model: direction tables only, no buffers, size 0.
    OutLineManipulator();
    // Reads the bitmap's header (size and header block); no index buffer, no pixels, no
    // parameters.
    OutLineManipulator(HDC hdc, HBITMAP bitmap);
    // Reads the bitmap as 8-bit palette indices into the index buffer with its colour table; no
    // 32-bit pixels. Only the low byte of |tolerance| is used.
    OutLineManipulator(HDC hdc, HBITMAP bitmap, int tolerance, int minLength, int mode,
                       int avgRadius);
    // Wraps the caller's pixel buffer (not owned, only read); zero-filled index buffer and
    // colour table. Only the low byte of |tolerance| is used.
    OutLineManipulator(RGBQUAD* pixels, int width, int height, int tolerance, int minLength,
                       int mode, int avgRadius);
    // Like the 8-bit constructor through the view's client device context, plus an own 32-bit
    // copy of the pixels and the colour-restitution record. |tolerance| is stored unchanged.
    OutLineManipulator(CView* view, HBITMAP bitmap, unsigned long tolerance, int minLength,
                       int mode);
    ~OutLineManipulator();
    OutLineManipulator(const OutLineManipulator&) = delete;
    OutLineManipulator& operator=(const OutLineManipulator&) = delete;

    // ---- The model's data ----
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // m_width * m_height; after a filter, the byte size of the 32-bit pixel data.
    int32_t size() const { return m_size; }
    int32_t mode() const { return m_mode; }  // tracing mode 1, 2 or 3
    // The colour tolerance as stored: a tolerance byte replicated into the three colour bytes
    // (t | t << 8 | t << 16), or the view constructor's value unchanged. The adaptive filter
    // compares red, green and blue with its low, middle and high byte.
    uint32_t tolerance() const { return m_tolerance; }
    void setTolerance(uint32_t tolerance) { m_tolerance = tolerance; }
    // Threads the filters may use (0: every core; 1, the default: the calling thread only).
    // The pictures are the same for every count.
    // A tracer built from the model also has the pages of its per-pixel tables provided on them.
    void setThreads(int threads) { m_threads = threads; }
    int threads() const { return m_threads; }
    // An outline survives only with more steps than this; 0 for a model below 3 x 3.
    int32_t minLength() const { return m_minLength; }
    int32_t avgRadius() const { return m_avgRadius; }  // half-size of the averaging square

    HDC hdc() const { return m_hdc; }              // context of every bitmap transfer
    HDC sourceHdc() const { return m_hdcSource; }  // context of the (HDC, HBITMAP) constructor
    HBITMAP bitmap() const { return m_hBitmap; }   // null for the pixel-buffer constructor
    CClientDC* clientDC() const { return m_pClientDC.get(); }  // view constructor only
    ColorRestorer* restorer() const { return m_restorer.get(); }  // view constructor only

    // The 1064-byte block: a 40-byte header and room for 256 colour-table entries; null when it
    // could not be allocated or the size was refused.
    const BITMAPINFO* header() const { return reinterpret_cast<const BITMAPINFO*>(m_bmi.get()); }
    // The colour table inside the header block (null until the index buffer exists) and the
    // number of its entries in use (biClrUsed, or 256 when that is 0).
    RGBQUAD* palette() const { return m_palette; }
    int32_t paletteSize() const { return m_paletteSize; }

    // The 32-bit pixels, size() entries: the caller's buffer or the model's own copy; null for
    // the bitmap constructors other than the view constructor.
    RGBQUAD* pixels() const { return m_pixels; }
    // Set by the bitmap constructors: the model's pixels, when it has any, are its own.
    bool ownsPixels() const { return m_ownsPixels; }

    // The index buffer (null when none, or once a tracer has taken it) and its byte size.
    BYTE* indexBuffer() const { return m_indexBuf.get(); }
    int32_t indexBufferSize() const { return m_indexBufSize; }
    // Hands the index buffer over (C heap, released with std::free by its new owner); the
    // model has none afterwards. A tracer built from the model calls it.
    limn::image::CBuffer<BYTE> takeIndexBuffer() { return std::move(m_indexBuf); }

    const OutLineChain& directions() const { return m_dirs; }  // direction tables only
    // Pixel count of the bitmap last filtered; 0 until a filter ran.
    int32_t filterSize() const { return m_filterSize; }
    // A filter re-dimensioned the model to its bitmap: the model no longer matches its pixels.
    bool isFiltered() const { return m_filtered; }

    // Index buffer present, both sides at least 3 pixels, not filtered.
    bool isFitForTracing() const {
        return m_indexBuf && m_width >= 3 && m_height >= 3 && !m_filtered;
    }

    // Shows "Cannot allocate memory" through the platform's message box.
    void MessageCannotAllocate();
    // (m_width / 2, m_height / 2).
    CPoint generateInitpoint();
    // Largest step count of any outline reachable from the result's root through next and
    // child links; 0 for an empty tree, -1 (after the allocation message) when memory for the
    // walk ran out.
    int GetMaxLen(AllOutLines& all);
    // Raises |maxLen| to the step count of every record reachable from |node| through next and
    // child links (parts are not visited); nothing for null. False (after the allocation
    // message, |maxLen| as far as the walk got) when memory for the walk ran out.
    bool GetMaxLen_(int& maxLen, ListOfOutLines* node);

    // ---- Cell colour filter (CellFilter.cpp) ----
    // Filters |bitmap| in place with cells of (cell + 1) x (cell + 1) pixels, read and written
    // through the source context. The model is re-dimensioned to the bitmap (and no longer fit
    // for tracing). False, with model and bitmap unchanged, for a negative cell, a bitmap that
    // cannot be read, or when memory runs out (after the allocation message).
    bool Filter(HBITMAP& bitmap, int cell);
    // ---- Adaptive smoothing filter (AdaptSmooth.cpp) ----
    // As Filter, each chosen cell mean then widened along a run of pixels beyond the cell that
    // stay within tolerance() of it.
    bool FilterAdaptSmooth(HBITMAP& bitmap, int cell);
    RGBQUAD setColorAdaptSmooth(RGBQUAD* copy, RGBQUAD mean, int index, int cell, int columnStep,
                                int rowSide);

    // ---- Outline painting and preview (OutlinePainting.cpp) ----
    // Paints the outlines of a trace into the index buffer on white (mode 3: the containment
    // tree's outlines in their regions' colours; other modes: the records between |minLen| and
    // |maxLen| steps in index 0) and writes it to the bitmap. False when memory ran out (after
    // the allocation message); what was painted by then is written.
    bool PaintOutLines(AllOutLines& all, int minLen, int maxLen, int colorIndex);
    // Index 0 at every point of every record reachable through next links and through the
    // child links of records without a substitute, whose status is not 0 and whose count lies
    // in [minLen, maxLen] (maxLen < 0: no upper bound). False when memory ran out.
    bool PaintOutlines_pOl(ListOfOutLines* list, unsigned char unused, int minLen, int maxLen);
    // Every outline node of the export tree (pre-order over the hole lists) at its points, in
    // the palette index nearest to its colour. False when memory ran out.
    bool PaintOutlines_pOl(ExportOutLineTree* node, Walker& walker);
    unsigned char getBlack();
    unsigned char getWhite();
    void paintWhite();
    bool creatDIBitmap();

    // ---- Colour restitution (Restitution.cpp) ----
    // Repaints the index buffer region by region, every region flooded inside its outlines with
    // the palette index nearest to its colour on white, and writes it to the bitmap. False when
    // memory ran out (after the allocation message); the regions painted by then are written.
    bool restituteColors(ListOfOutLines* root, int minLen);

    // ---- Outline validation and clean-up (Validation.cpp) ----
    // The checks and the double-line elimination use the index buffer as a scratch map (created
    // when missing) and leave their marks in it. The walks over a tree report an allocation
    // failure (message, then false) instead of a partial answer.
    bool checkLoops(ListOfOutLines* o);
    bool checkSelfIntersect(ListOfOutLines* o);
    // Both checks for the record, its following records and all children; false at the first
    // failure, and when memory ran out.
    bool checkOutLinesAll(ListOfOutLines* o);
    bool elimDoublelines(ListOfOutLines* o, int radius);
    bool elimDoublelinesRec(ListOfOutLines* o, int radius);
    bool isOutLineOK(ListOfOutLines* o);
    void markNeighborhood(ListOfOutLines* o, int radius, int value);
    bool setContourWeight(ListOfOutLines* o);
    // Creates or removes the substitute records; false, with nothing changed, when memory for
    // the walk ran out.
    bool eliminateSmallWeightSpots(ListOfOutLines* o, int tolerance);
    int culcWeigtToler(double factor);

protected:
    // ---- Cell colour filter ----
    void filter1(RGBQUAD* pixels, RGB4* work, int width, int count, int cell);
    RGBQUAD calcColor(RGBQUAD* pixels, int anchor, int cell);
    void setColor(RGBQUAD& dest, RGBQUAD src);
    void changeColor(RGBQUAD* pixels, RGB4* work, int index);
    int getCellUp(int index, int cell);
    int getCellLeftUp(int index, int cell);
    int getCellLeft(int index, int cell);
    int getUp(int index);
    int getLeftUp(int index);
    int getLeft(int index);
    // ---- Adaptive smoothing filter ----
    void filterAdaptSmooth(RGBQUAD* pixels, RGB4* work, int width, int count, int cell,
                           RGBQUAD* copy);
    void changeColorAdaptSmooth(RGBQUAD* pixels, RGB4* work, int index, int cell, RGBQUAD* copy);
    // setColorAdaptSmooth with the copy's row blocks (see AdaptSmooth.cpp): the same result,
    // in time of about the blocks a run spans instead of its pixels.
    RGBQUAD setColorAdaptSmoothByBlocks(const limn::image::RunBlocks& blocks, RGBQUAD* copy,
                                        RGBQUAD mean, int index, int cell, int columnStep,
                                        int rowSide);
    bool isInRange(int index, int margin);
    POINT getPointFromPos(int pos);

private:
    // Makes sure the index buffer exists, allocating indexBufferSize() zero-filled bytes when
    // there is none. True when it is there to work on; otherwise |result| is what the operation
    // reports: true for a model of size 0 (nothing to do), false when memory ran out (after the
    // allocation message).
    bool scratchReady(bool& result);
    // Writes the index buffer to the bitmap with the header block's colour table (see
    // OutlinePainting.cpp).
    void writeIndexBuffer() const;
    // Header, index buffer, 8-bit fetch and colour table of the bitmap constructors; false
    // when the model stays unfit (bad size or failed allocation, reported by message box).
    bool readIndexedBitmap();
    // Allocates the zero-filled 1064-byte header block.
    bool allocHeader();
    BITMAPINFOHEADER& headerFields() { return reinterpret_cast<BITMAPINFO*>(m_bmi.get())->bmiHeader; }
    // The start of both filters: loads |bitmap| through |dc|, allocates the work records and
    // re-dimensions the model to the bitmap. False on failure (model unchanged, allocation
    // message when memory ran out); |ready| tells whether the bitmap is large enough to filter.
    bool startFilter(HDC dc, HBITMAP bitmap, bool withCopy, limn::image::FilterInput& in,
                     limn::image::CBuffer<RGB4>& work, bool& ready);
    // The first pass of both filters: the four cell means of every pixel below |count|
    // (CellFilter.cpp).
    void fillMeans(RGBQUAD* pixels, RGB4* rec, int count, int cell);
    // Reports a failed allocation: the message, then false.
    bool outOfMemory();

    // Storage. The owned buffers are C-heap blocks (CBuffer) so that failures show as null.
    std::unique_ptr<ColorRestorer> m_restorer;  // restitution record (view constructor only)
    std::unique_ptr<CClientDC> m_pClientDC;     // view's client device context
    HDC m_hdcSource = nullptr;                  // context of the (HDC, HBITMAP) constructor
    HDC m_hdc = nullptr;                        // context of every bitmap transfer
    HBITMAP m_hBitmap = nullptr;                // the bitmap; null for the pixel buffer
    limn::image::CBuffer<BYTE> m_bmi;           // 1064-byte header + colour table block
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_size = 0;                         // m_width * m_height
    RGBQUAD* m_palette = nullptr;               // the colour table inside m_bmi
    int32_t m_paletteSize = 0;                  // biClrUsed, or 256 when that is 0
    int32_t m_mode = 0;
    uint32_t m_tolerance = 0;
    int m_threads = 1;
    int32_t m_minLength = 0;
    int32_t m_avgRadius = 0;
    limn::image::CBuffer<BYTE> m_indexBuf;      // m_indexBufSize palette indices
    RGBQUAD* m_pixels = nullptr;                // the caller's pixels or m_ownPixels
    limn::image::CBuffer<RGBQUAD> m_ownPixels;  // the view constructor's pixel copy
    int32_t m_indexBufSize = 0;                 // byte size of m_indexBuf
    OutLineChain m_dirs;                        // direction tables only
    int32_t m_filterSize = 0;                   // pixel count of the bitmap last filtered
    bool m_ownsPixels = false;
    bool m_filtered = false;
};

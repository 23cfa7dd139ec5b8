// OutLineManipulator: the image model every trace starts from.
//
// It wraps one image, given as a caller's buffer of 32-bit RGBQUAD pixels or as a bitmap, and
// holds what the region tracer (Morvex) and the image operations work on: the size, the 32-bit
// pixels, an 8-bit work buffer of palette indices (one byte per pixel, position y * width + x,
// rows without padding), a header block with a 256-entry colour table, and the tracing
// parameters (colour tolerance, minimum outline length, mode, colour-averaging radius).
//
// A model is fit for tracing when its index buffer exists and both sides are at least 3 pixels
// (isFitForTracing). A tracer built from the model takes over the index buffer (the member is
// set to null) and keeps pointers to the colour table and the pixels: the model and the
// caller's pixel buffer must outlive the tracer.
//
// Sizes: a width or height below 1, a pixel count above INT32_MAX (positions are 32-bit), or a
// null pixel pointer leave the model empty (size 0, no buffers, nothing read), so no tracer can
// be built from it. The model owns buffers and is therefore not copyable.
//
// The operations of the filters, the preview painting, the colour restitution and the outline
// validation are declared here and defined with the image operations (src/image_ops/), which
// sit above the tracer.
#pragma once

#include <cstdint>

#include "limn/platform.h"
#include "platform/mfc.h"
#include "records/ListOfOutLines.h"
#include "records/OutLineChain.h"

class ColorRestorer;
struct ExportOutLineTree;
struct Walker;

class OutLineManipulator {
public:
    // Four cell means of one pixel, used by the two filters.
    struct RGB4 {
        RGBQUAD up;
        RGBQUAD leftUp;
        RGBQUAD left;
        RGBQUAD own;
    };

    // Members, in the order of the model's description.
    ColorRestorer* m_restorer = nullptr;  // restitution record (view constructor only); owned
    CClientDC* m_pClientDC = nullptr;     // view's client device context; owned
    HDC m_hdcSource = nullptr;            // device context of the (HDC, HBITMAP) constructor
    HDC m_hdc = nullptr;                  // device context of every bitmap transfer
    HBITMAP m_hBitmap = nullptr;          // the bitmap; null for the pixel-buffer constructor
    BITMAPINFO* m_bmi = nullptr;          // 1064-byte header + colour table block; owned
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_size = 0;                   // m_width * m_height
    RGBQUAD* m_palette = nullptr;         // the colour table inside m_bmi
    int32_t m_paletteSize = 0;            // biClrUsed, or 256 when that is 0
    int32_t m_mode = 0;                   // tracing mode 1, 2 or 3
    uint32_t m_tolerance = 0;             // tolerance byte replicated into the colour bytes
    int32_t m_minLength = 0;              // an outline survives only with more steps than this
    int32_t m_avgRadius = 0;              // half-size of the colour-averaging square
    BYTE* m_indexBuf = nullptr;           // m_size palette indices; owned until a tracer takes it
    RGBQUAD* m_pixels = nullptr;          // m_size pixels; owned only when m_ownsPixels
    int32_t m_indexBufSize = 0;           // byte size of m_indexBuf
    OutLineChain m_dirs;                  // direction tables only
    int32_t m_filterSize = 0;             // pixel count of the bitmap last filtered
    bool m_ownsPixels = false;            // the destructor frees m_pixels only when set
    bool m_filtered = false;              // set by the filters: the model no longer matches
                                          // its pixels and is not fit for tracing
    // Releases m_restorer; set together with it (the record's type lives with the restitution).
    void (*m_restorerRelease)(ColorRestorer*) = nullptr;

    // Empty model: direction tables only, no buffers, size 0.
    OutLineManipulator();
    // Reads the bitmap's header (size and m_bmi); no index buffer, no pixels, no parameters.
    OutLineManipulator(HDC hdc, HBITMAP bitmap);
    // Reads the bitmap as 8-bit palette indices into m_indexBuf with its colour table; no 32-bit
    // pixels. Only the low byte of |tolerance| is used.
    OutLineManipulator(HDC hdc, HBITMAP bitmap, int tolerance, int minLength, int mode,
                       int avgRadius);
    // Wraps the caller's pixel buffer (not owned, only read); zero-filled index buffer and
    // colour table. Only the low byte of |tolerance| is used.
    OutLineManipulator(RGBQUAD* pixels, int width, int height, int tolerance, int minLength,
                       int mode, int avgRadius);
    // Like the 8-bit constructor through the view's client device context, plus an own 32-bit
    // copy of the pixels and the colour-restitution record. |tolerance| is stored unchanged.
    // Defined in its own file: a program that uses it links the image operations, which
    // provide createRestorer and releaseRestorer.
    OutLineManipulator(CView* view, HBITMAP bitmap, unsigned long tolerance, int minLength,
                       int mode);
    ~OutLineManipulator();
    OutLineManipulator(const OutLineManipulator&) = delete;
    OutLineManipulator& operator=(const OutLineManipulator&) = delete;

    // Index buffer present and both sides at least 3 pixels.
    bool isFitForTracing() const {
        return m_indexBuf && m_width >= 3 && m_height >= 3 && !m_filtered;
    }

    // Shows "Cannot allocate memory" through the platform's message box.
    void MessageCannotAllocate();
    // (m_width / 2, m_height / 2).
    CPoint generateInitpoint();
    // Largest step count of any outline reachable from the result's root through next and
    // child links; 0 for an empty tree.
    int GetMaxLen(AllOutLines& all);
    // Raises |maxLen| to the step count of every record reachable from |node| through next and
    // child links (parts are not visited); nothing for null. Iterative.
    void GetMaxLen_(int& maxLen, ListOfOutLines* node);

    // Colour-restitution record for the view constructor; defined with the image operations.
    static ColorRestorer* createRestorer(int width, int height);
    static void releaseRestorer(ColorRestorer* restorer);

    // ---- Cell colour filter (image operations) ----
    bool Filter(HBITMAP& bitmap, int cell);
    // ---- Adaptive smoothing filter (image operations) ----
    bool FilterAdaptSmooth(HBITMAP& bitmap, int cell);
    RGBQUAD setColorAdaptSmooth(RGBQUAD* copy, RGBQUAD mean, int index, int cell, int columnStep,
                                int rowSide);
    // ---- Outline painting and preview (image operations) ----
    void PaintOutLines(AllOutLines& all, int minLen, int maxLen, int colorIndex);
    void PaintOutlines_pOl(ListOfOutLines* list, unsigned char unused, int minLen, int maxLen);
    void PaintOutlines_pOl(ExportOutLineTree* node, Walker& walker);
    unsigned char getBlack();
    unsigned char getWhite();
    void paintWhite();
    bool creatDIBitmap();
    // ---- Colour restitution (image operations) ----
    void restituteColors(ListOfOutLines* root, int minLen);
    // ---- Outline validation and clean-up (image operations) ----
    bool checkLoops(ListOfOutLines* o);
    bool checkSelfIntersect(ListOfOutLines* o);
    bool checkOutLinesAll(ListOfOutLines* o);
    void elimDoublelines(ListOfOutLines* o, int radius);
    void elimDoublelinesRec(ListOfOutLines* o, int radius);
    bool isOutLineOK(ListOfOutLines* o);
    void markNeighborhood(ListOfOutLines* o, int radius, int value);
    void setContourWeight(ListOfOutLines* o);
    void eliminateSmallWeightSpots(ListOfOutLines* o, int tolerance);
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
    bool isInRange(int index, int margin);
    POINT getPointFromPos(int pos);

private:
    // Header, index buffer, 8-bit fetch and colour table of the bitmap constructors; false
    // when the model stays unfit (bad size or failed allocation, reported by message box).
    bool readIndexedBitmap();
    // Allocates the zero-filled 1064-byte header block into m_bmi.
    bool allocHeader();
};

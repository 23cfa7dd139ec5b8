// Morvex: the region tracer.
//
// From a seed pixel it grows a region of similar colour and records the region's boundary as
// closed outlines (the outer one and the inner ones split off where the ring touches itself);
// in mode 3 it then grows, level by level, the region on the far side of every outline until
// the whole image is covered, and has the parts builder assemble every region's closed parts.
//
// Conventions. A colour is 0x00BBGGRR (red in bits 0-7, green 8-15, blue 16-23); pixels are
// RGBQUAD (blue, green, red, reserved) and are swapped into that layout when read. A pixel's
// position is y * width + x (GetOffset). Directions 0..3 move by (1,0), (0,1), (-1,0), (0,-1).
// An outline keeps its region on one side: at a point whose leaving step has direction d,
// direction (d + 1) mod 4 leads out of the region.
//
// Use: build (from an image model, which hands over its index buffer, or from a bitmap), check
// isValid, trace once with DoMorvex_ (or DoMorvex), take the result from the AllOutLines record,
// destroy. The image model and the caller's pixels must outlive the tracer.
//
// Modes: 1 grows the seed region's outer outline only, 2 also every inner outline; both then
// paint the region into the index buffer and write it back into the bitmap. 3 grows like 2 and
// then the whole image (the mode of the one-call entry). Any other value grows like 2 and does
// nothing more.
//
// Sizes: a width or height below 3, a pixel count above INT32_MAX or a missing index buffer
// leave the tracer invalid before anything is allocated or read; DoMorvex_ then returns 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "limn/platform.h"
#include "platform/mfc.h"
#include "records/ListOfOutLines.h"
#include "records/OutLineChain.h"
#include "tracer/GrowingOutLine.h"
#include "tracer/RingScan.h"

class OutLineManipulator;
class OutLinePartsBuilder;
struct ExportOutLineTree;

// Result of DoMorvex_.
enum RetVal : int {
    MV_TRACED = 0,          // the result was handed to the caller's record
    MV_NOT_TRACED = 1,      // tracer invalid, seed outside the image
    MV_LIMIT_EXCEEDED = 2,  // more outlines were recorded than the limit; nothing handed over
};

class Morvex : public CObject {
public:
    // Progress report: outlines recorded so far in this trace, pixels visited so far and the
    // image's pixel count. Called per recorded outline and every few thousand growth steps, on
    // the tracing thread; it must not touch the tracer.
    using ProgressFn = void (*)(void* user, int outlinesTraced, long long pixelsVisited,
                                long long totalPixels);

    // Counters of the whole-image generation (measurement only; they change no result).
    struct GenerationStats {
        long long nextLevels = 0;        // GenerateInitBoundChain calls
        long long fallbackSearches = 0;  // ... that ran the fallback search
        long long fallbackProbes = 0;    // DoFirstStep calls of the fallback search
        long long fallbackRotations = 0; // points those probes passed before stopping
        long long fallbackFound = 0;     // fallback searches that found a first step
    };

    // Builds from an image model (the main path): takes over the model's index buffer and keeps
    // its colour table and pixel pointers. A null model gives an invalid tracer.
    explicit Morvex(OutLineManipulator* model);
    // Builds from a bitmap read as 8-bit palette indices with its colour table; colours are
    // read through that table. |paletteSize| entries of it are searched (at most 256); the last
    // argument has no effect. Tolerance 64, minimum length 9, mode 0, outline limit 300.
    Morvex(HBITMAP bitmap, unsigned long paletteSize, HDC hdc, int unused);
    ~Morvex() override;
    Morvex(const Morvex&) = delete;
    Morvex& operator=(const Morvex&) = delete;

    bool isValid() const { return m_valid; }
    // Seed of attempt i (0..8; others count as 0) for a w x h image, clamped into the image.
    static CPoint generateInitPoint(int i, int w, int h);
    // Stores the point as m_mousePos and runs Initialization on a copy of it.
    void setMousepos(CPoint p);
    // Installs (or with null removes) the progress report.
    void setProgressHook(ProgressFn fn, void* user) {
        m_progress = fn;
        m_progressUser = user;
    }
    const GenerationStats& generationStats() const { return m_stats; }
    // With false, mode 3 builds no parts lists below the root (the root's, made from the seed
    // region's outlines, are built and split as always), leaves the frame and all-holes-free
    // flags as recorded and gives the records below the root palette index 0: for callers that
    // read only the outlines and colours, which come out the same.
    void setBuildParts(bool build) { m_buildParts = build; }
    // Called in mode 3 for every outline record below the root once the region beyond it has
    // been grown, in growth order (a record, what grew beyond it, then its next sibling), with
    // the record it was recorded by (the root for the seed region's outlines). Without parts
    // lists nothing reads a record's steps after that call, so the hook may take them (setting
    // dirs to null and count to 0) and they are freed otherwise: a caller that takes what it
    // needs from each record keeps the tree small on large traces.
    using RecordHook = void (*)(void* user, ListOfOutLines& record, const ListOfOutLines& parent);
    void setRecordHook(RecordHook fn, void* user) {
        m_recordHook = fn;
        m_recordUser = user;
    }

    // ---- positions, colours, visited map ----
    static long GetOffset(int x, int y, int width) { return long(y) * width + x; }
    bool IsPointValid(POINT p) const {
        return p.x >= 0 && p.y >= 0 && p.x < m_width && p.y < m_height;
    }
    POINT GetNextPoint(int d, POINT p) const {
        return POINT{p.x + kDirX[d & 3], p.y + kDirY[d & 3]};
    }
    // Colour of pixel (x, y); false outside the image. Without 32-bit pixels (a bitmap
    // source) the colour comes through the index buffer and the colour table.
    bool GetColor(unsigned long& c, int x, int y) const {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height) return false;
        const size_t pos = size_t(y) * size_t(m_width) + size_t(x);
        const RGBQUAD* q;
        if (m_pixels)
            q = &m_pixels[pos];
        else if (m_indexBuf && m_palette)
            q = &m_palette[m_indexBuf[pos]];
        else
            return false;
        c = (unsigned long)q->rgbRed | (unsigned long)q->rgbGreen << 8 |
            (unsigned long)q->rgbBlue << 16;
        return true;
    }
    // Mean colour of the (2r+1) x (2r+1) square around p (pixels outside skipped); 0 when none.
    unsigned long GetPointAvarageColor(POINT p, int r) const {
        if (r != 0) return averageOverSquare(p, r);
        unsigned long c = 0;
        return GetColor(c, p.x, p.y) ? c : 0;
    }
    // Adds p's mean colour (radius m_avgRadius) to the region's sums.
    void AddColorOfPoint(POINT p);
    // m_regionColor := mean of the sums; nothing while no sample was taken.
    void UpdateRegionColor();
    // Every channel within m_tolerance of m_regionColor.
    bool IsColorAcceptable(unsigned long c) const {
        return ColorDist(c, m_regionColor) <= m_tolerance;
    }
    // Largest channel difference (Chebyshev distance), 0..255.
    static unsigned long ColorDist(unsigned long a, unsigned long b) {
        return ColorDist(a, (unsigned char)(b & 0xFF), (unsigned char)((b >> 8) & 0xFF),
                         (unsigned char)((b >> 16) & 0xFF));
    }
    static unsigned long ColorDist(unsigned long a, unsigned char r, unsigned char g,
                                   unsigned char b) {
        const int dr = std::abs(int(a & 0xFF) - int(r));
        const int dg = std::abs(int((a >> 8) & 0xFF) - int(g));
        const int db = std::abs(int((a >> 16) & 0xFF) - int(b));
        return (unsigned long)std::max(dr, std::max(dg, db));
    }
    // Index of the nearest (farthest) of the first n entries; lowest index among equals; 0 for
    // n < 2 or a null table.
    static unsigned char GetNearestColor(unsigned long c, RGBQUAD* table, unsigned long n);
    static unsigned char GetContrastColor(unsigned long c, RGBQUAD* table, unsigned long n);
    int GetVisited(int pos) const;
    // Adds 1 (8-bit, wrapping) when v is non-zero, else clears the counter.
    void SetVisited(int pos, int v);
    void SetVisited(POINT p);
    // Fills m_scanCells from the pixels and the visited map (left empty when there is no room
    // for it).
    void makeScanCells();
    // The tables the eight-point scan reads (its colour window not set).
    ringscan::Frame scanFrame() const;
    int VisitedReached(POINT p) const { return VisitedReached(p.x, p.y); }
    int VisitedReached(int x, int y) const {
        if (!m_visited || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
        return m_visited[y * m_width + x];
    }

    // ---- one trace ----
    // Runs DoMorvex with the outline limit |limit| (counted over the whole trace): 0 traced and
    // handed over, 1 not traced, 2 limit exceeded (nothing handed over; the tree dies with the
    // tracer).
    RetVal DoMorvex_(AllOutLines& out, CPoint seed, int limit);
    // One trace from the seed: 1 done, -1 tracer not valid, -7 seed outside the image. On 1 the
    // caller's record gets the result tree (its old tree is deleted first) unless the outline
    // limit was exceeded; the caller then owns the tree.
    int DoMorvex(AllOutLines& out, CPoint seed);
    bool DoOneOutlineDebugAut12();
    // One growth step: 0 none possible, 1 grown, 2 grown through a split.
    int addArcToOutline();
    // Outlines without children in the list and all its sub-lists.
    int getOLnumber(ListOfOutLines* list);

    // ---- intersections and checks ----
    void SolveIntersect(int k);
    void TestDIBits(CPoint p);
    bool checkLoopValid();
    bool checkNoOpposDirs();
    int generalCheckVisitedOnlyOnce();

    // ---- whole-image generation ----
    bool GenerateNextLevelOutlines(ListOfOutLines* o);
    static int getTotalPointNum(ListOfOutLines* tree);
    bool checkOutLine(ListOfOutLines* o);

    // Converts one export node and its directly nested nodes into ListOfOutLines records (the
    // node first, then its holes in reverse order, all with the node's colour) and deletes the
    // node; null when the first record cannot be created.
    static ListOfOutLines* convertExpIntoOldOl(ExportOutLineTree*& node, int width);

protected:
    void Initialization(POINT& p);
    bool DoOneOutline();
    // Appends a record holding a copy of the current outline to the queue of finished outlines
    // (with the region colour); false when no record can be created.
    bool queueCurrentOutline();
    int DoFirstStep();
    int firstStepByRotation();
    int createAddArc();
    bool IsPointOK(bool takeSample, POINT q, bool& visitedReached);
    bool IsPointOK(bool takeSample, POINT q);
    bool TwoStepsOK(int d, int cur, POINT p);
    bool outwardStepOK(POINT q1, int cur);
    // The colour test of a pixel against the region colour, in a form a loop keeps in
    // registers: a channel c passes when |c - region| <= tolerance, that is when
    // c - (region - tolerance), taken as unsigned, is at most twice the tolerance. (A tolerance
    // above 255 passes every channel, as 255 does.) fails: some channel does not pass.
    struct ColourWindow {
        unsigned lowRed, lowGreen, lowBlue, span;
        ColourWindow(uint32_t region, uint32_t tolerance) {
            const unsigned tol = std::min<uint32_t>(tolerance, 255);
            span = 2 * tol;
            lowRed = unsigned(region & 0xFF) - tol;
            lowGreen = unsigned((region >> 8) & 0xFF) - tol;
            lowBlue = unsigned((region >> 16) & 0xFF) - tol;
        }
        bool fails(const RGBQUAD& c) const {
            return c.rgbRed - lowRed > span || c.rgbGreen - lowGreen > span ||
                   c.rgbBlue - lowBlue > span;
        }
    };
    // Extends the arc over the passing pixels beside ring steps 0 .. limit-1 (createAddArc's
    // walk where the colours are the pixels' own); returns the steps taken.
    int extendArcDirect(int limit);
    // Adds the mean colour c to the region's sums (what AddColorOfPoint adds for its point).
    void addSample(unsigned long c) {
        ++m_colorCount;
        m_sumRed += c & 0xFF;
        m_sumGreen += (c >> 8) & 0xFF;
        m_sumBlue += (c >> 16) & 0xFF;
    }
    bool SolveOneStepIntersect(int d, POINT q);
    bool SaveInnerOutline();
    void RePaintRegion();
    void PaintInnerOutLines(unsigned char v);
    void PaintSQ(POINT p, unsigned char v, unsigned char side);
    void ShowFailurePoint();
    bool testloop(ListOfOutLines* ol);

    // The points of the ring that could start an arc for some colour (fallback search).
    struct FallbackCandidates {
        struct Entry {
            uint32_t outward = 0;    // mean colour of the outward pixel
            uint32_t beside = 0;     // mean colour of the pixel beside it
            bool anyBeside = false;  // that pixel is on the ring: any colour passes there
        };
        std::vector<Entry> entries;
        uint32_t lastRejected = 0;
        bool hasRejected = false;
        // Some point accepts colour c: a search with c as region colour finds a first step.
        bool accepts(uint32_t c, uint32_t tolerance);
    };
    bool collectFallbackCandidates(FallbackCandidates& cand);

    bool generateAllOutlines(ListOfOutLines* first);
    bool GenerateInitBoundChain(ListOfOutLines* o);
    ListOfOutLines* delSmallOutlines(ListOfOutLines*& list);
    int getPointIndex(ListOfOutLines* ol, POINT p);
    void normalizeOutLine(ListOfOutLines* ol, POINT p, int index);
    int findEndCoincidence(unsigned char* map, ListOfOutLines* ol, POINT& end);
    void markOutline(unsigned char* map, ListOfOutLines* ol, int value);
    int checkOutlineCovered(unsigned char* map, ListOfOutLines* ol, int value);
    bool checkCoveredByChilds(unsigned char* map, ListOfOutLines* ol);
    ExportOutLineTree* createOutLineOutPutTree(AllOutLines& all);

    static constexpr int kDirX[4] = {1, 0, -1, 0};
    static constexpr int kDirY[4] = {0, 1, 0, -1};
    static constexpr int kChainCapacity = 100000;

    // The tracer's state; the sums and the sample count are 64-bit so that no region can
    // overflow them.
    int32_t m_avgRadius = 0;
    int64_t m_colorCount = 0;
    int64_t m_sumRed = 0, m_sumGreen = 0, m_sumBlue = 0;
    int32_t m_paletteSize = 0;
    CPoint m_mousePos;
    GrowingOutLine* m_outline = nullptr;
    BYTE* m_visited = nullptr;
    // For the eight-point scan, from the point in a trace where its searches have walked
    // enough to make it pay until the trace ends: each pixel's colour with its visited
    // counter, which SetVisited and the arcs keep equal to m_visited's (empty otherwise).
    std::vector<uint32_t> m_scanCells;
    // The eight-point scan runs in this trace (the processor has it, the image fits).
    bool m_scanRuns = false;
    // Points the searches of this trace walked before the table was made; -1 once it is made
    // or where it cannot be.
    int64_t m_walkedBeforeScan = -1;
    int32_t m_mode = 0;
    int32_t m_threads = 1;  // threads that provide the pages of the per-pixel tables
    bool m_valid = false;
    BYTE* m_indexBuf = nullptr;
    RGBQUAD* m_pixels = nullptr;
    uint32_t m_regionColor = 0;
    OutLineChain* m_arc = nullptr;
    ListOfOutLines* m_innerOutlines = nullptr;
    int32_t m_minLength = 0;
    ListOfOutLines* m_outlinesHead = nullptr;
    ListOfOutLines* m_outlinesTail = nullptr;
    ListOfOutLines* m_resultRoot = nullptr;
    CPoint m_startPoint;
    HDC m_hdc = nullptr;
    HBITMAP m_hBitmap = nullptr;
    RGBQUAD* m_palette = nullptr;
    BITMAPINFO* m_bmi = nullptr;
    uint32_t m_tolerance = 0;
    int32_t m_width = 0, m_height = 0, m_size = 0;
    OutLinePartsBuilder* m_partsBuilder = nullptr;
    CPoint m_failurePoint{-1, -1};
    int32_t m_outlineLimit = 300;
    int32_t m_outlineCount = 0;

private:
    // Mean colour of the part of the (2r+1) x (2r+1) square around p inside the image (r != 0).
    unsigned long averageOverSquare(POINT p, int r) const;
    // Shared tail of both constructors: chains, visited map, parts builder, validity.
    void finishSetUp(int minLength);
    // Frees the trees and the pending inner outlines this tracer still holds.
    void releaseTrees();
    // Builds m_resultRoot from the queue of finished outlines; false when it cannot be created.
    bool assembleResultTree();
    // Hands the queue of finished outlines to |o| as its children, with the region's sample
    // count, nearest palette entry and colour.
    void takeRegion(ListOfOutLines* o);
    // The region's sample count, as written into records.
    int32_t regionPixelCount() const;
    void reportProgress();

    ProgressFn m_progress = nullptr;
    void* m_progressUser = nullptr;
    long long m_visitedPixels = 0;   // pixels whose counter is not 0 (for progress)
    long long m_growthSteps = 0;
    int m_searchLength = 0;          // points the last DoFirstStep passed before it stopped
    bool m_buildParts = true;
    RecordHook m_recordHook = nullptr;
    void* m_recordUser = nullptr;
    GenerationStats m_stats;
    // The record last copied from the ring, while the ring has not changed since (else null):
    // a next level grown from that record can start from the ring as it is.
    const ListOfOutLines* m_ringRecord = nullptr;
};

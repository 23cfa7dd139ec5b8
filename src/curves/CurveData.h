// CurveData: the working record of one curve conversion, owned by a CurveConverter.
//
// One record is built per direction string (see CurveConverter::getCurveData); the stages of
// the conversion fill it in turn:
//   construction        codes, unit steps and the midpoint steps of the outline
//   placeRunVertices    direction runs and one vertex per run          (smart median)
//   editStraightLines   straight pieces, compaction, arcs, corners and the Bezier segments
//   filters / markers   midpoint-step smoothing, primitive marks, painting into buffers
// Coordinates are converter coordinates (see CurveConverter.h). n is the number of steps;
// every array below has n zero-filled elements unless its comment says otherwise, and an
// array that could not be allocated is empty (null). Indices along the closed curve wrap.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "curves/BezierSegment.h"
#include "curves/ChordCone.h"
#include "curves/CurveVertex.h"
#include "curves/HeapArray.h"
#include "limn/platform.h"

struct CurveData {
    // Step i's displacement from the midpoint of step i-1 to the midpoint of step i (step n-1
    // before step 0): (+-1, 0) or (0, +-1) along a straight stretch, (+-0.5, +-0.5) at a turn.
    HeapArray<double> midStepX;
    HeapArray<double> midStepY;
    HeapArray<double> diffX;  // differences of consecutive midpoint steps (markPrimitives)
    HeapArray<double> diffY;
    // Per-vertex turn estimates of markPrimitivesQS, each with the vertex count of that call;
    // empty until then.
    HeapArray<double> curvX;
    HeapArray<double> curvY;
    HeapArray<double> curvNextX;
    HeapArray<double> curvPrevX;
    HeapArray<double> curvNextY;
    HeapArray<double> curvPrevY;
    HeapArray<DirRun> runs;          // maximal runs of equal direction, in walking order
    HeapArray<int32_t> stepDx;       // unit x step of code i
    HeapArray<int32_t> stepDy;       // unit y step of code i
    HeapArray<unsigned char> codes;  // copy of the direction string (each 0..3)
    HeapArray<unsigned char> marks;  // per-step or per-vertex primitive marks
    int32_t length = 0;              // n
    int32_t filterWindow = 0;        // window of the last moving-average filter
    bool valid = false;              // midStep*, stepD*, codes, marks and runs were all allocated
    int32_t startShiftX = 0;         // from the given start point to the start of the first run
    int32_t startShiftY = 0;
    int32_t startX = 0;  // start point given to getCurveData
    int32_t startY = 0;
    HeapArray<CurveVertex> vertices;     // one per run, then thinned; capacity n
    HeapArray<CurveVertex> allVertices;  // copy of vertices taken just before compaction
    int32_t allVertexCount = 0;
    int32_t vertexCount = 0;
    int32_t runCount = 0;  // runs in use (vertexCount may be 0 when no vertex was placed)
    double lineTolerance = 0.0;
    std::list<BezierSegment> segments;  // the closed chain, after editStraightLines

    // Skips re-testing inner vertices when a chord is proven within tolerance (ChordCone);
    // every decision is the same either way. Tests switch it off to compare.
    bool extendShortcut = true;

    // Builds the record from |n| >= 1 code bytes (each 0..3, checked by the caller) walked
    // from (sx, sy). When an array cannot be allocated, valid is false and nothing is computed.
    CurveData(const unsigned char* code, int n, int sx, int sy, double tolerance);
    CurveData(const CurveData&) = delete;
    CurveData& operator=(const CurveData&) = delete;

    // A deep copy of every array, field and segment; null when memory runs out.
    std::unique_ptr<CurveData> clone() const;

    bool isValid() const { return valid; }

    // i brought into [0, count): the truncating remainder, plus count when it is negative
    // (-1 gives count - 1, -count gives 0). 0 when count < 1.
    static int wrapIndex(int64_t i, int count);
    // The same by length.
    int wrapIndex(int64_t i) const { return wrapIndex(i, length); }

    // ---- Smart median: one vertex per direction run ----
    // Builds the runs (the codes that end the string in the first run's direction join it,
    // and the start shift records how far the first run starts before the given start point)
    // and places the run vertices, every vertex in its fresh state. False when codes or runs
    // are missing, or vertices after the runs were built. Strings of fewer than two runs and
    // data that is not valid get no vertex.
    bool placeRunVertices();

    // ---- Straight-line editing and Bezier segments (once per placement) ----
    void editStraightLines();
    void joinStraightRuns();
    bool tryExtendLine(int k);
    static double distanceToLine(const CurveVertex& p, const CurveVertex& a, const CurveVertex& b);
    bool adjustBreak(int prevStart, int& start);
    double pairError(int a, int spanA, int b, int spanB) const;
    double lineError(int a, int span, double& weight) const;
    static void normalizeVector(double& x, double& y);
    void compactVertices();
    void computeBulges();
    static double meanOffset(int a, int span, const CurveVertex* array, int count);
    void computeArcAngles();
    static double arcAngleFromBulge(double b);
    void markCorners();
    static void rotateVector(double& x, double& y, double angle);
    void emitSegments();
    int firstCornerIndex() const;
    bool makeSegment(BezierSegment& out, int& k);

    // ---- Midpoint-step smoothing ----
    // The moving averages work in two caller-given arrays of n doubles.
    void windowSums(double* copyX, double* copyY);
    void protectiveAverage(double* cX, double* cY);
    void centredAverage(double* cX, double* cY);
    bool forwardIsSmoother(int i, const double* cX, const double* cY) const;
    bool smoothSteps(double lambda);
    // Solves (I + lambda D'D) z = y (D: second differences) for y, z indexed 1..m; false at a
    // pivot below 1e-8 or when work memory is missing. For m < 6 z is not written.
    static bool whittakerSolve(const double* y, double* z, int m, double lambda);
    void recentreSteps();

    // ---- Primitive marks and painting ----
    bool markSteps(double tolerance);
    bool computeTurnEstimates();
    bool markVertices(double tolerance);
    void paintStepPath(RGBQUAD* pixels, int width, int height, RGBQUAD colour, POINT start) const;
    // Writes stay below min(size, width * height).
    void paintVertexPolygon(unsigned char* bits, int64_t size, int width, int height,
                            unsigned char colour) const;
    void paintVertexMarks(unsigned char* bits, int width, int height, unsigned char colour,
                          POINT start) const;
    void paintMarkedPolygon(unsigned char* bits, int width, int height, unsigned char colour,
                            POINT start) const;
    // Writes |value| at index + a + b * width for a, b in [-half, half] where that index lies
    // in [0, limit) (rows are not clipped: a square at a side spills into the next row).
    static void stampSquare(unsigned char* bits, int64_t index, int width, int64_t limit, int half,
                            unsigned char value);

private:
    CurveData() = default;  // for clone()

    bool m_linesEdited = false;  // editStraightLines has run on the current placement
    // The chord summary of the piece being extended: apex index and inner vertices added.
    ChordCone m_cone;
    int m_coneApex = -1;
    int m_coneInner = 0;
};

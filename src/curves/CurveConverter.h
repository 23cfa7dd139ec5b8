// CurveConverter: turns one closed traced outline into a closed chain of cubic Bezier
// segments.
//
// Coordinates. An outline is a start point and a string of 4-direction steps from pixel to
// pixel (0 = +x, 1 = +y, 2 = -x, 3 = -y; see records/Directions.h), closed when the steps
// return to the start. The converter works in doubles, in pixel units, in the frame in which
// the start point is given: x along a row, y in the order of the pixel rows; the points the
// outline visits have integer coordinates. The emitted Bezier segments carry these
// coordinates plus 1.0 (all eight values of every segment); vertices, midpoint steps and
// everything else inside the converter are unshifted.
//
// Conversion, as the output stage runs it (each call works on the result of the previous):
//     CurveConverter conv(lineTolerance);
//     conv.getCurveData(dirs, count, start);   // codes, unit steps, midpoint steps
//     conv.dropSmartMedian();                  // one vertex per direction run
//     conv.editStraightLines();                // straight pieces, arcs, corners, segments
//     for (const BezierSegment& s : conv.segments()) ...   // first to last
// Reading the chain as points gives 3 * count + 1 of them: p0 of the first segment, then p1,
// p2 and p3 of every segment; the last equals the first.
//
// Ownership: the converter owns its curve data and the segment list; both live until the next
// successful getCurveData, a new dropSmartMedian (segments) or the converter's destruction.
// Copying a converter copies its curve data deeply; moving transfers it.
//
// Hosts may also smooth the midpoint steps (cornerProtectiveFilter, AverFilter,
// convertBmCurveToBezier, smoothFiniteDiff), mark straight primitives (markPrimitives,
// markPrimitivesQS) and paint the curve into their own buffers (setCurveIntoDIB32,
// setCurveIntoDIB8, setCurveIntoDIB8_QS, setPoligonIntoDIB8).
//
// No operation throws, and a converter uses no shared state: separate converters may be used
// on separate threads; one converter is used by one thread at a time.
#pragma once

#include <list>
#include <memory>

#include "curves/BezierSegment.h"
#include "limn/platform.h"

struct CurveData;

// Parameters of convertBmCurveToBezier; only the window is read.
struct CurveCnvrtParam {
    int window = 0;  // window of the corner-protective filter
};

class CurveConverter {
public:
    // No curve data; the line tolerance is 0.0.
    CurveConverter();
    // No curve data; |lineTolerance| is the largest distance, in pixels, that an inner vertex
    // of a straight piece may have from the piece's chord.
    explicit CurveConverter(double lineTolerance);
    ~CurveConverter();
    // Deep copies: the copy owns its own curve data. When memory runs out the copy has none.
    CurveConverter(const CurveConverter& other);
    CurveConverter& operator=(const CurveConverter& other);
    CurveConverter(CurveConverter&& other) noexcept;
    CurveConverter& operator=(CurveConverter&& other) noexcept;

    // 1 when |v| < 1e-8 (strictly), else 0; 0 for a NaN.
    static int IS_ZERO(double v);

    // Builds new curve data from |n| direction codes walked from |start| and the converter's
    // line tolerance, replacing the previous data completely.
    // - n < 1: true, nothing changes.
    // - codes null, or a code above 3: false, the previous data is kept.
    // - the record cannot be created: false, the converter has no data.
    // - otherwise true; when a working array could not be allocated the new data is marked
    //   not valid and the later stages produce nothing from it.
    bool getCurveData(const unsigned char* codes, int n, POINT start);

    // Cuts the codes into maximal runs of equal direction and places one vertex per run (at
    // the run's midpoint, or at a corner next to long runs, which keep straight sides sharp).
    // Starts afresh each time: earlier vertices, compaction and segments are discarded.
    // A string of fewer than two runs, or data that is not valid, gets no vertex.
    // False only without curve data.
    bool dropSmartMedian();

    // Joins the vertices into straight pieces within the line tolerance, keeps the pieces'
    // ends, fits an arc to every piece, marks corners and builds the closed segment list
    // (one segment per kept vertex, starting at the first corner). Runs once per placement of
    // dropSmartMedian: a second call does nothing. Nothing without data or vertices.
    void editStraightLines();

    // The closed chain built by editStraightLines; empty before, and without data.
    const std::list<BezierSegment>& segments() const;

    // The working record for inspection (null without data); see curves/CurveData.h.
    const CurveData* data() const { return m_data.get(); }
    double lineTolerance() const { return m_lineTolerance; }

    // ---- Midpoint-step smoothing (the Bezier road does not use these) ----
    // Moving averages of |window| midpoint steps; near a corner each step is averaged over the
    // side of the corner it belongs to. True without change for window < 2; false without
    // data, for data that is not valid, and for windows of 2^30 or more.
    bool cornerProtectiveFilter(int window);
    // Centred moving average over 2 * window steps; results as cornerProtectiveFilter.
    bool AverFilter(int window);
    // cornerProtectiveFilter(param.window); codes and n are not used.
    bool convertBmCurveToBezier(const unsigned char* codes, int n, const CurveCnvrtParam& param);
    // Whittaker smoothing (second differences, weight |lambda|) of the midpoint path towards
    // the pixel path; lambda 0 gives the unit steps. False without valid data, for a lambda
    // that is negative, NaN or infinite, and when the solver meets a zero pivot (in the y pass
    // the x steps then stay smoothed and nothing is re-centred).
    bool smoothFiniteDiff(double lambda);

    // ---- Primitive marks (0 none, 5 candidate, 4 inside a straight primitive, 1 its end) ----
    // Marks the midpoint steps whose second differences agree within |tolerance|; works on
    // its own (markPrimitivesQS need not run first). False without data or step arrays.
    bool markPrimitives(double tolerance);
    // Builds per-vertex turn estimates and marks the vertices. False without data or
    // vertices, or when the estimates cannot be allocated.
    bool markPrimitivesQS(double tolerance);

    // ---- Painters into the caller's row-major buffers of width x height pixels ----
    // Points are clamped into the buffer (x < 0 to 0, x >= width to width - 1, likewise y);
    // a point that is not a number is skipped. Nothing is ever written outside the buffer.
    // False (nothing written) without data, for a null buffer or a size of 0 or less.
    //
    // The midpoint-step path from |start|, one pixel per step, in |colour|. The first int is
    // not used.
    bool setCurveIntoDIB32(RGBQUAD* pixels, int unused, int width, int height, RGBQUAD colour,
                           POINT start);
    // The vertex polygon: a 9 x 9 square of value 9 at each corner, 5 x 5 of value 5 at each
    // other vertex, each followed by the line from the previous vertex in |colour|, so lines
    // cover the squares except at the last vertex. Writes stay below min(size, width * height).
    // start is not used.
    bool setCurveIntoDIB8(unsigned char* bits, int size, int width, int height,
                          unsigned char colour, POINT start);
    // The vertices translated so that vertex 0 lands on |start|: |colour| at vertices marked 4
    // by markPrimitivesQS, a 5 x 5 square of value 5 elsewhere. Nothing without data.
    void setCurveIntoDIB8_QS(unsigned char* bits, int unused, int width, int height,
                             unsigned char colour, POINT start);
    // The vertex polygon offset by |start| plus the start shift of the runs (vertices already
    // contain that shift, so the polygon is drawn shifted twice), in |colour|; a vertex marked
    // 4 gets |colour| as well.
    bool setPoligonIntoDIB8(unsigned char* bits, int unused, int width, int height,
                            unsigned char colour, POINT start);

private:
    std::unique_ptr<CurveData> m_data;
    double m_lineTolerance = 0.0;
};

/*
 * Builds and duplicates the working record of one closed outline. Construction walks the direction
 * codes once and stores, per step, its unit displacement and the displacement from the previous
 * step's midpoint. Vertices and runs only get their storage here. Cloning yields either a complete
 * independent record or nothing, and index wrapping lets the curve code treat its arrays as loops.
 */
#include "curves/CurveData.h"

#include <new>

#include "records/Walker.h"

CurveData::CurveData(const unsigned char* code, int n, int sx, int sy, double tolerance) {
    lineTolerance = tolerance;
    startX = sx;
    startY = sy;
    if (n <= 0 || !code) return;
    length = n;

    const size_t count = size_t(n);
    midStepX.allocate(count);
    midStepY.allocate(count);
    stepDx.allocate(count);
    stepDy.allocate(count);
    codes.allocate(count);
    marks.allocate(count);
    diffX.allocate(count);
    diffY.allocate(count);
    runs.allocate(count);
    vertexCount = 0;
    vertices.allocate(count);
    valid = midStepX && midStepY && stepDx && stepDy && codes && marks && runs;
    // The record survives with its length set but its steps unfilled, so validity has to be read
    // from the flag, not from the pointer.
    if (!valid) return;

    // Walk the steps in doubles; the midpoints themselves are not kept. Step 0's midpoint is
    // taken once more from the end point, so that for a closed outline every entry is the
    // displacement between consecutive step midpoints around the loop.
    const Walker walker(0);
    double px = sx, py = sy;
    double prevMidX = 0.0, prevMidY = 0.0;
    for (int i = 0; i < n; ++i) {
        const int c = code[i] & 3;
        stepDx[i] = walker.dx[c];
        stepDy[i] = walker.dy[c];
        const double nx = px + stepDx[i];
        const double ny = py + stepDy[i];
        const double mx = (px + nx) / 2.0;
        const double my = (py + ny) / 2.0;
        if (i > 0) {
            midStepX[i] = mx - prevMidX;
            midStepY[i] = my - prevMidY;
        }
        prevMidX = mx;
        prevMidY = my;
        px = nx;
        py = ny;
    }
    // Codes 0, 1, 2, 3 from (0, 0) end at (0, 0) with the last midpoint at (0, 0.5); step 0's
    // midpoint is (0.5, 0), so entry 0 becomes (0.5, -0.5).
    const double endX = px + stepDx[0];
    const double endY = py + stepDy[0];
    midStepX[0] = (px + endX) / 2.0 - prevMidX;
    midStepY[0] = (py + endY) / 2.0 - prevMidY;

    for (int i = 0; i < n; ++i) codes[i] = code[i];
}

std::unique_ptr<CurveData> CurveData::clone() const {
    std::unique_ptr<CurveData> c(new (std::nothrow) CurveData());
    if (!c) return nullptr;
    bool ok = c->midStepX.copyFrom(midStepX) && c->midStepY.copyFrom(midStepY) &&
              c->diffX.copyFrom(diffX) && c->diffY.copyFrom(diffY) && c->curvX.copyFrom(curvX) &&
              c->curvY.copyFrom(curvY) && c->curvNextX.copyFrom(curvNextX) &&
              c->curvPrevX.copyFrom(curvPrevX) && c->curvNextY.copyFrom(curvNextY) &&
              c->curvPrevY.copyFrom(curvPrevY) && c->runs.copyFrom(runs) &&
              c->stepDx.copyFrom(stepDx) && c->stepDy.copyFrom(stepDy) &&
              c->codes.copyFrom(codes) && c->marks.copyFrom(marks) &&
              c->vertices.copyFrom(vertices) && c->allVertices.copyFrom(allVertices);
    // One failed copy discards the whole clone, so a copied converter has no data rather than half
    // of it.
    if (!ok) return nullptr;
    try {
        c->segments = segments;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    c->length = length;
    c->filterWindow = filterWindow;
    c->valid = valid;
    c->startShiftX = startShiftX;
    c->startShiftY = startShiftY;
    c->startX = startX;
    c->startY = startY;
    c->allVertexCount = allVertexCount;
    c->vertexCount = vertexCount;
    c->runCount = runCount;
    c->lineTolerance = lineTolerance;
    c->extendShortcut = extendShortcut;
    c->m_linesEdited = m_linesEdited;
    return c;
}

// The 64-bit index lets callers add a span to an int without overflow. With count 5, 7 gives 2, -1
// gives 4 and -5 gives 0. A count below 1 also gives 0, so callers rule out empty arrays first.
int CurveData::wrapIndex(int64_t i, int count) {
    if (count < 1) return 0;
    if (i >= 0 && i < count) return int(i);
    if (i >= count) return int(i % count);
    const int64_t r = i % count;  // truncating: in (-count, 0]
    return int(r < 0 ? r + count : r);
}

// Smart median: cuts the direction string into maximal runs of equal direction and places one
// vertex per run. A vertex normally sits at its run's midpoint, which puts the staircase of a
// slanted or curved edge onto the edge's true line; next to long runs it sits at the run's
// corner or half a step into the long run, so that long straight sides keep sharp corners.
#include "curves/CurveData.h"
#include "records/Walker.h"

namespace {

// A run of more than four codes counts as long.
constexpr int kLongRun = 4;

bool isLong(const DirRun& r) { return r.length > kLongRun; }

}  // namespace

bool CurveData::placeRunVertices() {
    if (!codes || !runs) return false;

    // Every placement starts afresh, so that running the filter again gives the same vertices
    // and a later editStraightLines works on them as on the first placement.
    segments.clear();
    allVertices.reset();
    allVertexCount = 0;
    m_linesEdited = false;
    m_coneApex = -1;
    startShiftX = 0;
    startShiftY = 0;
    vertexCount = 0;
    runCount = 0;
    if (!valid || length < 1) return true;

    const Walker walker(0);
    const int n = length;

    // Runs. The codes at the end of the string that continue the first direction belong to
    // the first run, which therefore starts that many steps before the given start point. The
    // join stops at index 1, so a string of equal codes counts its first code once.
    int nRuns = 1;
    runs[0].dir = codes[0];
    runs[0].length = 1;
    int current = codes[0];
    int i = n;
    while (i > 1 && codes[i - 1] == runs[0].dir) {
        startShiftX -= walker.dx[codes[i - 1]];
        startShiftY -= walker.dy[codes[i - 1]];
        ++runs[0].length;
        --i;
    }
    runs[0].start = i < n ? i : 0;
    for (int j = 1; j < i; ++j) {
        if (codes[j] == current) {
            ++runs[nRuns - 1].length;
        } else {
            current = codes[j];
            runs[nRuns].start = j;
            runs[nRuns].length = 1;
            runs[nRuns].dir = current;
            ++nRuns;
        }
    }
    runCount = nRuns;
    if (!vertices) return false;
    // The placement looks two runs back; a string of one run has no vertex.
    if (nRuns < 2) return true;

    auto vecX = [&](const DirRun& r) { return double(r.length * walker.dx[r.dir]); };
    auto vecY = [&](const DirRun& r) { return double(r.length * walker.dy[r.dir]); };

    // P is where the current run starts.
    double px = double(startX) + double(startShiftX);
    double py = double(startY) + double(startShiftY);
    const DirRun* prev = &runs[nRuns - 1];
    for (int k = 0; k < nRuns; ++k) {
        const DirRun& cur = runs[k];
        const DirRun& next = runs[k + 1 < nRuns ? k + 1 : 0];
        double vx = px, vy = py;
        if (isLong(cur)) {
            const DirRun& pp = k == 0 ? runs[nRuns - 2] : (k == 1 ? runs[nRuns - 1] : runs[k - 2]);
            if (isLong(*prev)) {
                // the corner between two long runs
            } else if (isLong(pp)) {
                if (cur.dir == pp.dir) {  // a one-off jog between two parallel long runs
                    vx = px + vecX(cur) / 2.0;
                    vy = py + vecY(cur) / 2.0;
                }
            } else {
                vx = px + vecX(pp) / 2.0;
                vy = py + vecY(pp) / 2.0;
            }
        } else {
            if (!isLong(*prev)) {
                vx = px + vecX(cur) / 2.0;
                vy = py + vecY(cur) / 2.0;
            } else if (isLong(next)) {
                if (prev->dir == next.dir) {
                    vx = px + vecX(cur) / 2.0;
                    vy = py + vecY(cur) / 2.0;
                }
            } else {
                vx = px - vecX(next) / 2.0;
                vy = py - vecY(next) / 2.0;
            }
        }
        CurveVertex v;  // fresh: span 1, nothing absorbed, every other field zero
        v.x = vx;
        v.y = vy;
        vertices[k] = v;
        px += vecX(cur);
        py += vecY(cur);
        prev = &cur;
    }
    vertexCount = nRuns;
    return true;
}

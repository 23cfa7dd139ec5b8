// CurveVertex: the converter's point record (vertices and temporary points). DirRun: one
// maximal run of equal directions in an outline's direction string.
//
// Coordinates are those of the converter (see CurveConverter.h): doubles in pixel units in the
// frame of the outline's start point, before the +1.0 shift of the emitted segments.
#pragma once

#include <cstdint>

struct CurveVertex {
    double x = 0.0;
    double y = 0.0;
    // Vertex steps covered by the straight piece that starts here (1 = up to the next vertex).
    int32_t span = 1;
    bool absorbed = false;    // lies inside the straight piece of an earlier vertex
    bool corner = false;      // the chain may break direction here
    int32_t sourceIndex = 0;  // index in CurveData::allVertices (set at compaction)
    // Length-weighted mean signed offset, from the chord to the next vertex, of the polyline
    // through every vertex (absorbed ones included) between the two.
    double bulge = 0.0;
    double arcAngle = 0.0;  // signed half-angle (radians) of the arc fitted up to the next vertex
    bool used = false;      // reached as a segment end during emission
    double chordLength = 0.0;  // distance to the next vertex
    double chordDirX = 0.0;    // unit vector from the next vertex back to this one
    double chordDirY = 0.0;
};

struct DirRun {
    int32_t start = 0;   // index of the run's first code
    int32_t length = 0;  // number of codes
    int32_t dir = 0;     // the direction 0..3 shared by the codes
};

// BezierSegment: one cubic Bezier segment of a converted outline.
//
// Coordinates are converter coordinates plus 1.0 (see CurveConverter.h): a segment in the list
// of a curve has 1.0 added to all eight values.
#pragma once

struct BezierPoint {
    double x = 0.0;
    double y = 0.0;
};

struct BezierSegment {
    BezierPoint p0;  // start point: a kept vertex
    BezierPoint p1;  // first control point, leaving p0
    BezierPoint p2;  // second control point, arriving at p3
    BezierPoint p3;  // end point: the next kept vertex
};

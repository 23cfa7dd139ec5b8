// ChordCone: a conservative summary of the points inside a growing straight piece, used to
// skip re-testing every inner vertex against each new chord.
//
// All points are given relative to the piece's first vertex (the apex). For each point p the
// lines through the apex that pass within tolerance of p form a double cone of directions; the
// summary keeps one interval of directions (taken modulo pi) lying inside every point's cone.
// The tolerance of each cone is shrunk by a relative margin far larger than the rounding of
// the distance test, so a direction inside the interval proves that the distance test of every
// point passes; a direction outside it proves nothing and the caller re-tests the points one by
// one. The summary therefore never changes a decision, it only saves work.
#pragma once

class ChordCone {
public:
    // Empty summary for a new apex. A tolerance that is not a positive finite value disables
    // the summary (certifies() is then always false).
    void reset(double tolerance);
    // Adds the point (px, py) relative to the apex, computed as vertex minus apex.
    void add(double px, double py);
    // True when the line through the apex in direction (ex, ey) is proven to pass within the
    // tolerance of every point added so far.
    bool certifies(double ex, double ey) const;

private:
    double m_tol = 0.0;
    double m_ref = 0.0;  // reference direction; the interval is relative to it
    double m_lo = 0.0;
    double m_hi = 0.0;
    bool m_hasRef = false;  // some point lies outside the apex's tolerance disc
    bool m_broken = true;   // nothing can be certified
};

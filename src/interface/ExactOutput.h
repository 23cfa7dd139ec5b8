// The output stage of exact geometry: the region stage (every pixel owned by one region,
// specks merged, boundaries on pixel edges) and the curve fitting of its rings, into a result.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "interface/ResultImpl.h"
#include "regions/Boundaries.h"
#include "regions/RegionStage.h"

namespace limn {

// False while the region stage is not part of this build; the API then falls back to
// pixel-centre geometry.
bool exactOutputAvailable();

// Builds the result of an image's regions with exact geometry: fits every ring and writes the
// records; |set| is used up. Null when the progress callback cancelled. May throw
// std::bad_alloc.
std::unique_ptr<Result::Impl> exactOutput(regions::RegionSet&& set, CurveFit fit,
                                          int curveTolerance, int threads,
                                          const ProgressFn& progress);

// An exact result whose curves are fitted as it is written: the regions' table and the curve
// tolerance, held by a result in place of its records (see traceInternal). The SVG, JSON,
// GeoJSON and DXF writers take its records from forEachRecord, which walks, fits and formats a
// batch of rings at a time, so that a picture of a region per pixel never holds every curve,
// record and step at once. The documents are the ones the result with its records gives
// (exactOutput).
struct DeferredExact {
    regions::RegionTable table;
    int curveTolerance = 1;
    CurveFit fit = CurveFit::Smooth;
    int threads = 1;  // for the fitting, as the trace had (0: every core)

    // The fitted curve of a ring of the table (RegionTable::outerRing, holeRing), with the
    // smooth or the shared fit, and that of the image frame (smooth, as exactOutput fits it).
    std::vector<Point> curveOf(const regions::Ring& ring) const;
    std::vector<Point> frameCurve() const;
    // The colour of the image frame: that of the largest region in no hole (white for none).
    uint32_t canvasColor() const;

    // One record of the exact output, as forEachRecord gives it.
    struct Record {
        bool isFrame = false;   // the image frame (number 0) or the frame of a hole
        uint32_t region = 0;    // the region, or the one whose hole the frame is
        uint32_t hole = 0;      // a hole's frame: the hole
        int number = 0;         // in pre-order, as the result with its records numbers them
        int depth = 0;
        uint32_t color = 0;     // a frame's is the region's around it (the image frame's: the
                                // canvas colour); |prepare| may change it
        int startX = 0, startY = 0;
        size_t steps = 0;       // the ring's steps
        std::vector<Point> points;               // the fitted curve
        std::vector<std::vector<Point>> holes;   // a region's hole curves, when asked for
        std::string text;                        // what |prepare| makes of it (see below)
        size_t segments = 0;  // Bezier segments of the curve and of the holes' curves
        bool usable = false;  // the curve has a segment and finite points
    };
    // Which records forEachRecord gives and what it fits for them.
    struct Wants {
        bool imageFrame = false;    // the image frame first
        bool frames = false;        // every hole's frame
        unsigned framesHolding = 0; // also those holding at least this many regions (0: none)
        bool regionHoles = false;   // each region with the curves of its holes
        bool regions = true;        // the regions (false: only the frames asked for)
    };
    // Gives the records |wants| asks for to |fn|, in pre-order, each with its ring walked and
    // fitted: a batch of records at a time, the rings of a batch on up to |threads| threads
    // (longest first), so that only one batch of curves is held at once. |prepare| (may be
    // empty) is called on the threads with each fitted record, to format it for instance; its
    // curves are let go then, and fn is called with each record in order on the calling thread
    // (its text, segments and usable kept). Stops when fn returns false. May throw
    // std::bad_alloc.
    void forEachRecord(int threads, const Wants& wants,
                       const std::function<void(Record&)>& prepare,
                       const std::function<bool(const Record&)>& fn) const;
    // What forEachRecord does for each of its batches: walks and fits the ring of every
    // record of |batch| (set up as forEachRecord sets them: isFrame, region, hole, number,
    // depth, color), with a region's holes when |regionHoles|, on up to |threads| threads,
    // longest first, then calls |prepare| with each and lets its curves go. May throw
    // std::bad_alloc.
    void fitBatch(int threads, bool regionHoles, std::vector<Record>& batch,
                  const std::function<void(Record&)>& prepare) const;
};

// A result holding |table| with its curves deferred, fitted with |fit| on |threads| threads.
// May throw std::bad_alloc.
std::unique_ptr<Result::Impl> deferredOutput(regions::RegionTable&& table, CurveFit fit,
                                             int curveTolerance, int threads);

// The deferred curves of a result, or null for one with its records. (A result that traced
// has an Impl.)
inline const DeferredExact* deferredCurves(const Result& r) {
    return r.ok() && r.empty() && r.regionCount() > 0 ? r.impl().deferred.get() : nullptr;
}

}  // namespace limn

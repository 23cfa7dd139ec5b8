// The exact-geometry trace of an image in tiles: the image is cut into a grid of tiles of about
// tileSize pixels a side, each tile is traced on its own (the whole-image trace of its pixels,
// nine seeds and all) on as many threads as there are, and the owner of every pixel is read
// from its tile's trace tree. The labels of different tiles are distinct, so the region stage
// sees the tile borders as seams and joins the pieces of a region there by colour.
//
// Why tiles: the tracer's work grows faster than the pixel count where outlines wrap around
// one another (each level's outline runs around everything inside it), and one trace runs on
// one thread. Tiles of a fixed size bound both: the time and the memory of a trace grow with
// the tile, not with the image, and the tiles run in parallel. The grid depends only on the
// image size and tileSize, never on the thread count, so the result is the same for every
// thread count.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "limn/limn.hpp"
#include "records/RowFeed.h"
#include "tracer/TraceImage.h"

namespace limn {

// The start of each of the spans that cut a side of |length| pixels into tiles of at most
// |tileSize| pixels (0: one span), as even as integers allow; the first start is 0.
std::vector<int> tileStarts(int length, int tileSize);

// The share of neighbouring pixel pairs (each pixel with its right and its lower neighbour)
// whose colours differ, but by no more than half of |tolerance| in every channel: how much of
// the picture is smooth shading rather than flat colour, edges and grain. Tiles traced on their
// own place their colour steps in smooth shading differently, so their borders show there.
// Grain whose neighbours differ by more (noise at a high tolerance) makes small regions, which
// the borders cut seldom. Counted on |threads| threads (0: every core), with the same share for
// every count.
double smoothShare(const RGBQUAD* pixels, int width, int height, int tolerance, int threads = 1);

// The share of the same pairs whose colours differ by more than |tolerance| in some channel:
// edges and fine detail. In a detailed picture (a photo of textures) the tiles' borders hide
// among the region borders, and one piece would be slow there (each region starts from the
// outline of the one before it). Counted on |threads| threads, the same for every count.
double edgeShare(const RGBQUAD* pixels, int width, int height, int tolerance, int threads = 1);

// What shadingArriving measured: the smooth share, exactly smoothShare's, or, once it is sure
// to exceed the limit, the share so far (-1 when the rows stop coming); the edge share, exactly
// edgeShare's, or -1 when the count stopped before the last row.
struct ArrivingShading {
    double smooth = 0.0;
    double edge = -1.0;
};

// smoothShare and edgeShare on one thread over rows that |feed| is still bringing, counted as
// they arrive. As soon as the smooth share is sure to exceed |limit| (the count only grows),
// |shaded| is set, and so is |drop| when |detailFrom| is 0; otherwise the edges are counted to
// the end, and |drop| is set as soon as, past the first eighth of the rows, the edge share so
// far is below |detailFrom|.
ArrivingShading shadingArriving(const RGBQUAD* pixels, int width, int height, int tolerance,
                                RowFeed& feed, double limit, double detailFrom,
                                std::atomic<bool>& shaded, std::atomic<bool>& drop);

struct TiledTrace {
    TraceStatus status = TraceStatus::NothingTraced;
    // Per pixel, row by row: the traced region that owns it, or regions::kLeftOut. Regions of
    // different tiles have different labels unless they were joined across a border. Empty
    // unless status is Traced.
    std::vector<std::uint32_t> labels;
    // The x of every vertical tile border inside the image, and the y of every horizontal one.
    std::vector<int> seamX, seamY;
    // The trace tree when the image was traced as one tile and it was asked for (previews).
    TraceTree tree;
    long long outlines = 0;  // outline records of all tiles
    std::size_t tiles = 1;   // how many tiles there were
};

// Traces |pixels| (width x height RGBQUAD, rows top-down, only read) in tiles of tileSize
// (0: the whole image as one tile). Progress (may be empty) is called under a lock from the
// tracing threads, once per thousandth of the work or 50 ms; returning false cancels every
// tile. The status is the worst of the tiles' (out of memory, cancelled, outline limit), and
// NothingTraced only when no tile traced; a tile that traced nothing leaves its pixels to the
// region stage's grouping by exact colour. More outline records than params.maxOutlines over
// all tiles is an outline limit as well. May throw std::bad_alloc.
//
// The pieces of a region on both sides of a tile border are given one label when their colours
// lie within |seamTolerance| (0..255 a channel; see regions::seamJoinRoots).
//
// With |feed|, the pixels are still arriving: each tile first waits for its rows (a tile whose
// rows never come is cancelled). Setting |stop| (may be null) cancels every tile as a false
// from progress does; a tile waiting for its rows gives up when the feed is woken after it.
TiledTrace traceTiled(const RGBQUAD* pixels, int width, int height, const TraceParams& params,
                      int tileSize, int seamTolerance, int threads, const ProgressFn& progress,
                      bool keepTree, RowFeed* feed = nullptr,
                      const std::atomic<bool>* stop = nullptr);

}  // namespace limn

// The storage behind limn::Result: every record of a trace in pre-order, flat, with its points,
// steps and nested records in shared arrays, so that a result is a handful of vectors however
// many records it holds and is freed without any walk. The points come in blocks, each holding
// the points of a stretch of records: the exact-geometry output fills one block per batch of
// records as it fits them, so that the points of a result of very many records are never held
// twice while it is made.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "limn/limn.hpp"
#include "limn/qvct.h"

namespace limn {

struct DeferredExact;

// Bezier segments of a closed chain of |points| points (3n + 1), as Result::segmentCount
// counts them.
inline std::size_t chainSegments(std::size_t points) { return points >= 4 ? (points - 1) / 3 : 0; }

// A chain the writers draw: at least one segment, and every point finite.
inline bool drawableChain(std::span<const Point> points) {
    if (points.size() < 4) return false;
    for (const Point& p : points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

struct Result::Impl {
    // 64 bytes: a picture of a region per pixel holds one per pixel. The points of one record
    // and of one block stay below 2^32 (appendPoints starts a new block before that), and an
    // area is at most the pixel count, which is below 2^31.
    struct Record {
        std::size_t stepsBegin = 0, stepsCount = 0;
        std::uint32_t color = 0;  // 0xRRGGBB
        int parent = -1;
        int depth = 0;
        std::uint32_t holesBegin = 0, holesCount = 0;
        std::uint32_t pointsBlock = 0;  // the block of pointBlocks that holds the points
        std::uint32_t pointsBegin = 0, pointsCount = 0;
        int startX = 0, startY = 0;
        std::uint32_t area = 0;
        bool isFrame = false;
    };
    static_assert(sizeof(Record) <= 64);

    Status status = Status::NothingTraced;
    std::string message;
    int width = 0;
    int height = 0;
    Geometry geometry = Geometry::PixelCentres;
    std::vector<Record> records;
    std::vector<int> holes;
    std::vector<std::vector<Point>> pointBlocks;
    std::vector<std::uint8_t> steps;
    std::size_t regions = 0;   // records that are not frames
    std::size_t segments = 0;  // Bezier segments over all records
    std::size_t tiles = 1;     // tiles the trace was cut into
    // An exact result whose curves come as it is written (see DeferredExact): no records,
    // and regions is the table's count; only the SVG, JSON, GeoJSON and DXF writers read it.
    std::shared_ptr<const DeferredExact> deferred;
    std::array<PreviewImage, 3> previews;
    unsigned previewMask = 0;

    std::span<const Point> pointsOf(const Record& r) const {
        if (r.pointsCount == 0) return {};
        return std::span<const Point>(pointBlocks[r.pointsBlock].data() + r.pointsBegin,
                                      r.pointsCount);
    }
    // Appends |count| points, point(0) .. point(count - 1), to the last block (made when there
    // is none) as the points of |r|. May throw std::bad_alloc.
    template <class PointAt>
    void appendPoints(Record& r, std::size_t count, PointAt point) {
        constexpr std::size_t kMax = UINT32_MAX;
        if (count > kMax) throw std::bad_alloc();
        if (pointBlocks.empty() || pointBlocks.back().size() > kMax - count)
            pointBlocks.emplace_back();
        std::vector<Point>& b = pointBlocks.back();
        r.pointsBlock = std::uint32_t(pointBlocks.size() - 1);
        r.pointsBegin = std::uint32_t(b.size());
        r.pointsCount = std::uint32_t(count);
        for (std::size_t i = 0; i < count; ++i) b.push_back(point(i));
    }

    // Fills |holes| from the records' parents (list order = pre-order) and the counts.
    void finish();
};

// A result holding only a status and its message.
Result failedResult(Status status, std::string message, int width = 0, int height = 0);

// The records of a contour tree (QvCtree) as a result. |leftTop| tells that the points were
// moved into the left-top frame already (flipShiftCTree); otherwise they are the one-call
// functions' stored points (pixel coordinates plus 1.0, rows top-down) and are shifted by -0.5
// into the result's frame. Colours and frame flags are copied as stored. May throw
// std::bad_alloc.
std::unique_ptr<Result::Impl> resultFromContourTree(const QvCtree* tree, int width, int height,
                                                    bool leftTop);

}  // namespace limn

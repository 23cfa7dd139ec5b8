// Internal to the two cell filters: loading a bitmap for filtering, fast cell means and the
// choice of a pixel's cell.
//
// Pixel buffer convention: RGBQUAD pixels in storage order, rows of |width| pixels without
// padding; for a bottom-up bitmap index i + width is the pixel one row higher on screen. Cells
// are addressed by linear index arithmetic, so a cell that runs past the end of a row goes on
// in the next buffer row; only the two ends of the buffer bound a cell.
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/ImageMemory.h"
#include "limn/platform.h"
#include "records/ParallelFor.h"

namespace limn::image {

// What a filter reads from the bitmap before it changes anything in the image model.
struct FilterInput {
    CBuffer<BYTE> bmi;        // new 1064-byte header block, as queried, set for 32-bit rows
    CBuffer<BYTE> indexBuf;   // zero-filled, 4 * filterSize bytes (the new index buffer)
    CBuffer<RGBQUAD> pixels;  // filterSize pixels as read
    CBuffer<RGBQUAD> copy;    // a second copy of them (adaptive filter only)
    int width = 0;
    int rows = 0;        // |biHeight|
    int filterSize = 0;  // width * rows
};

enum class LoadStatus { Ok, Refused, NoMemory };

// Queries the bitmap's header through |dc|, allocates the buffers and reads every row as
// 32-bit pixels (the platform converts other formats). Refused when the bitmap is null, the
// query or the read fails, or the size is empty or too large for 32-bit byte counts
// (4 * width * rows > INT32_MAX); NoMemory when a buffer cannot be allocated. Nothing is
// kept on failure.
LoadStatus loadForFilter(HDC dc, HBITMAP bitmap, bool withCopy, FilterInput& in);

// Writes |pixels| back to every row of the bitmap with the header in |bmi|.
bool writeFiltered(HDC dc, HBITMAP bitmap, const BYTE* bmi, int rows, const RGBQUAD* pixels);

// Cell means from summed tables: the mean of a cell of (c + 1) x (c + 1) pixels anchored at
// index a (columns of a .. a + c, rows of a down to c rows lower) in constant time, with the
// result of the direct sum: reserved 1 and colour 0 when the cell leaves the buffer, else the
// truncated channel means with reserved 0. The tables cover the indices from..to only (the
// cells that lie between them), and they hold running sums modulo 2^32 when every cell's sums
// fit in 32 bits (cells of up to 4 104 pixels a side), as differences modulo 2^32 then give
// them exactly: 12 bytes per index covered, else 24.
class CellMeans {
public:
    // Tables for cells of (c + 1) x (c + 1) pixels lying within indices from .. to of the
    // buffer of |count| pixels; false when they cannot be allocated (the caller then sums
    // directly).
    bool build(const RGBQUAD* pixels, int width, int count, int c, int64_t from, int64_t to);
    // The cell at |anchor| is one the tables answer (or one that leaves the buffer).
    bool covers(int64_t anchor, int c) const;
    // The mean of the cell at |anchor|, for the c given to build; the cell must be covered.
    RGBQUAD mean(int64_t anchor, int c) const;

private:
    template <class T>
    struct Sums {
        T b, g, r;
    };
    // t[j] = p[j] + t[j - width], where p[j] is the sum of the pixels from |from| up to j.
    template <class T>
    bool fill(CBuffer<Sums<T>>& t, const RGBQUAD* pixels);
    template <class T>
    RGBQUAD meanOf(const CBuffer<Sums<T>>& t, int64_t anchor, int c) const;
    CBuffer<Sums<uint32_t>> m_t32;
    CBuffer<Sums<uint64_t>> m_t64;
    bool m_narrow = false;
    int m_width = 0;
    int m_count = 0;
    int64_t m_from = 0, m_to = 0;  // the indices the tables cover
};

// Largest cell argument that still changes the result: from |rows| upwards every cell leaves
// the buffer and every run is empty, so larger arguments give the same picture.
inline int effectiveCell(int c, int rows) { return c > rows ? rows : c; }

inline int absDiff(BYTE a, BYTE b) { return a > b ? a - b : b - a; }
inline int channelCost(const RGBQUAD& a, const RGBQUAD& b) {
    return absDiff(a.rgbRed, b.rgbRed) + absDiff(a.rgbGreen, b.rgbGreen) +
           absDiff(a.rgbBlue, b.rgbBlue);
}

// The candidate cell of pixel i, 1 = up, 2 = leftUp, 3 = left, 4 = own. Each candidate is
// compared with the same candidate of three neighbour records; the diagonal neighbour's record
// marks it invalid (reserved byte set, or the neighbour is missing). The cheapest valid
// candidate wins, ties keeping the earlier one; an invalid best always gives way to the next,
// so four invalid candidates end at own. Rec is the filter's four-mean record type.
template <class Rec>
int chooseCell(const Rec* rec, int i, int w, int count) {
    const int64_t ii = i;
    auto at = [&](int64_t k, Rec& out) -> bool {
        if (k < 0 || k >= count) {
            out = Rec{};
            return false;
        }
        out = rec[k];
        return true;
    };
    Rec upRight, upLeft, downLeft, downRight, above, left, below, right;
    if (!at(ii + w + 1, upRight)) upRight.up.rgbReserved = 1;
    if (!at(ii + w - 1, upLeft)) upLeft.leftUp.rgbReserved = 1;
    if (!at(ii - w - 1, downLeft)) downLeft.left.rgbReserved = 1;
    if (!at(ii - w + 1, downRight)) downRight.own.rgbReserved = 1;
    at(ii + w, above);
    at(ii - 1, left);
    at(ii - w, below);
    at(ii + 1, right);
    const Rec& r = rec[i];
    const int cost[5] = {
        0,
        channelCost(upRight.up, r.up) + channelCost(right.up, r.up) + channelCost(above.up, r.up),
        channelCost(upLeft.leftUp, r.leftUp) + channelCost(above.leftUp, r.leftUp) +
            channelCost(left.leftUp, r.leftUp),
        channelCost(downLeft.left, r.left) + channelCost(left.left, r.left) +
            channelCost(below.left, r.left),
        channelCost(downRight.own, r.own) + channelCost(below.own, r.own) +
            channelCost(right.own, r.own)};
    const bool mark[5] = {false, upRight.up.rgbReserved != 0, upLeft.leftUp.rgbReserved != 0,
                          downLeft.left.rgbReserved != 0, downRight.own.rgbReserved != 0};
    int best = 1;
    for (int k = 2; k <= 4; ++k) {
        if (mark[best] || (!mark[k] && cost[k] < cost[best])) best = k;
    }
    return best;
}

template <class Rec>
const RGBQUAD& cellOf(const Rec& r, int k) {
    switch (k) {
        case 1:
            return r.up;
        case 2:
            return r.leftUp;
        case 3:
            return r.left;
        default:
            return r.own;
    }
}

}  // namespace limn::image

namespace limn::image {

// Calls fn(begin, end) over [0, count) in stretches of 16 384 pixels, on up to |threads|
// threads (0: every core); for loops whose pixels do not depend on one another.
template <class Fn>
void forStretches(int count, int threads, Fn&& fn) {
    constexpr int kStretch = 16384;
    if (count <= 0) return;
    const size_t stretches = size_t((int64_t(count) + kStretch - 1) / kStretch);
    parallelFor(stretches, threads, [&](size_t k) {
        const int begin = int(k) * kStretch;
        fn(begin, int(std::min<int64_t>(count, int64_t(begin) + kStretch)));
    }, 1);
}

// The first pass of both filters: the four cell means of every pixel i < count. |anchors|
// gives the up, leftUp and left anchors of i; |direct| sums one cell directly and serves when
// the summed tables cannot be allocated. Both ways give the same means.
template <class Rec, class Anchors, class Direct>
void fillCellMeans(const RGBQUAD* pixels, Rec* rec, int count, int c, int width, int filterSize,
                   Anchors anchors, Direct direct, int threads = 1) {
    // Every record is its own pixel's, from pixels nothing writes meanwhile: the pixels are
    // taken in stretches on up to |threads| threads, each with summed tables of its own that
    // cover the cells its pixels ask for (anchored from c before the stretch to c rows after
    // it). A stretch spans at least twice those margins, so the tables are built at most about
    // twice over, and all of them at once hold far less than one table of the whole buffer.
    if (count <= 0) return;
    const int64_t reach = int64_t(std::max(c, 0)) * (int64_t(width) + 1) + 1;
    const int64_t stretch = std::max<int64_t>(16384, 4 * reach);
    const size_t stretches = size_t((int64_t(count) + stretch - 1) / stretch);
    parallelFor(stretches, threads, [&](size_t k) {
        const int64_t begin = int64_t(k) * stretch;
        const int64_t end = std::min<int64_t>(count, begin + stretch);
        CellMeans means;
        const bool fast = means.build(pixels, width, filterSize, c, begin - reach - c,
                                      end + reach + c);
        auto mean = [&](int anchor) {
            return fast && means.covers(anchor, c) ? means.mean(anchor, c) : direct(anchor);
        };
        for (int i = int(begin); i < int(end); ++i) {
            int up = 0, leftUp = 0, left = 0;
            anchors(i, up, leftUp, left);
            rec[i].up = mean(up);
            rec[i].leftUp = mean(leftUp);
            rec[i].left = mean(left);
            rec[i].own = mean(i);
        }
    }, 1);
}

}  // namespace limn::image

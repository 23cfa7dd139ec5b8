// The adaptive smoothing filter: the cell chosen as by the cell colour filter, its mean then
// widened along a run of pixels just beyond the cell for as long as they stay within the
// colour tolerance of the mean.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image/OutLineManipulator.h"
#include "image/FilterCommon.h"

using limn::image::FilterInput;

namespace limn::image {

// The colour range and sums of the copy's pixels in blocks of 32 and 1 024 along every row
// (blocks start at the row's first column). A run that meets a block whose pixels all lie
// within the tolerance of its mean takes the whole block at once: in smooth colour a run goes
// on to the end of its row, and walking it pixel by pixel made the filter quadratic in the
// width. About 0.4 bytes a pixel.
class RunBlocks {
public:
    static constexpr int kSmall = 32, kLarge = 1024;
    struct Block {
        uint8_t low[3], high[3];  // least and greatest red, green, blue
        uint32_t sum[3];          // sums of red, green, blue
    };

    bool build(const RGBQUAD* copy, int width, int height) {
        m_width = width;
        m_smallPerRow = (width + kSmall - 1) / kSmall;
        m_largePerRow = (width + kLarge - 1) / kLarge;
        try {
            m_small.resize(size_t(m_smallPerRow) * size_t(height));
            m_large.resize(size_t(m_largePerRow) * size_t(height));
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int y = 0; y < height; ++y) {
            const RGBQUAD* row = copy + size_t(y) * size_t(width);
            summarise(row, width, kSmall, &m_small[size_t(y) * size_t(m_smallPerRow)]);
            summarise(row, width, kLarge, &m_large[size_t(y) * size_t(m_largePerRow)]);
        }
        return true;
    }
    // The block of |size| pixels that holds column x of row y.
    const Block& small(int64_t y, int64_t x) const {
        return m_small[size_t(y) * size_t(m_smallPerRow) + size_t(x / kSmall)];
    }
    const Block& large(int64_t y, int64_t x) const {
        return m_large[size_t(y) * size_t(m_largePerRow) + size_t(x / kLarge)];
    }
    // Every pixel of |b| lies within tol of the mean in every channel.
    static bool within(const Block& b, const int* low, const int* high) {
        for (int c = 0; c < 3; ++c)
            if (b.low[c] < low[c] || b.high[c] > high[c]) return false;
        return true;
    }

private:
    static void summarise(const RGBQUAD* row, int width, int size, Block* out) {
        for (int x0 = 0; x0 < width; x0 += size) {
            Block b{{255, 255, 255}, {0, 0, 0}, {0, 0, 0}};
            for (int x = x0; x < std::min(width, x0 + size); ++x) {
                const uint8_t v[3] = {row[x].rgbRed, row[x].rgbGreen, row[x].rgbBlue};
                for (int c = 0; c < 3; ++c) {
                    b.low[c] = std::min(b.low[c], v[c]);
                    b.high[c] = std::max(b.high[c], v[c]);
                    b.sum[c] += v[c];
                }
            }
            out[x0 / size] = b;
        }
    }
    int m_width = 0, m_smallPerRow = 0, m_largePerRow = 0;
    std::vector<Block> m_small, m_large;
};

}  // namespace limn::image

using limn::image::RunBlocks;

namespace {
// Column step and row side of a pixel's run for each cell: up, leftUp, left, own.
constexpr int kStep[5] = {0, 1, -1, -1, 1};
constexpr int kSide[5] = {0, 1, 1, -1, -1};

// The cell mean m of n pixels widened by a run of k pixels with channel sums |sum| (red,
// green, blue); the fourth byte is kept.
RGBQUAD widened(RGBQUAD m, int64_t n, int64_t k, const int64_t* sum) {
    if (k > 0) {
        m.rgbRed = BYTE((m.rgbRed * n + sum[0]) / (n + k));
        m.rgbGreen = BYTE((m.rgbGreen * n + sum[1]) / (n + k));
        m.rgbBlue = BYTE((m.rgbBlue * n + sum[2]) / (n + k));
    }
    return m;
}
}  // namespace

bool OutLineManipulator::isInRange(int q, int margin) {
    if (m_width <= 0) return false;
    const int row = q / m_width, column = q % m_width;
    return margin <= row && int64_t(row) < int64_t(m_height) - margin && margin <= column &&
           int64_t(column) < int64_t(m_width) - margin;
}

POINT OutLineManipulator::getPointFromPos(int q) {
    if (m_width <= 0) return POINT{0, 0};
    return POINT{q % m_width, q / m_width};
}

RGBQUAD OutLineManipulator::setColorAdaptSmooth(RGBQUAD* copy, RGBQUAD m, int i, int c, int s,
                                                int d) {
    if (!copy || m_width <= 0 || c < 0) return m;
    const int tolRed = int(m_tolerance & 0xFF), tolGreen = int((m_tolerance >> 8) & 0xFF),
              tolBlue = int((m_tolerance >> 16) & 0xFF);
    const int64_t n = (int64_t(c) + 1) * (int64_t(c) + 1);
    int64_t sumRed = 0, sumGreen = 0, sumBlue = 0, k = 0;
    const int64_t first = int64_t(i) + (int64_t(c) + 1) * d * int64_t(m_width);
    if (first < INT32_MIN || first > INT32_MAX) return m;
    // The run stays in the row it starts in. With a margin of 1 or more the column test ends
    // it before the row does; with a margin of 0 every index of the buffer is in range, and
    // without this bound the run would wrap on through the following rows.
    const int64_t row = first / m_width;
    for (int64_t j = 0;; ++j) {
        const int64_t q = first + j * s;
        if (q < INT32_MIN || q > INT32_MAX || !isInRange(int(q), c) || q / m_width != row) break;
        const RGBQUAD& p = copy[q];
        if (limn::image::absDiff(m.rgbRed, p.rgbRed) > tolRed ||
            limn::image::absDiff(m.rgbGreen, p.rgbGreen) > tolGreen ||
            limn::image::absDiff(m.rgbBlue, p.rgbBlue) > tolBlue)
            break;
        sumRed += p.rgbRed;
        sumGreen += p.rgbGreen;
        sumBlue += p.rgbBlue;
        ++k;
    }
    const int64_t sum[3] = {sumRed, sumGreen, sumBlue};
    return widened(m, n, k, sum);
}

RGBQUAD OutLineManipulator::setColorAdaptSmoothByBlocks(const RunBlocks& b, RGBQUAD* copy,
                                                        RGBQUAD m, int i, int c, int s, int d) {
    // setColorAdaptSmooth's run, with the blocks it takes whole added at once.
    if (!copy || m_width <= 0 || c < 0) return m;
    const int tol[3] = {int(m_tolerance & 0xFF), int((m_tolerance >> 8) & 0xFF),
                        int((m_tolerance >> 16) & 0xFF)};
    const int mean[3] = {m.rgbRed, m.rgbGreen, m.rgbBlue};
    int low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = mean[k] - tol[k];
        high[k] = mean[k] + tol[k];
    }
    const int64_t n = (int64_t(c) + 1) * (int64_t(c) + 1);
    const int64_t first = int64_t(i) + (int64_t(c) + 1) * d * int64_t(m_width);
    if (first < INT32_MIN || first > INT32_MAX) return m;
    int64_t sum[3] = {0, 0, 0}, k = 0;
    // A run that starts in range stays in its row, within the columns c .. width - 1 - c (the
    // range test's bounds), so it is walked by column.
    if (isInRange(int(first), c)) {
        const int64_t row = first / m_width;
        const RGBQUAD* line = copy + row * m_width;
        const int64_t lo = c, hi = int64_t(m_width) - 1 - c;
        auto takeBlock = [&](const RunBlocks::Block& blk, int64_t size) {
            if (!RunBlocks::within(blk, low, high)) return false;
            for (int ch = 0; ch < 3; ++ch) sum[ch] += blk.sum[ch];
            k += size;
            return true;
        };
        auto takePixel = [&](int64_t x) {
            const RGBQUAD& p = line[x];
            const int v[3] = {p.rgbRed, p.rgbGreen, p.rgbBlue};
            for (int ch = 0; ch < 3; ++ch)
                if (v[ch] < low[ch] || v[ch] > high[ch]) return false;
            for (int ch = 0; ch < 3; ++ch) sum[ch] += v[ch];
            ++k;
            return true;
        };
        constexpr int64_t kS = RunBlocks::kSmall, kL = RunBlocks::kLarge;
        int64_t x = first - row * m_width;
        if (s > 0) {
            while (x <= hi) {
                if (x % kL == 0 && x + kL - 1 <= hi && takeBlock(b.large(row, x), kL)) {
                    x += kL;
                } else if (x % kS == 0 && x + kS - 1 <= hi && takeBlock(b.small(row, x), kS)) {
                    x += kS;
                } else if (takePixel(x)) {
                    ++x;
                } else {
                    break;
                }
            }
        } else {
            while (x >= lo) {
                if ((x + 1) % kL == 0 && x - kL + 1 >= lo && takeBlock(b.large(row, x), kL)) {
                    x -= kL;
                } else if ((x + 1) % kS == 0 && x - kS + 1 >= lo &&
                           takeBlock(b.small(row, x), kS)) {
                    x -= kS;
                } else if (takePixel(x)) {
                    --x;
                } else {
                    break;
                }
            }
        }
    }
    return widened(m, n, k, sum);
}

void OutLineManipulator::changeColorAdaptSmooth(RGBQUAD* pixels, RGB4* rec, int i, int c,
                                                RGBQUAD* copy) {
    const int best = limn::image::chooseCell(rec, i, m_width, m_filterSize);
    pixels[i] =
        setColorAdaptSmooth(copy, limn::image::cellOf(rec[i], best), i, c, kStep[best], kSide[best]);
}

void OutLineManipulator::filterAdaptSmooth(RGBQUAD* pixels, RGB4* rec, int /*width*/, int count,
                                           int c, RGBQUAD* copy) {
    if (!pixels || !rec || !copy || count <= 0) return;
    if (count > m_filterSize) count = m_filterSize;
    fillMeans(pixels, rec, count, c);
    // A pixel's new colour comes from the records and the copy alone, so the pixels are taken
    // in stretches on the threads.
    RunBlocks blocks;
    if (m_height <= 0 || int64_t(m_width) * m_height > m_filterSize ||
        !blocks.build(copy, m_width, m_height)) {
        limn::image::forStretches(count, m_threads, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) changeColorAdaptSmooth(pixels, rec, i, c, copy);
        });
        return;
    }
    limn::image::forStretches(count, m_threads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const int best = limn::image::chooseCell(rec, i, m_width, m_filterSize);
            pixels[i] = setColorAdaptSmoothByBlocks(blocks, copy,
                                                    limn::image::cellOf(rec[i], best), i, c,
                                                    kStep[best], kSide[best]);
        }
    });
}

bool OutLineManipulator::FilterAdaptSmooth(HBITMAP& bitmap, int c) {
    if (c < 0) return false;
    // The view's client device context when the model was built for a view; otherwise the
    // model's own bitmap store.
    HDC dc = m_pClientDC ? m_pClientDC->GetSafeHdc() : (m_hdcSource ? m_hdcSource : m_hdc);
    FilterInput in;
    limn::image::CBuffer<RGB4> rec;
    bool ready = false;
    if (!startFilter(dc, bitmap, true, in, rec, ready)) return false;
    if (!ready) return true;  // narrower or lower than 3 pixels: nothing to filter
    filterAdaptSmooth(in.pixels.get(), rec.get(), m_width, m_filterSize,
                      limn::image::effectiveCell(c, in.rows), in.copy.get());
    rec.reset();
    limn::image::writeFiltered(m_hdc, m_hBitmap, m_bmi.get(), in.rows,
                             in.pixels.get());
    return true;
}

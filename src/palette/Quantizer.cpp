/*
 * Picks a small palette for an image and maps pixels onto it. choosePalette condenses the pixels
 * into histogram cells, lets medianCut split the cells into boxes whose means become the palette,
 * and optionally has kMeans refine those colours on the same cells. After the histogram the work
 * no longer depends on the number of pixels. mapToPalette is a separate step that takes any
 * palette and overwrites the pixels. Both refinement and mapping use the same weighted distance,
 * so they agree on which colour is nearest.
 */
#include "palette/Quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace limn::palette {
namespace {

// While histogram is counting, r, g and b hold sums; the cells it returns hold means, with n as
// their weight.
struct Cell {
    double n = 0;
    double r = 0, g = 0, b = 0;  // means once finished
};

constexpr int kBits = 5;
constexpr int kSide = 1 << kBits;
constexpr double kWeight[3] = {2, 4, 3};

// Keeps the top 5 bits of each channel and joins them into an index below 32768. For 0xFF8040 the
// parts are 31, 16 and 8, so the index is 31 * 1024 + 16 * 32 + 8 = 32264. The top byte of the
// pixel is ignored.
int cellOf(std::uint32_t p) {
    const int r = int((p >> 16) & 0xFF) >> (8 - kBits);
    const int g = int((p >> 8) & 0xFF) >> (8 - kBits);
    const int b = int(p & 0xFF) >> (8 - kBits);
    return (r << (2 * kBits)) | (g << kBits) | b;
}

double channel(const Cell& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : c.b; }

// A squared distance, with no root taken, so it serves for comparisons and thresholds but is not a
// length.
double distance(double r1, double g1, double b1, double r2, double g2, double b2) {
    const double dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
    return kWeight[0] * dr * dr + kWeight[1] * dg * dg + kWeight[2] * db * db;
}

std::uint32_t packed(double r, double g, double b) {
    auto c = [](double v) { return std::uint32_t(std::clamp(std::lround(v), 0L, 255L)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// The occupied cells, each with its pixel count and mean colour.
std::vector<Cell> histogram(std::span<const std::uint32_t> pixels,
                            std::span<const std::uint8_t> skip) {
    std::vector<Cell> cells(size_t(kSide) * kSide * kSide);
    // A mask of any other size than the pixels', such as the empty default, is ignored as a whole.
    const bool skipping = skip.size() == pixels.size();
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (skipping && skip[i]) continue;
        Cell& c = cells[size_t(cellOf(pixels[i]))];
        c.n += 1;
        c.r += double((pixels[i] >> 16) & 0xFF);
        c.g += double((pixels[i] >> 8) & 0xFF);
        c.b += double(pixels[i] & 0xFF);
    }
    std::vector<Cell> used;
    // Dropping empty cells here keeps the division valid and guarantees later steps that every
    // cell has a positive weight.
    for (Cell& c : cells)
        if (c.n > 0) used.push_back({c.n, c.r / c.n, c.g / c.n, c.b / c.n});
    return used;
}

// A half-open index range into the shared cell vector. The other fields are filled in by measure
// and are stale once the range changes.
struct Box {
    size_t begin, end;  // range of cells
    double n = 0;
    int axis = 0;
    double span = 0;
};

void measure(Box& box, const std::vector<Cell>& cells) {
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1, -1, -1};
    box.n = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
        box.n += cells[i].n;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], channel(cells[i], k));
            hi[k] = std::max(hi[k], channel(cells[i], k));
        }
    }
    box.span = -1;
    for (int k = 0; k < 3; ++k) {
        const double s = (hi[k] - lo[k]) * std::sqrt(kWeight[k]);
        if (s > box.span) box.span = s, box.axis = k;
    }
}

// Reorders the cells as it works. Boxes always partition the vector, so sorting one box's range
// leaves the others intact.
std::vector<std::uint32_t> medianCut(std::vector<Cell>& cells, int colors,
                                     std::vector<Box>& boxes) {
    boxes.clear();
    Box all{0, cells.size()};
    measure(all, cells);
    boxes.push_back(all);
    while (int(boxes.size()) < colors) {
        // The box with the most error to gain: its pixels times its widest span.
        size_t pick = boxes.size();
        double best = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2) continue;
            const double v = boxes[i].n * boxes[i].span;
            if (v > best) best = v, pick = i;
        }
        // No box has two cells left to separate, so the palette ends up with fewer than the
        // requested colours.
        if (pick == boxes.size()) break;
        Box box = boxes[pick];
        const int axis = box.axis;
        std::sort(cells.begin() + std::ptrdiff_t(box.begin), cells.begin() + std::ptrdiff_t(box.end),
                  [axis](const Cell& a, const Cell& b) { return channel(a, axis) < channel(b, axis); });
        // Cuts by pixel count, not by number of cells. Counts 5, 3, 2 give half = 5: the first
        // cell fits, the second would make 8, so the cut falls after the first.
        double half = box.n / 2, seen = 0;
        size_t cut = box.begin;
        while (cut < box.end - 1 && seen + cells[cut].n <= half) seen += cells[cut++].n;
        // The first cell alone holds more than half the pixels, as with counts 9 and 1. It still
        // has to go into the left box, or that box would be empty and its mean a division by zero.
        if (cut == box.begin) ++cut;
        Box a{box.begin, cut}, b{cut, box.end};
        measure(a, cells);
        measure(b, cells);
        boxes[pick] = a;
        boxes.push_back(b);
    }
    std::vector<std::uint32_t> palette;
    for (const Box& box : boxes) {
        double r = 0, g = 0, b = 0;
        for (size_t i = box.begin; i < box.end; ++i)
            r += cells[i].r * cells[i].n, g += cells[i].g * cells[i].n, b += cells[i].b * cells[i].n;
        palette.push_back(packed(r / box.n, g / box.n, b / box.n));
    }
    return palette;
}

// Each round assigns every cell to its nearest centre, then moves each centre to the
// pixel-weighted mean of its cells. Centres stay fractional between rounds and are rounded only at
// the end.
void kMeans(const std::vector<Cell>& cells, std::vector<std::uint32_t>& palette) {
    const size_t k = palette.size();
    std::vector<std::array<double, 3>> centre(k);
    for (size_t j = 0; j < k; ++j)
        centre[j] = {double((palette[j] >> 16) & 0xFF), double((palette[j] >> 8) & 0xFF),
                     double(palette[j] & 0xFF)};
    std::vector<std::array<double, 4>> sum(k);
    for (int iteration = 0; iteration < 12; ++iteration) {
        std::fill(sum.begin(), sum.end(), std::array<double, 4>{0, 0, 0, 0});
        for (const Cell& c : cells) {
            size_t best = 0;
            double bestD = -1;
            for (size_t j = 0; j < k; ++j) {
                const double d = distance(c.r, c.g, c.b, centre[j][0], centre[j][1], centre[j][2]);
                if (bestD < 0 || d < bestD) bestD = d, best = j;
            }
            sum[best][0] += c.r * c.n, sum[best][1] += c.g * c.n, sum[best][2] += c.b * c.n;
            sum[best][3] += c.n;
        }
        double moved = 0;
        for (size_t j = 0; j < k; ++j) {
            if (sum[j][3] == 0) continue;  // an empty cluster keeps its centre
            const std::array<double, 3> next{sum[j][0] / sum[j][3], sum[j][1] / sum[j][3],
                                             sum[j][2] / sum[j][3]};
            moved = std::max(moved, distance(next[0], next[1], next[2], centre[j][0], centre[j][1],
                                             centre[j][2]));
            centre[j] = next;
        }
        // The largest squared, weighted move decides: a shift of 0.3 in red alone is 2 * 0.09 =
        // 0.18 and ends the loop. Otherwise it stops after 12 rounds.
        if (moved < 0.25) break;
    }
    for (size_t j = 0; j < k; ++j) palette[j] = packed(centre[j][0], centre[j][1], centre[j][2]);
    // Centres can round to the same colour. Sorting puts equal ones side by side, which unique
    // needs, so this palette comes out ascending while that of plain median cut is in box order.
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
}

}  // namespace

std::vector<std::uint32_t> choosePalette(std::span<const std::uint32_t> pixels, int colors,
                                         Method method, std::span<const std::uint8_t> skip) {
    colors = std::clamp(colors, 1, 256);
    std::vector<Cell> cells = histogram(pixels, skip);
    // Reached when there are no pixels or all are skipped; mapToPalette then leaves the image
    // alone.
    if (cells.empty()) return {};
    // Few enough distinct cells: each cell's mean is a colour of the palette.
    std::vector<Box> boxes;
    std::vector<std::uint32_t> palette = medianCut(cells, colors, boxes);
    if (method == Method::KMeans) kMeans(cells, palette);
    return palette;
}

void mapToPalette(std::span<std::uint32_t> pixels, std::span<const std::uint32_t> palette,
                  std::span<const std::uint8_t> skip) {
    if (palette.empty()) return;
    const bool skipping = skip.size() == pixels.size();
    // Remembers the answer for each distinct colour, so the palette is searched once per colour
    // and not once per pixel.
    std::unordered_map<std::uint32_t, std::uint32_t> nearest;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (skipping && skip[i]) continue;
        const std::uint32_t p = pixels[i] & 0xFFFFFF;
        auto [it, fresh] = nearest.try_emplace(p, 0);
        if (fresh) {
            const double r = double(p >> 16), g = double((p >> 8) & 0xFF), b = double(p & 0xFF);
            double bestD = -1;
            for (std::uint32_t c : palette) {
                const double d =
                    distance(r, g, b, double(c >> 16), double((c >> 8) & 0xFF), double(c & 0xFF));
                // On a tie the earlier palette entry wins. The negative start makes the first
                // entry count whatever its distance. Red is taken without a mask, so palette
                // entries must have a zero top byte, as packed produces.
                if (bestD < 0 || d < bestD) bestD = d, it->second = c;
            }
        }
        pixels[i] = it->second;
    }
}

}  // namespace limn::palette

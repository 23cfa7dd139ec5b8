/*
 * Bridges plain top-down pixel buffers and the bitmap-based image model, for filtering and for
 * drawing trace previews. Filtering copies the pixels into a temporary 32-bit bitmap, runs one
 * filter on it and copies the rows back only on success. Previews go from pixels to a trace tree,
 * from the tree to a 256-entry colour table, and from there to an 8-bit bitmap that the model
 * paints and that is read back through its table. Both previews share that one bitmap, so each is
 * read out before the next is painted.
 */
#include "image_ops/HostOps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>

#include "image/OutLineManipulator.h"
#include "image/RecordWalk.h"
#include "tracer/Morvex.h"
#include "tracer/TraceImage.h"

namespace limn::ops {

namespace {

// The product is formed in 64 bits because two valid ints can overflow 32: 50000 x 50000 is
// 2500000000, above the limit of 2147483647, and is refused.
bool sizeOk(const void* pixels, int width, int height) {
    return pixels && width >= 1 && height >= 1 &&
           int64_t(width) * height <= std::numeric_limits<int32_t>::max();
}

// Lets every early return release the bitmap. unique_ptr does not call its deleter for null, so a
// failed creation needs no special case.
struct DibDeleter {
    void operator()(limn_dib* d) const { limn_delete_dib(d); }
};
using DibPtr = std::unique_ptr<limn_dib, DibDeleter>;
struct DcDeleter {
    void operator()(limn_dc* d) const { limn_delete_dc(d); }
};
using DcPtr = std::unique_ptr<limn_dc, DcDeleter>;

// ---- palette of the previews ----

struct WeightedColor {
    std::array<uint8_t, 3> c;  // red, green, blue
    int64_t weight;
};

// Needs a non-empty range with a positive total weight, since it divides by the total;
// previewPalette gives each colour a weight of at least 1.
RGBQUAD meanOf(const WeightedColor* begin, const WeightedColor* end) {
    int64_t sum[3] = {0, 0, 0}, total = 0;
    for (const WeightedColor* p = begin; p != end; ++p) {
        for (int k = 0; k < 3; ++k) sum[k] += p->c[k] * p->weight;
        total += p->weight;
    }
    // Adding half the total rounds to nearest: channel values 10 and 11 of weight 1 each give (21
    // + 1) / 2 = 11.
    auto avg = [&](int k) { return BYTE((sum[k] + total / 2) / total); };
    return RGBQUAD{avg(2), avg(1), avg(0), 0};
}

// Median cut: the box with the widest channel range is split at the weighted median of that
// channel until there are |count| boxes or no box can be split; each box gives its weighted
// mean colour.
std::vector<RGBQUAD> medianCut(std::vector<WeightedColor>& colors, size_t count) {
    // A half-open index range into the colours. Splitting sorts only inside one box, so the ranges
    // of the others stay valid.
    struct Box {
        size_t begin, end;
        int range;    // widest channel range
        int channel;  // that channel
    };
    auto makeBox = [&](size_t begin, size_t end) {
        // Starting at -1 lets a single-colour box record range 0, which the split loop then passes
        // over. On equal ranges the earlier channel is kept.
        Box b{begin, end, -1, 0};
        for (int k = 0; k < 3; ++k) {
            uint8_t lo = 255, hi = 0;
            for (size_t i = begin; i < end; ++i) {
                lo = std::min(lo, colors[i].c[k]);
                hi = std::max(hi, colors[i].c[k]);
            }
            if (hi - lo > b.range) {
                b.range = hi - lo;
                b.channel = k;
            }
        }
        return b;
    };
    std::vector<Box> boxes{makeBox(0, colors.size())};
    while (boxes.size() < count) {
        size_t best = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].range > 0 && (best == boxes.size() || boxes[i].range > boxes[best].range))
                best = i;
        if (best == boxes.size()) break;  // every box holds one colour
        // A copy, because the entry is overwritten and push_back may reallocate the vector while
        // the old bounds are still needed.
        const Box b = boxes[best];
        const int ch = b.channel;
        std::sort(colors.begin() + ptrdiff_t(b.begin), colors.begin() + ptrdiff_t(b.end),
                  [ch](const WeightedColor& x, const WeightedColor& y) {
                      // Ties on the channel fall back to the whole colour. The colours are
                      // distinct, so the order, and with it the palette, is the same on every run.
                      return x.c[ch] != y.c[ch] ? x.c[ch] < y.c[ch] : x.c < y.c;
                  });
        int64_t total = 0, run = 0;
        for (size_t i = b.begin; i < b.end; ++i) total += colors[i].weight;
        size_t split = b.begin + 1;
        // Stopping before the last element leaves at least one colour on each side. With sorted
        // weights 5, 3, 2 the total is 10, and 2 * 5 >= 10 splits after the first; with 1, 1, 8 no
        // prefix reaches half, so the split falls before the last.
        for (size_t i = b.begin; i + 1 < b.end; ++i) {
            run += colors[i].weight;
            split = i + 1;
            if (2 * run >= total) break;
        }
        boxes[best] = makeBox(b.begin, split);
        boxes.push_back(makeBox(split, b.end));
    }
    std::vector<RGBQUAD> out;
    out.reserve(boxes.size());
    // The end pointer is computed from the first element because b.end may equal the vector's
    // size, which is no valid index.
    for (const Box& b : boxes) out.push_back(meanOf(&colors[b.begin], &colors[0] + b.end));
    return out;
}

// A 256-entry table for the previews: the region colours of the trace tree (or a median cut of
// them), then white and black; the rest of the table repeats white.
std::array<RGBQUAD, 256> previewPalette(ListOfOutLines* root) {
    std::unordered_map<uint32_t, int64_t> weights;
    limn::walkRecords(root, limn::childOf, [&](ListOfOutLines* r, size_t) {
        // The key keeps only the three colour bytes, red lowest, so records of equal colour pool
        // their weights. A record without a positive pixel count still counts as 1 and keeps its
        // colour in the palette.
        weights[r->color & 0xFFFFFFu] += r->pixelCount > 0 ? r->pixelCount : 1;
    });
    std::vector<WeightedColor> colors;
    colors.reserve(weights.size());
    for (const auto& [c, w] : weights)
        colors.push_back({{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)}, w});
    // A fixed order, so that the table does not depend on the hash map's.
    std::sort(colors.begin(), colors.end(), [](const WeightedColor& a, const WeightedColor& b) {
        return a.weight != b.weight ? a.weight > b.weight : a.c < b.c;
    });

    // Two of the 256 slots are kept for white and black.
    constexpr size_t kRegionEntries = 254;
    std::vector<RGBQUAD> entries;
    if (colors.size() <= kRegionEntries) {
        for (const WeightedColor& w : colors) entries.push_back(RGBQUAD{w.c[2], w.c[1], w.c[0], 0});
    } else {
        entries = medianCut(colors, kRegionEntries);
    }
    std::array<RGBQUAD, 256> table;
    table.fill(RGBQUAD{255, 255, 255, 0});
    std::copy(entries.begin(), entries.end(), table.begin());
    // The slot at entries.size() keeps the white of the fill and black follows it. Three region
    // colours give 0 to 2 regions, 3 white, 4 black, 5 to 255 white; with 254 entries black lands
    // on 255, the last slot.
    table[entries.size() + 1] = RGBQUAD{0, 0, 0, 0};
    return table;
}

// Reads the 8-bit bitmap through its colour table into |out| (storage row y to row y).
void readIndexed(HBITMAP dib, int width, int height, std::vector<RGBQUAD>& out) {
    const RGBQUAD* table = limn_dib_colors(dib);
    out.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const BYTE* row = limn_dib_row(dib, y);
        for (int x = 0; x < width; ++x) {
            RGBQUAD c = table[row[x]];
            // Clears the fourth byte whatever the bitmap's table holds there, so output pixels
            // always have 0 in it.
            c.rgbReserved = 0;
            out[size_t(y) * size_t(width) + size_t(x)] = c;
        }
    }
}

}  // namespace

bool filterPixels(RGBQUAD* pixels, int width, int height, CellFilterKind kind, int cell,
                  int tolerance, int threads) {
    if (cell < 0 || !sizeOk(pixels, width, height) ||
        int64_t(width) * height > std::numeric_limits<int32_t>::max() / 4)
        return false;
    // The bitmap is declared before the device context, and the models live in inner blocks, so
    // destruction runs model, context, bitmap and nothing outlives what it refers to.
    DibPtr dib(limn_create_dib(width, height, 32, nullptr, 0));
    DcPtr dc(limn_create_dc());
    if (!dib || !dc) {
        OutLineManipulator().MessageCannotAllocate();
        return false;
    }
    // Bottom-up storage: storage row r holds the picture's row height - 1 - r as seen.
    for (int r = 0; r < height; ++r)
        std::memcpy(limn_dib_row(dib.get(), r), pixels + size_t(height - 1 - r) * size_t(width),
                    size_t(width) * sizeof(RGBQUAD));

    HBITMAP bitmap = dib.get();
    bool ok = false;
    if (kind == CellFilterKind::Cell) {
        OutLineManipulator model(dc.get(), bitmap);
        model.setThreads(threads);
        ok = model.Filter(bitmap, cell);
    } else {
        OutLineManipulator model(dc.get(), bitmap);
        model.setThreads(threads);
        // The same byte goes into all three channels: 0x19 becomes 0x191919.
        const uint32_t t = uint32_t(toleranceByte(tolerance)) & 0xFFu;
        model.setTolerance(t | t << 8 | t << 16);
        ok = model.FilterAdaptSmooth(bitmap, cell);
    }
    if (!ok) return false;
    // Undoes the row flip of the copy in. Reaching this only after success keeps the caller's
    // pixels intact on failure.
    for (int r = 0; r < height; ++r)
        std::memcpy(pixels + size_t(height - 1 - r) * size_t(width), limn_dib_row(dib.get(), r),
                    size_t(width) * sizeof(RGBQUAD));
    return true;
}

// Returns string literals, which the caller must not free; a value outside the enumeration gives
// "unknown".
const char* previewStatusName(PreviewStatus status) {
    switch (status) {
        case PreviewStatus::Ok:
            return "ok";
        case PreviewStatus::BadArgument:
            return "invalid image size";
        case PreviewStatus::NothingTraced:
            return "nothing traced";
        case PreviewStatus::OutlineLimit:
            return "outline limit exceeded";
        case PreviewStatus::OutOfMemory:
            return "out of memory";
    }
    return "unknown";
}

PreviewStatus renderTreePreviews(ListOfOutLines* tree, int width, int height,
                                 const TraceSettings& settings, std::vector<RGBQUAD>* restitution,
                                 std::vector<RGBQUAD>* outlines) {
    try {
        if (restitution) restitution->clear();
        if (outlines) outlines->clear();
        if (!tree || width < 1 || height < 1 ||
            int64_t(width) * height > std::numeric_limits<int32_t>::max())
            return PreviewStatus::BadArgument;
        const std::array<RGBQUAD, 256> table = previewPalette(tree);
        DibPtr dib(limn_create_dib(width, height, 8, table.data(), 256));
        DcPtr dc(limn_create_dc());
        if (!dib || !dc) return PreviewStatus::OutOfMemory;
        // A model over the 8-bit bitmap: its colour table is the preview palette, and what the
        // operations paint into its index buffer is written back into the bitmap.
        OutLineManipulator model(dc.get(), dib.get(), toleranceByte(settings.tolerance),
                                 settings.minLength, 3, 0);
        // A constructor has no return value, so a failed set-up is detected from the model's
        // buffer and dimensions.
        if (!model.indexBuffer() || model.width() != width || model.height() != height)
            return PreviewStatus::OutOfMemory;
        if (restitution) {
            if (!model.restituteColors(tree, settings.minLength)) return PreviewStatus::OutOfMemory;
            // Must come before the outlines are painted: PaintOutLines starts by whitening the
            // same index buffer and then overwrites the bitmap.
            readIndexed(dib.get(), width, height, *restitution);
        }
        if (outlines) {
            AllOutLines all;
            all.root = tree;
            all.width = width;
            all.height = height;
            // Cannot overflow int, as the size check above bounds the product.
            all.size = width * height;
            if (!model.PaintOutLines(all, 0, -1, -1)) {
                // The restitution is already filled here and is emptied so that a failure never
                // leaves one output behind.
                if (restitution) restitution->clear();
                return PreviewStatus::OutOfMemory;
            }
            readIndexed(dib.get(), width, height, *outlines);
        }
        return PreviewStatus::Ok;
    } catch (const std::bad_alloc&) {
        // Reached when the palette or an output vector cannot grow; a half-finished result is
        // dropped.
        if (restitution) restitution->clear();
        if (outlines) outlines->clear();
        return PreviewStatus::OutOfMemory;
    }
}

PreviewStatus renderPreviews(const RGBQUAD* pixels, int width, int height,
                             const TraceSettings& settings, std::vector<RGBQUAD>* restitution,
                             std::vector<RGBQUAD>* outlines) {
    if (restitution) restitution->clear();
    if (outlines) outlines->clear();
    if (!sizeOk(pixels, width, height)) return PreviewStatus::BadArgument;
    TracedImage traced = traceImage(
        pixels, width, height, TraceParams{settings.tolerance, settings.minLength, settings.maxOutlines});
    switch (traced.status) {
        case TraceStatus::Traced:
            // The tree is only lent: traced keeps ownership and stays alive until the rendering
            // has returned.
            return renderTreePreviews(traced.tree.get(), width, height, settings, restitution,
                                      outlines);
        case TraceStatus::OutlineLimit:
            return PreviewStatus::OutlineLimit;
        case TraceStatus::OutOfMemory:
            return PreviewStatus::OutOfMemory;
        default:
            return PreviewStatus::NothingTraced;
    }
}

}  // namespace limn::ops

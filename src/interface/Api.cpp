// The C++ API: options checked in one place, the image view turned into the tracer's pixels,
// one whole-image trace, then the output stage of the chosen geometry, into a flat result.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "curves/CurvePicture.h"
#include "image_ops/HostOps.h"
#include "interface/ContourTree.h"
#include "interface/ExactOutput.h"
#include "interface/ResultImpl.h"
#include "interface/TiledTrace.h"
#include "interface/TraceArriving.h"
#include "records/HugePages.h"
#include "records/ParallelFor.h"
#include "records/TreeWalk.h"
#include "tracer/TraceImage.h"

namespace limn {

// ---- limits and options ----

namespace {

// The same limits as the image readers: positions y * width + x stay far inside 32 bits.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;
// Both limits hold together: an image 2^20 pixels wide may have at most 2^28 / 2^20 = 256 rows.
// The side limit is also the largest explicit tile size that validate accepts.
constexpr std::int64_t kMaxSide = std::int64_t(1) << 20;
// Chosen on the corpus: 64 gives the best picture at the fewest segments on clip art and
// icons (28.4 / 29.5 dB median), with distinct details of 8 pixels or more kept.
constexpr int kDefaultSpeckle = 64;

// The numbers come in as long long so that any int option can be reported without narrowing, as in
// "speckle must be between -1 and 1000000 (got -5)".
std::string rangeError(const char* name, long long lo, long long hi, long long got) {
    return std::string(name) + " must be between " + std::to_string(lo) + " and " +
           std::to_string(hi) + " (got " + std::to_string(got) + ")";
}

// Chosen on the corpus: see tileSize in limn.hpp.
constexpr int kDefaultTileSize = 128;
// Applies to explicit sizes; 0 (one tile) and -1 (the default) are let through before this bound
// is tested.
constexpr int kMinTileSize = 16;

// A negative value stands for the default, while 0 is a real setting and is passed on unchanged.
int speckleOf(const Options& o) { return o.speckle < 0 ? kDefaultSpeckle : o.speckle; }
// Keeps 0 as it is, since 0 means one tile and must not turn into the default size.
int tileSizeOf(const Options& o) { return o.tileSize < 0 ? kDefaultTileSize : o.tileSize; }

}  // namespace

int defaultSpeckle() { return kDefaultSpeckle; }
int defaultTileSize() { return kDefaultTileSize; }

int defaultThreads() { return int(threadCount(0)); }

// Returns an empty string when the options can be used, otherwise a message for the first rule
// that is broken. The later stages test none of these ranges again, so trace calls this before
// anything else.
std::string validate(const Options& o) {
    struct Check {
        const char* name;
        long long value, lo, hi;
    };
    // Both bounds of a row are inclusive. The lower bound of -1 for speckle admits the request for
    // the default that speckleOf resolves.
    const Check checks[] = {
        {"tolerance", o.tolerance, 0, 100},
        {"minLength", o.minLength, 0, 1000000},
        {"maxOutlines", o.maxOutlines, 0, 2000000000},
        {"curveTolerance", o.curveTolerance, 0, 1000},
        {"speckle", o.speckle, -1, 1000000},
        {"threads", o.threads, 0, 1024},
    };
    for (const Check& c : checks)
        if (c.value < c.lo || c.value > c.hi) return rangeError(c.name, c.lo, c.hi, c.value);
    // Kept out of the table because the accepted values are not one range: -1, 0, then 16 to
    // 1048576. A tile size of 8 is refused, although it lies between accepted values.
    if (o.tileSize != -1 && o.tileSize != 0 && (o.tileSize < kMinTileSize || o.tileSize > kMaxSide))
        return "tileSize must be 0 (one tile) or between " + std::to_string(kMinTileSize) +
               " and " + std::to_string(kMaxSide) + " (got " + std::to_string(o.tileSize) + ")";
    // An enum can hold a value that names no enumerator, for instance after a cast from an
    // integer, so the value is compared with the known ones.
    if (o.geometry != Geometry::Exact && o.geometry != Geometry::PixelCentres)
        return "geometry must be Exact or PixelCentres";
    if (o.fit != CurveFit::Smooth && o.fit != CurveFit::Shared)
        return "fit must be Smooth or Shared";
    // Masks away the known bits; whatever remains is a bit that no preview answers to.
    if (o.previews & ~unsigned(PreviewRegions | PreviewOutlines | PreviewCurves))
        return "previews holds an unknown preview bit";
    return {};
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name. A
// value outside the enum falls through to "unknown". The strings are literals and need no freeing.
const char* statusName(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::InvalidOption:
            return "invalid option";
        case Status::InvalidImage:
            return "invalid image";
        case Status::NothingTraced:
            return "nothing traced";
        case Status::OutlineLimit:
            return "outline limit exceeded";
        case Status::Cancelled:
            return "cancelled";
        case Status::OutOfMemory:
            return "out of memory";
    }
    return "unknown";
}

const char* version() { return LIMN_VERSION_STRING; }

// ---- Result ----

Result::Result() : impl_(std::make_unique<Impl>()) {}
Result::Result(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The destructor and the moves are defaulted here, where Impl is a complete type, because
// unique_ptr needs the complete type to destroy its object.
Result::~Result() = default;
Result::Result(Result&&) noexcept = default;
Result& Result::operator=(Result&&) noexcept = default;

namespace {
// One shared instance with static lifetime, so that references handed out through it, such as the
// one from message(), do not dangle.
const Result::Impl& emptyImpl() {
    static const Result::Impl empty;
    return empty;
}
}  // namespace

// A moved-from result reads as an empty one.
#define LIMN_IMPL (impl_ ? *impl_ : emptyImpl())

Status Result::status() const { return LIMN_IMPL.status; }
const std::string& Result::message() const { return LIMN_IMPL.message; }
int Result::width() const { return LIMN_IMPL.width; }
int Result::height() const { return LIMN_IMPL.height; }
Geometry Result::geometry() const { return LIMN_IMPL.geometry; }
// Counts frame records too, and is the bound for operator[]; regionCount leaves the frames out.
std::size_t Result::size() const { return LIMN_IMPL.records.size(); }
std::size_t Result::regionCount() const { return LIMN_IMPL.regions; }
std::size_t Result::segmentCount() const { return LIMN_IMPL.segments; }
std::size_t Result::tileCount() const { return LIMN_IMPL.tiles; }

Region Result::operator[](std::size_t index) const {
    const Impl& m = LIMN_IMPL;
    const Impl::Record& r = m.records.at(index);
    Region v;
    v.color = r.color;
    v.isFrame = r.isFrame;
    v.index = int(index);
    v.parent = r.parent;
    v.depth = r.depth;
    v.holes = std::span<const int>(m.holes.data() + r.holesBegin, r.holesCount);
    v.points = m.pointsOf(r);
    v.startX = r.startX;
    v.startY = r.startY;
    v.steps = std::span<const std::uint8_t>(m.steps.data() + r.stepsBegin, r.stepsCount);
    v.area = r.area;
    return v;
}

// Gives null for a preview that was not made, and also for several bits combined, since kind must
// equal a single bit. The image belongs to the result.
const PreviewImage* Result::preview(Preview kind) const {
    const Impl& m = LIMN_IMPL;
    for (int i = 0; i < 3; ++i)
        if (kind == (1u << i) && (m.previewMask & kind)) return &m.previews[size_t(i)];
    return nullptr;
}

#undef LIMN_IMPL

void Result::Impl::finish() {
    std::vector<std::uint32_t> count(records.size(), 0);
    for (const Record& r : records)
        if (r.parent >= 0) ++count[size_t(r.parent)];
    std::uint32_t next = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].holesBegin = next;
        records[i].holesCount = 0;
        next += count[i];
    }
    holes.assign(next, 0);
    regions = segments = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        Record& r = records[i];
        if (r.parent >= 0) {
            Record& p = records[size_t(r.parent)];
            holes[p.holesBegin + p.holesCount++] = int(i);
        }
        if (!r.isFrame) ++regions;
        segments += chainSegments(r.pointsCount);
    }
}

Result failedResult(Status status, std::string message, int width, int height) {
    auto impl = std::make_unique<Result::Impl>();
    impl->status = status;
    impl->message = std::move(message);
    impl->width = width;
    impl->height = height;
    return Result(std::move(impl));
}

std::unique_ptr<Result::Impl> resultFromContourTree(const QvCtree* tree, int width, int height,
                                                    bool leftTop) {
    auto impl = std::make_unique<Result::Impl>();
    impl->status = Status::Ok;
    impl->width = width;
    impl->height = height;
    impl->geometry = Geometry::PixelCentres;
    const double shift = leftTop ? 0.0 : -0.5;
    std::vector<int> open;  // the record index at each depth of the walk
    using H = const QvCtree::Holes*;
    walkPreOrder<const QvCtree, H>(
        tree, [](const QvCtree* r) -> H { return r->holes; },
        [](H h) -> const QvCtree* { return h->tree; }, [](H h) -> H { return h->next; },
        [&](const QvCtree* q, std::size_t depth) {
            Result::Impl::Record rec;
            // The contour tree keeps RGBQUAD bytes: blue in bits 0-7, red in 16-23.
            rec.color = q->color & 0xFFFFFFu;
            rec.isFrame = q->isFrame != 0;
            rec.depth = int(depth);
            open.resize(depth);
            rec.parent = depth > 0 ? open[depth - 1] : -1;
            const int w = q->width > 0 ? q->width : width;
            rec.startX = w > 0 ? q->startPos % w : q->startPos;
            rec.startY = w > 0 ? q->startPos / w : 0;
            rec.stepsBegin = impl->steps.size();
            if (q->dirs && q->count > 0) {
                impl->steps.insert(impl->steps.end(), q->dirs, q->dirs + q->count);
                rec.stepsCount = size_t(q->count);
            }
            if (q->points && q->bezierCount > 0)
                impl->appendPoints(rec, size_t(q->bezierCount), [&](size_t i) {
                    return Point{q->points[i].x + shift, q->points[i].y + shift};
                });
            open.push_back(int(impl->records.size()));
            impl->records.push_back(rec);
        });
    impl->finish();
    return impl;
}

// ---- trace ----

namespace {

// The tracer's pixels for a view: RGBQUAD (blue, green, red, 0), rows top-down, alpha
// composited over the background (each channel (c * a + bg * (255 - a)) / 255, rounded).
std::vector<RGBQUAD> toPixels(const ImageView& v, Rgb bg) {
    std::vector<RGBQUAD> px;
    assignLarge(px, size_t(v.width) * size_t(v.height), RGBQUAD{0, 0, 0, 0});
    const int bpp = v.format == PixelFormat::RGB8 ? 3 : v.format == PixelFormat::Gray8 ? 1 : 4;
    const std::ptrdiff_t stride = v.stride != 0 ? v.stride : std::ptrdiff_t(v.width) * bpp;
    auto mix = [](unsigned c, unsigned a, unsigned under) -> BYTE {
        return BYTE((c * a + under * (255u - a) + 127u) / 255u);
    };
    for (int y = 0; y < v.height; ++y) {
        const std::uint8_t* row = v.data + std::ptrdiff_t(y) * stride;
        RGBQUAD* out = px.data() + size_t(y) * size_t(v.width);
        for (int x = 0; x < v.width; ++x) {
            const std::uint8_t* p = row + std::ptrdiff_t(x) * bpp;
            switch (v.format) {
                case PixelFormat::RGBA8:
                    out[x] = RGBQUAD{mix(p[2], p[3], bg.b), mix(p[1], p[3], bg.g),
                                     mix(p[0], p[3], bg.r), 0};
                    break;
                case PixelFormat::BGRA8:
                    out[x] = RGBQUAD{mix(p[0], p[3], bg.b), mix(p[1], p[3], bg.g),
                                     mix(p[2], p[3], bg.r), 0};
                    break;
                case PixelFormat::BGRX8:
                    out[x] = RGBQUAD{p[0], p[1], p[2], 0};
                    break;
                case PixelFormat::RGB8:
                    out[x] = RGBQUAD{p[2], p[1], p[0], 0};
                    break;
                case PixelFormat::Gray8:
                    out[x] = RGBQUAD{p[0], p[0], p[0], 0};
                    break;
            }
        }
    }
    return px;
}

// Returns an empty string for a usable view, otherwise the first fault found. The format is tested
// early because the bytes per pixel, and with them the stride test, depend on it.
std::string checkImage(const ImageView& v) {
    if (!v.data) return "the image has no pixel data";
    if (v.format != PixelFormat::RGBA8 && v.format != PixelFormat::RGB8 &&
        v.format != PixelFormat::Gray8 && v.format != PixelFormat::BGRA8 &&
        v.format != PixelFormat::BGRX8)
        return "unknown pixel format";
    if (v.width < 3 || v.height < 3)
        return "image too small to trace (" + std::to_string(v.width) + " x " +
               std::to_string(v.height) + " pixels; at least 3 x 3 are needed)";
    // The product is formed in 64 bits, since two sides that pass their own limits can multiply to
    // 2^40.
    if (v.width > kMaxSide || v.height > kMaxSide ||
        std::int64_t(v.width) * v.height > kMaxPixels)
        return "image too large to trace (" + std::to_string(v.width) + " x " +
               std::to_string(v.height) + " pixels; at most 2^28 pixels and 2^20 per side)";
    const int bpp = v.format == PixelFormat::RGB8 ? 3 : v.format == PixelFormat::Gray8 ? 1 : 4;
    // The magnitude is compared, so rows stored bottom-up pass too. An RGB8 row of 100 pixels
    // needs a stride of at least 300 bytes in either direction; a longer one is padding.
    if (v.stride != 0 && std::abs(v.stride) < std::ptrdiff_t(v.width) * bpp)
        return "the row stride is shorter than a row of pixels";
    return {};
}

// The tracer's progress as the API reports it.
struct ApiProgress final : TraceProgress {
    // Borrowed, not owned: it points into the caller's options, which outlive the trace.
    const ProgressFn* fn;
    explicit ApiProgress(const ProgressFn* f) : fn(f) {}
    // Returns the callback's answer unchanged, which is how a caller stops the trace. The fraction
    // is capped at 1, and an unknown total of 0 or less reports 0 instead of dividing by it.
    bool report(int attempt, int outlines, long long visited, long long total) override {
        ProgressInfo info;
        info.stage = "trace";
        info.fraction = total > 0 ? std::min(1.0, double(visited) / double(total)) : 0.0;
        info.attempt = attempt;
        info.outlines = outlines;
        return (*fn)(info);
    }
};

// Turns the blue, green, red order into RGBA bytes and makes each pixel opaque, as the fourth byte
// of an RGBQUAD carries no alpha here.
PreviewImage previewFrom(const std::vector<RGBQUAD>& px, int width, int height) {
    PreviewImage img;
    img.width = width;
    img.height = height;
    img.rgba.resize(px.size() * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        img.rgba[4 * i + 0] = px[i].rgbRed;
        img.rgba[4 * i + 1] = px[i].rgbGreen;
        img.rgba[4 * i + 2] = px[i].rgbBlue;
        img.rgba[4 * i + 3] = 255;
    }
    return img;
}

// The vertex polygons of every record with their corners, over a copy of the source.
bool curvesPreview(const Result::Impl& m, const RGBQUAD* source, int curveTolerance,
                   PreviewImage& out) {
    CurvePicture picture(m.width, m.height);
    if (!picture.valid()) return false;
    // Painted in the order of a work stack (a record, then its holes from the last), where
    // later outlines' marks cover earlier ones.
    std::vector<int> work;
    // Starts from record 0 alone and reaches the others through their hole lists, so the Impl must
    // have been through finish().
    if (!m.records.empty()) work.push_back(0);
    while (!work.empty()) {
        // The reference stays valid after the pop because the loop changes the work stack, not the
        // records.
        const Result::Impl::Record& r = m.records[size_t(work.back())];
        work.pop_back();
        if (r.stepsCount > 0)
            picture.addOutline(m.steps.data() + r.stepsBegin, int(r.stepsCount),
                               POINT{r.startX, r.startY}, double(curveTolerance));
        for (std::uint32_t k = 0; k < r.holesCount; ++k) work.push_back(m.holes[r.holesBegin + k]);
    }
    // Painted on a copy, since source may be the caller's own image when the view is traced in
    // place.
    std::vector<RGBQUAD> px(source, source + size_t(m.width) * size_t(m.height));
    // The colours are in blue, green, red order: black, a blue with some green, and red.
    if (!picture.composeInto(px.data(), RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 80, 0, 0},
                             RGBQUAD{0, 0, 255, 0}))
        return false;
    out = previewFrom(px, m.width, m.height);
    return true;
}

// Called for any status other than Traced. Those without a case of their own are reported as
// nothing traced.
Result traceFailure(TraceStatus status, const Options& options, int width, int height) {
    switch (status) {
        case TraceStatus::OutlineLimit:
            return failedResult(Status::OutlineLimit,
                                "more than " + std::to_string(options.maxOutlines) +
                                    " outlines; raise maxOutlines, or raise tolerance or "
                                    "minLength for a simpler trace",
                                width, height);
        case TraceStatus::Cancelled:
            return failedResult(Status::Cancelled, "the trace was cancelled", width, height);
        case TraceStatus::OutOfMemory:
            return failedResult(Status::OutOfMemory, "out of memory while tracing", width,
                                height);
        default:
            return failedResult(Status::NothingTraced,
                                "no outline could be traced (try another tolerance or a lower "
                                "minLength)",
                                width, height);
    }
}

// The default tile size is a choice per image. Tiles of kDefaultTileSize where the picture is
// flat colour or grain (at most kMaxSmoothShare of its neighbouring pixels differ by up to half
// the tolerance), checked after the region stage: when more than kMaxSoftSeamShare of the
// seam pixels are soft (see RegionOptions), the tile borders would show. Elsewhere the image
// is traced as one tile up to kWholeLimit pixels, else in tiles of kLargeTile, whose time and
// memory stay bounded and which still run in parallel. (One piece of shading costs far more
// than its pixels: each region of a smooth or detailed area starts from the outline of the one
// before it, whose length grows with the picture. A detailed photo of 1.5 megapixels takes
// 0.4 s in one piece, tiled 3 x 3 to 13.5 megapixels 55 s, and 1 s in tiles of 1024.)
constexpr double kMaxSmoothShare = 0.08;
constexpr double kMaxSoftSeamShare = 0.01;
// Shading with much detail, where at least kMinDetailShare of the neighbouring pixels differ by
// more than the tolerance (a photo of textures), is traced in tiles of kDefaultTileSize up to
// kWholeLimit pixels all the same, unless more than kMaxDetailSeamShare of the seam pixels are
// soft: the tile borders hide among the region borders there, and the tiles place the colour
// steps of each small area anew, where one piece carries them over a long chain of regions,
// each grown from the outline of the one before. (photo_coffee: PSNR 23.8 -> 26.1 dB, four
// times as fast; its 3 x 3 tiling ten times.)
constexpr double kMinDetailShare = 0.1;
constexpr double kMaxDetailSeamShare = 0.1;
constexpr std::int64_t kWholeLimit = std::int64_t(4) << 20;
constexpr int kLargeTile = 1024;

// The result is a tile size in which 0 means one tile: 4096 x 4096 still gives 0, while 5000 x
// 4000 gives 1024.
int largeTileFor(int width, int height) {
    return std::int64_t(width) * height <= kWholeLimit ? 0 : kLargeTile;
}

// The first tiled trace of an image whose rows |feed| is still bringing (packed BGRX in place).
// With an automatic tile size it is a guess: the tiles of flat colour start on the rows that
// are in, while another thread measures the shading as the rows come. Shading sets |tile| as
// for a whole image (one piece, or large tiles that then also start on the rows that are in),
// and the small tiles' work is dropped, unless the shading has much detail: then the small
// tiles were the right guess after all, and |detailed| says so. |edges| is the edge share when
// it was measured to the end, else -1. Empty when there is no early trace to take.
std::optional<TiledTrace> traceEarly(const RGBQUAD* pixels, int width, int height,
                                     const TraceParams& params, int& tile, bool& automatic,
                                     bool& detailed, double& edges, int tolerance,
                                     const Options& options, RowFeed& feed) {
    if (!automatic)
        return traceTiled(pixels, width, height, params, tile, tolerance, options.threads,
                          options.progress, false, &feed);
    std::atomic<bool> shaded{false}, drop{false};
    ArrivingShading shading;
    // Shading with much detail keeps the small tiles only up to kWholeLimit pixels. The small
    // tiles go on until the edges so far fall below half the share that marks much detail.
    const bool detailPossible = largeTileFor(width, height) == 0;
    // The measuring thread ends once the rows are in or stop; it is joined on every path.
    JoiningThread measure([&] {
        try {
            shading = shadingArriving(pixels, width, height, tolerance, feed, kMaxSmoothShare,
                                      detailPossible ? kMinDetailShare / 2 : 0.0, shaded, drop);
        } catch (...) {  // (nothing may leave a thread's function: taken as shading)
            shading = ArrivingShading{1.0, -1.0};
            shaded.store(true);
            drop.store(true);
            feed.wake();
        }
    });
    std::optional<TiledTrace> tiled = traceTiled(pixels, width, height, params, tile, tolerance,
                                                 options.threads, options.progress, false, &feed,
                                                 &drop);
    measure.join();
    edges = shading.edge;
    if (shading.smooth > kMaxSmoothShare) {
        automatic = false;
        if (!drop.load() && edges >= kMinDetailShare && tiled->status == TraceStatus::Traced) {
            detailed = true;
            return tiled;
        }
        tiled.reset();  // (its label map goes before the next trace makes one)
        tile = largeTileFor(width, height);
        // The large tiles of a large picture take the rows as they come as well.
        if (tile > 0)
            return traceTiled(pixels, width, height, params, tile, tolerance, options.threads,
                              options.progress, false, &feed);
        return std::nullopt;
    }
    return tiled;
}

Result traceChecked(const ImageView& view, const Options& options, RowFeed* feed,
                    bool deferCurves) {
    const int width = view.width, height = view.height;
    // Packed BGRX rows are the tracer's layout already (its fourth byte is never read): those
    // are traced in place; every other view is converted once.
    std::vector<RGBQUAD> converted;
    const bool inPlace = view.format == PixelFormat::BGRX8 &&
                         (view.stride == 0 || view.stride == std::ptrdiff_t(width) * 4);
    if (!inPlace) converted = toPixels(view, options.background);
    const RGBQUAD* pixels =
        inPlace ? reinterpret_cast<const RGBQUAD*>(view.data) : converted.data();
    TraceParams params{options.tolerance, options.minLength, options.maxOutlines};
    params.threads = options.threads;
    const unsigned treePreviews = options.previews & (PreviewRegions | PreviewOutlines);
    std::vector<RGBQUAD> regionsPx, outlinesPx;
    // Previews of a trace tree, before the output stages take it: empty, or what failed.
    auto renderPreviews = [&](ListOfOutLines* tree) -> std::string {
        if (!treePreviews) return {};
        ops::TraceSettings s{options.tolerance, options.minLength, options.maxOutlines};
        const ops::PreviewStatus ps = ops::renderTreePreviews(
            tree, width, height, s, (treePreviews & PreviewRegions) ? &regionsPx : nullptr,
            (treePreviews & PreviewOutlines) ? &outlinesPx : nullptr);
        if (ps == ops::PreviewStatus::Ok) return {};
        return std::string("previews: ") + ops::previewStatusName(ps);
    };

    std::unique_ptr<Result::Impl> impl;
    if (options.geometry == Geometry::Exact && exactOutputAvailable()) {
        // In tiles (the previews show one trace tree, so asking for them traces one tile).
        const int tolerance = std::clamp(toleranceByte(options.tolerance), 0, 255);
        const bool chosen = options.tileSize < 0 && !treePreviews;  // the tile size is ours
        bool automatic = chosen;
        int tile = treePreviews ? 0 : tileSizeOf(options);
        std::optional<TiledTrace> early;
        bool detailed = false;    // shading with much detail, in the small tiles
        double edges = -1.0;      // the edge share, once measured
        if (feed) {
            early = traceEarly(pixels, width, height, params, tile, automatic, detailed, edges,
                               tolerance, options, *feed);
            if (!feed->waitRows(height))
                return failedResult(Status::InvalidImage, "the image could not be read", width,
                                    height);
        } else if (automatic &&
                   smoothShare(pixels, width, height, tolerance, options.threads) >
                       kMaxSmoothShare) {
            tile = largeTileFor(width, height);
            automatic = false;
        }
        double seamLimit = automatic ? kMaxSoftSeamShare : 1.0;
        // Shading with much detail: tiles of the default size after all, checked more loosely.
        if (chosen && tile == 0 && !early) {
            if (edges < 0.0) edges = edgeShare(pixels, width, height, tolerance, options.threads);
            if (edges >= kMinDetailShare) {
                tile = kDefaultTileSize;
                detailed = true;
            }
        }
        if (detailed) seamLimit = kMaxDetailSeamShare;
        regions::RegionOptions ro;
        ro.speckle = speckleOf(options);
        ro.seamTolerance = tolerance;
        ro.threads = options.threads;
        ro.maxSoftSeamShare = seamLimit;
        regions::Partition part;
        std::size_t tiles = 1;
        for (;;) {
            TiledTrace tiled = early ? std::move(*early)
                                     : traceTiled(pixels, width, height, params, tile, tolerance,
                                                  options.threads, options.progress,
                                                  treePreviews != 0);
            early.reset();
            if (tiled.status != TraceStatus::Traced)
                return traceFailure(tiled.status, options, width, height);
            if (const std::string why = renderPreviews(tiled.tree.get()); !why.empty())
                return failedResult(Status::OutOfMemory, why, width, height);
            tiled.tree.reset();
            if (options.progress && !options.progress(ProgressInfo{"regions", 0.0, 0, 0}))
                return failedResult(Status::Cancelled, "the trace was cancelled", width, height);
            tiles = tiled.tiles;
            ro.seamX = std::move(tiled.seamX);
            ro.seamY = std::move(tiled.seamY);
            bool seamsShow = false;
            double share = 0.0;
            part = regions::partitionFromLabels(std::move(tiled.labels), pixels, width, height, ro,
                                                seamsShow, share);
            if (!seamsShow) break;
            // The tile borders would show: larger tiles, whose borders are not checked again.
            tile = largeTileFor(width, height);
            ro.maxSoftSeamShare = 1.0;
        }
        // Curves deferred to the writer (not with a preview of the curves, which reads them
        // from the records).
        if (deferCurves && !(options.previews & PreviewCurves)) {
            impl = deferredOutput(
                regions::tableBoundaries(std::move(part), pixels, options.threads), options.fit,
                options.curveTolerance, options.threads);
        } else {
            regions::RegionSet set = regions::traceBoundaries(part, pixels, options.threads);
            std::vector<uint32_t>().swap(part.labels);  // (the map is not needed further)
            impl = exactOutput(std::move(set), options.fit, options.curveTolerance,
                               options.threads, options.progress);
        }
        if (!impl) return failedResult(Status::Cancelled, "the trace was cancelled", width, height);
        impl->tiles = tiles;
    } else {
        ApiProgress progress(&options.progress);
        TracedImage traced =
            traceImage(pixels, width, height, params, options.progress ? &progress : nullptr);
        if (traced.status != TraceStatus::Traced)
            return traceFailure(traced.status, options, width, height);
        if (const std::string why = renderPreviews(traced.tree.get()); !why.empty())
            return failedResult(Status::OutOfMemory, why, width, height);
        ContourTree tree;
        if (!buildContourTree(traced, options.minLength, options.curveTolerance, tree,
                              options.threads))
            return failedResult(Status::NothingTraced,
                                "no outline could be traced (the containment tree could not "
                                "be built)",
                                width, height);
        impl = resultFromContourTree(tree.get(), width, height, false);
    }

    if (options.previews & PreviewRegions) {
        impl->previews[0] = previewFrom(regionsPx, width, height);
        impl->previewMask |= PreviewRegions;
    }
    if (options.previews & PreviewOutlines) {
        impl->previews[1] = previewFrom(outlinesPx, width, height);
        impl->previewMask |= PreviewOutlines;
    }
    if (options.previews & PreviewCurves) {
        if (!curvesPreview(*impl, pixels, options.curveTolerance, impl->previews[2]))
            return failedResult(Status::OutOfMemory, "out of memory while painting the curves",
                                width, height);
        impl->previewMask |= PreviewCurves;
    }
    return Result(std::move(impl));
}

// trace, and traceArriving with |feed|.
Result traceValidated(const ImageView& view, const Options& options, RowFeed* feed,
                      bool deferCurves) {
    try {
        std::string why = validate(options);
        if (!why.empty()) return failedResult(Status::InvalidOption, why);
        why = checkImage(view);
        if (!why.empty()) return failedResult(Status::InvalidImage, why, view.width, view.height);
        // Tiles start on arriving rows only where the trace reads them in place and keeps no
        // tree (previews); otherwise the whole image is waited for.
        const bool inPlace = view.format == PixelFormat::BGRX8 &&
                             (view.stride == 0 || view.stride == std::ptrdiff_t(view.width) * 4);
        if (feed && !(inPlace && options.geometry == Geometry::Exact && exactOutputAvailable() &&
                      (options.previews & (PreviewRegions | PreviewOutlines)) == 0)) {
            if (!feed->waitRows(view.height))
                return failedResult(Status::InvalidImage, "the image could not be read",
                                    view.width, view.height);
            feed = nullptr;
        }
        return traceChecked(view, options, feed, deferCurves);
    } catch (...) {
        return failedResult(Status::OutOfMemory, "out of memory", view.width, view.height);
    }
}

}  // namespace

Result traceArriving(const ImageView& view, const Options& options, RowFeed& feed) {
    return traceValidated(view, options, &feed, false);
}

Result traceInternal(const ImageView& view, const Options& options, RowFeed* feed,
                     bool deferCurves) {
    return traceValidated(view, options, feed, deferCurves);
}

Result trace(const ImageView& view, const Options& options) {
    return traceValidated(view, options, nullptr, false);
}

}  // namespace limn

// limn: the C++ API.
//
//     limn::ImageView view{pixels, width, height, stride, limn::PixelFormat::RGBA8};
//     limn::Result result = limn::trace(view);           // default options
//     if (!result) { std::cerr << result.message() << '\n'; return; }
//     for (const limn::Region& r : result) { ... r.color, r.points, r.holes ... }
//     limn::writeSvg(std::cout, result);
//
// Coordinates: one frame everywhere in this API. The origin is the top-left corner of the
// image, x grows to the right and y downwards, and pixel (x, y) covers the square
// [x, x + 1] x [y, y + 1]. Rows of an ImageView are top-down, as image libraries hand them out.
//
// Nothing here throws (allocation failure included): errors come back as a Result whose
// status is not Ok and whose message says what went wrong, naming the option when an option
// is out of range. Results are move-only values that own everything they hold.
#ifndef LIMN_LIMN_HPP
#define LIMN_LIMN_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "limn/export.h"

namespace limn {

// ---- input ----

enum class PixelFormat : int {
    RGBA8 = 0,  // 4 bytes per pixel: red, green, blue, alpha (0 transparent .. 255 opaque)
    RGB8 = 1,   // 3 bytes per pixel: red, green, blue
    Gray8 = 2,  // 1 byte per pixel
    BGRA8 = 3,  // 4 bytes per pixel: blue, green, red, alpha
    BGRX8 = 4,  // 4 bytes per pixel: blue, green, red, unused (the RGBQUAD layout)
};

// A read-only window on pixels the caller owns; they must stay valid during trace().
struct ImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;  // bytes from the start of one row to the next; 0 = packed
    PixelFormat format = PixelFormat::RGBA8;
};

// ---- options ----

// How outlines are placed.
enum class Geometry : int {
    // Every pixel belongs to exactly one region; boundaries run along pixel edges, neighbouring
    // regions share them, and regions below `speckle` pixels are merged into their closest
    // neighbour. What the command line and the writers use by default.
    Exact = 0,
    // The one-call functions' outlines: rings through the centres of each region's border
    // pixels (half a pixel inside the region's true edge), short outlines dropped.
    PixelCentres = 1,
};

// How the rings of exact geometry become curves.
enum class CurveFit : int {
    // Each region's rings fitted on their own: the smoothest curves, the best picture of clip
    // art, icons and logos; neighbours' curves may leave slivers between them, which the
    // stacked SVG paints over with the colour around them.
    Smooth = 0,
    // Every boundary between two regions fitted once and used by both: no gaps and no
    // overlaps, whatever the painting order. What cut-out output needs, and the better picture
    // of photos (many small regions).
    Shared = 1,
};

// Previews rendered from the same trace on request (bits of Options::previews).
enum Preview : unsigned {
    PreviewRegions = 1u << 0,   // every region flooded inside its outlines with its colour
    PreviewOutlines = 1u << 1,  // every outline painted in its region's colour on white
    PreviewCurves = 1u << 2,    // each outline's vertex polygon with its corners marked
};

// Progress of a running trace: stage is "trace" (growing regions; fraction from the pixels
// taken so far), "regions" or "curves". Return false to cancel the trace.
struct ProgressInfo {
    const char* stage = "trace";
    double fraction = 0.0;  // 0 .. 1 within the stage
    int attempt = 0;        // seed attempt of the tracer (0 .. 8)
    int outlines = 0;       // outlines recorded so far in this attempt
};
using ProgressFn = std::function<bool(const ProgressInfo&)>;

struct Rgb {
    std::uint8_t r = 255, g = 255, b = 255;
};

// Every setting of a trace, in the user's units; validate() names the first bad one.
struct Options {
    // How different two colours may be and still count as one region, in percent of the full
    // channel range (largest channel difference). 0 .. 100, default 5.
    int tolerance = 5;
    // Outlines with this many pixel steps or fewer bound no region. 0 .. 1 000 000, default 4.
    int minLength = 4;
    // A trace recording more outlines than this fails with status OutlineLimit.
    // 0 .. 2 000 000 000, default 1 000 000.
    int maxOutlines = 1000000;
    // How far, in pixels, straight pieces may stray from the pixel outline before the curve
    // fitting breaks them (higher: fewer, smoother segments). 0 .. 1000, default 1.
    int curveTolerance = 1;
    // Exact geometry: regions of fewer pixels are merged into the neighbour of closest colour.
    // 0 .. 1 000 000 (0 and 1 keep every region), default kDefaultSpeckle.
    int speckle = -1;  // -1: the default
    Geometry geometry = Geometry::Exact;
    // Exact geometry: how the boundaries are fitted.
    CurveFit fit = CurveFit::Smooth;
    // Colour shown under partly transparent pixels of RGBA8 / BGRA8 input.
    Rgb background{};
    // Worker threads for the stages that run in parallel; 0 = every core. The result is the
    // same for every count. 0 .. 1024.
    int threads = 0;
    // Exact geometry: the image is traced in tiles of about this many pixels a side, all at
    // once on the worker threads, and the pieces of a region on both sides of a tile border
    // are joined when their colours lie within the tolerance. On flat colour that gives the
    // regions of one whole-image trace; in smooth shading the tiles place their colour steps
    // differently, and a tile border can show as a straight step. The result does not depend
    // on the thread count. 0: the whole image as one tile (the one-call trace, on one thread).
    // -1 (the default): chosen per image: tiles of defaultTileSize() where the picture is flat
    // colour, or detailed, and the borders show no such step, else one tile, or tiles of 1024
    // for images over 4 megapixels (bounded time and memory). 16 .. 1 048 576: tiles of that size.
    int tileSize = -1;
    // Previews to render from this trace (Preview bits). Asking for the regions or outlines
    // preview traces the image as one tile.
    unsigned previews = 0;
    // Called with the progress, from the tracing threads (one call at a time); returning false
    // cancels the trace. May be empty.
    ProgressFn progress;
};

// The speckle default, in pixels.
LIMN_API int defaultSpeckle();
// The tile size default, in pixels.
LIMN_API int defaultTileSize();
// The threads that threads = 0 stands for: the cores this process may run on (its CPU
// affinity, where the system has one), at least 1.
LIMN_API int defaultThreads();

// Empty when every option is inside its range; else one line naming the option, e.g.
// "tolerance must be between 0 and 100 (got 140)".
LIMN_API std::string validate(const Options& options);

// ---- result ----

enum class Status : int {
    Ok = 0,
    InvalidOption = 1,  // an option outside its range (message names it)
    InvalidImage = 2,   // null data, a size below 3 x 3 or beyond the limits, a bad stride
    NothingTraced = 3,  // no outline could be traced
    OutlineLimit = 4,   // more outlines than maxOutlines
    Cancelled = 5,      // the progress callback returned false
    OutOfMemory = 6,
};

// Short lower-case name of a status ("outline limit exceeded", ...).
LIMN_API const char* statusName(Status status);

struct Point {
    double x = 0;
    double y = 0;
};

// One closed outline of the result, a read-only view into it.
struct Region {
    // 0xRRGGBB. For a frame (see isFrame): the colour of the region around it.
    std::uint32_t color = 0;
    // A frame is the boundary of a hole: the records nested in it fill that hole. A region
    // record is painted with its colour; a frame is not painted itself.
    bool isFrame = false;
    int index = 0;   // position in the result (pre-order: a record before what is nested in it)
    int parent = -1; // the record this one is nested in; -1 for the root
    int depth = 0;   // nesting depth, 0 for the root
    std::span<const int> holes;  // indices of the records nested directly inside this one
    // The closed chain of cubic Bezier segments: 3n + 1 points, point 0 the start, then each
    // segment's two control points and its end point; the last point equals the first.
    std::span<const Point> points;
    // The pixel outline the curve was fitted to: the start point and one step per byte
    // (0 +x, 1 +y, 2 -x, 3 -y). Exact geometry: the start is a pixel corner and the steps run
    // along pixel edges. PixelCentres: the start is a pixel and the steps join pixel centres.
    int startX = 0;
    int startY = 0;
    std::span<const std::uint8_t> steps;
    std::int64_t area = 0;  // pixels the region owns (exact geometry), else 0
};

// A preview image: width x height RGBA pixels, rows top-down.
struct PreviewImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class LIMN_API Result {
public:
    Result();
    ~Result();
    Result(Result&&) noexcept;
    Result& operator=(Result&&) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    Status status() const;
    bool ok() const { return status() == Status::Ok; }
    explicit operator bool() const { return ok(); }
    // Empty on success; else one line saying what went wrong.
    const std::string& message() const;

    int width() const;
    int height() const;
    Geometry geometry() const;

    // The records in pre-order; record 0 is the root (when there is one).
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    Region operator[](std::size_t index) const;

    // Counts over all records: region records (frames excluded) and Bezier segments.
    std::size_t regionCount() const;
    std::size_t segmentCount() const;
    // How many tiles the image was traced in (Options::tileSize): 1 for one piece.
    std::size_t tileCount() const;

    // A preview requested in Options::previews; null when it was not requested.
    const PreviewImage* preview(Preview kind) const;

    class Iterator {
    public:
        Iterator(const Result* r, std::size_t i) : r_(r), i_(i) {}
        Region operator*() const { return (*r_)[i_]; }
        Iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return i_ == o.i_; }
        bool operator!=(const Iterator& o) const { return i_ != o.i_; }

    private:
        const Result* r_;
        std::size_t i_;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    struct Impl;
    explicit Result(std::unique_ptr<Impl> impl);
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Traces the image. Never throws.
LIMN_API Result trace(const ImageView& image, const Options& options = {});

// ---- writers ----

enum class SvgMode : int {
    // Every region record is one path of its outer outline, parents painted before what is
    // nested in them, so nested regions paint over the region that holds them.
    Stacked = 0,
    // Every region is one path with its holes as sub-paths (fill-rule evenodd): no two paths
    // overlap, as cutters and editors need.
    Cutout = 1,
};

struct SvgOptions {
    SvgMode mode = SvgMode::Stacked;
    // Paths of one colour grouped under one <g fill="..."> element.
    bool groupColors = false;
    // Decimals of the coordinates (0 .. 8; trailing zeros dropped).
    int precision = 2;
    // When not empty, each path gets id="<prefix><n>", n counting from 1.
    std::string idPrefix;
    // Pixel-centre geometry only: its compensations for the outlines lying half a pixel inside
    // their regions (the root's colour painted over the whole canvas first, and a stroke of
    // each path's own colour, this wide in pixels; 0 for none). Exact geometry needs neither.
    bool backgroundRect = true;
    double strokeWidth = 0.7;
    bool roundJoins = true;
    // Threads formatting the paths of exact geometry (0: every core); the document is the
    // same for every count.
    int threads = 0;
};

// SVG 1.1 document of the result: width, height and viewBox are the image's pixel size.
// Returns false when the stream fails. Never throws.
LIMN_API bool writeSvg(std::ostream& out, const Result& result, const SvgOptions& options = {});
LIMN_API std::string toSvg(const Result& result, const SvgOptions& options = {});

struct JsonOptions {
    // Decimals of the coordinates (0 .. 17; -1: every digit of the double).
    int precision = -1;
};

// JSON document of the result (the schema is in docs/result.schema.json):
//   {"version": 1, "width": W, "height": H, "geometry": "exact" | "pixel-centres",
//    "tree": RECORD or null}
//   RECORD = {"isFrame": bool, "color": "#rrggbb", "count": STEPS, "start": {"x", "y"},
//             "points": [[x, y], ...], "holes": [RECORD, ...]}
LIMN_API bool writeJson(std::ostream& out, const Result& result, const JsonOptions& options = {});
LIMN_API std::string toJson(const Result& result, const JsonOptions& options = {});

// ---- reading images ----

// A decoded image file.
struct LoadedImage {
    bool ok = false;
    std::string message;  // why the file could not be read, when !ok (one line)
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::BGRX8;
    std::vector<std::uint8_t> pixels;  // rows top-down, packed
    ImageView view() const { return ImageView{pixels.data(), width, height, 0, format}; }
};

// Reads a PNG, JPEG or BMP file (recognised by its contents, not its name), with the same size
// limits as the command line; partly transparent pixels are composited over |background|.
// Never throws.
LIMN_API LoadedImage loadImage(const std::string& path, Rgb background = {});

// The library's version, "major.minor.patch".
LIMN_API const char* version();

}  // namespace limn

#endif

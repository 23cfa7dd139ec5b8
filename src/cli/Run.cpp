#include "cli/Run.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/ExitCodes.h"
#include "cli/Progress.h"
#include "image_ops/HostOps.h"
#include "io/Color.h"
#include "io/Formats.h"
#include "io/PngWriter.h"
#include "limn/limn.hpp"

namespace limn::cli {
namespace {

int fail(int code, const std::string& file, const std::string& cause) {
    std::fprintf(stderr, "limn: %s: %s\n", file.c_str(), cause.c_str());
    return code;
}

int exitFor(io::ReadStatus status) {
    switch (status) {
        case io::ReadStatus::NotFound:
        case io::ReadStatus::Unreadable:
            return kExitInputFile;
        case io::ReadStatus::OutOfMemory:
            return kExitInternal;
        default:
            return kExitBadImage;
    }
}

// "cell:C" or "adaptive:C" with C a cell argument of 0 or more.
bool parseFilter(const std::string& text, ops::CellFilterKind& kind, int& cell, std::string& why) {
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    if (name == "cell") {
        kind = ops::CellFilterKind::Cell;
    } else if (name == "adaptive") {
        kind = ops::CellFilterKind::Adaptive;
    } else {
        why = "unknown filter '" + name + "' for --filter (use cell:C or adaptive:C)";
        return false;
    }
    const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
    size_t used = 0;
    long value = -1;
    try {
        value = std::stol(arg, &used);
    } catch (...) {
        used = 0;
    }
    if (arg.empty() || used != arg.size()) {
        why = "--filter " + text + ": the cell argument C must be a whole number (cell:2)";
        return false;
    }
    if (value < 0 || value > 4096) {
        why = "--filter " + text + ": the cell argument C must be between 0 and 4096";
        return false;
    }
    cell = int(value);
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::exists(b, ec) && std::filesystem::equivalent(a, b, ec);
}

}  // namespace

int run(const Settings& s) {
    io::ReadOptions readOptions;
    if (!io::parseColor(s.background, readOptions.background))
        return fail(kExitUsage, s.background,
                    "not a colour for --background (use #rrggbb, #rgb, white or black)");

    // Output format and file.
    const io::FormatWriter* writer = nullptr;
    if (!s.format.empty()) {
        writer = io::findWriter(s.format);
    } else if (!s.output.empty()) {
        writer = io::writerForPath(s.output);
        if (!writer && std::filesystem::path(s.output).has_extension())
            return fail(kExitUsage, s.output,
                        "unknown output extension (use .svg or .json, or --format)");
    }
    if (!writer) writer = io::findWriter("svg");
    const std::string output =
        s.output.empty() ? io::replaceExtension(s.input, writer->extension) : s.output;
    if (output == s.input || sameFile(s.input, output))
        return fail(kExitUsage, output, "the output would overwrite the input image");

    ops::CellFilterKind filterKind = ops::CellFilterKind::Cell;
    int filterCell = 0;
    if (!s.filter.empty()) {
        std::string why;
        if (!parseFilter(s.filter, filterKind, filterCell, why)) {
            std::fprintf(stderr, "limn: %s\n", why.c_str());
            return kExitUsage;
        }
    }
    for (const std::string* extra : {&s.preview, &s.outlines, &s.curves})
        if (!extra->empty() && (*extra == s.input || sameFile(s.input, *extra)))
            return fail(kExitUsage, *extra, "a preview would overwrite the input image");

    io::ReadResult read = io::readImage(s.input, readOptions);
    if (!read.ok()) return fail(exitFor(read.status), s.input, read.message);
    io::Image& image = read.image;
    if (image.width < 3 || image.height < 3)
        return fail(kExitBadImage, s.input,
                    "image too small to trace (" + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " pixels; at least 3 x 3 are needed)");

    if (!s.filter.empty() && !ops::filterPixels(image.pixels.data(), image.width, image.height,
                                                filterKind, filterCell, s.tolerance))
        return fail(kExitInternal, s.input, "the --filter pass failed (out of memory)");

    Options options;
    options.tolerance = s.tolerance;
    options.minLength = s.minLength;
    options.maxOutlines = s.maxOutlines;
    options.curveTolerance = s.curveTolerance;
    options.geometry = s.geometry == "pixel-centres" ? Geometry::PixelCentres : Geometry::Exact;
    if (!s.preview.empty()) options.previews |= PreviewRegions;
    if (!s.outlines.empty()) options.previews |= PreviewOutlines;
    if (!s.curves.empty()) options.previews |= PreviewCurves;

    Result result;
    {
        Progress progress(s.showProgress, "limn: tracing " + s.input);
        options.progress = [&progress](const ProgressInfo& info) { return progress.report(info); };
        const ImageView view{reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                             image.width, image.height, 0, PixelFormat::BGRX8};
        result = trace(view, options);
    }
    switch (result.status()) {
        case Status::Ok:
            break;
        case Status::OutlineLimit:
            return fail(kExitOutlineLimit, s.input,
                        "more than " + std::to_string(s.maxOutlines) +
                            " outlines; raise --max-outlines, or raise --tolerance or "
                            "--min-length for a simpler trace");
        case Status::NothingTraced:
            return fail(kExitNoOutline, s.input,
                        "no outline could be traced (try another --tolerance or a lower "
                        "--min-length)");
        case Status::InvalidImage:
            return fail(kExitBadImage, s.input, result.message());
        default:
            return fail(kExitInternal, s.input, result.message());
    }

    io::WriteResult written = io::writeResult(output, *writer, result);
    if (!written.ok) return fail(kExitOutput, output, written.message);

    const struct {
        const std::string& file;
        Preview kind;
    } previews[] = {{s.preview, PreviewRegions}, {s.outlines, PreviewOutlines},
                    {s.curves, PreviewCurves}};
    for (const auto& p : previews) {
        if (p.file.empty()) continue;
        const PreviewImage* img = result.preview(p.kind);
        if (!img) return fail(kExitInternal, p.file, "the preview was not rendered");
        io::WriteResult w = io::writePngFile(p.file, *img);
        if (!w.ok) return fail(kExitOutput, p.file, w.message);
    }
    return kExitOk;
}

}  // namespace limn::cli

#include "cli/Run.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/ExitCodes.h"
#include "cli/Progress.h"
#include "io/Color.h"
#include "io/Formats.h"
#include "limn/limn.h"

namespace limn::cli {
namespace {

// Owns the contour tree a trace returns.
struct TreeHolder {
    QvCtree* tree = nullptr;
    ~TreeHolder() { mv1_delQvCTree(tree); }
};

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

    io::ReadResult read = io::readImage(s.input, readOptions);
    if (!read.ok()) return fail(exitFor(read.status), s.input, read.message);
    io::Image& image = read.image;
    if (image.width < 3 || image.height < 3)
        return fail(kExitBadImage, s.input,
                    "image too small to trace (" + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " pixels; at least 3 x 3 are needed)");

    TreeHolder result;
    int code;
    {
        Progress progress(s.showProgress, "limn: tracing " + s.input);
        code = limn_trace(result.tree, image.pixels.data(), image.width, image.height, s.tolerance,
                          s.minLength, s.maxOutlines, s.curveTolerance, &Progress::callback,
                          &progress);
    }
    if (code == LIMN_OUTLINE_LIMIT)
        return fail(kExitOutlineLimit, s.input,
                    "more than " + std::to_string(s.maxOutlines) +
                        " outlines; raise --max-outlines, or raise --tolerance or --min-length "
                        "for a simpler trace");
    if (code != LIMN_OK || !result.tree)
        return fail(kExitNoOutline, s.input,
                    "no outline could be traced (try another --tolerance or a lower "
                    "--min-length)");

    io::WriteResult written =
        io::writeTree(output, *writer, result.tree, image.width, image.height);
    if (!written.ok) return fail(kExitOutput, output, written.message);
    return kExitOk;
}

}  // namespace limn::cli

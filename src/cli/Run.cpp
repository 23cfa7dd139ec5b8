#include "cli/Run.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

// glibc's allocator statistics and trimming are used only where glibc's allocator is the one
// in use: under AddressSanitizer or ThreadSanitizer the sanitizer's allocator serves malloc,
// and glibc's mallinfo2 then reads arenas that were never set up (a crash).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LIMN_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LIMN_SANITIZER_ALLOCATOR 1
#endif
#if defined(__GLIBC__) && !defined(LIMN_SANITIZER_ALLOCATOR)
#define LIMN_TRIM_GLIBC_ARENAS 1
#endif

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <optional>
#include <system_error>

#include "cli/ExitCodes.h"
#include "cli/Prepare.h"
#include "cli/Stats.h"
#include "image_ops/HostOps.h"
#include "interface/TraceArriving.h"
#include "io/CairoWriter.h"
#include "io/CountingStream.h"
#include "io/ResultEdits.h"
#include "io/Color.h"
#include "io/PngWriter.h"

namespace limn::cli {
namespace {

// Meant for failed reads only: Ok would fall into the default case as well. A status added later
// also counts as a bad image until it gets a case of its own.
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

JobOutcome failure(int code, std::string message) {
    JobOutcome o;
    o.code = code;
    o.message = std::move(message);
    return o;
}

// Standard input, read to its end (with the file size limit).
bool readStandardInput(std::vector<uint8_t>& data, std::string& why) {
    data.clear();
    uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0) {
            // A signal that arrives before any byte is read ends the call with EINTR; without the
            // retry it would count as an unreadable input.
            if (errno == EINTR) continue;
            why = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        data.insert(data.end(), chunk, chunk + n);
        // The signature is checked on the first bytes, so that an endless stream of something
        // else is not read to the limit first.
        if (data.size() >= 64 && size_t(n) == data.size()) {
            bool known = false;
            for (const io::FormatReader& r : io::readers())
                known = known || r.matches(data.data(), data.size());
            if (!known) {
                why = "standard input: not an image (no known signature)";
                return false;
            }
        }
        // Tested after the append, so the buffer can pass the limit by at most one chunk (65536
        // bytes) before the input is refused. Input of exactly the limit is accepted.
        if (int64_t(data.size()) > io::kMaxFileBytes) {
            why = "standard input exceeds the limit of " + std::to_string(io::kMaxFileBytes) +
                  " bytes";
            return false;
        }
    }
}

// The image decoded over |background|, from the file or from |stdinData|.
io::ReadResult decode(const Job& job, const std::vector<uint8_t>& stdinData, RGBQUAD background,
                      bool lenient) {
    io::ReadOptions options;
    options.background = background;
    options.lenient = lenient;
    if (job.input == "-") return io::readImageMemory(stdinData.data(), stdinData.size(), options);
    return io::readImage(job.input, options);
}

// decode, tracing the picture with |options| while a PNG or JPEG decodes (see
// traceArriving; |deferCurves| as for traceInternal): |early| gets that trace's result when
// there was one.
io::ReadResult decodeTracing(const Job& job, const std::vector<uint8_t>& stdinData,
                             RGBQUAD background, bool lenient, const Options& options,
                             bool deferCurves, std::optional<Result>& early) {
    io::ReadOptions ro;
    ro.background = background;
    ro.lenient = lenient;
    io::Image pixels;
    const bool fromStdin = job.input == "-";
    io::ReadResult read = io::readImageBeside(
        fromStdin ? nullptr : &job.input, stdinData.data(), stdinData.size(), ro, pixels,
        [&](const RowFeed::Layout& layout, RowFeed& feed) {
            if (layout.width < 3 || layout.height < 3) return;  // (reported as too small)
            const ImageView view{reinterpret_cast<const std::uint8_t*>(layout.pixels),
                                 layout.width, layout.height, 0, PixelFormat::BGRX8};
            early = traceInternal(view, options, &feed, deferCurves);
        });
    read.image = std::move(pixels);
    return read;
}

// Empty unless the trace shows most of the image as one region although most of the image's
// pixels are far from its colour: 90 % of the area or more, with a quarter of the pixels or
// more differing from it by over 48 in some channel.
std::string flatTraceWarning(const Result& result, const io::Image& image) {
    const int64_t total = int64_t(image.width) * image.height;
    int64_t largest = 0;
    uint32_t color = 0;
    if (!largestRegion(result, largest, color)) largest = 0;
    if (total == 0 || largest * 10 < total * 9) return {};
    const int cr = int(color >> 16 & 0xFF), cg = int(color >> 8 & 0xFF), cb = int(color & 0xFF);
    int64_t far = 0;
    for (const RGBQUAD& q : image.pixels) {
        const int d = std::max({std::abs(q.rgbRed - cr), std::abs(q.rgbGreen - cg),
                                std::abs(q.rgbBlue - cb)});
        if (d > 48) ++far;
    }
    if (far * 4 < total) return {};
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06x", unsigned(color));
    return "the trace shows " + std::to_string(largest * 100 / total) + " % of the image as one " +
           "colour (" + hex + ") though " + std::to_string(far * 100 / total) +
           " % of its pixels differ from it: its details are smaller than --speckle or within " +
           "--tolerance (try --speckle 1 or a lower --tolerance)";
}

}  // namespace

JobOutcome traceFile(const Job& job, const Settings& s, const Shared& shared, int threads,
                     const ProgressFn& progress) {
    try {
        std::vector<uint8_t> stdinData;
        if (job.input == "-") {
            std::string why;
            if (!readStandardInput(stdinData, why)) return failure(kExitInputFile, why);
        }
        RGBQUAD background{255, 255, 255, 0};
        const bool keepTransparency = s.background.empty() && s.alphaThreshold > 0;
        if (!s.background.empty() && !io::parseColor(s.background, background))
            return failure(kExitUsage, "not a colour for --background");
        // The trace options (a reduced picture is traced colour by colour: no two of its
        // colours join).
        const bool reduced = s.threshold >= 0 || s.colors > 0 || !shared.palette.empty();
        Options options = shared.traceOptions;
        if (reduced) options.tolerance = 0;
        options.threads = threads;
        options.progress = [progress, trimmed = false](const ProgressInfo& info) mutable {
#if defined(LIMN_TRIM_GLIBC_ARENAS)
            // The trace's worker threads, kept for the process, hold in their allocator arenas
            // what their tiles freed; the region stage that follows makes whole-image maps, so
            // that memory goes back to the system first (clip_joystick 9 x 9: 773 -> 711 MB).
            // Trimming walks every arena and takes 2 ms even when there is little to give back
            // (a twentieth of a clip art's run): only when the arenas hold 64 MB or more.
            if (!trimmed && std::strcmp(info.stage, "regions") == 0) {
                trimmed = true;
                bool worth = true;
#if __GLIBC_PREREQ(2, 33)
                worth = mallinfo2().fordblks >= (size_t(64) << 20);
#endif
                if (worth) malloc_trim(0);
            }
#else
            (void)trimmed;
#endif
            return progress ? progress(info) : true;
        };
        if (!s.preview.empty()) options.previews |= PreviewRegions;
        if (!s.outlines.empty()) options.previews |= PreviewOutlines;
        if (!s.curves.empty()) options.previews |= PreviewCurves;

        // Where the pixels go to the trace as they are (no pass over them first, nothing kept
        // from the source), a PNG or JPEG is traced while it decodes: the tiles of a flat
        // picture start on the rows already in. The result is the same as after a whole
        // decoding. (Not with --threads 1: the decoding takes a thread of its own.)
        const bool arriving = options.geometry == Geometry::Exact && options.previews == 0 &&
                              !reduced && s.filter.empty() && s.stats != "fidelity" &&
                              threads != 1;
        // An SVG, JSON, GeoJSON, DXF, PDF or EPS document of exact geometry (no previews and no
        // fidelity, which read the curves from the result, no palette to snap to) is written
        // from the regions' table, its curves fitted a batch at a time as they are written: a
        // picture of a region per pixel never holds every curve at once. The document is the
        // same. A picture with transparent pixels is traced again without.
        const std::string_view format = shared.writer->name;
        const bool deferCurves = (format == "svg" || format == "json" || format == "geojson" ||
                                  format == "dxf" || format == "pdf" || format == "eps") &&
                                 options.geometry == Geometry::Exact && options.previews == 0 &&
                                 !reduced && s.stats != "fidelity";
        std::optional<Result> early;
        io::ReadResult read = arriving ? decodeTracing(job, stdinData, background, s.lenient,
                                                       options, deferCurves, early)
                                       : decode(job, stdinData, background, s.lenient);
        if (!read.ok()) return failure(exitFor(read.status), read.message);
        std::vector<std::string> warnings;
        if (!read.warning.empty()) warnings.push_back(read.warning + " (read with --lenient)");
        io::Image& image = read.image;
        if (image.width < 3 || image.height < 3)
            return failure(kExitBadImage, "image too small to trace (" +
                                              std::to_string(image.width) + " x " +
                                              std::to_string(image.height) +
                                              " pixels; at least 3 x 3 are needed)");

        // Transparency: the same file over black tells each pixel's opacity (JPEG has none).
        std::vector<std::uint8_t> mask;
        size_t transparent = 0;
        if (keepTransparency && read.format != "jpeg" && read.mayBeTranslucent) {
            io::ReadResult overBlack = decode(job, stdinData, RGBQUAD{0, 0, 0, 0}, s.lenient);
            if (overBlack.ok())
                transparent = transparentPixels(image, overBlack.image, s.alphaThreshold, mask);
        }
        if (transparent == 0) mask.clear();
        const bool fidelity = s.stats == "fidelity";
        io::Image source;
        if (fidelity) source = image;

        if (!s.filter.empty()) {
            ops::CellFilterKind kind = s.filter.rfind("adaptive", 0) == 0
                                           ? ops::CellFilterKind::Adaptive
                                           : ops::CellFilterKind::Cell;
            const int cell = std::stoi(s.filter.substr(s.filter.find(':') + 1));
            if (!ops::filterPixels(image.pixels.data(), image.width, image.height, kind, cell,
                                   s.tolerance, threads))
                return failure(kExitInternal, "the --filter pass failed (out of memory)");
        }
        if (s.threshold >= 0) applyThreshold(image, s.threshold);
        std::vector<std::uint32_t> palette;
        if (s.threshold >= 0) palette = {0x000000, 0xFFFFFF};
        if (s.colors > 0 || !shared.palette.empty())
            palette = reduceColors(image, mask, s.colors, shared.palette);
        std::uint32_t key = 0;
        int keyDistance = 0;
        if (transparent > 0) {
            key = keyColor(image, mask, keyDistance);
            paintMask(image, mask, key);
        }

        const ImageView view{reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                             image.width, image.height, 0, PixelFormat::BGRX8};
        // (A picture that needed a pass after all, transparency, is traced again.)
        Result result = early && transparent == 0
                            ? std::move(*early)
                            : traceInternal(view, options, nullptr, deferCurves && transparent == 0);
        switch (result.status()) {
            case Status::Ok:
                break;
            case Status::OutlineLimit:
                return failure(kExitOutlineLimit,
                               "more than " + std::to_string(options.maxOutlines) +
                                   " outlines; raise --max-outlines, or raise --tolerance or "
                                   "--min-length for a simpler trace");
            case Status::NothingTraced:
                return failure(kExitNoOutline,
                               "no outline could be traced (try another --tolerance or a lower "
                               "--min-length)");
            case Status::InvalidImage:
                return failure(kExitBadImage, result.message());
            case Status::OutOfMemory:
                return failure(kExitInternal, "out of memory");
            default:
                return failure(kExitInternal, result.message());
        }
        // A detailed image traced as (nearly) one flat colour lost its pixels to the speck
        // merging or the tolerance: not a clean success.
        if (transparent == 0 && !reduced && result.geometry() == Geometry::Exact) {
            const std::string flat = flatTraceWarning(result, image);
            if (!flat.empty()) {
                if (s.strict) return failure(kExitNoOutline, flat + " (--strict)");
                warnings.push_back("warning: " + flat);
            }
        }
        // The result holds what the writers need: the pixels go before the document is made
        // (with a region per pixel, the writing is where the memory peaks).
        std::vector<RGBQUAD>().swap(image.pixels);
        for (const std::string& w : warnings)
            std::fprintf(stderr, "limn: %s: %s\n", job.input.c_str(), w.c_str());
        io::WriterOptions writerOptions = shared.writerOptions;
        writerOptions.svg.threads = threads;
        if (transparent > 0) {
            // Regions nearer the key than to any colour of the picture are transparent ones.
            result = io::withoutColor(result, key, keyDistance / 2);
            writerOptions.svg.backgroundRect = false;
            // A stacked region would paint over its transparent holes.
            if (result.geometry() == Geometry::Exact) writerOptions.svg.mode = SvgMode::Cutout;
        }
        // The trace may give a region the mean of colours it joined: the picture keeps to the
        // palette it was reduced to.
        if (!palette.empty()) result = io::snappedToPalette(result, palette);

        // Every output of this input is committed together: the result and its previews
        // appear all or none. A document going to a file is written into it as it is made
        // (its bytes counted for --stats), so that the largest documents, of pictures with
        // hundreds of thousands of regions, are not held in memory beside the result. To
        // standard output or a stream, the document is made in memory first, so that a
        // failure writes nothing there.
        const std::string writerName = shared.writer->name;
        auto writerFailure = [&]() { return "cannot write the " + writerName + " document"; };
        const bool streamed = io::isRegularFileTarget(job.output);
        // SVG through the writer that counts what it writes (and writes deferred curves).
        io::SvgCounts counts;
        const bool svg = writerName == "svg";
        auto writeDocument = [&](std::ostream& out) {
            if (svg) return io::writeSvgCounted(out, result, writerOptions.svg,
                                                s.stats.empty() ? nullptr : &counts);
            return shared.writer->write(out, result, writerOptions);
        };
        std::string document;
        std::uintmax_t bytes = 0;
        bool writerFailed = false;
        if (!streamed) {
            std::ostringstream text;
            if (!writeDocument(text))
                return failure(kExitOutput, writerFailure());
            document = std::move(text).str();
            bytes = document.size();
        }
        io::OutputSet outputs;
        io::WriteResult added = outputs.add(job.output, [&](std::ostream& out) {
            if (!streamed) {
                out.write(document.data(), std::streamsize(document.size()));
                return bool(out);
            }
            io::CountingStream counted(out);
            const bool written = writeDocument(counted.stream());
            if (!counted.flush()) {
                // The file would not take the bytes: its own error (a full disk, say) is the
                // one to report.
                out.setstate(std::ios::badbit);
                return false;
            }
            if (!written) {
                writerFailed = true;
                return false;
            }
            bytes = counted.bytes();
            return bool(out);
        });
        if (!added.ok) return failure(kExitUsage, added.message);
        const struct {
            const std::string& file;
            Preview kind;
        } previews[] = {{s.preview, PreviewRegions}, {s.outlines, PreviewOutlines},
                        {s.curves, PreviewCurves}};
        std::vector<std::vector<RGBQUAD>> previewPixels;
        previewPixels.reserve(3);
        for (const auto& p : previews) {
            if (p.file.empty()) continue;
            const PreviewImage* img = result.preview(p.kind);
            if (!img) return failure(kExitInternal, p.file + ": the preview was not rendered");
            std::vector<RGBQUAD>& px = previewPixels.emplace_back(size_t(img->width) * size_t(img->height));
            for (size_t i = 0; i < px.size(); ++i)
                px[i] = RGBQUAD{img->rgba[4 * i + 2], img->rgba[4 * i + 1], img->rgba[4 * i], 0};
            const int w = img->width, h = img->height;
            added = outputs.add(p.file, [&px, w, h](std::ostream& out) {
                return io::writePng(out, px.data(), w, h);
            });
            if (!added.ok) return failure(kExitUsage, added.message);
        }
        io::WriteResult written = outputs.commit();
        if (!written.ok)
            return failure(kExitOutput, writerFailed ? writerFailure() : written.message);

        JobOutcome done;
        if (!s.stats.empty()) {
            Fidelity f;
            const bool measured = fidelity && measureFidelity(result, writerOptions.svg, source, f);
            done.stats = statsLine(result, writerOptions.svg, bytes, measured ? &f : nullptr,
                                   svg ? &counts : nullptr);
            if (fidelity && !measured) {
                if (const std::string missing = io::cairoUnavailable(); !missing.empty())
                    done.stats += "; no fidelity: " + missing;
            }
        }
        return done;
    } catch (const std::bad_alloc&) {
        return failure(kExitInternal, "out of memory");
    } catch (const std::exception& e) {
        return failure(kExitInternal, e.what());
    }
}

}  // namespace limn::cli

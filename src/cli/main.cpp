// limn: trace bitmaps (PNG, JPEG, BMP) into SVG, PDF, EPS, DXF, GeoJSON or JSON files of
// nested, coloured outlines; one file, or a batch of files and folders.
//
// The command line parses options, prepares the pixels (transparency, palettes), calls the
// library and writes the results; all tracing happens in the library.
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/ExitCodes.h"
#include "cli/Presets.h"
#include "cli/Run.h"
#include "limn/platform.h"
#include "io/AtomicFile.h"
#include "io/Formats.h"

namespace {

// "cell:C" or "adaptive:C" with C a whole number 0 .. 4096; empty when valid.
std::string checkFilter(const std::string& text) {
    // Without a colon, find returns npos and substr(0, npos) takes the whole text as the name. A
    // bare "cell" therefore passes the name test and is refused further down for its empty
    // argument.
    const size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    if (name != "cell" && name != "adaptive")
        return "unknown filter '" + name + "' for --filter (use cell:C or adaptive:C)";
    const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
    size_t used = 0;
    long value = -1;
    // stol throws both for text without a number and for one too large for long. Either way used
    // ends at 0, so the test below turns it into a message and no exception leaves the function.
    try {
        value = std::stol(arg, &used);
    } catch (...) {
        used = 0;
    }
    // stol stops at the first character it cannot use, so the whole argument must have been
    // consumed: "cell:2x" gives value 2 with used 1 against a size of 2, and is refused.
    if (arg.empty() || used != arg.size())
        return "--filter " + text + ": the cell argument C must be a whole number (cell:2)";
    // This range test has to follow the parse test. The starting value -1 would otherwise report
    // "cell:abc" as out of range instead of as not a number; "cell:-3" parses and is refused here.
    if (value < 0 || value > 4096)
        return "--filter " + text + ": the cell argument C must be between 0 and 4096";
    return {};
}

}  // namespace

// The command line proper; main() adds the last guard against running out of memory while the
// options themselves are being set up.
int runCommandLine(int argc, char** argv) {
    using namespace limn::cli;
    // The option calls below bind references to these fields and parsing writes through them, so s
    // is declared before app and outlives it. A field whose option is not given keeps its default
    // from Settings, which the preset step after parsing depends on.
    Settings s;
    CLI::App app{"limn traces the colour regions of bitmaps into closed, nested outlines of cubic "
                 "Bezier curves and writes them as SVG, PDF, EPS, DXF, GeoJSON or JSON.",
                 "limn"};
    app.get_formatter()->column_width(36);
    app.set_version_flag("--version", std::string("limn ") + LIMN_VERSION);

    const std::string input = "Input";
    std::string readable;
    // The list of readable formats in the help comes from the reader table, so a reader added
    // there shows up without a change here.
    for (const limn::io::FormatReader& r : limn::io::readers()) {
        if (!readable.empty()) readable += ", ";
        // toupper is undefined for negative values other than EOF, and plain char may be signed,
        // hence the cast to unsigned char.
        for (const char* c = r.name; *c; ++c) readable += char(std::toupper(static_cast<unsigned char>(*c)));
    }
    // The target is a vector, so one positional option collects several inputs. required() makes a
    // call without one a parse error, which ends in the usage exit code.
    app.add_option("INPUT", s.inputs,
                   "Images to trace (" + readable +
                       "; recognised by their contents), folders of images, or - for standard "
                       "input")
        ->required()
        ->type_name("FILE|DIR")
        ->group(input);
    app.add_flag("-r,--recursive", s.recursive, "Also trace the images in the folders' folders")
        ->group(input);
    app.add_option("--alpha-threshold", s.alphaThreshold,
                   "Pixels less opaque than this (0-255) belong to no region and stay transparent "
                   "in the output (0: none)")
        ->check(CLI::Range(0, 255))
        ->type_name("ALPHA")
        ->capture_default_str()
        ->group(input);
    app.add_option("--background", s.background,
                   "Composite transparent pixels over this colour instead (#rrggbb, #rgb, white, "
                   "black): no transparency in the output")
        ->type_name("COLOR")
        ->group(input);

    const std::string tracing = "Tracing";
    std::string presetHelp = "Bundle of tracing options for the job:";
    for (const Preset& p : presets()) presetHelp += std::string("\n  ") + p.name + ": " + p.description;
    CLI::Option* presetOpt = app.add_option("-p,--preset", s.preset, presetHelp)
                                 ->type_name("NAME")
                                 ->capture_default_str()
                                 ->group(tracing);
    {
        // The accepted names come from the same table as the help text, so the two cannot drift
        // apart.
        std::vector<std::string> names;
        for (const Preset& p : presets()) names.push_back(p.name);
        // This check is what allows the result of findPreset to be dereferenced without a null
        // test after parsing. Validators run on values given by the user, so the default preset
        // name in Settings must itself stay in the table.
        presetOpt->check(CLI::IsMember(names));
    }
    // The option pointer is kept because the value alone cannot tell "-t 5" from no -t at all, 5
    // being the default. Its count() decides later whether the preset may set the tolerance; the
    // same holds for the other options kept in a pointer.
    CLI::Option* tolOpt =
        app.add_option("-t,--tolerance", s.tolerance,
                       "How different two colours may be and still count as one region, in "
                       "percent of the full channel range (0 = exact colours only)")
            ->check(CLI::Range(0, 100))
            ->type_name("PERCENT")
            ->capture_default_str()
            ->group(tracing);
    CLI::Option* minOpt =
        app.add_option("-m,--min-length", s.minLength,
                       "Drop outlines shorter than this many pixel steps, with everything inside "
                       "them (removes specks; 0 keeps everything)")
            ->check(CLI::Range(0, 1000000))
            ->type_name("STEPS")
            ->capture_default_str()
            ->group(tracing);
    CLI::Option* curveOpt =
        app.add_option("-c,--curve-tolerance", s.curveTolerance,
                       "How far, in pixels, straight pieces may stray from the pixel outline "
                       "before the curve fitting breaks them (higher = fewer, smoother segments)")
            ->check(CLI::Range(0, 1000))
            ->type_name("PIXELS")
            ->capture_default_str()
            ->group(tracing);
    // The field's default of -1 lies outside the accepted range, so it can only mean that the
    // option was not given. The default is not captured into the help, where -1 would puzzle the
    // reader.
    app.add_option("--speckle", s.speckle,
                   "Merge regions of fewer pixels into their closest neighbour (exact geometry)")
        ->check(CLI::Range(0, 1000000))
        ->type_name("PIXELS")
        ->group(tracing);
    app.add_option("--tile", s.tileSize,
                   "Exact geometry: trace the image in tiles of about this many pixels a side, "
                   "all at once on the threads, joining each region's pieces across the tile "
                   "borders by colour: fastest, but in smooth shading a border can show as a "
                   "straight colour step. 0: the whole image as one trace. Default: chosen per "
                   "image (tiles of " + std::to_string(limn::defaultTileSize()) +
                       " on flat colour or fine detail, else one trace, or tiles of 1024 over "
                       "4 megapixels)")
        ->check(CLI::Validator(
            [](std::string& v) -> std::string {
                // A validator accepts by returning an empty string. 0 is a value of its own apart
                // from the range 16 to 1048576, so a single CLI::Range would not do: 0 and 512
                // pass, while 8 falls through to the message, as does text on which stol throws.
                try {
                    const long n = std::stol(v);
                    if (n == 0 || (n >= 16 && n <= 1048576)) return {};
                } catch (...) {
                }
                return "must be 0 or a size from 16 to 1048576 pixels (got " + v + ")";
            },
            "0 or 16..1048576"))
        ->type_name("PIXELS")
        ->group(tracing);
    // The lower bound is 1 because 0 in the field stands for the default, every core. Leaving the
    // option out is the way to ask for that.
    app.add_option("--threads", s.threads,
                   "Threads tracing one file (default: every core; in a batch the cores are "
                   "shared among the files traced at once). With more than one, a PNG or JPEG "
                   "is decoded on a thread of its own while its first tiles trace. The output "
                   "is the same for every count")
        ->check(CLI::Range(1, 1024))
        ->type_name("N")
        ->group(tracing);
    app.add_option("--geometry", s.geometry,
                   "exact: every pixel in one region, boundaries on pixel edges (default); "
                   "pixel-centres: the one-call functions' outlines through the centres of each "
                   "region's border pixels, drawn with a stroke")
        ->check(CLI::IsMember({"exact", "pixel-centres"}))
        ->type_name("KIND")
        ->capture_default_str()
        ->group(tracing);
    // 0 in the field means no reduction and cannot be given here, as the range starts at 2. A user
    // who wants to keep every colour under a preset that reduces them has to choose another
    // preset.
    CLI::Option* colorsOpt =
        app.add_option("--colors", s.colors,
                       "Reduce the image to at most K colours picked from it (k-means), then "
                       "trace each colour exactly")
            ->check(CLI::Range(2, 256))
            ->type_name("K")
            ->group(tracing);
    app.add_option("--palette", s.paletteFile,
                   "Trace with the colours of this file (#rrggbb, one per line): every pixel "
                   "takes the nearest")
        ->type_name("FILE")
        ->group(tracing);
    // 0 is a real threshold, under which no pixel is black, so "not given" is held as -1. With
    // 8-bit luminance, 256 is the other end: every pixel is below it and turns black.
    CLI::Option* thresholdOpt =
        app.add_option("--threshold", s.threshold,
                       "Black and white: pixels of luminance below this (0-256) are black "
                       "(the bw preset uses 128)")
            ->check(CLI::Range(0, 256))
            ->type_name("LUMA")
            ->group(tracing);
    // The upper bound stays below 2147483647, the largest value of the 32-bit int that receives
    // it.
    app.add_option("--max-outlines", s.maxOutlines,
                   "Give up when a trace records more outlines than this")
        ->check(CLI::Range(0, 2000000000))
        ->type_name("N")
        ->capture_default_str()
        ->group(tracing);
    app.add_option("--filter", s.filter,
                   "Smooth the image before tracing: cell:C (cell colour filter) or adaptive:C "
                   "(adaptive smoothing, using the tolerance), with cells of C + 1 pixels")
        ->type_name("KIND:C")
        ->group(tracing);

    const std::string output = "Output";
    app.add_option("-o,--output", s.output,
                   "File to write, - for standard output, or a folder (ending in /) "
                   "(default: beside each input, with the format's extension)")
        ->type_name("FILE|DIR/")
        ->group(output);
    std::vector<std::string> formatNames;
    std::string formatHelp = "Output format (default: from the output's extension, else svg):";
    // The accepted names and their help lines are gathered in one pass over the writer table, so
    // each format that can be chosen is also described.
    for (const limn::io::FormatWriter& w : limn::io::writers()) {
        formatNames.push_back(w.name);
        formatHelp += std::string("\n  ") + w.name + ": " + w.description;
    }
    app.add_option("-f,--format", s.format, formatHelp)
        ->check(CLI::IsMember(formatNames, CLI::ignore_case))
        ->type_name("NAME")
        ->group(output);
    app.add_option("--precision", s.precision, "Decimals of the coordinates (0-8)")
        ->check(CLI::Range(0, 8))
        ->type_name("N")
        ->capture_default_str()
        ->group(output);
    app.add_option("--id-prefix", s.idPrefix, "SVG: give each path the id PREFIX1, PREFIX2, ...")
        ->type_name("PREFIX")
        ->group(output);
    app.add_option("--svg-mode", s.svgMode,
                   "SVG, PDF, EPS: stacked (nested regions painted over the ones around them) or "
                   "cutout (each region with its holes cut out; no two paths overlap)")
        ->check(CLI::IsMember({"stacked", "cutout"}))
        ->type_name("MODE")
        ->capture_default_str()
        ->group(output);
    // The group sets the heading in the help, not the place of the call, so this option is listed
    // with the input options although it is added among the output ones.
    app.add_flag("--lenient", s.lenient,
                 "Read JPEG files with corrupt or cut-short data anyway, with a warning (by "
                 "default they are refused as damaged)")
        ->group(input);
    app.add_flag("--strict", s.strict,
                 "Fail (exit 5) when the trace shows most of a detailed image as one flat "
                 "colour, instead of warning")
        ->group(tracing);
    app.add_option("--fit", s.fit,
                   "smooth: each region's outline fitted on its own (best for clip art and "
                   "icons); shared: every boundary fitted once for both regions, so no gaps and "
                   "no overlaps (best for photos; the default with --svg-mode cutout)")
        ->check(CLI::IsMember({"smooth", "shared"}))
        ->type_name("KIND")
        ->group(tracing);
    app.add_flag("--group-colors", s.groupColors, "SVG: paths of one colour in one <g> element")
        ->group(output);
    // A point is 1/72 inch, so 300 pixels at 144 dpi span 150 points. The lower bound of 1 keeps
    // zero and negative resolutions out.
    app.add_option("--dpi", s.dpi, "PDF, EPS: image pixels per inch (72: a point per pixel)")
        ->check(CLI::Range(1.0, 100000.0))
        ->type_name("DPI")
        ->capture_default_str()
        ->group(output);
    // expected(0, 1) makes the value optional, so a bare --stats is accepted as well as
    // --stats=fidelity. Without the option the field stays empty, which means no figures are
    // printed.
    app.add_option("--stats", s.stats,
                 "Print regions, paths, segments and output bytes per file; --stats=fidelity "
                 "adds PSNR and seam share of the output against the input")
        ->expected(0, 1)
        ->default_str("basic")
        ->check(CLI::IsMember({"basic", "fidelity"}))
        ->type_name("[=fidelity]")
        ->group(output);
    app.add_option("--preview", s.preview,
                   "Also write the trace's regions flooded with their colours as a PNG")
        ->type_name("FILE.png")
        ->group(output);
    app.add_option("--outlines", s.outlines, "Also write the traced outlines painted as a PNG")
        ->type_name("FILE.png")
        ->group(output);
    app.add_option("--curves", s.curves,
                   "Also write each outline's vertex polygon with its corners marked as a PNG")
        ->type_name("FILE.png")
        ->group(output);

    const std::string batch = "Batch";
    app.add_option("--outdir", s.outdir, "Folder for the outputs (as -o DIR/)")
        ->type_name("DIR")
        ->group(batch);
    // As with --threads, 0 cannot be given and is the field's mark for the default of every core.
    app.add_option("-j,--jobs", s.jobs, "Files traced at once (default: every core)")
        ->check(CLI::Range(1, 1024))
        ->type_name("N")
        ->group(batch);
    app.add_flag("-q,--quiet", s.quiet, "Show no progress and no summary line")->group(batch);
    // These codes are written out by hand, unlike the format and preset lists. When a constant in
    // cli/ExitCodes.h changes, this text has to change with it.
    app.footer(
        "Several inputs, or a folder, make a batch: one output per input, named after it, beside\n"
        "it or in the output folder (a folder's subfolders are kept there). Two inputs of one run\n"
        "never write one output; an output from an earlier run is replaced.\n\n"
        "Exit codes: 0 success (every file of a batch), 2 bad usage, 3 input file missing or\n"
        "unreadable, 4 not an image, damaged, unsupported or of an unusable size, 5 nothing could\n"
        "be traced, 6 more outlines than --max-outlines, 7 output could not be written, 8 out of\n"
        "memory or internal error. A batch with failures exits with the code of its first failed\n"
        "file (in the order of the inputs); each failure is reported on its own line.");

    // CLI11 reports help, version and errors alike as exceptions derived from ParseError. The
    // three specific handlers must stay ahead of the general one, or a request for help would end
    // as a usage error.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // exit() prints the help text to standard output and returns 0, so asking for help counts
        // as success.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError&) {
        std::string first;
        // Picks the first leftover that looks like an option. The size test passes over a lone
        // "-", which stands for standard input. If none is found, the first leftover is reported
        // as an unexpected argument instead.
        for (const std::string& extra : app.remaining())
            if (extra.size() > 1 && extra[0] == '-') {
                first = extra;
                break;
            }
        // A dot in the unknown option suggests a file name, such as "-scan.png", so the hint on
        // how to pass such a file is added only then; "--foo" gets the short message.
        if (!first.empty())
            std::fprintf(stderr, "limn: unknown option '%s' (see limn --help%s)\n", first.c_str(),
                         first.find('.') != std::string::npos
                             ? "; a file whose name starts with '-' is given as ./NAME or after --"
                             : "");
        else
            std::fprintf(stderr, "limn: unexpected argument '%s' (see limn --help)\n",
                         app.remaining().empty() ? "" : app.remaining().front().c_str());
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        // "-name.png" reads as an option: say how to give such a file.
        const char* dash = nullptr;
        // Starts at 1 to skip the program name and keeps the last match. For example, "-path.png"
        // is read as -p with the value "ath.png", which the preset check refuses; the loop then
        // finds the argument by its single dash and its dot, and the message explains how to give
        // the file.
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] == '-' && argv[i][1] != '-' && std::strchr(argv[i], '.')) dash = argv[i];
        if (dash)
            std::fprintf(stderr,
                         "limn: %s (see limn --help; to trace '%s', write ./%s or put -- before "
                         "it)\n",
                         e.what(), dash, dash);
        else
            std::fprintf(stderr, "limn: %s (see limn --help)\n", e.what());
        return kExitUsage;
    }
    // checkFilter runs after parsing rather than as a validator, so its message is printed as it
    // stands. An empty filter means none was asked for and is not checked.
    if (!s.filter.empty())
        if (const std::string why = checkFilter(s.filter); !why.empty()) {
            std::fprintf(stderr, "limn: %s\n", why.c_str());
            return kExitUsage;
        }
    // The preset fills in what was not given.
    const Preset& p = *findPreset(s.preset);
    // Given options win over the preset one by one. With "-p NAME -t 0" the tolerance stays 0,
    // while the minimum length and the curve tolerance still come from the preset.
    if (tolOpt->count() == 0) s.tolerance = p.tolerance;
    if (minOpt->count() == 0) s.minLength = p.minLength;
    if (curveOpt->count() == 0) s.curveTolerance = p.curveTolerance;
    // Colour count, palette and threshold are rival ways to reduce the colours, so giving one of
    // them keeps the preset from adding another.
    if (colorsOpt->count() == 0 && s.paletteFile.empty() && thresholdOpt->count() == 0)
        s.colors = p.colors;
    // The same rule for the threshold: "-p bw --colors 8" leaves it at -1, so the image is reduced
    // to 8 colours and not turned black and white.
    if (thresholdOpt->count() == 0 && colorsOpt->count() == 0 && s.paletteFile.empty())
        s.threshold = p.threshold;
    // Tests count() and not s.colors, so that only a --colors the user typed can clash with the
    // palette.
    if (!s.paletteFile.empty() && colorsOpt->count() > 0) {
        std::fprintf(stderr, "limn: give either --colors or --palette, not both\n");
        return kExitUsage;
    }
    // Progress needs a terminal on standard error. When that is redirected to a file or a pipe, no
    // progress is shown, even without --quiet.
    s.showProgress = !s.quiet && isatty(fileno(stderr));
    // An interrupted run leaves no temporary files behind.
    limn::io::installSignalCleanup();
    // The library's own "Cannot allocate memory" notice is not shown: the failure it belongs to
    // comes back as a result, which the command line reports on one line with exit code 8.
    limn_set_message_handler([](const char*) {});
    // bad_alloc derives from std::exception, so it is caught first to get its own wording.
    // Anything thrown that is not a std::exception passes through to the handler in main().
    try {
        return run(s);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "limn: out of memory\n");
        return kExitInternal;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "limn: %s\n", e.what());
        return kExitInternal;
    }
}

// Tunes the allocator, then runs the command line and returns its exit code. The second guard is
// needed because runCommandLine builds its options, with their strings and lists, before its own
// try blocks begin. An exception there would otherwise end the process through terminate, without
// an exit code of its own.
int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Buffers of 4 MB and more (the per-pixel and per-region tables of a large trace) get pages
    // of their own and give them back when they are freed, and free memory at the top of the
    // heap goes back at once. By default the allocator raises both thresholds after the first
    // such buffer is freed, and the tables of one stage then stay resident under the next
    // stage's: at -t 0 on a 2.5 MP photo that is 128 instead of 84 MB.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    // Setting either threshold also switches off glibc's own adjustment of them, so both keep
    // these values for the whole run. The calls come first so that they cover the allocations of
    // the run that follows.
    mallopt(M_TRIM_THRESHOLD, 0);
#endif
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        // Writes a fixed string, so reporting the failure needs no formatting and no std::string
        // at a moment when memory has run out.
        std::fputs("limn: out of memory\n", stderr);
    } catch (...) {
        std::fputs("limn: internal error\n", stderr);
    }
    // Reached only after one of the handlers above; a normal run has already returned its own
    // code.
    return limn::cli::kExitInternal;
}

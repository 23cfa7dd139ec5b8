// limn: trace a bitmap (PNG, JPEG, BMP) into an SVG or JSON file of nested, coloured outlines.
//
// The command line only parses options, reads the image, calls the library and writes the
// result; all tracing happens in the library.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/ExitCodes.h"
#include "cli/Progress.h"
#include "cli/Run.h"

int main(int argc, char** argv) {
    using namespace limn::cli;
    Settings s;
    CLI::App app{"limn traces the colour regions of a bitmap into closed, nested outlines of cubic "
                 "Bezier curves and writes them as SVG or JSON.",
                 "limn"};
    app.get_formatter()->column_width(34);
    app.set_version_flag("--version", std::string("limn ") + LIMN_VERSION);
    app.add_option("INPUT", s.input, "Image to trace: PNG, JPEG or BMP")->required()->type_name("FILE");
    app.add_option("-o,--output", s.output,
                   "File to write (default: INPUT with the extension of the format, beside it)")
        ->type_name("FILE");
    app.add_option("-f,--format", s.format,
                   "Output format: svg or json (default: from the output's extension, else svg)")
        ->check(CLI::IsMember({"svg", "json"}, CLI::ignore_case))
        ->type_name("NAME");
    app.add_option("-t,--tolerance", s.tolerance,
                   "How different two colours may be and still count as one region, in percent "
                   "of the full channel range (0 = exact colours only, 100 = everything)")
        ->check(CLI::Range(0, 100))
        ->type_name("PERCENT")
        ->capture_default_str();
    app.add_option("-m,--min-length", s.minLength,
                   "Drop outlines shorter than this many pixel steps, with everything inside "
                   "them (removes specks; 0 keeps everything)")
        ->check(CLI::Range(0, 1000000))
        ->type_name("STEPS")
        ->capture_default_str();
    app.add_option("--max-outlines", s.maxOutlines,
                   "Give up when a trace records more outlines than this (each of the nine "
                   "seed attempts traces up to the limit, so a low value costs nine traces)")
        ->check(CLI::Range(0, 2000000000))
        ->type_name("N")
        ->capture_default_str();
    app.add_option("-c,--curve-tolerance", s.curveTolerance,
                   "How far, in pixels, straight pieces may stray from the pixel outline before "
                   "the curve fitting breaks them (higher = fewer, smoother segments)")
        ->check(CLI::Range(0, 1000))
        ->type_name("PIXELS")
        ->capture_default_str();
    app.add_option("--geometry", s.geometry,
                   "exact: every pixel in one region, boundaries on pixel edges (default); "
                   "pixel-centres: the one-call functions' outlines through the centres of each "
                   "region's border pixels, drawn with a stroke")
        ->check(CLI::IsMember({"exact", "pixel-centres"}))
        ->type_name("KIND")
        ->capture_default_str();
    app.add_option("--background", s.background,
                   "Colour under transparent pixels: #rrggbb, #rgb, white or black")
        ->type_name("COLOR")
        ->capture_default_str();
    app.add_option("--filter", s.filter,
                   "Smooth the image before tracing: cell:C (cell colour filter) or adaptive:C "
                   "(adaptive smoothing, using the tolerance), with cells of C + 1 pixels")
        ->type_name("KIND:C");
    app.add_option("--preview", s.preview,
                   "Also write the trace's regions flooded with their colours as a PNG")
        ->type_name("FILE.png");
    app.add_option("--outlines", s.outlines, "Also write the traced outlines painted as a PNG")
        ->type_name("FILE.png");
    app.add_option("--curves", s.curves,
                   "Also write each outline's vertex polygon with its corners marked as a PNG")
        ->type_name("FILE.png");
    app.add_flag("-q,--quiet", s.quiet, "Show no progress");
    app.footer(
        "Exit codes: 0 success, 2 bad usage, 3 input file missing or unreadable, 4 not an image,\n"
        "damaged, unsupported or of an unusable size, 5 nothing could be traced, 6 more outlines\n"
        "than --max-outlines, 7 output could not be written, 8 out of memory or internal error.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "limn: %s (see limn --help)\n", e.what());
        return kExitUsage;
    }
    s.showProgress = !s.quiet && isatty(fileno(stderr));
    try {
        return run(s);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "limn: %s: out of memory\n", s.input.c_str());
        return kExitInternal;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "limn: %s: %s\n", s.input.c_str(), e.what());
        return kExitInternal;
    }
}

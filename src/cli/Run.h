// The settings of one run of the command line, and the trace of one input file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/Formats.h"
#include "limn/limn.hpp"

namespace limn::cli {

struct Settings {
    // Input
    std::vector<std::string> inputs;  // files, folders, or "-" for standard input
    bool recursive = false;
    std::string background;  // empty: transparent pixels stay transparent
    int alphaThreshold = 128;
    // Tracing
    std::string preset = "clipart";
    int tolerance = 5;
    int minLength = 4;
    int maxOutlines = 1000000;
    int curveTolerance = 1;
    int speckle = -1;
    int tileSize = -1;  // -1: the library's default
    int threads = 0;    // per file; 0: every core (in a batch, shared among the files)
    std::string geometry = "exact";
    int colors = 0;           // 0: every colour of the image
    std::string paletteFile;  // a list of #rrggbb
    int threshold = -1;       // >= 0: black and white at this luminance
    std::string filter;
    // Output
    std::string output;  // a file, "-" for standard output, or a folder ending in '/'
    std::string outdir;
    std::string format;
    int precision = 2;
    std::string idPrefix;
    std::string svgMode = "stacked";
    std::string fit;  // "smooth" or "shared"; empty: shared for cut-out output, else smooth
    bool groupColors = false;
    double dpi = 72.0;
    std::string preview, outlines, curves;
    std::string stats;  // "", "basic" or "fidelity"
    // Batch
    int jobs = 0;  // 0: every core
    bool quiet = false;
    bool lenient = false;  // damaged JPEG data read with a warning instead of refused
    bool strict = false;   // a trace that shows most of a detailed image as one colour fails
    bool showProgress = false;
};

// What the whole run shares: the palette, the writer and its options.
struct Shared {
    const io::FormatWriter* writer = nullptr;
    io::WriterOptions writerOptions;
    std::vector<std::uint32_t> palette;  // --palette, 0xRRGGBB
    Options traceOptions;                // without progress
};

// One input and where its result goes.
struct Job {
    std::string input;   // a path, or "-" for standard input
    std::string output;  // a path, or "-" for standard output
};

struct JobOutcome {
    int code = 0;
    std::string message;  // the error line's cause when code != 0
    std::string stats;    // the --stats line, when asked
    std::vector<std::string> warnings;  // lines to show on standard error, success or not
};

// Reads, prepares, traces and writes one input. |threads| is the trace's worker count;
// |progress| may be empty. Never throws.
JobOutcome traceFile(const Job& job, const Settings& settings, const Shared& shared,
                     int threads, const ProgressFn& progress);

// Runs the whole command line: one input or a batch. Returns the exit code.
int run(const Settings& settings);

}  // namespace limn::cli

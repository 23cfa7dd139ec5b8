// The whole run: the inputs expanded (folders, --recursive), one output planned per input and
// checked against the others, then the traces on worker threads, a failing file reported on its
// own line without stopping the others, and a summary line for a batch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/ExitCodes.h"
#include "cli/Prepare.h"
#include "cli/Progress.h"
#include "cli/Run.h"
#include "io/AtomicFile.h"
#include "io/Color.h"

namespace fs = std::filesystem;

namespace limn::cli {
namespace {

// Returns the exit code so that a check in run() can report and leave in one statement.
int usage(const std::string& line) {
    say("limn: " + line);
    return kExitUsage;
}

// Judges by the extension alone and ignores case, so PHOTO.JPG counts. It filters only what is
// found in folders; a file named on the command line is taken whatever its extension.
bool isImageName(const fs::path& p) {
    std::string ext = p.extension().string();
    // The cast matters for names with bytes above 127: where char is signed they would be
    // negative, and std::tolower is undefined for such values.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::set<std::string> known = {".png", ".jpg",  ".jpeg", ".bmp", ".gif",
                                                ".tif", ".tiff", ".webp", ".pnm", ".ppm",
                                                ".pgm", ".pbm"};
    return known.count(ext) > 0;
}

struct Input {
    std::string path;
    fs::path relative;  // the output's path below an output folder
};

// The files named and the images in the folders named (below them too with --recursive),
// each folder's files sorted by name. A folder without images is an error of its own.
std::vector<Input> expand(const Settings& s, std::vector<std::string>& emptyFolders) {
    std::vector<Input> inputs;
    for (const std::string& arg : s.inputs) {
        std::error_code ec;
        // A name that is not a folder, or does not exist, is passed on as an input, so that a
        // missing file is reported by its own trace and does not stop the others.
        if (arg != "-" && fs::is_directory(arg, ec)) {
            std::vector<Input> found;
            auto add = [&](const fs::directory_entry& e) {
                // Separate from the ec that drives the loops: an entry whose type cannot be read
                // is skipped without ending the walk over the rest.
                std::error_code fec;
                // The path relative to the named folder keeps its subfolders: for the argument in,
                // the file in/a/b.png gets a/b.png, so an output folder mirrors the input tree.
                if (e.is_regular_file(fec) && isImageName(e.path()))
                    found.push_back({e.path().string(), e.path().lexically_relative(arg)});
            };
            const auto options = fs::directory_options::skip_permission_denied;
            if (s.recursive) {
                for (fs::recursive_directory_iterator it(arg, options, ec), end; !ec && it != end;
                     it.increment(ec))
                    add(*it);
            } else {
                for (fs::directory_iterator it(arg, options, ec), end; !ec && it != end;
                     it.increment(ec))
                    add(*it);
            }
            // Directory iteration has no defined order. Sorting makes the job order, and with it
            // the exit code of a batch, repeatable. The arguments themselves stay in the order
            // given.
            std::sort(found.begin(), found.end(),
                      [](const Input& a, const Input& b) { return a.path < b.path; });
            if (found.empty()) emptyFolders.push_back(arg);
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else {
            // Only the file name is kept, so with an output folder the result for pics/cat.png
            // lands directly in it and not under pics.
            inputs.push_back({arg, fs::path(arg).filename()});
        }
    }
    return inputs;
}

std::string noImagesIn(bool recursive) {
    return std::string("no images in this folder (by their extensions: .png, .jpg, .bmp, ...)") +
           (recursive ? "" : "; --recursive looks into its folders too");
}

// The file a path names, for finding two names of one file (links followed).
std::string canonicalName(const std::string& path) {
    // An empty identity means none could be found. The fallback then works on the name alone: made
    // absolute, with dots resolved, so ./x/../a.svg and a.svg still compare equal.
    std::string id = io::outputIdentity(path);
    if (!id.empty()) return id;
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal().string();
}

// Such outputs are left out of the overwrite and duplicate checks in run(), and send the
// statistics to stderr so they do not mix with the document.
bool isStandardOutput(const std::string& path) {
    return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

void printStats(const std::string& input, const std::string& stats, bool toStderr) {
    if (stats.empty()) return;
    if (toStderr) {
        say(input + ": " + stats);
    } else {
        // Static, so all batch workers share the one lock and each line is written and flushed
        // before the next begins.
        static std::mutex lock;
        std::lock_guard<std::mutex> hold(lock);
        std::fprintf(stdout, "%s: %s\n", input.c_str(), stats.c_str());
        std::fflush(stdout);
    }
}

}  // namespace

// Returns the process exit code. Every check that ends in usage() comes before the output folder
// is created and before the first trace, so a refused command line leaves no partial output.
int run(const Settings& s) {
    Shared shared;
    // The writer: --format, else the extension of an output file, else SVG.
    const bool outputIsFolder =
        !s.output.empty() && s.output != "-" &&
        (s.output.back() == '/' || fs::is_directory(s.output));
    // A trailing slash is enough to make -o a folder, even one that does not exist yet. A folder
    // has no extension to choose a writer by, so without --format it gets SVG, as standard output
    // does.
    if (!s.format.empty()) {
        shared.writer = io::findWriter(s.format);
        if (!shared.writer) return usage("unknown output format '" + s.format + "'");
    } else if (!s.output.empty() && s.output != "-" && !outputIsFolder) {
        shared.writer = io::writerForPath(s.output);
        // Only an extension that is present but unknown is refused: -o drawing goes on to the SVG
        // default below, while -o drawing.xyz stops here.
        if (!shared.writer && fs::path(s.output).has_extension()) {
            std::string known;
            for (const io::FormatWriter& w : io::writers())
                known += std::string(known.empty() ? "" : ", ") + w.extension;
            return usage(s.output + ": unknown output extension (use " + known +
                         ", or --format)");
        }
    }
    if (!shared.writer) shared.writer = io::findWriter("svg");
    if (!s.background.empty()) {
        // The parsed colour is not used further: parsing it here refuses a bad value before any
        // image is opened.
        RGBQUAD q;
        if (!io::parseColor(s.background, q))
            return usage(s.background +
                         ": not a colour for --background (use #rrggbb, #rgb, white or black)");
    }
    if (!s.paletteFile.empty()) {
        std::string why;
        if (!readPaletteFile(s.paletteFile, shared.palette, why))
            return usage(s.paletteFile + ": " + why);
    }
    io::WriterOptions& w = shared.writerOptions;
    w.svg.mode = s.svgMode == "cutout" ? SvgMode::Cutout : SvgMode::Stacked;
    w.svg.groupColors = s.groupColors;
    w.svg.precision = s.precision;
    w.svg.idPrefix = s.idPrefix;
    w.json.precision = s.precision;
    w.dpi = s.dpi;
    Options& o = shared.traceOptions;
    o.tolerance = s.tolerance;
    o.minLength = s.minLength;
    o.maxOutlines = s.maxOutlines;
    o.curveTolerance = s.curveTolerance;
    o.speckle = s.speckle;
    o.tileSize = s.tileSize;
    o.geometry = s.geometry == "pixel-centres" ? Geometry::PixelCentres : Geometry::Exact;
    // Cut-out paths must not overlap: there, boundaries are fitted once for both sides.
    o.fit = s.fit == "shared" || (s.fit.empty() && s.svgMode == "cutout") ? CurveFit::Shared
                                                                           : CurveFit::Smooth;
    // An empty string means the options are good. This has to follow all the assignments to o
    // above, or a value set later would go unchecked.
    if (const std::string why = validate(o); !why.empty()) return usage(why);

    // Inputs and their outputs.
    std::vector<std::string> emptyFolders;
    const std::vector<Input> inputs = expand(s, emptyFolders);
    const bool fromStdin = std::find(s.inputs.begin(), s.inputs.end(), "-") != s.inputs.end();
    if (fromStdin && s.inputs.size() > 1)
        return usage("'-' (standard input) cannot be traced with other inputs");
    if (inputs.empty()) {  // only folders without images
        for (const std::string& folder : emptyFolders)
            say("limn: " + folder + ": " + noImagesIn(s.recursive));
        return kExitInputFile;
    }
    // Counts what was found as well as what was named. One folder with a single image runs as a
    // single trace, while the same folder beside an empty one is a batch, so that the empty one is
    // reported too.
    const bool batch = s.inputs.size() > 1 || inputs.size() != 1 || !emptyFolders.empty();
    std::string outdir = s.outdir;
    // From here on -o DIR/ and --outdir DIR are the same thing. The next check still looks at
    // s.outdir and s.output, so giving both is refused.
    if (outdir.empty() && outputIsFolder) outdir = s.output;
    if (!s.outdir.empty() && !s.output.empty())
        return usage("give either -o FILE or --outdir DIR, not both");
    if (outdir.empty() && !s.output.empty() && inputs.size() > 1)
        return usage("-o " + s.output + " names one file for " + std::to_string(inputs.size()) +
                     " inputs; give a folder (-o DIR/ or --outdir DIR)");
    if (s.output == "-" && inputs.size() != 1)
        return usage("-o - (standard output) takes one input");
    if ((!s.preview.empty() || !s.outlines.empty() || !s.curves.empty()) && inputs.size() != 1)
        return usage("--preview, --outlines and --curves take one input");

    std::vector<Job> jobs;
    // Filled completely before the first output is planned, so that an output is checked against
    // every input, including those that come later in the list.
    std::set<std::string> inputNames;
    for (const Input& in : inputs)
        if (in.path != "-") inputNames.insert(canonicalName(in.path));
    std::map<std::string, std::string> writtenBy;  // output -> input
    for (const Input& in : inputs) {
        Job job{in.path, {}};
        if (!outdir.empty())
            job.output = (fs::path(outdir) /
                          io::replaceExtension(in.relative.string(), shared.writer->extension))
                             .string();
        else if (!s.output.empty())
            job.output = s.output;
        else if (in.path == "-")
            job.output = "-";
        else
            job.output = io::replaceExtension(in.path, shared.writer->extension);
        // Standard output is not a file that could overwrite an input or be claimed twice.
        if (!isStandardOutput(job.output)) {
            const std::string name = canonicalName(job.output);
            if (inputNames.count(name))
                return usage(job.output + ": the output would overwrite the input image");
            // try_emplace leaves an existing entry alone, so on a clash it->second is the input
            // that claimed the output first. With SVG output, a.png and a.jpg in one folder both
            // plan a.svg and are refused here.
            auto [it, fresh] = writtenBy.try_emplace(name, in.path);
            if (!fresh)
                return usage(it->second + " and " + in.path + " would both write " + job.output +
                             " (trace them into different folders, or rename one)");
        }
        for (const std::string* extra : {&s.preview, &s.outlines, &s.curves})
            if (!extra->empty() && inputNames.count(canonicalName(*extra)))
                return usage(*extra + ": a preview would overwrite the input image");
        jobs.push_back(std::move(job));
    }
    if (!outdir.empty()) {
        std::error_code ec;
        fs::create_directories(outdir, ec);
        if (ec) {
            say("limn: " + outdir + ": cannot create the output folder: " + ec.message());
            return kExitOutput;
        }
    }
    // Looking at the first job is enough, as several inputs cannot share standard output. jobs has
    // at least one entry because an empty input list has already returned.
    const bool statsToStderr = isStandardOutput(s.output) || isStandardOutput(jobs[0].output);

    if (!batch) {
        Progress progress(s.showProgress, "limn: tracing " + jobs[0].input);
        // With a single trace there are no files to share out, so --jobs serves as the thread
        // count when --threads is absent. The callback passes on the answer of report(), which can
        // therefore cancel the trace.
        JobOutcome r = traceFile(jobs[0], s, shared, s.threads > 0 ? s.threads : s.jobs > 0 ? s.jobs : 0,
                                 [&progress](const ProgressInfo& i) { return progress.report(i); });
        progress.finish();
        if (r.code != 0) {
            say("limn: " + jobs[0].input + ": " + r.message);
            return r.code;
        }
        printStats(jobs[0].input, r.stats, statsToStderr);
        return kExitOk;
    }

    // A batch: files on worker threads, each trace with its share of the cores.
    const auto start = std::chrono::steady_clock::now();
    const int cores = limn::defaultThreads();
    // There are never more workers than files. With 8 cores and 3 files this gives 3 workers with
    // 8 / 3 = 2 threads each; with 20 files, 8 workers with 1 each. With --jobs 16 the division
    // gives 0, which the max on the next line raises to 1.
    const int workers = std::max(1, std::min<int>(s.jobs > 0 ? s.jobs : cores, int(jobs.size())));
    const int threadsEach = s.threads > 0 ? s.threads : std::max(1, cores / workers);
    // One slot per job, sized in advance. Each worker writes only the slots of the jobs it took,
    // so no lock is needed, and the codes are read after the join.
    std::vector<int> codes(jobs.size(), 0);
    std::atomic<size_t> next{0};
    BatchProgress bar(s.showProgress, jobs.size());
    for (const std::string& folder : emptyFolders)
        say("limn: " + folder + ": " + noImagesIn(s.recursive));
    // Captures the locals of run() by reference, which is sound only because every thread is
    // joined before the function leaves this part.
    auto work = [&] {
        for (;;) {
            // Hands each index to exactly one worker, so a slow file holds up only the worker that
            // has it. The counter runs past the end once per worker, which is how each learns that
            // it is finished.
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            const Job& job = jobs[i];
            bar.started(job.input);
            std::error_code ec;
            const fs::path parent = fs::path(job.output).parent_path();
            // Only the output folder itself was created earlier. Recursive inputs can need folders
            // below it, and creating one that another worker has just made is not an error.
            if (!outdir.empty() && !parent.empty()) fs::create_directories(parent, ec);
            // The answer is always true, so progress reporting does not cancel a trace in a batch.
            JobOutcome r = traceFile(job, s, shared, threadsEach, [&bar](const ProgressInfo&) {
                bar.tick();
                return true;
            });
            codes[i] = r.code;
            if (r.code != 0)
                say("limn: " + job.input + ": " + r.message);
            else
                printStats(job.input, r.stats, statsToStderr);
            bar.done(job.input);
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread does a worker's share itself: 3 workers mean 2 new
    // threads.
    for (int k = 1; k < workers; ++k) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();

    const size_t failed = size_t(std::count_if(codes.begin(), codes.end(), [](int c) { return c != 0; }));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!s.quiet) {
        char line[160];
        // A folder without images counts as failed although it has no job. With 5 jobs of which 1
        // failed, and 1 empty folder, the line says 4 traced, 2 failed.
        std::snprintf(line, sizeof line, "limn: %zu traced, %zu failed, %.1f s",
                      jobs.size() - failed, failed + emptyFolders.size(), seconds);
        say(line);
    }
    // The exit code is that of the first failing file in job order, not the first to fail in time,
    // so it does not depend on thread timing. Empty folders decide it only when every file
    // succeeded.
    for (int c : codes)
        if (c != 0) return c;
    return emptyFolders.empty() ? kExitOk : kExitInputFile;
}

}  // namespace limn::cli

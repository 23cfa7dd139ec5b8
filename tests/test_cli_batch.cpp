// limn-test-libs:
// Batches, pipes and the command line's own messages, through the real limn binary.
#include <sys/stat.h>

#include <algorithm>

#include "support/CliRun.h"

using namespace limn_test;

namespace {

using Cli = CliTest;

size_t countLines(const std::string& s, const std::string& needle) {
    size_t n = 0;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
}

}  // namespace

TEST_F(Cli, BatchOverFoldersWithOneDamagedFile) {
    copy("clip_lamp.png", "in/lamp.png");
    copy("icon_tango_terminal32.png", "in/icon.png");
    copy("icon_tango_terminal32.png", "in/sub/deep.png");
    write("in/notes.txt", "not an image, and not named like one\n");
    const std::string png = slurp(kData + "/clip_lamp.png");
    write("in/broken.png", png.substr(0, png.size() / 3));

    // Without --recursive the subfolder is left alone; the damaged file fails on its own line
    // and the others are written; the exit code is the damaged file's.
    Outcome r = limn(q("in") + " -o " + quote(path("out") + "/") + " -j 2");
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(countLines(r.err, "broken.png"), 1u) << r.err;
    EXPECT_EQ(countLines(r.err, "2 traced, 1 failed"), 1u) << r.err;
    EXPECT_TRUE(fs::exists(path("out/lamp.svg")));
    EXPECT_TRUE(fs::exists(path("out/icon.svg")));
    EXPECT_FALSE(fs::exists(path("out/broken.svg")));
    EXPECT_FALSE(fs::exists(path("out/sub")));

    // --recursive keeps the folder's layout below --outdir; named files and folders mix.
    fs::remove(path("in/broken.png"));
    r = limn("-r " + q("in") + " " + quote(kData + "/clip_lamp.png") + " --outdir " +
             q("out2") + " -f json --quiet");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("out2/sub/deep.json")));
    EXPECT_TRUE(fs::exists(path("out2/icon.json")));
    EXPECT_EQ(r.err, "");  // --quiet: no summary

    // Beside each input by default.
    r = limn(q("in/lamp.png") + " " + q("in/icon.png"));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(path("in/lamp.svg")));
    EXPECT_TRUE(fs::exists(path("in/icon.svg")));
    EXPECT_EQ(countLines(r.err, "2 traced, 0 failed"), 1u) << r.err;

    // A missing file in a batch is one more failure; the rest still runs.
    r = limn(q("in/lamp.png") + " " + q("in/missing.png") + " -o " + quote(path("out3") + "/"));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(countLines(r.err, "missing.png"), 1u) << r.err;
    EXPECT_TRUE(fs::exists(path("out3/lamp.svg")));
}

TEST_F(Cli, TwoInputsNeverWriteOneOutput) {
    copy("clip_lamp.png", "l.png");
    // The same pixels under another name and extension still map to l.svg.
    copy("clip_lamp.png", "l.jpg");
    Outcome r = limn(q("l.png") + " " + q("l.jpg"));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("l.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("l.jpg"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("l.svg")));
    // Two folders' files of one name into one output folder.
    copy("clip_lamp.png", "a/x.png");
    copy("icon_tango_terminal32.png", "b/x.png");
    r = limn(q("a") + " " + q("b") + " --outdir " + q("out"));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_FALSE(fs::exists(path("out/x.svg")));
    // One output file for several inputs is refused before anything is traced.
    r = limn(q("a/x.png") + " " + q("b/x.png") + " -o " + q("one.svg"));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("folder"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("one.svg")));
    // Across runs an existing output is replaced.
    ASSERT_EQ(limn(q("a/x.png") + " -q -o " + q("again.svg")).code, 0);
    ASSERT_EQ(limn(q("b/x.png") + " -q -o " + q("again.svg")).code, 0);
    EXPECT_NE(slurp(path("again.svg")).find("width=\"32\""), std::string::npos);
}

TEST_F(Cli, StandardInputAndOutput) {
    const std::string src = quote(kData + "/icon_tango_terminal32.png");
    // limn - reads standard input and, without -o, writes standard output.
    Outcome r = shell("cat " + src + " | " + quote(kLimn) + " - -q");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("<?xml", 0), 0u);
    EXPECT_NE(r.out.find("</svg>"), std::string::npos);
    // -o - writes standard output in the format asked; nothing named "-" appears.
    r = shell("cd " + quote(dir.string()) + " && " + quote(kLimn) + " " + src +
              " -q -o - -f json --stats");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"version\":1", 0), 0u) << r.out.substr(0, 80);
    EXPECT_FALSE(fs::exists(path("-")));
    EXPECT_NE(r.err.find("regions"), std::string::npos) << "stats go to stderr with -o -";
    // Damaged standard input: one line, no output.
    r = shell("printf 'junk' | " + quote(kLimn) + " - -q");
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST_F(Cli, UnknownOptionsAndGroupedHelp) {
    Outcome r = limn(quote(kData + "/clip_lamp.png") + " --colorz 8");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("'--colorz'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    r = limn("--help");
    EXPECT_EQ(r.code, 0);
    size_t last = 0;
    for (const char* group : {"Input:", "Tracing:", "Output:", "Batch:"}) {
        const size_t at = r.out.find(group);
        EXPECT_NE(at, std::string::npos) << group;
        EXPECT_GT(at, last) << group;
        last = at == std::string::npos ? last : at;
    }
    for (const char* option : {"--colors", "--palette", "--preset", "--alpha-threshold",
                               "--outdir", "--jobs", "--stats", "--svg-mode", "Exit codes"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;

    // Bad values name their option.
    for (const char* args : {" --colors 1", " --colors 300", " --preset cartoon",
                             " --svg-mode layered", " --stats=all", " --precision 9"}) {
        r = limn(quote(kData + "/clip_lamp.png") + " -o " + q("x.svg") + args);
        EXPECT_EQ(r.code, 2) << args;
        EXPECT_FALSE(fs::exists(path("x.svg"))) << args;
    }
}

TEST_F(Cli, OutputsThroughLinksFifosAndStandardOutput) {
    const std::string src = quote(kData + "/icon_tango_terminal32.png");
    // A symbolic link stays a link; the file it names gets the document.
    write("real/target.svg", "old");
    fs::create_symlink("real/target.svg", path("link.svg"));
    Outcome r = limn(src + " -q -o " + q("link.svg"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path("link.svg")));
    EXPECT_NE(slurp(path("real/target.svg")).find("</svg>"), std::string::npos);

    // A FIFO is written straight through to its reader and stays a FIFO.
    ASSERT_EQ(mkfifo(path("pipe.svg").c_str(), 0600), 0);
    r = shell("cat " + q("pipe.svg") + " > " + q("from_pipe.svg") + " & " + quote(kLimn) + " " +
              src + " -q -o " + q("pipe.svg") + "; status=$?; wait; exit $status");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fs::status(path("pipe.svg")).type(), fs::file_type::fifo);
    EXPECT_NE(slurp(path("from_pipe.svg")).find("</svg>"), std::string::npos);

    // /dev/stdout is standard output, not a file to replace.
    r = shell(quote(kLimn) + " " + src + " -q -o /dev/stdout -f geojson | head -c 30");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"type\":\"FeatureCollection\"", 0), 0u) << r.out;

    // The result and its previews are committed together: a preview that cannot be written
    // leaves no output either.
    r = limn(src + " -q -o " + q("both.svg") + " --preview " + q("missing/dir/p.png"));
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_FALSE(fs::exists(path("both.svg")));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // One file named twice is refused.
    r = limn(src + " -q -o " + q("same.png.svg") + " --preview " + q("same.png.svg"));
    EXPECT_EQ(r.code, 2) << r.err;
}

TEST_F(Cli, ProgressBarOnATerminalOnly) {
    if (!haveTool("script")) GTEST_SKIP() << "script (util-linux) missing";
    const std::string args = quote(kData + "/clip_lamp.png") + " " +
                             quote(kData + "/icon_tango_terminal32.png") + " -j 1 -o " +
                             quote(path("out") + "/");
    // Under a pseudo-terminal: the bar with files done of total, the current file, the times;
    // the summary line after it is cleared.
    Outcome r = shell("script -qec " + quote(quote(kLimn) + " " + args) + " /dev/null");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("] 0/2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("] 2/2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("elapsed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("left"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("clip_lamp.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\033[Klimn: 2 traced, 0 failed"), std::string::npos) << r.out;
    // Into a file or with --quiet: no bar.
    r = limn(args);
    EXPECT_EQ(r.err.find("elapsed"), std::string::npos) << r.err;
    r = shell("script -qec " + quote(quote(kLimn) + " -q " + args) + " /dev/null");
    EXPECT_EQ(r.out, "") << r.out;
}

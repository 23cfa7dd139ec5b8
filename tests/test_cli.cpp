// limn-test-libs:
// End-to-end tests through the real limn binary: real files in, real SVG out, rendered and
// compared with the source; hostile inputs fail with a message and leave no output file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The three paths derive from build-time macros rather than the working directory, so the tests
// can be started from any folder.
const std::string kLimn = std::string(LIMN_BINARY_DIR) + "/limn";
const std::string kData = LIMN_TEST_DATA;
const std::string kScorer = std::string(LIMN_TEST_DATA) + "/../tools/render_compare.py";

struct Outcome {
    int code;
    std::string err;
};

// Keeps spaces and shell metacharacters in a path literal. The argument must not contain a single
// quote itself, because that would end the quoting early.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// The arguments reach the shell unquoted, so callers quote their paths and may append redirections
// such as "> /dev/null". Standard error is collected in a file named by process id and removed
// after reading, so successive calls can reuse the name.
Outcome run(const std::string& args) {
    const fs::path errFile = fs::temp_directory_path() / ("limn_cli_err_" + std::to_string(getpid()));
    int status = std::system((quote(kLimn) + " " + args + " 2> " + quote(errFile.string())).c_str());
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    fs::remove(errFile);
    // std::system returns a wait status, not an exit code: an exit with 4 must be unpacked by
    // WEXITSTATUS. The value -1 stands for a shell that did not exit normally and matches no code
    // expected here.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests running in parallel processes out of one another's
        // folders.
        dir = fs::temp_directory_path() / ("limn_cli_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a killed earlier run with the same process id may have left, which would
        // upset the file counts.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // limn is started. The parent folder must already exist.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // Only the given files are in the directory (no temporary or half-written output).
    size_t fileCount() const {
        // Counts direct entries without descending; a subfolder counts as one.
        return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
    }
    fs::path dir;
};

bool haveScorer() {
    // Importing the modules proves they load under the same interpreter the comparisons call.
    return std::system("command -v rsvg-convert > /dev/null && /usr/bin/python3 -c 'import numpy, PIL' 2> /dev/null") == 0;
}

// A valid PNG signature and IHDR chunk claiming width x height, then nothing.
std::string pngHeader(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    auto be = [&](uint32_t v) {
        // Big-endian, as PNG requires: 100000 is 0x000186A0 and is appended as 00 01 86 A0.
        for (int i = 3; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    // IHDR data length: 4 bytes of width, 4 of height and the 5 bytes appended after them.
    be(13);
    s += "IHDR";
    be(w);
    be(h);
    // The explicit length keeps the zero bytes; without it the string would end after the second
    // byte.
    s += std::string("\x08\x02\x00\x00\x00", 5);
    be(0);  // CRC deliberately wrong: the header alone must already be refused or fail cleanly
    return s;
}

}  // namespace

TEST_F(Cli, TracesRealImagesToSvgThatMatchTheSource) {
    struct Case {
        const char* file;
        double minPsnr, minGood, maxCrack;
    };
    // Floors a little below the measured figures, so a regression fails.
    const Case cases[] = {
        {"clip_lamp.png", 20.0, 74.0, 0.3},
        {"icon_tango_terminal32.png", 19.0, 25.0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = path(std::string(c.file) + ".svg");
        Outcome r = run(quote(kData + "/" + c.file) + " -o " + quote(out) + " --quiet");
        // A failed ASSERT leaves the whole test, so the remaining images are not tried.
        ASSERT_EQ(r.code, 0) << r.err;
        std::ifstream in(out);
        std::string head((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(head.find("<svg"), std::string::npos);
        EXPECT_NE(head.find("</svg>"), std::string::npos);
        // Without the renderer the test still checks the exit code and the SVG tags, and skips
        // just the pixel comparison.
        if (!haveScorer()) continue;
        std::ostringstream cmd;
        cmd << "/usr/bin/python3 " << quote(kScorer) << " " << quote(kData + "/" + c.file) << " "
            << quote(out) << " --min-psnr " << c.minPsnr << " --min-good " << c.minGood
            << " --max-crack " << c.maxCrack << " > /dev/null";
        EXPECT_EQ(std::system(cmd.str().c_str()), 0) << "render-and-compare below its floor";
    }
}

TEST_F(Cli, OutputBesideInputAndJsonByExtension) {
    // Without -o the result lands beside the input, so a copy is traced to keep the shared data
    // folder unchanged.
    fs::copy_file(kData + "/icon_tango_terminal32.png", path("icon.png"));
    ASSERT_EQ(run(quote(path("icon.png")) + " -q").code, 0);
    EXPECT_TRUE(fs::exists(path("icon.svg")));
    ASSERT_EQ(run(quote(path("icon.png")) + " -q -o " + quote(path("tree.json"))).code, 0);
    std::ifstream in(path("tree.json"));
    std::string json((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(json.find("\"tree\""), std::string::npos);
    // The three are icon.png, icon.svg and tree.json.
    EXPECT_EQ(fileCount(), 3u);
}

TEST_F(Cli, HostileInputsFailCleanly) {
    write("empty.png", "");
    write("text.png", "this is not an image\n");
    // The header claims 10,000,000,000 pixels in a file of 33 bytes, so the claimed size must not
    // be taken at face value.
    write("huge.png", pngHeader(100000, 100000));
    std::ifstream src(kData + "/clip_lamp.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(src)), {});
    write("truncated.png", png.substr(0, png.size() / 2));
    // 2 + 52 = 54 bytes, exactly the length of the two standard BMP headers.
    write("tiny.bmp", std::string("BM") + std::string(52, '\0'));  // a header with no sane fields
    fs::create_directories(dir / "folder.png");
    struct Case {
        const char* name;
        int code;
    };
    // Code 3 is expected where the path is missing or is a folder, 4 where a file exists but its
    // content cannot be used as an image.
    const Case cases[] = {
        {"missing.png", 3}, {"folder.png", 3}, {"empty.png", 4},   {"text.png", 4},
        {"huge.png", 4},    {"truncated.png", 4}, {"tiny.bmp", 4},
    };
    // Taken after the inputs are written, so it is 6: five files and one folder. Comparing it
    // again after the loop also catches leftovers under names other than out.svg.
    const size_t before = fileCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = run(quote(path(c.name)) + " -o " + quote(path("out.svg")));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.name), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(path("out.svg")));
    }
    EXPECT_EQ(fileCount(), before);
}

TEST_F(Cli, TooSmallImageAndOutlineLimit) {
    // A 1 x 1 BMP (24 bits, bottom-up).
    std::string bmp("BM", 2);
    // Appends the low n bytes of v, lowest first, as BMP stores them: le(24, 2) gives 18 00.
    auto le = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp.push_back(char((v >> (8 * i)) & 0xFF));
    };
    // File size 58 is 54 bytes of headers plus one 4-byte row; pixel data starts at offset 54.
    le(58, 4); le(0, 4); le(54, 4);
    le(40, 4); le(1, 4); le(1, 4); le(1, 2); le(24, 2); le(0, 4); le(4, 4);
    le(0, 4); le(0, 4); le(0, 4); le(0, 4);
    // One green pixel in blue, green, red order, then a zero byte padding the row to a multiple of
    // four.
    le(0x00ff00, 4);
    write("one.bmp", bmp);
    Outcome r = run(quote(path("one.bmp")) + " -o " + quote(path("one.svg")));
    EXPECT_EQ(r.code, 4) << r.err;
    // Code 4 also covers undecodable files, so the text is what shows that the image was decoded
    // and then refused for its size.
    EXPECT_NE(r.err.find("too small"), std::string::npos) << r.err;

    r = run(quote(kData + "/icon_tango_terminal32.png") + " --max-outlines 0 -o " +
            quote(path("limit.svg")));
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find("--max-outlines"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("limit.svg")));
}

TEST_F(Cli, UsageErrorsAndHelp) {
    // x.png does not exist either; code 2 instead of 3 shows the option is rejected before the
    // input is opened.
    EXPECT_EQ(run("--no-such-option x.png").code, 2);
    EXPECT_EQ(run(quote(kData + "/clip_lamp.png") + " --tolerance 101").code, 2);
    EXPECT_EQ(run(quote(kData + "/clip_lamp.png") + " -o " + quote(path("x.txt"))).code, 2);
    EXPECT_EQ(run("").code, 2);
    EXPECT_EQ(run("--help > /dev/null").code, 0);
    EXPECT_EQ(run("--version > /dev/null").code, 0);
    // The input is never overwritten.
    fs::copy_file(kData + "/clip_lamp.png", path("a.png"));
    // Works on a copy, so a failure of this rule cannot destroy the shared test image.
    EXPECT_EQ(run(quote(path("a.png")) + " -o " + quote(path("a.png"))).code, 2);
    EXPECT_EQ(fs::file_size(path("a.png")), fs::file_size(kData + "/clip_lamp.png"));
}

namespace {

// Width and height from a PNG's IHDR chunk.
bool pngSize(const std::string& file, uint32_t& w, uint32_t& h) {
    std::ifstream in(file, std::ios::binary);
    unsigned char b[24];
    // 24 bytes cover the signature (8), chunk length (4), chunk type (4), width (4) and height
    // (4). A shorter file returns false and leaves w and h untouched.
    if (!in.read(reinterpret_cast<char*>(b), 24)) return false;
    if (b[0] != 0x89 || b[1] != 'P') return false;
    // The cast comes before the shift because a byte would otherwise be promoted to signed int,
    // where a large top byte overflows. For the height, bytes 00 00 01 0D give 256 + 13 = 269.
    w = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
    h = uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23];
    return true;
}

}  // namespace

TEST_F(Cli, PreviewOutlineAndCurvePictures) {
    const std::string src = kData + "/clip_lamp.png";
    Outcome r = run(quote(src) + " -q -o " + quote(path("lamp.svg")) + " --preview " +
                    quote(path("preview.png")) + " --outlines " + quote(path("outlines.png")) +
                    " --curves " + quote(path("curves.png")));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* f : {"preview.png", "outlines.png", "curves.png"}) {
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(pngSize(path(f), w, h)) << f;
        EXPECT_EQ(w, 194u) << f;
        EXPECT_EQ(h, 269u) << f;
    }
    if (haveScorer()) {
        // The restitution floods every region with its colour: most pixels match the source.
        const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; import numpy as np; "
                                "a=np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int); "
                                "b=np.asarray(Image.open(sys.argv[2]).convert('RGB')).astype(int); "
                                "m=(np.abs(a-b).max(axis=2)<=32).mean()*100; print(m); sys.exit(0 if m>=60 else 1)\" " +
                                quote(src) + " " + quote(path("preview.png")) + " > /dev/null";
        // A pixel matches when its largest channel difference is at most 32, and 60 percent must
        // match. The arrays are widened to int first, since 8-bit subtraction would wrap 10 - 20
        // to 246.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Filters run before the trace; a negative cell is refused before anything is read.
    EXPECT_EQ(run(quote(src) + " -q -o " + quote(path("f1.svg")) + " --filter cell:2").code, 0);
    EXPECT_EQ(run(quote(src) + " -q -o " + quote(path("f2.svg")) + " --filter adaptive:1").code, 0);
    r = run(quote(src) + " -q -o " + quote(path("f3.svg")) + " --filter cell:-1");
    EXPECT_EQ(r.code, 2);
    // Code 2 is shared by other usage errors, so the message must mention the filter at fault.
    EXPECT_NE(r.err.find("cell"), std::string::npos);
    EXPECT_EQ(run(quote(src) + " -q -o " + quote(path("f4.svg")) + " --filter blur:1").code, 2);
    EXPECT_FALSE(fs::exists(path("f3.svg")));
}

// limn-test-libs: limn_interface limn_io
// Inputs found by the fuzz targets (fuzz/), replayed through the same checks without libFuzzer:
// the saved reproducers in fuzz/regressions/ and the seed corpora in fuzz/corpus/, and the
// smallest of them as byte arrays here with the behaviour each one pins down.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../fuzz/TraceHarness.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(LIMN_TEST_DATA) / ".." / ".." / "fuzz";

std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
}

// Runs every file of |dir| whose name starts with "trace" or "decode" through its target's
// checks; a directory without such files is skipped.
void replayDirectory(const fs::path& dir, const std::string& prefixTrace,
                     const std::string& prefixDecode) {
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " not found";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    int replayed = 0;
    for (const fs::path& p : files) {
        const std::string name = p.filename().string();
        const std::vector<uint8_t> data = readFile(p);
        std::string v;
        if (name.rfind(prefixTrace, 0) == 0)
            v = limn::fuzz::runTraceInput(data.data(), data.size());
        else if (name.rfind(prefixDecode, 0) == 0)
            v = limn::fuzz::runDecodeInput(data.data(), data.size());
        else
            continue;
        ++replayed;
        EXPECT_EQ(v, "") << p;
    }
    if (replayed == 0) GTEST_SKIP() << "no inputs in " << dir;
}

TEST(FuzzRegressions, SavedReproducersPass) {
    replayDirectory(kFuzzDir / "regressions", "trace-", "decode-");
}

TEST(FuzzRegressions, TraceSeedsPass) {
    replayDirectory(kFuzzDir / "corpus" / "trace", "", "\x01");
}

TEST(FuzzRegressions, DecodeSeedsPass) {
    replayDirectory(kFuzzDir / "corpus" / "decode", "\x01", "");
}

// A BMP with the 52-byte V2 header and BI_ALPHABITFIELDS that ends right after its three
// masks: the fourth (alpha) mask follows the header and was read past the end of the buffer.
TEST(FuzzRegressions, BmpV2HeaderWithAlphaMaskCutShort) {
    std::vector<uint8_t> bmp = {0x42, 0x4d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42,
                                0x00, 0x00, 0x00, 0x34, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,
                                0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x06, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00};
    limn::io::ReadResult r = limn::io::readImageMemory(bmp.data(), bmp.size());
    EXPECT_EQ(r.status, limn::io::ReadStatus::Damaged) << r.message;

    // Completed with the alpha mask and 4 x 4 half-transparent red pixels, it decodes.
    for (uint8_t b : {0x00, 0x00, 0x00, 0xff}) bmp.push_back(b);
    bmp[10] = 70;  // pixel data after the alpha mask
    for (int i = 0; i < 16; ++i)
        for (uint8_t b : {0x00, 0x00, 0xff, 0x80}) bmp.push_back(b);
    r = limn::io::readImageMemory(bmp.data(), bmp.size());
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(r.image.pixels.size(), 16u);
    const RGBQUAD p = r.image.pixels[0];
    EXPECT_EQ(p.rgbRed, 255);  // red at alpha 128 over white
    EXPECT_EQ(p.rgbGreen, 127);
    EXPECT_EQ(p.rgbBlue, 127);
}

// The image behind trace-nested-outside-holder, through the one-call entry as the command line
// runs it (-t 10 -m 0): an outline with a one-pixel slit cuts the region beyond it into two
// pieces, and every record must lie in the box of the record that holds it.
TEST(FuzzRegressions, SlitImageNestsEveryRecordInsideItsHolder) {
    limn::io::ReadResult r =
        limn::io::readImage(std::string(LIMN_TEST_DATA) + "/nested_slit_40x30.png");
    ASSERT_TRUE(r.ok()) << r.message;
    QvCtree* tree = nullptr;
    ASSERT_EQ(mv1_qvDravin1Bmp(tree, r.image.pixels.data(), r.image.width, r.image.height, 10, 0,
                               1000000, 1, 0.0),
              0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(limn::fuzz::checkTree(tree, r.image.width, r.image.height, false, 0), "");
    mv1_delQvCTree(tree);
}

// The checks themselves: a check that cannot fail finds nothing.
TEST(FuzzChecks, JsonDocumentCheckCatchesBrokenDocuments) {
    using limn::fuzz::checkJsonDocument;
    const std::string good =
        "{\"version\":1,\"width\":4,\"height\":3,\"geometry\":\"pixel-centres\","
        "\"tree\":{\"isFrame\":false,\"color\":\"#ff0000\","
        "\"points\":[[1.5,2e-05]],\"holes\":[{\"holes\":[]}]}}\n";
    EXPECT_EQ(checkJsonDocument(good, 4, 3, 2), "");
    EXPECT_NE(checkJsonDocument(good, 4, 3, 1), "");
    EXPECT_NE(checkJsonDocument(good, 5, 3, 2), "");
    EXPECT_NE(checkJsonDocument(good.substr(0, good.size() - 3), 4, 3, 2), "");
    EXPECT_NE(checkJsonDocument(good + "{}", 4, 3, 2), "");
    std::string nan = good;
    nan.replace(nan.find("1.5"), 3, "nan");
    EXPECT_NE(checkJsonDocument(nan, 4, 3, 2), "");
    EXPECT_EQ(checkJsonDocument("{\"version\":1,\"width\":4,\"height\":3,\"geometry\":"
                                "\"pixel-centres\",\"tree\":null}\n",
                                4, 3, 0),
              "");
}

TEST(FuzzChecks, RecordCheckCatchesBrokenRecords) {
    using limn::fuzz::checkRecord;
    // A 2 x 2 square of a 4 x 4 image from pixel (1, 1), with one segment per side.
    unsigned char dirs[] = {0, 1, 2, 3};
    QvCtree r;
    ASSERT_TRUE(r.init(dirs, 4, 5, 4));
    ASSERT_TRUE(r.newBezier(13));
    r.bezierCount = 13;
    const QvCtreePoint corners[4] = {{2, 2}, {3, 2}, {3, 3}, {2, 3}};
    for (int s = 0; s < 4; ++s) {
        const QvCtreePoint a = corners[s], b = corners[(s + 1) % 4];
        r.points[3 * s] = a;
        r.points[3 * s + 1] = {a.x + 0.4 * (b.x - a.x), a.y + 0.4 * (b.y - a.y)};
        r.points[3 * s + 2] = {b.x - 0.4 * (b.x - a.x), b.y - 0.4 * (b.y - a.y)};
    }
    r.points[12] = r.points[0];
    EXPECT_EQ(checkRecord(r, 4, 4, false), "");
    r.dirs[3] = 0;  // no longer closed
    EXPECT_NE(checkRecord(r, 4, 4, false), "");
    r.dirs[3] = 3;
    r.points[1].x = 2.5;  // a handle of half the chord
    EXPECT_NE(checkRecord(r, 4, 4, false), "");
    r.points[1].x = 2.4;
    r.points[6] = {7.5, 3};  // an end point 2.5 pixels right of the last pixel centre
    EXPECT_NE(checkRecord(r, 4, 4, false), "");
    r.points[6] = {3, 3};
    r.points[12].y = 2.5;
    EXPECT_NE(checkRecord(r, 4, 4, false), "");
    r.points[12] = r.points[0];
    r.bezierCount = 12;
    EXPECT_NE(checkRecord(r, 4, 4, false), "");
}

}  // namespace

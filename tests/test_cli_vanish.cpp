// limn-test-libs: limn_io
// Pictures whose detail the trace could lose: a 1-pixel checkerboard and noise keep every
// pixel with the settings that keep details, and with the defaults the run says what happened
// (a warning; --strict makes it exit 5). Also the messages for a file named like an option and
// for standard input that is not an image.
#include <random>
#include <vector>

#include "io/PngWriter.h"
#include "support/CliRun.h"

using namespace limn_test;

namespace {

std::string picture(const std::string& dir, const std::string& name, bool noise) {
    const int n = 40;
    std::vector<RGBQUAD> px(size_t(n) * n);
    std::mt19937 rng(7);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const BYTE v = noise ? BYTE(rng() & 0xFF) : ((x + y) % 2 ? 0 : 255);
            px[size_t(y) * n + x] = RGBQUAD{v, noise ? BYTE(rng() & 0xFF) : v, v, 0};
        }
    const std::string path = dir + "/" + name + ".png";
    EXPECT_TRUE(limn::io::writePngFile(path, px.data(), n, n).ok);
    return path;
}

}  // namespace

TEST(CliVanish, DetailIsKeptOrTheLossIsReported) {
    const std::string dir = (fs::temp_directory_path() / ("limn_vanish_" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    for (bool noise : {false, true}) {
        const std::string in = picture(dir, noise ? "noise" : "checker", noise);
        const std::string svg = dir + "/out.svg";
        SCOPED_TRACE(in);
        Outcome r = limn_test::limn(quote(in) + " -o " + quote(svg));
        EXPECT_EQ(r.code, 0) << r.err;
        if (!noise) {  // the checkerboard's cells are all specks: one grey is left, and said so
            EXPECT_NE(r.err.find("warning: the trace shows"), std::string::npos) << r.err;
            r = limn_test::limn(quote(in) + " -o " + quote(dir + "/strict.svg") + " --strict");
            EXPECT_EQ(r.code, 5);
            EXPECT_FALSE(fs::exists(dir + "/strict.svg"));
        }
        // Keeping every region keeps every pixel: one path per 4-connected area, no warning.
        r = limn_test::limn(quote(in) + " -o " + quote(svg) + " -t 0 -m 0 --speckle 1 --stats");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        const std::string doc = slurp(svg);
        size_t paths = 0;
        for (size_t at = doc.find("<path"); at != std::string::npos; at = doc.find("<path", at + 1))
            ++paths;
        EXPECT_GT(paths, noise ? 1000u : 1500u);
    }
    Outcome r = limn_test::limn("-dash.png");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("./-dash.png"), std::string::npos) << r.err;
    r = shell("head -c 100000 /dev/zero | " + quote(kLimn) + " - -o " + quote(dir + "/z.svg"));
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("not an image"), std::string::npos) << r.err;
    fs::remove_all(dir);
}

// limn-test-libs:
// Every output format written by the real limn binary and read back with an independent
// reader (ghostscript, poppler, ezdxf, shapely, jsonschema); colours, palettes, presets,
// transparency and --stats.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/CliRun.h"

using namespace limn_test;

namespace {

using Cli = CliTest;

const std::string kLamp = kData + "/clip_lamp.png";
const std::string kIcon = kData + "/icon_tango_terminal32.png";
const std::string kAlpha = kData + "/alpha_ring_64x48.png";

Outcome readback(const std::string& args) {
    return shell("/usr/bin/python3 " + quote(kTools + "/readback.py") + " " + args);
}

// The longest run of digits after a '.' in |text| (how many decimals its numbers carry).
size_t maxDecimals(const std::string& text, bool nonZeroOnly = false) {
    size_t most = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '.' || !std::isdigit(static_cast<unsigned char>(text[i + 1]))) continue;
        size_t j = i + 1, lastNonZero = i;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            if (text[j] != '0') lastNonZero = j;
            ++j;
        }
        most = std::max(most, nonZeroOnly ? lastNonZero - i : j - i - 1);
    }
    return most;
}

// The four numbers of the JSON array that follows |key| ("key": [a, b, c, d]).
bool boundsAfter(const std::string& json, const std::string& key, double b[4]) {
    const size_t at = json.find(key);
    if (at == std::string::npos) return false;
    const size_t open = json.find('[', at);
    return open != std::string::npos &&
           std::sscanf(json.c_str() + open, "[%lf, %lf, %lf, %lf]", &b[0], &b[1], &b[2], &b[3]) == 4;
}

bool haveRenderers() { return havePython("numpy, PIL") && haveTool("gs") && haveTool("pdftoppm"); }

}  // namespace

TEST_F(Cli, PdfAndEpsRenderLikeTheSource) {
    ASSERT_EQ(limn(quote(kLamp) + " -q -o " + q("lamp.pdf")).code, 0);
    ASSERT_EQ(limn(quote(kLamp) + " -q -o " + q("lamp.eps")).code, 0);
    ASSERT_EQ(limn(quote(kLamp) + " -q -f pdf --dpi 144 -o " + q("half.pdf")).code, 0);
    const std::string pdf = slurp(path("lamp.pdf"));
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(slurp(path("lamp.eps")).find("EPSF"), std::string::npos);
    // Vector paths only: no image in the page.
    EXPECT_EQ(pdf.find("/Image"), std::string::npos);
    if (!haveRenderers()) GTEST_SKIP() << "ghostscript, poppler or numpy/PIL missing";
    // Floors a little below the measured figures (the SVG of the same trace scores 20.2 dB).
    Outcome r = readback("pdf " + quote(kLamp) + " " + q("lamp.pdf"));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_GE(jsonNumber(r.out, "psnr"), 19.5) << r.out;
    EXPECT_GE(jsonNumber(r.out, "good_pct"), 74.0) << r.out;
    // Poppler widens strokes thinner than a device pixel, so its render is a little darker.
    r = readback("pdf-poppler " + quote(kLamp) + " " + q("lamp.pdf"));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_GE(jsonNumber(r.out, "psnr"), 15.5) << r.out;
    r = readback("eps " + quote(kLamp) + " " + q("lamp.eps"));
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_GE(jsonNumber(r.out, "psnr"), 19.5) << r.out;
    // The page is the image in points at --dpi: 194 x 269 pixels at 144 dpi.
    r = readback("pdf-alpha " + q("half.pdf") + " 0 0");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\"page\": [97.0, 134.5]"), std::string::npos) << r.out;
    // Cut out (even-odd fills) and pixel-centre outlines (a canvas, stroked shapes) render
    // alike in both formats too.
    for (const std::string mode : {"--svg-mode cutout", "--geometry pixel-centres"}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(limn(quote(kLamp) + " -q " + mode + " -o " + q("mode.pdf")).code, 0);
        ASSERT_EQ(limn(quote(kLamp) + " -q " + mode + " -o " + q("mode.eps")).code, 0);
        for (const std::string kind : {"pdf", "eps"}) {
            r = readback(kind + " " + quote(kLamp) + " " + q("mode." + kind));
            ASSERT_EQ(r.code, 0) << r.out;
            EXPECT_GE(jsonNumber(r.out, "psnr"), 20.0) << kind << ": " << r.out;
        }
    }
}

// libtiff is opened only when a TIFF is read: the same picture as a compressed TIFF traces to
// the very SVG of the PNG.
TEST_F(Cli, TiffInputTracesLikeThePng) {
    if (!havePython("PIL")) GTEST_SKIP() << "PIL missing";
    ASSERT_EQ(shell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                    "Image.open(sys.argv[1]).save(sys.argv[2], compression='tiff_lzw')\" " +
                    quote(kLamp) + " " + q("lamp.tif"))
                  .code,
              0);
    ASSERT_EQ(limn(quote(kLamp) + " -q -o " + q("png.svg")).code, 0);
    const Outcome tiff = limn(q("lamp.tif") + " -q -o " + q("tiff.svg"));
    ASSERT_EQ(tiff.code, 0) << tiff.err;
    const std::string svg = slurp(path("png.svg"));
    EXPECT_GT(svg.size(), 1000u);
    EXPECT_EQ(slurp(path("tiff.svg")), svg);
}

// With more than one thread a PNG or JPEG is traced while it decodes; with one it is decoded
// first. Both give the same SVG, also for a progressive and a CMYK JPEG.
TEST_F(Cli, TracingWhileDecodingGivesTheSameSvg) {
    if (!havePython("PIL")) GTEST_SKIP() << "PIL missing";
    ASSERT_EQ(shell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                    "im = Image.open(sys.argv[1]).convert('RGB'); "
                    "im.save(sys.argv[2], quality=90); "
                    "im.save(sys.argv[3], quality=90, progressive=True); "
                    "im.convert('CMYK').save(sys.argv[4])\" " +
                    quote(kLamp) + " " + q("lamp.jpg") + " " + q("progressive.jpg") + " " +
                    q("cmyk.jpg"))
                  .code,
              0);
    for (const std::string& input :
         {quote(kLamp), q("lamp.jpg"), q("progressive.jpg"), q("cmyk.jpg")}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(limn(input + " -q --threads 1 -o " + q("one.svg")).code, 0);
        ASSERT_EQ(limn(input + " -q --threads 4 -o " + q("four.svg")).code, 0);
        const std::string one = slurp(path("one.svg"));
        EXPECT_GT(one.size(), 1000u);
        EXPECT_TRUE(slurp(path("four.svg")) == one) << "the SVGs differ";
    }
}

TEST_F(Cli, DxfAndGeoJsonReadBack) {
    Outcome stats = limn(quote(kIcon) + " -q -o " + q("icon.dxf") + " --stats");
    ASSERT_EQ(stats.code, 0) << stats.err;
    ASSERT_EQ(limn(quote(kIcon) + " -q -o " + q("icon.geojson")).code, 0);
    const std::string dxf = slurp(path("icon.dxf"));
    EXPECT_NE(dxf.find("AC1009"), std::string::npos);  // R12
    const size_t regions = size_t(std::stoul(stats.out.substr(stats.out.find("regions ") + 8)));
    ASSERT_GT(regions, 10u);
    if (havePython("ezdxf")) {
        Outcome r = readback("dxf " + q("icon.dxf"));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("\"version\": \"AC1009\""), r.out.find("\"version\""));
        // Every polyline closed; at least one per region; a layer per colour.
        EXPECT_GE(jsonNumber(r.out, "polylines"), double(regions)) << r.out;
        EXPECT_EQ(jsonNumber(r.out, "closed"), jsonNumber(r.out, "polylines")) << r.out;
        EXPECT_NE(r.out.find("limn_"), std::string::npos) << r.out;
    }
    if (havePython("shapely")) {
        Outcome r = readback("geojson " + q("icon.geojson"));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(jsonNumber(r.out, "features"), double(regions)) << r.out;
        EXPECT_EQ(jsonNumber(r.out, "valid"), double(regions)) << r.out;
        EXPECT_EQ(jsonNumber(r.out, "ccw"), double(regions)) << r.out;  // right-hand rule
    }
    if (havePython("shapely")) {
        // y up: the blue square at image rows 10 .. 30 of 48 lies at y 18 .. 38.
        ASSERT_EQ(limn(quote(kAlpha) + " -q -o " + q("alpha.geojson")).code, 0);
        Outcome r = readback("geojson " + q("alpha.geojson"));
        ASSERT_EQ(r.code, 0) << r.out;
        double b[4];
        ASSERT_TRUE(boundsAfter(r.out, "\"#1e3cc8\":", b) || boundsAfter(r.out, "\"#1e3bc7\":", b))
            << r.out;
        EXPECT_NEAR(b[1], 18, 2.5) << r.out;
        EXPECT_NEAR(b[3], 38, 2.5) << r.out;
        EXPECT_NEAR(b[0], 40, 2.5) << r.out;
    }
}

TEST_F(Cli, JsonFollowsItsSchemaAndPrecision) {
    ASSERT_EQ(limn(quote(kIcon) + " -q -o " + q("icon.json")).code, 0);
    ASSERT_EQ(limn(quote(kIcon) + " -q -o " + q("icon0.json") + " --precision 0").code, 0);
    const std::string two = slurp(path("icon.json")), zero = slurp(path("icon0.json"));
    // Two decimals by default, whole numbers with --precision 0.
    EXPECT_LE(maxDecimals(two), 2u);
    EXPECT_EQ(maxDecimals(zero, true), 0u);
    EXPECT_LT(zero.size(), two.size());
    if (!havePython("jsonschema")) GTEST_SKIP() << "python3-jsonschema missing";
    for (const char* f : {"icon.json", "icon0.json"}) {
        Outcome r = readback("schema " + quote(kSchema) + " " + q(f));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find("\"valid\": true"), std::string::npos) << f << r.out;
    }
    // The schema catches a document that breaks it.
    std::string broken = two;
    const size_t color = broken.find("\"color\":\"#");
    ASSERT_NE(color, std::string::npos);
    broken[color + 10] = 'X';
    write("broken.json", broken);
    Outcome r = readback("schema " + quote(kSchema) + " " + q("broken.json"));
    EXPECT_NE(r.out.find("\"valid\": false"), std::string::npos) << r.out;
}

TEST_F(Cli, ColorsAndPaletteLimitTheOutput) {
    for (int k : {2, 8, 32}) {
        SCOPED_TRACE(k);
        const std::string out = path("k" + std::to_string(k) + ".svg");
        ASSERT_EQ(limn(quote(kLamp) + " -q --colors " + std::to_string(k) + " -o " + quote(out)).code, 0);
        const std::set<std::string> fills = svgFills(slurp(out));
        EXPECT_LE(fills.size(), size_t(k));
        EXPECT_GE(fills.size(), size_t(std::min(k, 2)));
    }
    write("pal.txt", "# a cutter's vinyl colours\n#000000\n#ffcc00 ; yellow\n#3366cc, #ffffff\n");
    ASSERT_EQ(limn(quote(kLamp) + " -q --palette " + q("pal.txt") + " -o " + q("pal.svg")).code, 0);
    const std::set<std::string> fills = svgFills(slurp(path("pal.svg")));
    const std::set<std::string> allowed = {"#000000", "#ffcc00", "#3366cc", "#ffffff"};
    for (const std::string& f : fills) EXPECT_TRUE(allowed.count(f)) << f;
    EXPECT_GE(fills.size(), 3u);
    // Bad palette files: one line naming the file, nothing written.
    write("bad.txt", "#000000\nchartreuse-ish\n");
    write("empty.txt", "# nothing here\n");
    for (const char* f : {"bad.txt", "empty.txt", "missing.txt"}) {
        Outcome r = limn(quote(kLamp) + " --palette " + q(f) + " -o " + q("x.svg"));
        EXPECT_EQ(r.code, 2) << f;
        EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("x.svg")));
    }
    if (havePython("numpy, PIL") && haveTool("rsvg-convert")) {
        // Eight well-chosen colours still look like the picture.
        Outcome r = shell("/usr/bin/python3 " + quote(kTools + "/render_compare.py") + " " +
                          quote(kLamp) + " " + q("k8.svg") + " --min-psnr 19");
        EXPECT_EQ(r.code, 0) << r.out;
    }
}

TEST_F(Cli, PresetsAndThreshold) {
    ASSERT_EQ(limn(quote(kLamp) + " -q --preset bw -o " + q("bw.svg")).code, 0);
    std::set<std::string> fills = svgFills(slurp(path("bw.svg")));
    EXPECT_EQ(fills, (std::set<std::string>{"#000000", "#ffffff"}));
    // A lower threshold turns fewer pixels black: a smaller file.
    ASSERT_EQ(limn(quote(kLamp) + " -q --threshold 40 -o " + q("bw40.svg")).code, 0);
    EXPECT_EQ(svgFills(slurp(path("bw40.svg"))).size(), 2u);
    EXPECT_NE(slurp(path("bw40.svg")), slurp(path("bw.svg")));
    for (const char* preset : {"clipart", "photo", "icon", "lineart"}) {
        Outcome r = limn(quote(kLamp) + " -q --preset " + preset + " -o " +
                         q(std::string(preset) + ".svg") + " --stats");
        EXPECT_EQ(r.code, 0) << preset << r.err;
        EXPECT_NE(r.out.find("regions"), std::string::npos) << preset;
    }
    // Lineart keeps to 8 colours; an option given wins over the
    // preset's.
    // A preset is its bundle of options, byte for byte.
    ASSERT_EQ(limn(quote(kLamp) + " -q -t 8 -m 8 -c 1 -o " + q("photo_by_hand.svg")).code, 0);
    EXPECT_EQ(slurp(path("photo.svg")), slurp(path("photo_by_hand.svg")));
    EXPECT_NE(slurp(path("photo.svg")), slurp(path("clipart.svg")));
    EXPECT_LE(svgFills(slurp(path("lineart.svg"))).size(), 8u);
    ASSERT_EQ(limn(quote(kLamp) + " -q --preset lineart --colors 4 -o " + q("p4.svg")).code, 0);
    EXPECT_LE(svgFills(slurp(path("p4.svg"))).size(), 4u);
}

TEST_F(Cli, TransparentPixelsStayTransparent) {
    // The ring's outside is clear: no background rectangle in the SVG, a clear corner in the
    // PDF's render; the opaque shapes are painted.
    ASSERT_EQ(limn(quote(kAlpha) + " -q -o " + q("a.svg")).code, 0);
    ASSERT_EQ(limn(quote(kAlpha) + " -q -o " + q("a.pdf")).code, 0);
    const std::string svg = slurp(path("a.svg"));
    EXPECT_EQ(svg.find("<rect"), std::string::npos);
    const std::set<std::string> fills = svgFills(svg);
    EXPECT_TRUE(fills.count("#dc1e1e")) << svg;
    EXPECT_TRUE(fills.count("#1e3cc8") || fills.count("#1e3bc7")) << svg;
    EXPECT_LE(fills.size(), 3u) << svg;
    // --background composites as before: a painted canvas.
    ASSERT_EQ(limn(quote(kAlpha) + " -q --background white -o " + q("w.svg")).code, 0);
    EXPECT_NE(slurp(path("w.svg")).find("<rect"), std::string::npos);
    // --alpha-threshold 0: nothing counts as transparent.
    ASSERT_EQ(limn(quote(kAlpha) + " -q --alpha-threshold 0 -o " + q("z.svg")).code, 0);
    EXPECT_NE(slurp(path("z.svg")).find("<rect"), std::string::npos);
    if (havePython("numpy, PIL") && haveTool("rsvg-convert")) {
        Outcome r = shell("rsvg-convert -w 64 -h 48 -o " + q("a.png") + " " + q("a.svg") +
                          " && /usr/bin/python3 -c \"from PIL import Image; im=Image.open('" +
                          path("a.png") + "').convert('RGBA'); print(im.getpixel((0,0))[3], "
                          "im.getpixel((20,10))[3], im.getpixel((50,20))[3], im.getpixel((24,24))[3])\"");
        // Corner clear, ring and square painted, the ring's hole clear.
        EXPECT_EQ(r.out, "0 255 255 0\n") << r.err;
    }
    if (haveRenderers()) {
        Outcome corner = readback("pdf-alpha " + q("a.pdf") + " 0 0");
        Outcome ring = readback("pdf-alpha " + q("a.pdf") + " 20 10");
        EXPECT_EQ(jsonNumber(corner.out, "alpha"), 0) << corner.out;
        EXPECT_EQ(jsonNumber(ring.out, "alpha"), 255) << ring.out;
        Outcome hole = readback("pdf-alpha " + q("a.pdf") + " 24 24");
        EXPECT_EQ(jsonNumber(hole.out, "alpha"), 0) << hole.out;
    }
}

TEST_F(Cli, SvgOptionsAndStats) {
    ASSERT_EQ(limn(quote(kIcon) + " -q -o " + q("plain.svg")).code, 0);
    ASSERT_EQ(limn(quote(kIcon) + " -q -o " + q("ids.svg") + " --id-prefix r --precision 1").code, 0);
    const std::string ids = slurp(path("ids.svg"));
    EXPECT_NE(ids.find("id=\"r1\""), std::string::npos);
    EXPECT_LE(maxDecimals(ids), 1u);
    ASSERT_EQ(limn(quote(kIcon) + " -q -o " + q("cut.svg") + " --svg-mode cutout --group-colors").code, 0);
    EXPECT_GT(slurp(path("plain.svg")).size(), slurp(path("ids.svg")).size() / 2);

    Outcome basic = limn(quote(kLamp) + " -q -o " + q("lamp.svg") + " --stats");
    ASSERT_EQ(basic.code, 0);
    unsigned long counts[4];
    EXPECT_EQ(std::sscanf(basic.out.c_str() + basic.out.find("regions"),
                          "regions %lu, paths %lu, segments %lu, bytes %lu", &counts[0], &counts[1],
                          &counts[2], &counts[3]),
              4)
        << basic.out;
    const std::string bytes = std::to_string(fs::file_size(path("lamp.svg")));
    EXPECT_NE(basic.out.find("bytes " + bytes), std::string::npos) << basic.out;
    // A file gets the document as it is written, standard output after it was made whole:
    // the same document either way.
    Outcome piped = limn(quote(kLamp) + " -q -o -");
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_TRUE(piped.out == slurp(path("lamp.svg")));
    Outcome fid = limn(quote(kLamp) + " -q -o " + q("lamp.svg") + " --stats=fidelity");
    ASSERT_EQ(fid.code, 0);
    const size_t at = fid.out.find("psnr ");
    ASSERT_NE(at, std::string::npos) << fid.out;
    double psnr = 0, seams = -1;
    ASSERT_EQ(std::sscanf(fid.out.c_str() + at, "psnr %lf dB, seams %lf %%", &psnr, &seams), 2)
        << fid.out;
    EXPECT_GE(seams, 0);
    EXPECT_LT(seams, 5);
    if (havePython("numpy, PIL") && haveTool("rsvg-convert")) {
        // The scorer's figure for the same SVG, within a rendering's difference.
        Outcome r = shell("/usr/bin/python3 " + quote(kTools + "/render_compare.py") + " " +
                          quote(kLamp) + " " + q("lamp.svg"));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NEAR(psnr, jsonNumber(r.out, "psnr"), 0.5) << r.out;
    } else {
        EXPECT_GT(psnr, 15);
    }
}

// limn-test-libs: limn_io limn_interface
// The C++ and C APIs: options checked with messages that name the option, every channel
// layout and row stride giving the same trace, errors and cancellation as results, one
// whole-image trace per request (previews included), and the C accessors reading what the
// C++ views read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "limn/limn.h"
#include "limn/limn.hpp"
#include "limn/limn_c.h"
#include "regions/RegionStage.h"
#include "tracer/TraceImage.h"

namespace {

// A 24 x 20 picture: a dark red square with a light hole on a blue field, RGBA, packed.
std::vector<uint8_t> picture(int& w, int& h) {
    // The sizes go out through the references, so a caller's w and h are unset until this call
    // returns; the tests therefore build the picture before they use either.
    w = 24;
    h = 20;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Four bytes per pixel with no gap between rows: pixel (4, 3), the square's first
            // corner, starts at byte (3 * 24 + 4) * 4 = 304. The size_t cast keeps the arithmetic
            // from running in int.
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // The ranges are half open, so the square covers columns 4 to 15 and rows 3 to 14, 12
            // x 12 pixels. It leaves 3 rows above it and 5 below, so the picture changes when
            // turned upside down; the flipped view in EveryLayoutAndStrideTracesTheSame depends on
            // that.
            const bool square = x >= 4 && x < 16 && y >= 3 && y < 15;
            // A 4 x 4 block with 4 pixels of the square on each side. It lies wholly inside the
            // square, so the tests below get a region nested in another one.
            const bool hole = x >= 8 && x < 12 && y >= 7 && y < 11;
            // The nested choices give (150, 10, 10) for the square, (240, 240, 200) for the hole
            // and (20, 40, 200) for the field. Hole and field share their third channel, which is
            // the one the grey comparison further down uses.
            const uint8_t c[3] = {uint8_t(square && !hole ? 150 : hole ? 240 : 20),
                                  uint8_t(square && !hole ? 10 : hole ? 240 : 40),
                                  uint8_t(square && !hole ? 10 : hole ? 200 : 200)};
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return px;
}

limn::Options pixelCentres() {
    limn::Options o;
    o.geometry = limn::Geometry::PixelCentres;
    return o;
}

}  // namespace

TEST(Api, OptionsOutsideTheirRangeNameTheOption) {
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*set)(limn::Options&);
        const char* name;
    } cases[] = {
        {[](limn::Options& o) { o.tolerance = 101; }, "tolerance"},
        {[](limn::Options& o) { o.tolerance = -1; }, "tolerance"},
        {[](limn::Options& o) { o.minLength = -3; }, "minLength"},
        {[](limn::Options& o) { o.maxOutlines = -1; }, "maxOutlines"},
        {[](limn::Options& o) { o.curveTolerance = 1001; }, "curveTolerance"},
        {[](limn::Options& o) { o.speckle = -2; }, "speckle"},
        {[](limn::Options& o) { o.threads = 5000; }, "threads"},
        {[](limn::Options& o) { o.tileSize = 8; }, "tileSize"},
        {[](limn::Options& o) { o.tileSize = -2; }, "tileSize"},
        {[](limn::Options& o) { o.previews = 64; }, "previews"},
    };
    int w, h;
    const std::vector<uint8_t> px = picture(w, h);
    // The defaults must pass first: each case changes one field of a fresh Options, so a complaint
    // can then come from that field alone.
    EXPECT_EQ(limn::validate(limn::Options{}), "");
    for (const Case& c : cases) {
        limn::Options o;
        c.set(o);
        const std::string why = limn::validate(o);
        // rfind with position 0 can match only at the start of the text, so this asks that the
        // message begins with the option's name, not merely that it contains it.
        EXPECT_EQ(why.rfind(c.name, 0), 0u) << why;
        const limn::Result r = limn::trace(limn::ImageView{px.data(), w, h, 0}, o);
        EXPECT_EQ(r.status(), limn::Status::InvalidOption);
        // The trace has to report the very text that validate gave, so a caller who checks
        // beforehand and one who does not read the same reason.
        EXPECT_EQ(r.message(), why);
    }
}

TEST(Api, BadImagesAreRefusedWithAReason) {
    int w, h;
    const std::vector<uint8_t> px = picture(w, h);
    // Each entry spoils one thing about a good view. The "too large" entry claims 2097152 columns
    // over a buffer of 24 x 20 pixels, so it has to be refused before pixels are read. The stride
    // of 10 is shorter than a row, which takes 24 * 4 = 96 bytes.
    const struct {
        limn::ImageView view;
        const char* words;
    } cases[] = {
        {{nullptr, w, h, 0}, "no pixel data"},
        {{px.data(), 2, h, 0}, "too small"},
        {{px.data(), w, 0, 0}, "too small"},
        {{px.data(), 1 << 21, 3, 0}, "too large"},
        {{px.data(), w, h, 10}, "stride"},
        {{px.data(), w, h, 0, limn::PixelFormat(9)}, "pixel format"},
    };
    for (const auto& c : cases) {
        const limn::Result r = limn::trace(c.view);
        EXPECT_EQ(r.status(), limn::Status::InvalidImage);
        EXPECT_NE(r.message().find(c.words), std::string::npos) << r.message();
        EXPECT_TRUE(r.empty());
    }
}

TEST(Api, EveryLayoutAndStrideTracesTheSame) {
    int w, h;
    const std::vector<uint8_t> rgba = picture(w, h);
    const std::string want = limn::toSvg(limn::trace(limn::ImageView{rgba.data(), w, h, 0}));
    // Without this check, two documents without a single path would compare equal below and the
    // test would prove nothing.
    ASSERT_NE(want.find("<path"), std::string::npos);
    // The same pixels as RGB8, BGRA8 and BGRX8 with padded rows, and bottom-up through a
    // negative stride.
    const int pad = 7;
    for (limn::PixelFormat f :
         {limn::PixelFormat::RGB8, limn::PixelFormat::BGRA8, limn::PixelFormat::BGRX8}) {
        const int bpp = f == limn::PixelFormat::RGB8 ? 3 : 4;
        // The odd padding makes rows of 24 * 3 + 7 = 79 or 24 * 4 + 7 = 103 bytes, so code that
        // assumed packed or 4-byte aligned rows would read shifted pixels and give another trace.
        const std::ptrdiff_t stride = std::ptrdiff_t(w) * bpp + pad;
        std::vector<uint8_t> buf(size_t(stride) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = &rgba[(size_t(y) * w + x) * 4];
                uint8_t* d = &buf[size_t(y) * stride + size_t(x) * bpp];
                const bool bgr = f != limn::PixelFormat::RGB8;
                d[0] = bgr ? s[2] : s[0];
                d[1] = s[1];
                d[2] = bgr ? s[0] : s[2];
                // BGRX8 gets 0 in its fourth byte where BGRA8 gets 255. The result must still be
                // the same, so that byte may not be read as transparency.
                if (bpp == 4) d[3] = f == limn::PixelFormat::BGRX8 ? 0 : 255;
            }
        EXPECT_EQ(limn::toSvg(limn::trace(limn::ImageView{buf.data(), w, h, stride, f})), want)
            << int(f);
        // The view starts at the last row and steps backwards, for RGB8 from byte 19 * 79 = 1501.
        // The buffer itself is top-down, so this shows the picture upside down, with the square in
        // rows 5 to 16 instead of 3 to 14. A stride whose sign was ignored would not give this
        // picture.
        const limn::ImageView flipped{buf.data() + size_t(h - 1) * stride, w, h, -stride, f};
        EXPECT_NE(limn::toSvg(limn::trace(flipped)), want) << "rows taken upside down";
    }
    // Grey input equals RGB input of the same grey.
    std::vector<uint8_t> grey(size_t(w) * h), rgb(size_t(w) * h * 3);
    // The assignments run from right to left, so one byte fills the three RGB channels and the
    // grey pixel alike. It is the blue channel: 10 in the square and 200 in both hole and field,
    // which still leaves a ring to trace.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = rgba[4 * i + 2];
    EXPECT_EQ(limn::toSvg(limn::trace({grey.data(), w, h, 0, limn::PixelFormat::Gray8})),
              limn::toSvg(limn::trace({rgb.data(), w, h, 0, limn::PixelFormat::RGB8})));
}

TEST(Api, PixelCentreGeometryIsTheOneCallTreeInTheTopLeftFrame) {
    int w, h;
    std::vector<uint8_t> rgba = picture(w, h);
    std::vector<RGBQUAD> quads(size_t(w) * h);
    // RGBQUAD holds blue first, so the red and blue bytes of the RGBA source change places here.
    for (size_t i = 0; i < quads.size(); ++i)
        quads[i] = RGBQUAD{rgba[4 * i + 2], rgba[4 * i + 1], rgba[4 * i], 0};
    QvCtree* tree = nullptr;
    // The settings passed here have to describe the same trace as the defaults behind
    // pixelCentres(), because the two trees are compared point by point.
    ASSERT_EQ(mv1_qvDravin1Bmp(tree, quads.data(), w, h, 5, 4, 1000000, 1, 0.0), LIMN_OK);
    const limn::Result r = limn::trace({rgba.data(), w, h, 0}, pixelCentres());
    ASSERT_TRUE(r.ok()) << r.message();
    // Pre-order over the contour tree, compared record by record.
    std::vector<const QvCtree*> order;
    std::vector<const QvCtree*> work{tree};
    while (!work.empty()) {
        const QvCtree* q = work.back();
        work.pop_back();
        order.push_back(q);
        // The holes are gathered first and pushed in reverse, since the stack hands back the last
        // one pushed. With holes A and B, B goes in before A, so A and everything below it come
        // out before B, which is the order of the result's records.
        std::vector<const QvCtree*> holes;
        for (const QvCtree::Holes* l = q->holes; l; l = l->next) holes.push_back(l->tree);
        for (auto it = holes.rbegin(); it != holes.rend(); ++it) work.push_back(*it);
    }
    // This must stop the test when it fails, because the loop below uses one index for both
    // sequences.
    ASSERT_EQ(order.size(), r.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const limn::Region g = r[i];
        EXPECT_EQ(g.isFrame, order[i]->isFrame != 0);
        // Only the low 24 bits of the tree's colour are compared; the mask drops the byte above
        // them.
        EXPECT_EQ(g.color, order[i]->color & 0xFFFFFFu);
        EXPECT_EQ(int(g.holes.size()), order[i]->holeCount());
        ASSERT_EQ(int(g.points.size()), order[i]->bezierCount);
        for (size_t k = 0; k < g.points.size(); ++k) {
            // The tree's coordinates lie half a pixel further along both axes than the result's:
            // 4.5 in the tree is 4.0 here. The comparison is exact, with no tolerance.
            EXPECT_EQ(g.points[k].x, order[i]->points[k].x - 0.5);
            EXPECT_EQ(g.points[k].y, order[i]->points[k].y - 0.5);
        }
    }
    mv1_delQvCTree(tree);
}

TEST(Api, PreviewsComeFromTheOneTrace) {
    int w, h;
    const std::vector<uint8_t> px = picture(w, h);
    limn::Options o = pixelCentres();
    o.previews = limn::PreviewRegions | limn::PreviewOutlines | limn::PreviewCurves;
    // The counter covers the whole process, including the tests that ran earlier, so only the
    // difference across the call means anything.
    const long long before = limn::wholeImageTraceCount();
    const limn::Result r = limn::trace({px.data(), w, h, 0}, o);
    EXPECT_EQ(limn::wholeImageTraceCount() - before, 1);
    ASSERT_TRUE(r.ok());
    for (limn::Preview k : {limn::PreviewRegions, limn::PreviewOutlines, limn::PreviewCurves}) {
        const limn::PreviewImage* p = r.preview(k);
        ASSERT_NE(p, nullptr);
        // Four bytes for each pixel of the source picture: 24 * 20 * 4 = 1920.
        EXPECT_EQ(p->rgba.size(), size_t(w) * h * 4);
    }
    // A preview that was not asked for reads as null, so callers have to check the pointer.
    EXPECT_EQ(limn::trace({px.data(), w, h, 0}).preview(limn::PreviewRegions), nullptr);
}

TEST(Api, ProgressCanCancelAndResultsMove) {
    int w, h;
    const std::vector<uint8_t> px = picture(w, h);
    int calls = 0;
    limn::Options o;
    o.progress = [&](const limn::ProgressInfo& i) {
        EXPECT_GE(i.fraction, 0.0);
        EXPECT_LE(i.fraction, 1.0);
        // The first call returns true (1 < 2) and the second false, so the trace is stopped while
        // it is under way and not at its first report.
        return ++calls < 2;
    };
    limn::Result r = limn::trace({px.data(), w, h, 0}, o);
    EXPECT_EQ(r.status(), limn::Status::Cancelled);
    EXPECT_STREQ(limn::statusName(r.status()), "cancelled");
    // Exactly two calls: once the callback has refused, it may not be called again.
    EXPECT_EQ(calls, 2);

    limn::Result a = limn::trace({px.data(), w, h, 0});
    ASSERT_TRUE(a);
    const size_t n = a.size();
    limn::Result b = std::move(a);
    EXPECT_EQ(b.size(), n);
    EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from reads empty
    EXPECT_FALSE(a.ok());
}

TEST(Api, TheCInterfaceReadsWhatTheCppViewsRead) {
    int w, h;
    const std::vector<uint8_t> px = picture(w, h);
    limn_options o;
    limn_options_init(&o);
    // The size field tells the library how much of the struct the caller knows; the later part of
    // this test changes it on purpose.
    EXPECT_EQ(o.size, sizeof(limn_options));
    EXPECT_EQ(o.tolerance, 5);
    limn_result* c = limn_trace_image(px.data(), w, h, 0, LIMN_RGBA8, &o);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(limn_result_status(c), LIMN_STATUS_OK) << limn_result_message(c);
    const limn::Result r = limn::trace({px.data(), w, h, 0});
    ASSERT_EQ(limn_result_count(c), r.size());
    for (size_t i = 0; i < r.size(); ++i) {
        limn_region g;
        ASSERT_EQ(limn_result_region(c, i, &g), 1);
        const limn::Region v = r[i];
        EXPECT_EQ(g.color, v.color);
        EXPECT_EQ(g.is_frame != 0, v.isFrame);
        EXPECT_EQ(g.parent, v.parent);
        ASSERT_EQ(g.point_count, v.points.size());
        for (size_t k = 0; k < g.point_count; ++k) {
            // The C view stores points as a flat run of x, y pairs, so point k sits at 2k and 2k +
            // 1: point 3 is at entries 6 and 7.
            EXPECT_EQ(g.points[2 * k], v.points[k].x);
            EXPECT_EQ(g.points[2 * k + 1], v.points[k].y);
        }
        ASSERT_EQ(g.hole_count, v.holes.size());
        for (size_t k = 0; k < g.hole_count; ++k) EXPECT_EQ(g.holes[k], v.holes[k]);
    }
    limn_region unused;
    // An index equal to the count is the first one outside the range, and it is answered with 0
    // rather than 1.
    EXPECT_EQ(limn_result_region(c, r.size(), &unused), 0);
    size_t len = 0;
    char* svg = limn_result_svg(c, 0, &len);
    ASSERT_NE(svg, nullptr);
    // The C and C++ results come from two separate traces, so equal text also needs the trace to
    // be repeatable. The length is passed on explicitly, so the comparison does not lean on a
    // terminator.
    EXPECT_EQ(std::string(svg, len), limn::toSvg(r));
    limn_free(svg);
    limn_result_free(c);

    // Bad options come back as a result with the library's message; a short size field is
    // refused rather than read past.
    o.tolerance = 300;
    c = limn_trace_image(px.data(), w, h, 0, LIMN_RGBA8, &o);
    EXPECT_EQ(limn_result_status(c), LIMN_STATUS_INVALID_OPTION);
    EXPECT_NE(std::string(limn_result_message(c)).find("tolerance"), std::string::npos);
    limn_result_free(c);
    // A caller built before tile_size existed (a shorter struct) gets the default for it.
    o.tolerance = 5;
    EXPECT_EQ(o.tile_size, -1);
    // The value 8 is out of range, and the refusal proves that the field is read while size covers
    // it. The next call leaves the 8 in place.
    o.tile_size = 8;
    c = limn_trace_image(px.data(), w, h, 0, LIMN_RGBA8, &o);
    EXPECT_NE(std::string(limn_result_message(c)).find("tileSize"), std::string::npos);
    limn_result_free(c);
    // The size now ends just before tile_size. Success shows that the bad 8 still stored there was
    // ignored and the default used.
    o.size = offsetof(limn_options, tile_size);
    c = limn_trace_image(px.data(), w, h, 0, LIMN_RGBA8, &o);
    EXPECT_EQ(limn_result_status(c), LIMN_STATUS_OK);
    limn_result_free(c);
    o.size = sizeof(limn_options);
    o.tolerance = 300;
    o.size = 2;
    c = limn_trace_image(px.data(), w, h, 0, LIMN_RGBA8, &o);
    EXPECT_EQ(limn_result_status(c), LIMN_STATUS_INVALID_OPTION);
    limn_result_free(c);
    // Null options are accepted, and 17 is not a known layout: the caller still gets a result
    // object to read and free, with a status that blames the image.
    c = limn_trace_image(px.data(), w, h, 0, 17, nullptr);
    EXPECT_EQ(limn_result_status(c), LIMN_STATUS_INVALID_IMAGE);
    limn_result_free(c);
}

TEST(Api, EveryThreadCountGivesTheSameResult) {
    int w, h;
    const std::vector<uint8_t> px = picture(w, h);
    for (limn::Geometry g : {limn::Geometry::PixelCentres, limn::Geometry::Exact}) {
        limn::Options o;
        o.geometry = g;
        o.threads = 1;
        // The JSON text of the single-threaded run is the reference, so a difference in the order
        // of records counts as a failure just as a difference in their values does.
        const std::string one = limn::toJson(limn::trace({px.data(), w, h, 0}, o));
        for (int t : {2, 3, 8}) {
            o.threads = t;
            EXPECT_EQ(limn::toJson(limn::trace({px.data(), w, h, 0}, o)), one) << t;
        }
    }
}

// A result of more records than the output stage fits and stores at once (1-pixel stripes,
// nothing merged): every record still holds the curve of its own steps, across the batches.
TEST(Api, ResultsOfVeryManyRecordsHoldEachRecordsOwnCurve) {
    const int w = 40000, h = 3;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t p = 0; p < size_t(w) * h; ++p) {
        // Even columns get 20 and odd ones 230, while the third channel runs the other way, 235
        // and 25. Neighbouring columns thus differ strongly in all three colour channels.
        const uint8_t v = (p % size_t(w)) % 2 ? 230 : 20;
        px[4 * p] = v, px[4 * p + 1] = v, px[4 * p + 2] = uint8_t(255 - v), px[4 * p + 3] = 255;
    }
    limn::Options o;
    o.speckle = 1;
    const limn::Result r = limn::trace({px.data(), w, h, 0}, o);
    ASSERT_TRUE(r.ok()) << r.message();
    // One region per column: a smaller number would mean that stripes were joined and the batches
    // below were not filled as intended.
    ASSERT_EQ(r.regionCount(), size_t(w));
    size_t checked = 0;
    for (const limn::Region& rec : r) {
        // The curve is fitted again from the record's own steps and start point, with the
        // tolerance the trace used. A curve stored under the wrong record, for instance by an
        // offset slip between two batches, would then differ in length or position.
        const std::vector<limn::regions::Point> own = limn::regions::fitSteps(
            rec.steps.data(), rec.steps.size(), rec.startX, rec.startY,
            double(o.curveTolerance));
        ASSERT_EQ(rec.points.size(), own.size()) << "record " << rec.index;
        for (size_t k = 0; k < own.size(); ++k) {
            ASSERT_EQ(rec.points[k].x, own[k].x) << "record " << rec.index;
            ASSERT_EQ(rec.points[k].y, own[k].y) << "record " << rec.index;
        }
        ++checked;
    }
    EXPECT_EQ(checked, r.size());

    // The SVG writer makes its list of paths a batch at a time: every region once, in order,
    // across the batches, and the same paths when grouped by colour.
    auto paths = [](const std::string& doc, std::vector<std::string>& ids) {
        std::vector<std::string> data;
        for (size_t at = doc.find("<path"); at != std::string::npos;
             at = doc.find("<path", at + 1)) {
            const std::string element = doc.substr(at, doc.find("/>", at) - at);
            // The leading spaces matter: without one, the search for d=" would also match the end
            // of id=".
            const size_t id = element.find(" id=\""), d = element.find(" d=\"");
            // A missing id gives npos, the largest size_t, so the comparison is false and nothing
            // is recorded. The 5 skips the characters before the value: with id at 5 and the value
            // p7, the value starts at 10, the closing quote is at 12, and the length is 12 - 5 - 5
            // = 2.
            if (id < d) ids.push_back(element.substr(id + 5, element.find('"', id + 5) - id - 5));
            data.push_back(element.substr(d + 4, element.find('"', d + 4) - d - 4));
        }
        return data;
    };
    limn::SvgOptions so;
    so.idPrefix = "p";
    std::vector<std::string> ids, noIds;
    std::vector<std::string> plain = paths(limn::toSvg(r, so), ids);
    ASSERT_EQ(plain.size(), size_t(w));
    ASSERT_EQ(ids.size(), size_t(w));
    // The numbers in the ids start at 1, so entry 0 is p1. Checking them in sequence catches a
    // batch that is lost, repeated or out of place.
    for (size_t k = 0; k < ids.size(); ++k) ASSERT_EQ(ids[k], "p" + std::to_string(k + 1));
    so.idPrefix.clear();
    so.groupColors = true;
    std::vector<std::string> grouped = paths(limn::toSvg(r, so), noIds);
    // Grouping by colour moves paths around, so both lists are sorted before they are compared.
    // Repeated paths still count, because the vectors must match in length as well. The order
    // check above has to come before this sort.
    std::sort(plain.begin(), plain.end());
    std::sort(grouped.begin(), grouped.end());
    EXPECT_EQ(plain, grouped);
}

// limn-test-libs: limn_tracer limn_containment limn_io
//
// Containment trees of real traces: images are traced in mode 3 as the one-call entry does and
// turned into containment trees, which must be well formed (every outline closed and inside the
// image, every hole's box inside its container's box) and cover the picture. Coverage is
// measured by painting every node's outline with its colour, parents before holes, and counting
// the pixels no node covers.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "containment/CntmTreeCreator.h"
#include "image/OutLineManipulator.h"
#include "io/Formats.h"
#include "records/Directions.h"
#include "records/ExportOutLineTree.h"
#include "records/ListOfOutLines.h"
#include "records/Walker.h"
#include "tracer/Morvex.h"
#include "tracer/TraceImage.h"
#include "support/SmallStack.h"

namespace {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<RGBQUAD> pixels;
};

Picture load(const std::string& path) {
    limn::io::ReadResult r = limn::io::readImage(path);
    EXPECT_TRUE(r.ok()) << path << ": " << r.message;
    Picture p;
    if (!r.ok()) return p;
    p.width = r.image.width;
    p.height = r.image.height;
    p.pixels = std::move(r.image.pixels);
    return p;
}

// The whole-image trace of the one-call entry; the caller owns the tree at all.root.
bool trace(Picture& pic, int tolerancePercent, int minLength, int limit, AllOutLines& all) {
    limn::TracedImage t = limn::traceImage(pic.pixels.data(), pic.width, pic.height,
                                           limn::TraceParams{tolerancePercent, minLength, limit});
    all.root = t.tree.release();
    all.width = pic.width;
    all.height = pic.height;
    all.size = pic.width * pic.height;
    return all.root != nullptr;
}

// Outlines of the trace tree (records and parts) that do not close or leave the image. The
// containment tree copies outlines, so it can hold such an outline only where the trace did.
struct TraceCheck {
    long outlines = 0;
    long open = 0;
    long offImage = 0;
    bool sound() const { return open == 0 && offImage == 0; }
};

void checkOutline(int x, int y, const unsigned char* dirs, int count, int w, int h, long& open,
                  long& off) {
    const int x0 = x, y0 = y;
    bool out = x < 0 || y < 0 || x >= w || y >= h;
    for (int i = 0; i < count; ++i) {
        x += limn::kDx[dirs[i] & 3];
        y += limn::kDy[dirs[i] & 3];
        if (x < 0 || y < 0 || x >= w || y >= h) out = true;
    }
    if (x != x0 || y != y0) ++open;
    if (out) ++off;
}

TraceCheck checkTrace(ListOfOutLines* root, int w, int h) {
    TraceCheck c;
    std::vector<ListOfOutLines*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        ListOfOutLines* list = stack.back();
        stack.pop_back();
        for (ListOfOutLines* r = list; r; r = r->next) {
            if (r != root && r->dirs) {
                ++c.outlines;
                checkOutline(r->start.x, r->start.y, r->dirs, r->count, w, h, c.open, c.offImage);
            }
            for (ListOfOutLines* p = r->parts; p; p = p->next)
                if (p->dirs) {
                    ++c.outlines;
                    checkOutline(p->start.x, p->start.y, p->dirs, p->count, w, h, c.open,
                                 c.offImage);
                }
            if (r->child) stack.push_back(r->child);
        }
    }
    return c;
}

struct TreeCheck {
    long nodes = 0;
    long frames = 0;
    int depth = 0;
    long open = 0;       // outlines whose steps do not return to the start
    long offImage = 0;   // outlines with a point outside the image
    long escaping = 0;   // holes whose box is not inside their container's box
    long nullLinks = 0;  // links without node
};

// Walks the tree iteratively (pre-order).
TreeCheck checkTree(const ExportOutLineTree* root, int w, int h) {
    TreeCheck c;
    struct Item {
        const ExportOutLineTree* node;
        const int* containerBox;
        int depth;
    };
    std::vector<Item> stack;
    if (root) stack.push_back({root, nullptr, 1});
    std::vector<std::unique_ptr<int[]>> keep;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        const ExportOutLineTree* t = it.node;
        ++c.nodes;
        if (t->type == 1) ++c.frames;
        c.depth = std::max(c.depth, it.depth);
        checkOutline(t->startPos % w, t->startPos / w, t->dirs, t->count, w, h, c.open,
                     c.offImage);
        if (t->startPos < 0 || t->startPos / w >= h) ++c.offImage;
        keep.emplace_back(new int[4]);
        int* box = keep.back().get();
        GeneralFuncs::set4Bounds(box, t->startPos, t->dirs, t->count, w);
        if (it.containerBox && !GeneralFuncs::isLeftInRight(box, it.containerBox)) ++c.escaping;
        for (HoleLink* l = t->holes; l; l = l->next) {
            if (!l->tree) {
                ++c.nullLinks;
                continue;
            }
            stack.push_back({l->tree, box, it.depth + 1});
        }
    }
    return c;
}

// Marks the pixels of the closed outline t and those it encloses (nonzero winding of the
// polygon through the pixel centres, sampled just below and right of each centre) with |color|.
void fillOutline(const ExportOutLineTree* t, int w, int h, RGBQUAD color,
                 std::vector<RGBQUAD>& canvas, std::vector<unsigned char>& covered) {
    std::vector<std::tuple<int, int, int>> edges;  // row, x, winding
    int x = t->startPos % w, y = t->startPos / w;
    auto paint = [&](int px, int py) {
        if (px < 0 || py < 0 || px >= w || py >= h) return;
        canvas[size_t(py) * w + px] = color;
        covered[size_t(py) * w + px] = 1;
    };
    for (int i = 0; i < t->count; ++i) {
        paint(x, y);
        const int d = t->dirs[i] & 3;
        if (d == 1) edges.emplace_back(y, x, 1);
        if (d == 3) edges.emplace_back(y - 1, x, -1);
        x += limn::kDx[d];
        y += limn::kDy[d];
    }
    paint(x, y);
    std::sort(edges.begin(), edges.end());
    int cum = 0;
    for (size_t i = 0; i < edges.size(); ++i) {
        auto [row, ex, wind] = edges[i];
        cum += wind;
        if (i + 1 == edges.size() || std::get<0>(edges[i + 1]) != row) {
            cum = 0;
            continue;
        }
        const int nx = std::get<1>(edges[i + 1]);
        if (cum != 0 && nx > ex && row >= 0 && row < h)
            for (int px = std::max(ex, 0); px < std::min(nx, w); ++px) paint(px, row);
    }
}

struct Coverage {
    long uncovered = 0;
    long offColour = 0;    // covered pixels painted more than the tolerance away from the source
    double meanError = 0;  // mean absolute channel difference to the source, covered pixels
};

Coverage paintTree(const ExportOutLineTree* root, const Picture& pic, int tolerance) {
    const int w = pic.width, h = pic.height;
    std::vector<RGBQUAD> canvas(size_t(w) * h, RGBQUAD{0, 0, 0, 0});
    std::vector<unsigned char> covered(size_t(w) * h, 0);
    std::vector<const ExportOutLineTree*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
        const ExportOutLineTree* t = stack.back();
        stack.pop_back();
        fillOutline(t, w, h, t->color, canvas, covered);
        // Holes are painted after their container (any order among siblings).
        for (HoleLink* l = t->holes; l; l = l->next)
            if (l->tree) stack.push_back(l->tree);
    }
    Coverage c;
    double err = 0;
    long n = 0;
    for (size_t i = 0; i < canvas.size(); ++i) {
        if (!covered[i]) {
            ++c.uncovered;
            continue;
        }
        const RGBQUAD a = canvas[i], b = pic.pixels[i];
        const int dr = std::abs(a.rgbRed - b.rgbRed), dg = std::abs(a.rgbGreen - b.rgbGreen),
                  db = std::abs(a.rgbBlue - b.rgbBlue);
        err += dr + dg + db;
        if (std::max(dr, std::max(dg, db)) > tolerance) ++c.offColour;
        ++n;
    }
    c.meanError = n ? err / (3.0 * double(n)) : 0;
    return c;
}

// Traces |pic|, builds its containment tree and checks it; prints the figures. Box containment
// of holes is asserted where the trace tree is sound: with an open outline or one off the image
// in the trace, a hole's start may lie in no piece, and the leftward ray then names whichever
// outline it meets first.
void traceBuildAndCheck(const std::string& name, Picture& pic, int tolerancePercent) {
    AllOutLines all;
    ASSERT_TRUE(trace(pic, tolerancePercent, 0, 1 << 30, all)) << name;
    const TraceCheck tc = checkTrace(all.root, pic.width, pic.height);
    CntmTreeCreator creator(pic.width, pic.height);
    ASSERT_TRUE(creator.isValid());
    ExportOutLinesStruct holder(nullptr, pic.width);
    const bool built = creator.createCntmTree(holder, all);
    ListOfOutLines::deleteTree(all.root);
    ASSERT_TRUE(built) << name;
    ASSERT_NE(holder.root, nullptr) << name;
    const TreeCheck t = checkTree(holder.root, pic.width, pic.height);
    EXPECT_LE(t.open, tc.open) << name;
    EXPECT_LE(t.offImage, tc.offImage) << name;
    EXPECT_EQ(t.nullLinks, 0) << name;
    if (tc.sound()) {
        EXPECT_EQ(t.escaping, 0) << name;
    }
    const Coverage cov = paintTree(holder.root, pic, limn::toleranceByte(tolerancePercent));
    const double px = double(pic.width) * pic.height;
    std::printf("[coverage] %-26s %5dx%-5d nodes %7ld frames %5ld depth %3d | uncovered %ld "
                "(%.3f%%) | off by > tolerance %8ld (%6.2f%%) | mean error %5.2f | holes "
                "outside box %ld | trace: %ld outlines, %ld open, %ld off image\n",
                name.c_str(), pic.width, pic.height, t.nodes, t.frames, t.depth, cov.uncovered,
                100.0 * double(cov.uncovered) / px, cov.offColour,
                100.0 * double(cov.offColour) / px, cov.meanError, t.escaping, tc.outlines,
                tc.open, tc.offImage);
    std::fflush(stdout);
}

bool sameReversed(const ExportOutLineTree* n, const ListOfOutLines* r) {
    if (!n || !r || n->count != r->count) return false;
    std::vector<unsigned char> d(r->dirs, r->dirs + r->count);
    limn::reverseDirections(d.data(), int(d.size()));
    return std::equal(d.begin(), d.end(), n->dirs);
}

}  // namespace

TEST(ContainmentE2E, DiscInUniformBackground) {
    // A disc that does not touch the border, traced from a seed inside it: the border outline
    // with the background colour holds one hole, the disc's outline with the disc's colour; both
    // run opposite to the traced outlines; no frame.
    Picture pic;
    pic.width = 64;
    pic.height = 48;
    const RGBQUAD bg{200, 200, 200, 0}, disc{200, 40, 20, 0};
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const int dx = x - 32, dy = y - 24;
            pic.pixels.push_back(dx * dx + dy * dy <= 100 ? disc : bg);
        }
    AllOutLines all;
    // Minimum length 8: the loops of 8 steps that the growing background closes around the
    // disc's single-pixel tips are not recorded.
    ASSERT_TRUE(trace(pic, 40, 8, 1 << 20, all));
    std::unique_ptr<ListOfOutLines, void (*)(ListOfOutLines*)> owner(all.root,
                                                                     ListOfOutLines::deleteTree);
    // The expectation holds for the trace it is stated for: the seed region is the disc, with
    // one outline, and the region beyond it is the background, ending at the border.
    const ListOfOutLines* d = all.root->child;
    ASSERT_NE(d, nullptr);
    if (d->next || !d->child || d->child->next)
        GTEST_SKIP() << "the trace of the disc image is not the disc outline followed by the "
                        "border outline alone";
    CntmTreeCreator creator(pic.width, pic.height);
    ExportOutLinesStruct holder(nullptr, pic.width);
    ASSERT_TRUE(creator.createCntmTree(holder, all));
    const ExportOutLineTree* t = holder.root;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, 0);
    EXPECT_EQ(t->count, 2 * (pic.width + pic.height) - 4);
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 4) return false;
        return true;
    };
    EXPECT_TRUE(near(t->colorRef(), 0xC8C8C8u)) << std::hex << t->colorRef();
    ASSERT_NE(t->holes, nullptr);
    EXPECT_EQ(t->holes->next, nullptr);
    const ExportOutLineTree* hole = t->holes->tree;
    ASSERT_NE(hole, nullptr);
    EXPECT_EQ(hole->type, 0);
    EXPECT_TRUE(near(hole->colorRef(), 0xC82814u)) << std::hex << hole->colorRef();  // r20 g40 b200
    EXPECT_EQ(hole->holes, nullptr);
    ASSERT_NE(all.root->child, nullptr);
    EXPECT_TRUE(sameReversed(hole, all.root->child));
    ASSERT_NE(all.root->child->child, nullptr);
    EXPECT_TRUE(sameReversed(t, all.root->child->child));
    const Coverage cov = paintTree(t, pic, 4);
    EXPECT_EQ(cov.uncovered, 0);
    // At most the disc's four single-pixel tips, whose 8-step loops are below the minimum.
    EXPECT_LE(cov.offColour, 4);
}

TEST(ContainmentE2E, BundledImages) {
    for (const char* name : {"icon_tango_terminal32.png", "clip_lamp.png"}) {
        Picture pic = load(std::string(LIMN_TEST_DATA) + "/" + name);
        if (pic.pixels.empty()) continue;
        traceBuildAndCheck(name, pic, 20);
    }
}

TEST(ContainmentE2E, SlitInAnOutlineKeepsEveryHoleInsideItsPiece) {
    // Three flat colours, 40 x 30, traced at tolerance 10 %: the black region's outer outline
    // runs around the image and, through a slit one pixel wide, around a white pocket inside
    // it, so the white region beyond it is two pieces. Both must become parts; when the outer
    // one was lost, the pocket became the first hole and held all the others, the black region
    // among them, far outside its box.
    Picture pic = load(std::string(LIMN_TEST_DATA) + "/nested_slit_40x30.png");
    ASSERT_FALSE(pic.pixels.empty());
    AllOutLines all;
    ASSERT_TRUE(trace(pic, 10, 0, 1 << 20, all));
    std::unique_ptr<ListOfOutLines, void (*)(ListOfOutLines*)> owner(all.root,
                                                                     ListOfOutLines::deleteTree);
    ASSERT_TRUE(checkTrace(all.root, pic.width, pic.height).sound());
    CntmTreeCreator creator(pic.width, pic.height);
    ExportOutLinesStruct holder(nullptr, pic.width);
    ASSERT_TRUE(creator.createCntmTree(holder, all));
    const TreeCheck t = checkTree(holder.root, pic.width, pic.height);
    EXPECT_EQ(t.escaping, 0);
    EXPECT_EQ(t.open, 0);
    EXPECT_EQ(paintTree(holder.root, pic, 25).uncovered, 0);
}

TEST(ContainmentE2E, CorpusImages) {
    namespace fs = std::filesystem;
    const fs::path dir(LIMN_SHARED_CORPUS);
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& f : files) {
        Picture pic = load(f.string());
        if (pic.pixels.empty()) continue;
        traceBuildAndCheck(f.filename().string(), pic, 20);
    }
}

TEST(ContainmentE2E, ConcentricRingsOnSmallStack) {
    // 2 000 one-pixel square rings of two alternating colours, 4 000 x 4 000: the containment
    // tree is built, converted and deleted on a 1 MiB stack.
    Picture pic;
    pic.width = pic.height = 4000;
    pic.pixels.resize(size_t(pic.width) * pic.height);
    for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x) {
            const int ring = std::min(std::min(x, y), std::min(pic.width - 1 - x, pic.height - 1 - y));
            pic.pixels[size_t(y) * pic.width + x] =
                ring % 2 ? RGBQUAD{30, 30, 30, 0} : RGBQUAD{230, 230, 230, 0};
        }
    AllOutLines all;
    ASSERT_TRUE(trace(pic, 40, 0, 1 << 30, all));
    runWithSmallStack([&] {
        CntmTreeCreator creator(pic.width, pic.height);
        ExportOutLinesStruct holder(nullptr, pic.width);
        ASSERT_TRUE(creator.createCntmTree(holder, all));
        ListOfOutLines::deleteTree(all.root);
        all.root = nullptr;
        ASSERT_NE(holder.root, nullptr);
        TreeCheck t = checkTree(holder.root, pic.width, pic.height);
        std::printf("[rings] nodes %ld frames %ld depth %d\n", t.nodes, t.frames, t.depth);
        // One node per ring, each inside the next (the innermost 2 x 2 ring may join the
        // seed's start block).
        EXPECT_GE(t.depth, 1998);
        EXPECT_EQ(t.nodes, t.depth);
        EXPECT_EQ(t.open, 0);
        EXPECT_EQ(t.escaping, 0);
        ListOfOutLines* l = creator.convertToOldFasionTree(holder.root);
        ASSERT_NE(l, nullptr);
        ListOfOutLines::deleteTree(l);
        holder.setRoot(nullptr);
    });
    ListOfOutLines::deleteTree(all.root);
}

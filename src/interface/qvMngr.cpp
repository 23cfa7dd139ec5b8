/*
 * Prunes an outline tree, copies it into QvCtree records and gives those records Bezier points.
 * Pruning works on the source tree, so it has to come before the copy; conversion reads the dirs,
 * count and startPos of the copied records, so it comes last. The walks keep their own stack on
 * the heap, so deep nesting cannot exhaust the call stack, and push children in reverse so that
 * the first is popped first. The row width is taken from the argument w, not from the object's
 * field.
 */
#include "interface/qvMngr.h"

#include <utility>
#include <vector>

#include "curves/CurveConverter.h"

void qvMngr::delSmallOutLn(int minSize, ExportOutLineTree* root) { delSmallOutLnRec(minSize, root); }

void qvMngr::delSmallOutLnRec(int minSize, ExportOutLineTree* node) {
    if (!node) return;
    std::vector<ExportOutLineTree*> work{node};
    while (!work.empty()) {
        ExportOutLineTree* n = work.back();
        work.pop_back();
        std::vector<ExportOutLineTree*> kept;
        HoleLink* prev = nullptr;
        HoleLink* l = n->holes;
        while (l) {
            // Read before the link can be deleted. prev stays put across removals: with minSize 10
            // and counts 12, 3, 4, 20, the first link ends up pointing at the fourth.
            HoleLink* following = l->next;
            ExportOutLineTree* h = l->tree;
            if (h && h->count < minSize) {
                if (prev)
                    prev->next = following;
                else
                    n->holes = following;
                l->next = nullptr;
                delete l;  // deletes h with everything nested in it
            } else {
                if (h) kept.push_back(h);
                prev = l;
            }
            l = following;
        }
        // The last link may be among those deleted, and the loop mends only holes and next.
        n->resetTail();
        // Visit the kept holes in list order, as the recursion does.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) work.push_back(*it);
    }
}

bool qvMngr::createQvCTree(QvCtree*& out, ExportOutLineTree* root, int w) {
    out = qvctr_newQvCtree();
    if (!out) return false;
    return createQvCTreeRecurs(out, root, w);
}

bool qvMngr::createQvCTreeRecurs(QvCtree* q, ExportOutLineTree* node, int w) {
    // Tested before q, so an empty source is a success even without a record to fill.
    if (!node) return true;
    if (!q) return false;
    std::vector<std::pair<QvCtree*, ExportOutLineTree*>> work{{q, node}};
    while (!work.empty()) {
        auto [rec, n] = work.back();
        work.pop_back();
        rec->init(n->dirs, n->count, n->startPos, w);
        // Blue is the lowest byte: red 0x11, green 0x22, blue 0x33, reserved 0 give 0x00112233.
        // The casts keep the shift by 24 out of signed int.
        rec->color = uint32_t(n->color.rgbBlue) | uint32_t(n->color.rgbGreen) << 8 |
                     uint32_t(n->color.rgbRed) << 16 | uint32_t(n->color.rgbReserved) << 24;
        rec->isFrame = n->type == 1 ? 1 : 0;
        std::vector<std::pair<QvCtree*, ExportOutLineTree*>> children;
        for (HoleLink* l = n->holes; l; l = l->next) {
            // A source link without a node still gets a link here, so positions in both lists
            // agree.
            QvCtree::Holes* h = rec->addTail();
            if (!h) return false;
            if (l->tree) children.emplace_back(h->tree, l->tree);
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(*it);
    }
    return true;
}

bool qvMngr::convBmToBezier(QvCtree* q, int tolerance, int w) {
    if (!q || w <= 0) return true;
    CurveConverter conv{double(tolerance)};
    // startPos is a row-major pixel index: 1283 at width 640 is x 3, y 2. The test above keeps w
    // from being zero here.
    POINT start{q->startPos % w, q->startPos / w};
    conv.getCurveData(q->dirs, q->dirs ? q->count : 0, start);
    conv.dropSmartMedian();
    conv.editStraightLines();
    const auto& segs = conv.segments();
    const size_t n = segs.size();
    if (n < 1) return true;
    // The largest n let through, 715827882, makes 3n + 1 exactly INT32_MAX.
    if (n > size_t((INT32_MAX - 1) / 3)) return false;
    const int points = int(3 * n + 1);
    if (!q->newBezier(points) || !q->points) return false;
    q->bezierCount = points;
    QvCtreePoint* p = q->points;
    *p++ = QvCtreePoint{segs.front().p0.x, segs.front().p0.y};
    // Only the first p0 is stored, since each later segment starts at the previous p3: two
    // segments give 7 points.
    for (const BezierSegment& s : segs) {
        *p++ = QvCtreePoint{s.p1.x, s.p1.y};
        *p++ = QvCtreePoint{s.p2.x, s.p2.y};
        *p++ = QvCtreePoint{s.p3.x, s.p3.y};
    }
    return true;
}

bool qvMngr::convBmToBezierRecurs(QvCtree* q, int tolerance, int w) {
    if (!q) return true;
    std::vector<QvCtree*> work{q};
    while (!work.empty()) {
        QvCtree* r = work.back();
        work.pop_back();
        // On failure, records converted earlier keep their points.
        if (!convBmToBezier(r, tolerance, w)) return false;
        std::vector<QvCtree*> nested;
        for (QvCtree::Holes* h = r->holes; h; h = h->next)
            if (h->tree) nested.push_back(h->tree);
        for (auto it = nested.rbegin(); it != nested.rend(); ++it) work.push_back(*it);
    }
    return true;
}

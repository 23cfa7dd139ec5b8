// Colour restitution: every traced region flooded, inside its outlines, with the palette index
// nearest to its colour, on a white background.
#include <algorithm>
#include <vector>

#include "containment/CntmTreeCreator.h"
#include "image/OutLineManipulator.h"
#include "image_ops/ColorRestorer.h"
#include "image_ops/ModelSupport.h"
#include "records/Directions.h"
#include "tracer/Morvex.h"

namespace {

// Walks the points of a record (the point reached after every step) and calls f(pos) for
// those inside the image.
template <class F>
void forEachPoint(const ListOfOutLines* r, int width, int height, F f) {
    if (!r->dirs) return;
    int64_t x = r->start.x, y = r->start.y;
    for (int k = 0; k < r->count; ++k) {
        const int d = r->dirs[k] & 3;
        x += limn::kDx[d];
        y += limn::kDy[d];
        if (x >= 0 && x < width && y >= 0 && y < height) f(int32_t(y * width + x));
    }
}

}  // namespace

void OutLineManipulator::restituteColors(ListOfOutLines* root, int lo) {
    if (m_width <= 0 || m_height <= 0 || !limn::ops::prepareIndexBuffer(*this)) return;
    ColorRestorer restorer(m_width, m_height);
    if (!restorer.isValid()) {
        MessageCannotAllocate();
        return;
    }
    paintWhite();
    const int32_t paintable = restorer.size < m_indexBufSize ? restorer.size : m_indexBufSize;
    const unsigned long paletteSize = m_palette && m_paletteSize > 0 ? m_paletteSize : 0;
    auto nearest = [&](uint32_t color) {
        return Morvex::GetNearestColor(color, m_palette, paletteSize);
    };
    auto paintQueue = [&](unsigned char c) {
        PositionQueue& q = *restorer.queue;
        for (int32_t i = 0, n = q.size(); i < n; ++i)
            if (q.at(i) < paintable) m_indexBuf[q.at(i)] = c;
    };

    try {
        if (m_mode != 3) {
            // Records in the order of the tree: a record's region, then everything after it in
            // its sibling list, then its substitute or else its children. A record with a
            // substitute is painted through the substitute alone.
            std::vector<ListOfOutLines*> work;
            if (root) work.push_back(root);
            while (!work.empty()) {
                ListOfOutLines* o = work.back();
                work.pop_back();
                ListOfOutLines* below = o->substitute ? o->substitute : o->child;
                if (below) work.push_back(below);
                if (o->next) work.push_back(o->next);
                if (o->substitute) continue;

                // A region lies within the box of its parts: a flood that runs out of it has
                // found the wrong side of an outline, and the region is left unpainted.
                restorer.clear();
                bool any = false;
                ColorRestorer::Box box{0, 0, -1, -1};
                for (ListOfOutLines* p = o->parts; p; p = p->next) {
                    if (p->count < lo) continue;
                    restorer.markOutline(p->start.x, p->start.y, p->dirs, p->count);
                    const ColorRestorer::Box b =
                        ColorRestorer::boxOf(p->start.x, p->start.y, p->dirs, p->count);
                    box = any ? ColorRestorer::Box{std::min(box.minX, b.minX),
                                                   std::min(box.minY, b.minY),
                                                   std::max(box.maxX, b.maxX),
                                                   std::max(box.maxY, b.maxY)}
                              : b;
                    any = true;
                }
                bool bounded = true;
                for (ListOfOutLines* p = o->parts; p && bounded; p = p->next)
                    if (p->count >= lo)
                        bounded =
                            restorer.flood(p->start.x, p->start.y, p->dirs, p->count, false, &box);
                if (!bounded) {
                    restorer.clear();
                    continue;
                }
                if (restorer.queue->empty()) continue;
                const unsigned char c = nearest(o->color);
                paintQueue(c);
                for (ListOfOutLines* p = o->parts; p; p = p->next) {
                    if (p->count < lo) continue;
                    forEachPoint(p, m_width, m_height, [&](int32_t pos) {
                        if (pos < paintable) m_indexBuf[pos] = c;
                    });
                }
            }
        } else if (root) {
            CntmTreeCreator creator(m_width, m_height);
            ExportOutLinesStruct holder(nullptr, m_width);
            AllOutLines all;
            all.root = root;
            all.width = m_width;
            all.height = m_height;
            all.size = m_size;
            // A tree that cannot be built, or comes out empty, leaves the white background.
            if (creator.createCntmTree(holder, all) && holder.root) {
                // Nodes in pre-order over the hole lists, in list order.
                auto region = [&](ExportOutLineTree* n) {
                    if (n->type == 1 || n->count < lo || !n->dirs) return;
                    const int64_t x = n->startPos % m_width, y = n->startPos / m_width;
                    auto markBorders = [&] {
                        restorer.clear();
                        restorer.markOutlineByPos(n->startPos, n->dirs, n->count);
                        for (HoleLink* h = n->holes; h; h = h->next)
                            if (h->tree && h->tree->count >= lo)
                                restorer.markOutlineByPos(h->tree->startPos, h->tree->dirs,
                                                          h->tree->count);
                    };
                    // An outline node's region lies inside it, so within its box. Outlines
                    // come with that inside on their turned side; a flood that leaves the box
                    // has found the outside, and the other side is flooded instead (an outline
                    // that runs the other way round). When both leave it, the region stays
                    // white.
                    const ColorRestorer::Box box = ColorRestorer::boxOf(x, y, n->dirs, n->count);
                    markBorders();
                    if (!restorer.flood(int(x), int(y), n->dirs, n->count, false, &box)) {
                        markBorders();
                        if (!restorer.flood(int(x), int(y), n->dirs, n->count, true, &box)) {
                            restorer.clear();
                            return;
                        }
                    }
                    paintQueue(nearest(limn::ops::colorRefOf(n->color)));
                };
                std::vector<HoleLink*> work;
                region(holder.root);
                if (holder.root->holes) work.push_back(holder.root->holes);
                while (!work.empty()) {
                    HoleLink* link = work.back();
                    work.back() = link->next;
                    if (!link->next) work.pop_back();
                    if (ExportOutLineTree* n = link->tree) {
                        region(n);
                        if (n->holes) work.push_back(n->holes);
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for a work list: the regions painted so far stay.
    }
    limn::ops::writeIndexBuffer(m_hdc, m_hBitmap, m_bmi, m_indexBuf, m_indexBufSize);
}

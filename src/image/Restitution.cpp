// Colour restitution: every traced region flooded, inside its outlines, with the palette index
// nearest to its colour, on a white background.
#include <algorithm>
#include <new>

#include "containment/CntmTreeCreator.h"
#include "image/ColorRestorer.h"
#include "image/OutLineManipulator.h"
#include "image/Palette.h"
#include "image/RecordWalk.h"
#include "records/Directions.h"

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

bool OutLineManipulator::restituteColors(ListOfOutLines* root, int lo) {
    if (m_width <= 0 || m_height <= 0) return true;
    if (bool result; !scratchReady(result)) return result;
    ColorRestorer restorer(m_width, m_height);
    if (!restorer.isValid()) return outOfMemory();
    paintWhite();
    const int32_t paintable = restorer.size < m_indexBufSize ? restorer.size : m_indexBufSize;
    const unsigned long paletteSize = m_palette && m_paletteSize > 0 ? m_paletteSize : 0;
    auto nearest = [&](uint32_t color) {
        return limn::nearestPaletteIndex(color, m_palette, paletteSize);
    };
    auto paintQueue = [&](unsigned char c) {
        PositionQueue& q = *restorer.queue;
        for (int32_t i = 0, n = q.size(); i < n; ++i)
            if (q.at(i) < paintable) m_indexBuf[q.at(i)] = c;
    };

    bool ok = true;
    try {
        if (m_mode != 3) {
            // Records in the order of the tree: a record's region, then everything after it in
            // its sibling list, then its substitute or else its children. A record with a
            // substitute is painted through the substitute alone.
            auto below = [](ListOfOutLines* o) { return o->substitute ? o->substitute : o->child; };
            limn::walkRecords(root, below, [&](ListOfOutLines* o, size_t) {
                if (o->substitute) return;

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
                    return;
                }
                if (restorer.queue->empty()) return;
                const unsigned char c = nearest(o->color);
                paintQueue(c);
                for (ListOfOutLines* p = o->parts; p; p = p->next) {
                    if (p->count < lo) continue;
                    forEachPoint(p, m_width, m_height, [&](int32_t pos) {
                        if (pos < paintable) m_indexBuf[pos] = c;
                    });
                }
            });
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
                    paintQueue(nearest(n->colorRef()));
                };
                limn::walkExportTree(holder.root,
                                     [&](ExportOutLineTree* n, size_t) { region(n); });
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for a walk: the regions painted so far stay and are written.
        ok = outOfMemory();
    }
    writeIndexBuffer();
    return ok;
}

// Preview painting: traced outlines drawn back into the image model's index buffer, or into a
// caller's 32-bit pixel buffer.
#include <cstring>
#include <vector>

#include "containment/CntmTreeCreator.h"
#include "image/OutLineManipulator.h"
#include "image_ops/ModelSupport.h"
#include "records/Directions.h"
#include "tracer/Morvex.h"

unsigned char OutLineManipulator::getBlack() {
    if (!m_palette) return 0;
    return Morvex::GetNearestColor(0x000000, m_palette, m_paletteSize > 0 ? m_paletteSize : 0);
}

unsigned char OutLineManipulator::getWhite() {
    if (!m_palette) return 0;
    return Morvex::GetNearestColor(0xFFFFFF, m_palette, m_paletteSize > 0 ? m_paletteSize : 0);
}

void OutLineManipulator::paintWhite() {
    if (!m_indexBuf || m_indexBufSize <= 0) return;
    std::memset(m_indexBuf, getWhite(), size_t(m_indexBufSize));
}

bool OutLineManipulator::creatDIBitmap() { return true; }

void OutLineManipulator::PaintOutLines(AllOutLines& all, int lo, int hi, int colorIndex) {
    if (!limn::ops::prepareIndexBuffer(*this)) return;
    paintWhite();
    // The colour index names the colour of a painted point only in name: -1 stands for black,
    // and the points are painted with index 0 or their region's colour either way.
    if (colorIndex == -1) colorIndex = getBlack();
    (void)colorIndex;
    if (m_mode == 3) {
        Walker walker(m_width);
        CntmTreeCreator creator(m_width, m_height);
        ExportOutLinesStruct holder(nullptr, m_width);
        // Without a tree (none could be built, or the trace has no root) only the background
        // is written.
        if (creator.createCntmTree(holder, all) && holder.root)
            PaintOutlines_pOl(holder.root, walker);
    } else if (all.root) {
        PaintOutlines_pOl(all.root, 0, lo, hi);
    }
    limn::ops::writeIndexBuffer(m_hdc, m_hBitmap, m_bmi, m_indexBuf, m_indexBufSize);
}

void OutLineManipulator::PaintOutlines_pOl(ListOfOutLines* list, unsigned char /*unused*/, int lo,
                                           int hi) {
    if (!m_indexBuf || !list) return;
    // Every record reachable through next links, and through the child links of records
    // without a substitute, is painted once. The walk keeps the chains to visit on a work
    // stack, so long sibling lists and deep trees need no call stack.
    std::vector<ListOfOutLines*> work;
    try {
        work.push_back(list);
        while (!work.empty()) {
            ListOfOutLines* r = work.back();
            work.pop_back();
            for (; r; r = r->next) {
                if (!r->substitute && r->child) work.push_back(r->child);
                if (r->status == 0 || !r->dirs || r->count < lo || (hi >= 0 && r->count > hi))
                    continue;
                int64_t x = r->start.x, y = r->start.y;
                for (int k = 0; k < r->count; ++k) {
                    const int d = r->dirs[k] & 3;
                    x += limn::kDx[d];
                    y += limn::kDy[d];
                    const int64_t pos = y * m_width + x;
                    if (pos >= 0 && pos < m_indexBufSize) m_indexBuf[pos] = 0;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory for the work stack: what is painted so far stays.
    }
}

void OutLineManipulator::PaintOutlines_pOl(ExportOutLineTree* root, Walker& walker) {
    if (!m_indexBuf || !root) return;
    // Pre-order over the hole lists, in list order, on an explicit stack of list positions.
    std::vector<HoleLink*> work;
    auto paint = [&](ExportOutLineTree* n) {
        if (n->type != 0 || !n->dirs) return;
        const unsigned char c =
            Morvex::GetNearestColor(limn::ops::colorRefOf(n->color), m_palette,
                                    m_palette && m_paletteSize > 0 ? m_paletteSize : 0);
        int64_t p = n->startPos;
        for (int k = 0; k < n->count; ++k) {
            if (p >= 0 && p < m_indexBufSize) m_indexBuf[p] = c;
            p += walker.posStep[n->dirs[k] & 3];
        }
    };
    try {
        paint(root);
        if (root->holes) work.push_back(root->holes);
        while (!work.empty()) {
            HoleLink* link = work.back();
            work.back() = link->next;
            if (!link->next) work.pop_back();
            if (ExportOutLineTree* n = link->tree) {
                paint(n);
                if (n->holes) work.push_back(n->holes);
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

void ExportOutLineTree::prnOutLinesToDIB(RGBQUAD* pixels, int width, int height,
                                         ExportOutLineTree* root) {
    if (!pixels || !root || width <= 0 || height <= 0) return;
    const int64_t total = int64_t(width) * height;
    std::vector<HoleLink*> work;
    auto paint = [&](ExportOutLineTree* n) {
        if (!n->dirs) return;
        int64_t x = n->startPos % width, y = n->startPos / width;
        const RGBQUAD c{n->color.rgbBlue, n->color.rgbGreen, n->color.rgbRed, 0};
        for (int k = 0; k < n->count; ++k) {
            const int64_t p = y * width + x;
            if (p >= 0 && p < total) pixels[p] = c;
            const int d = n->dirs[k] & 3;
            x += limn::kDx[d];
            y += limn::kDy[d];
        }
    };
    try {
        paint(root);
        if (root->holes) work.push_back(root->holes);
        while (!work.empty()) {
            HoleLink* link = work.back();
            work.back() = link->next;
            if (!link->next) work.pop_back();
            if (ExportOutLineTree* n = link->tree) {
                paint(n);
                if (n->holes) work.push_back(n->holes);
            }
        }
    } catch (const std::bad_alloc&) {
    }
}

// Outline painting and preview: traced outlines drawn back into the image model's index
// buffer and written to its bitmap, or drawn into a caller's 32-bit pixel buffer.
#include <cstring>
#include <new>
#include <vector>

#include "containment/CntmTreeCreator.h"
#include "image/OutLineManipulator.h"
#include "image/Palette.h"
#include "image/RecordWalk.h"
#include "records/Directions.h"

namespace {

unsigned long usablePaletteSize(const RGBQUAD* palette, int32_t size) {
    return palette && size > 0 ? static_cast<unsigned long>(size) : 0;
}

}  // namespace

unsigned char OutLineManipulator::getBlack() {
    return limn::nearestPaletteIndex(0x000000, m_palette, usablePaletteSize(m_palette, m_paletteSize));
}

unsigned char OutLineManipulator::getWhite() {
    return limn::nearestPaletteIndex(0xFFFFFF, m_palette, usablePaletteSize(m_palette, m_paletteSize));
}

void OutLineManipulator::paintWhite() {
    if (!m_indexBuf || m_indexBufSize <= 0) return;
    std::memset(m_indexBuf.get(), getWhite(), size_t(m_indexBufSize));
}

bool OutLineManipulator::creatDIBitmap() { return true; }

void OutLineManipulator::writeIndexBuffer() const {
    // The index buffer holds one byte per pixel, rows without padding; it is written to every
    // row of the bitmap with the header block's colour table and the 8-bit header those bytes
    // need (a filter may have left a 32-bit header in the block). Nothing is written without a
    // bitmap, a header or a buffer, or when the buffer is smaller than the bitmap.
    if (!m_hBitmap || !m_bmi || !m_indexBuf) return;
    BITMAP desc{};
    if (GetObjectA(m_hBitmap, sizeof desc, &desc) == 0) return;
    if (int64_t(desc.bmWidth) * desc.bmHeight > m_indexBufSize) return;
    limn::image::CBuffer<BYTE> block = limn::image::allocBuffer<BYTE>(LIMN_BITMAPINFO_BLOCK);
    if (!block) return;
    std::memcpy(block.get(), m_bmi.get(), LIMN_BITMAPINFO_BLOCK);
    auto* info = reinterpret_cast<BITMAPINFO*>(block.get());
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = desc.bmWidth;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biCompression = BI_RGB;
    SetDIBits(m_hdc, m_hBitmap, 0, UINT(desc.bmHeight), m_indexBuf.get(), info, DIB_RGB_COLORS);
}

bool OutLineManipulator::PaintOutLines(AllOutLines& all, int lo, int hi, int colorIndex) {
    if (bool result; !scratchReady(result)) return result;
    paintWhite();
    // The colour index names the colour of a painted point only in name: -1 stands for black,
    // and the points are painted with index 0 or their region's colour either way.
    if (colorIndex == -1) colorIndex = getBlack();
    (void)colorIndex;
    bool ok = true;
    if (m_mode == 3) {
        Walker walker(m_width);
        CntmTreeCreator creator(m_width, m_height);
        ExportOutLinesStruct holder(nullptr, m_width);
        // Without a tree (none could be built, or the trace has no root) only the background
        // is written.
        if (creator.createCntmTree(holder, all) && holder.root)
            ok = PaintOutlines_pOl(holder.root, walker);
    } else if (all.root) {
        ok = PaintOutlines_pOl(all.root, 0, lo, hi);
    }
    writeIndexBuffer();
    return ok;
}

bool OutLineManipulator::PaintOutlines_pOl(ListOfOutLines* list, unsigned char /*unused*/, int lo,
                                           int hi) {
    if (!m_indexBuf || !list) return true;
    auto below = [](ListOfOutLines* r) { return r->substitute ? nullptr : r->child; };
    try {
        limn::walkRecords(list, below, [&](ListOfOutLines* r, size_t) {
            if (r->status == 0 || !r->dirs || r->count < lo || (hi >= 0 && r->count > hi)) return;
            int64_t x = r->start.x, y = r->start.y;
            for (int k = 0; k < r->count; ++k) {
                const int d = r->dirs[k] & 3;
                x += limn::kDx[d];
                y += limn::kDy[d];
                const int64_t pos = y * m_width + x;
                if (pos >= 0 && pos < m_indexBufSize) m_indexBuf[pos] = 0;
            }
        });
        return true;
    } catch (const std::bad_alloc&) {
        return outOfMemory();  // what is painted so far stays
    }
}

bool OutLineManipulator::PaintOutlines_pOl(ExportOutLineTree* root, Walker& walker) {
    if (!m_indexBuf || !root) return true;
    const unsigned long paletteSize = usablePaletteSize(m_palette, m_paletteSize);
    try {
        limn::walkExportTree(root, [&](ExportOutLineTree* n, size_t) {
            if (n->type != 0 || !n->dirs) return;
            const unsigned char c = limn::nearestPaletteIndex(n->colorRef(), m_palette, paletteSize);
            int64_t p = n->startPos;
            for (int k = 0; k < n->count; ++k) {
                if (p >= 0 && p < m_indexBufSize) m_indexBuf[p] = c;
                p += walker.posStep[n->dirs[k] & 3];
            }
        });
        return true;
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }
}

void ExportOutLineTree::prnOutLinesToDIB(RGBQUAD* pixels, int width, int height,
                                         ExportOutLineTree* root) {
    if (!pixels || !root || width <= 0 || height <= 0) return;
    const int64_t total = int64_t(width) * height;
    // The nodes are listed before anything is painted: this function has no result, so when
    // memory for the list runs out the buffer is left as it was rather than half painted.
    std::vector<const ExportOutLineTree*> nodes;
    try {
        limn::walkExportTree(root, [&](ExportOutLineTree* n, size_t) { nodes.push_back(n); });
    } catch (const std::bad_alloc&) {
        return;
    }
    for (const ExportOutLineTree* n : nodes) {
        if (!n->dirs) continue;
        int64_t x = n->startPos % width, y = n->startPos / width;
        const RGBQUAD c{n->color.rgbBlue, n->color.rgbGreen, n->color.rgbRed, 0};
        for (int k = 0; k < n->count; ++k) {
            const int64_t p = y * width + x;
            if (p >= 0 && p < total) pixels[p] = c;
            const int d = n->dirs[k] & 3;
            x += limn::kDx[d];
            y += limn::kDy[d];
        }
    }
}

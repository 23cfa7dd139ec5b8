// Intersections and inner outlines: splitting a self-touching ring into the loop that goes on
// growing and the loop saved as an inner outline; painting into the index buffer; checks.
#include <new>

#include "records/Directions.h"
#include "tracer/Morvex.h"

bool Morvex::SolveOneStepIntersect(int d, POINT q) {
    GrowingOutLine& o = *m_outline;
    const int k = o.indexOfPoint(q.x, q.y);
    if (k < 0) return false;  // q is not on the outline: no split is possible
    if (!o.splitOneStep(d, k)) return false;
    o.chooseOuterLoop();
    o.innerPending = true;
    return true;
}

void Morvex::SolveIntersect(int k) {
    GrowingOutLine& o = *m_outline;
    if (!o.splitAtArc(*m_arc, k)) return;
    o.chooseOuterLoop();
    o.innerPending = true;
}

bool Morvex::SaveInnerOutline() {
    const GrowingOutLine& o = *m_outline;
    if (o.innerCount == 0) return true;
    // The stack may be empty: the node is created on its own and pushed at the head.
    auto* node = new (std::nothrow) ListOfOutLines(m_regionColor);
    if (!node) return false;
    node->next = m_innerOutlines;
    m_innerOutlines = node;
    if (!node->FreeAllocAndPutData(o.innerDirs, o.innerCount, o.startPos)) {
        // An empty node would later load as an outline without steps: take it off again.
        m_innerOutlines = node->next;
        node->next = nullptr;
        delete node;
        return false;
    }
    return true;
}

void Morvex::RePaintRegion() {
    if (!m_indexBuf || !m_visited) return;
    const unsigned char i = GetNearestColor(m_regionColor, m_palette, m_paletteSize);
    for (int pos = 0; pos < m_size; ++pos)
        if (m_visited[pos]) m_indexBuf[pos] = i;
}

void Morvex::PaintInnerOutLines(unsigned char v) {
    if (!m_indexBuf) return;
    for (ListOfOutLines* r = m_outlinesHead; r; r = r->next) {
        POINT p = r->start;
        if (IsPointValid(p)) m_indexBuf[p.y * m_width + p.x] = v;
        for (int j = 0; r->dirs && j < r->count; ++j) {
            p = GetNextPoint(r->dirs[j], p);
            if (IsPointValid(p)) m_indexBuf[p.y * m_width + p.x] = v;
        }
    }
}

void Morvex::PaintSQ(POINT p, unsigned char v, unsigned char side) {
    if (!m_indexBuf) return;
    const int h = side / 2;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const POINT q{p.x + i - h, p.y + j - h};
            if (IsPointValid(q)) m_indexBuf[q.y * m_width + q.x] = v;
        }
    }
}

void Morvex::ShowFailurePoint() {
    if (!IsPointValid(m_failurePoint)) return;
    PaintSQ(m_failurePoint, GetNearestColor(0x0000FF, m_palette, m_paletteSize), 3);
}

void Morvex::TestDIBits(CPoint p) {
    if (m_indexBuf) {
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                const POINT q{p.x + i, p.y + j};
                if (IsPointValid(q)) m_indexBuf[q.y * m_width + q.x] = 0;
            }
        }
    }
    if (m_palette) m_palette[0] = RGBQUAD{0, 0, 250, m_palette[0].rgbReserved};
}

bool Morvex::testloop(ListOfOutLines* ol) {
    if (!ol) return false;
    POINT p = ol->start;
    for (int j = 0; ol->dirs && j < ol->count; ++j) p = GetNextPoint(ol->dirs[j], p);
    return p.x == ol->start.x && p.y == ol->start.y;
}

bool Morvex::checkLoopValid() {
    if (!m_outline) return false;
    const GrowingOutLine& o = *m_outline;
    POINT p = o.startPos;
    for (int i = 0; i < o.count; ++i) p = GetNextPoint(o.stepAt(i), p);
    checkNoOpposDirs();
    return p.x == o.startPos.x && p.y == o.startPos.y;
}

bool Morvex::checkNoOpposDirs() {
    if (!m_outline) return true;
    const GrowingOutLine& o = *m_outline;
    for (int i = 0; i < o.count; ++i)
        if (o.stepAt(i) == limn::opposite(o.stepAt(i + 1))) return false;
    return true;
}

int Morvex::generalCheckVisitedOnlyOnce() {
    if (!m_visited) return 0;
    int n = 0;
    for (int pos = 0; pos < m_size; ++pos)
        if (m_visited[pos]) ++n;
    return n;
}

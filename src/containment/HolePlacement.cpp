// Hole placement and the finishing operations of the containment tree.
//
// The mark map records, per pixel, which candidate container's outline runs through it; a queued
// hole goes to the node drawn at the first marked pixel to the left of its start point. Each
// pass draws only a few outlines, so the map is cleared where it was drawn rather than whole,
// and the positions drawn double as a row index when the leftward scans grow long.
#include <algorithm>
#include <new>

#include "containment/CntmTreeCreator.h"
#include "records/Directions.h"

namespace {

// Pixels a pass may scan directly, beyond the number it drew, before it indexes the rows.
constexpr size_t kMinDirectScan = 4096;

}  // namespace

void CntmTreeCreator::cleanBuffer() {
    if (m_markMap) {
        uint32_t* map = m_markMap.get();
        for (int32_t p : m_drawn) map[p] = 0;
    }
    m_drawn.clear();
    m_markNodes.clear();
    m_rowIndex.clear();
    m_rowIndexValid = false;
    m_scanned = 0;
}

void CntmTreeCreator::markFrame(ExportOutLineTree* t) {
    if (t) markFrame(t, t);
}

void CntmTreeCreator::markFrame(ExportOutLineTree* v, ExportOutLineTree* t) {
    if (!m_markMap || !m_walker || !t || !t->dirs) return;
    uint32_t value = 0;
    if (v) {
        if (m_markNodes.empty() || m_markNodes.back() != v) m_markNodes.push_back(v);
        value = uint32_t(m_markNodes.size());
    }
    uint32_t* map = m_markMap.get();
    const int32_t* step = m_walker->posStep;
    int64_t p = t->startPos;
    // Every point of the closed outline, point 0 first; points off the image are skipped.
    for (int32_t i = 0; i < t->count; ++i) {
        if (p >= 0 && uint64_t(p) < m_mapEntries) {
            m_drawn.push_back(int32_t(p));  // recorded before written, so a clear finds it
            map[p] = value;
        }
        p += step[t->dirs[i] & 3];
    }
    m_rowIndexValid = false;
}

void CntmTreeCreator::markHoles(ExportOutLineTree* t) {
    if (!t) return;
    for (HoleLink* l = t->holes; l; l = l->next)
        if (l->tree) markFrame(l->tree, l->tree);
}

void CntmTreeCreator::queueAtFront(std::vector<std::unique_ptr<ExportOutLineTree>>& built) {
    // The first child's subtree ends up at the front of the queue.
    for (size_t i = built.size(); i-- > 0;) {
        m_pendingHoles.push_front(built[i].get());
        built[i].release();
    }
    built.clear();
}

void CntmTreeCreator::treatFreeHoles(ExportOutLineTree*, ListOfOutLines* o) {
    // Built first and queued afterwards, so that the passes run while building never see them.
    std::vector<std::unique_ptr<ExportOutLineTree>> built;
    for (ListOfOutLines* c = getFirstFreeHole(o); c; c = getNextFreeHole(c)) {
        std::unique_ptr<ExportOutLineTree> s(createCntmTreeCollapsing(c));
        if (s) built.push_back(std::move(s));
    }
    queueAtFront(built);
}

void CntmTreeCreator::treatFreeHolesExceptExtern(ExportOutLineTree*, ListOfOutLines* o) {
    std::vector<std::unique_ptr<ExportOutLineTree>> built;
    for (ListOfOutLines* c = getFirstNonExternFreeHole(o); c; c = getNextFreeHole(c)) {
        std::unique_ptr<ExportOutLineTree> s(createCntmTreeCollapsing(c));
        if (s) built.push_back(std::move(s));
    }
    queueAtFront(built);
}

ExportOutLineTree* CntmTreeCreator::addFreeHolesToAppropriateParts() {
    while (!m_pendingHoles.empty()) {
        ExportOutLineTree* h = m_pendingHoles.front();
        m_pendingHoles.pop_front();
        ExportOutLineTree* c = getContainer(h);
        if (!c) return h;
        if (!c->insertHoleAfterHead(h)) {
            delete h;
            m_failed = true;
        }
    }
    return nullptr;
}

void CntmTreeCreator::placePendingHoles(ExportOutLineTree* own) {
    while (ExportOutLineTree* h = addFreeHolesToAppropriateParts()) {
        if (!own || !own->insertHoleAfterHead(h)) {
            delete h;
            m_failed = true;
        }
    }
}

void CntmTreeCreator::buildRowIndex() {
    m_rowIndex = m_drawn;
    std::sort(m_rowIndex.begin(), m_rowIndex.end());
    m_rowIndex.erase(std::unique(m_rowIndex.begin(), m_rowIndex.end()), m_rowIndex.end());
    m_rowIndexValid = true;
}

bool CntmTreeCreator::findMarkedLeft(int32_t pos, int32_t rowStart, int32_t& found) {
    const uint32_t* map = m_markMap.get();
    int32_t p = pos;
    if (!m_rowIndexValid) {
        // Scan the row directly while the scans of this pass stay within the cost of drawing;
        // past that, the drawn positions are sorted once and searched.
        const size_t limit = m_drawn.size() + kMinDirectScan;
        while (p > rowStart) {
            if (m_scanned >= limit) {
                buildRowIndex();
                break;
            }
            ++m_scanned;
            --p;
            if (map[p]) {
                found = p;
                return true;
            }
        }
        if (!m_rowIndexValid) return false;
    }
    // Drawn positions before p in this row, nearest first (an entry drawn with no node is 0).
    auto it = std::lower_bound(m_rowIndex.begin(), m_rowIndex.end(), p);
    while (it != m_rowIndex.begin()) {
        --it;
        if (*it < rowStart) return false;
        if (map[*it]) {
            found = *it;
            return true;
        }
    }
    return false;
}

ExportOutLineTree* CntmTreeCreator::getContainer(ExportOutLineTree* h) {
    if (!h || !m_markMap || m_width <= 0) return nullptr;
    const int32_t p = h->startPos;
    if (p < 0 || uint64_t(p) >= m_mapEntries) return nullptr;
    const int32_t rowStart = p - p % m_width;
    // A node whose box does not hold the hole's box cannot contain the hole (a neighbouring
    // outline drawn across the hole's row): the ray passes it and goes on to the next one.
    if (h->bounds[0] < 0) set4Bounds(h);
    auto container = [&](int32_t pos) -> ExportOutLineTree* {
        const uint32_t value = m_markMap[size_t(pos)];
        if (value == 0 || value > m_markNodes.size()) return nullptr;
        ExportOutLineTree* c = m_markNodes[value - 1];
        if (c->bounds[0] < 0) set4Bounds(c);
        return GeneralFuncs::isLeftInRight(h->bounds, c->bounds) ? c : nullptr;
    };
    // A hole's outline runs through pixels of the region that holds it, so its start point may
    // lie on the outline of the piece around it; that piece is then its container, and a ray
    // starting left of it would pass the piece by. Otherwise the ray examines the pixels
    // strictly to the left of the start point, nearest first.
    if (ExportOutLineTree* c = container(p)) return c;
    int32_t from = p, found = p;
    while (findMarkedLeft(from, rowStart, found)) {
        if (ExportOutLineTree* c = container(found)) return c;
        from = found;
    }
    return nullptr;
}

void CntmTreeCreator::invertOutLineDir(unsigned char*& dirs, int count) {
    // In place: the same bytes a fresh buffer would receive, with nothing to allocate.
    limn::reverseDirections(dirs, count);
}

void CntmTreeCreator::editExTree(ExportOutLineTree* t) {
    if (!t) return;
    struct Step {
        ExportOutLineTree* owner;
        HoleLink* link;  // next link of owner's list to visit
    };
    try {
        std::vector<Step> stack;
        stack.push_back({t, t->holes});
        while (!stack.empty()) {
            Step& s = stack.back();
            HoleLink* l = s.link;
            if (!l) {
                stack.pop_back();
                continue;
            }
            s.link = l->next;
            ExportOutLineTree* n = l->tree;
            if (!n) continue;
            if (n->type == 1) n->color = s.owner->color;
            if (n->holes) stack.push_back({n, n->holes});
        }
    } catch (...) {
        m_failed = true;
    }
}

ListOfOutLines* CntmTreeCreator::convertToOldFasionTree(ExportOutLineTree* t) {
    if (!t) return nullptr;
    auto* l = new (std::nothrow) ListOfOutLines(t->colorRef());
    if (!l) return nullptr;
    l->dirs = t->dirs;
    l->count = t->count;
    t->dirs = nullptr;
    t->count = 0;
    GeneralFuncs::cnvPosToPoint(l->start, t->startPos, m_width);
    for (HoleLink* h = t->holes; h; h = h->next) {
        ExportOutLineTree* n = h->tree;
        if (!n) continue;
        auto* r = new (std::nothrow) ListOfOutLines(n->colorRef());
        if (!r) continue;
        r->dirs = n->dirs;
        r->count = n->count;
        n->dirs = nullptr;
        n->count = 0;
        GeneralFuncs::cnvPosToPoint(r->start, n->startPos, m_width);
        r->next = l->next;
        l->next = r;
    }
    return l;
}

/*
 * Turns a trace tree of outline records into a tree of export nodes in two directions: a loop
 * climbs from the root record along first children, and for each level it meets, a second walk
 * builds the subtrees of the other children. A region whose holes are all free simply takes them
 * as holes, while a cut region gets its parts as holes first and then has its free holes queued,
 * drawn against and placed. All levels share one mark map and one pending queue, so a level must
 * finish building its children before it clears and draws the map for itself. Failures are
 * gathered in m_failed, and the public entry point then drops the whole tree.
 */
#include "containment/CntmTreeCreator.h"

#include <climits>
#include <new>
#include <utility>

#include "records/Directions.h"

namespace {

using Compare = CntmTreeCreator::Compare;

// The order of the two tests decides the tie: equal boxes lie inside each other, and asking about
// b in a first makes the answer secondInFirst.
Compare compareBoxes(const int32_t* a, const int32_t* b) {
    if (GeneralFuncs::isLeftInRight(b, a)) return CntmTreeCreator::secondInFirst;
    if (GeneralFuncs::isLeftInRight(a, b)) return CntmTreeCreator::firstInSecond;
    return CntmTreeCreator::notNested;
}

}  // namespace

CntmTreeCreator::CntmTreeCreator(int width, int height) : m_width(width), m_height(height) {
    if (width <= 0 || height <= 0) return;
    // The product is formed in 64 bits so that the limit can be tested before narrowing: 46340 x
    // 46340 = 2147395600 still fits, 46341 x 46341 = 2147488281 is refused. Each early return
    // leaves m_valid false.
    const int64_t entries = int64_t(width) * int64_t(height);
    if (entries > INT32_MAX) return;  // positions are 32-bit
    m_mapEntries = size_t(entries);
    m_markMapBytes = m_mapEntries * sizeof(uint32_t);
    m_markMap.reset(static_cast<uint32_t*>(std::calloc(m_mapEntries, sizeof(uint32_t))));
    m_walker.reset(new (std::nothrow) Walker(width));
    m_valid = m_markMap && m_walker;
}

// The pending list holds raw owning pointers, so its nodes must be deleted by hand.
CntmTreeCreator::~CntmTreeCreator() { discardPending(); }

void CntmTreeCreator::discardPending() {
    for (ExportOutLineTree* t : m_pendingHoles) delete t;
    m_pendingHoles.clear();
}

// Row-major position: with width 100 a start at x 7, y 3 gives 3 * 100 + 7 = 307.
int32_t CntmTreeCreator::startPosOf(const ListOfOutLines* o) const {
    return int32_t(int64_t(o->start.y) * m_width + o->start.x);
}

bool CntmTreeCreator::createCntmTree(ExportOutLinesStruct& holder, AllOutLines all) {
    if (!m_valid) return false;
    ListOfOutLines* root = all.root;
    // Tested before the sizes, so a result without a root succeeds whatever width and height it
    // carries.
    if (!root) return true;
    if (all.width != m_width || all.height != m_height) return false;

    m_failed = false;
    ExportOutLineTree* tree = nullptr;
    try {
        // The walk asks the root region first whether it is cut. With the flag set, a free first
        // child sends that level down the uncut branch.
        root->allHolesFree = true;
        tree = createCntmTreeExpanding(nullptr, root);
        editExTree(tree);
    } catch (...) {
        // Only allocations of the work lists throw; everything built is owned by the walk's
        // locals or by the pending list, so nothing is left behind.
        m_failed = true;
    }
    // Runs after success and failure alike: the marks refer to nodes that now leave this object or
    // get deleted, and the next call needs an empty queue and map.
    discardPending();
    cleanBuffer();
    if (m_failed) {
        delete tree;
        return false;
    }
    holder.width = m_width;
    holder.setRoot(tree);
    return true;
}

// Each pass makes node n for e, the first child of o, fills it with the contents of region o,
// nests the previous node p in it and moves on to e. The walk ends at a record without children
// and returns the last node, which is prev itself if no level was added. After a failed allocation
// the partial result is returned and m_failed tells the caller to delete it.
ExportOutLineTree* CntmTreeCreator::createCntmTreeExpanding(ExportOutLineTree* prev,
                                                           ListOfOutLines* o) {
    std::unique_ptr<ExportOutLineTree> p(prev);
    // The outward walk is a loop: each level's node becomes the previous node of the next.
    for (;;) {
        ListOfOutLines* e = getExternFrame(o);
        if (!e) return p.release();
        std::unique_ptr<ExportOutLineTree> n(
            new (std::nothrow) ExportOutLineTree(e->dirs, e->count, startPosOf(e)));
        if (!n || !n->valid) {
            m_failed = true;
            return p.release();
        }
        // The node runs in the opposite direction to the traced outline.
        invertOutLineDir(n->dirs, n->count);

        // The kind of e decides which selectors must skip it, since e is also a child of o. A free
        // e is left out of the free holes and never turns up among the attached ones; for an
        // attached e it is the reverse.
        if (isFrameOutLine(e)) {
            bool cut = !areAllHolesFree(o);
            if (cut) {
                addPartsToFrame(n.get(), o);
                // Without an assembled piece there is no first hole to hold the others: the
                // region is then built as an uncut one.
                cut = n->holes != nullptr;
            }
            if (!cut) {
                addFreeHolesExceptExternWhenAllOfThemAreFree(n.get(), o);
                if (p) {
                    // The empty link puts p at the head of the list. createEmptyFirstHole reports
                    // nothing, so a failed insertion shows as a missing head or as a head that
                    // already holds a tree.
                    createEmptyFirstHole(n.get());
                    if (!n->holes || n->holes->tree) {
                        m_failed = true;
                        return nullptr;  // n and p are released with the locals
                    }
                    n->holes->tree = p.release();
                }
                // Attached children of a region that yielded no piece keep their subtrees.
                if (!areAllHolesFree(o)) addNonFreeHolesToFrame(n.get(), o);
            } else {
                // The piece whose box encloses the others becomes frame f, and the remaining
                // pieces move into it.
                setLargestHoleFirst(n.get());
                markFirstHoleAsFrame(n.get());
                ExportOutLineTree* f = n->holes->tree;
                n->moveHolesToFirstOne();
                treatFreeHolesExceptExtern(n.get(), o);
                // Building the free holes may have run placement passes of their own, which draw
                // into and clear the same map. Drawing therefore has to wait until they are all
                // built and their marks are gone.
                cleanBuffer();
                markFrame(n.get(), n.get());
                // f is drawn with n as its value, so a hole whose ray meets f's outline first goes
                // into n, not into f.
                markFrame(n.get(), f);
                markHoles(f);
                placePendingHoles(n.get());
                addNonFreeHolesToFrame(f, o);
                addFrameToFirstHole(n.get(), p.release());
            }
            n->setTypeAsOutLine();
            n->setColor(o->color);
        } else {
            addPartsToFrame(n.get(), o);
            treatFreeHoles(n.get(), o);
            cleanBuffer();
            markHoles(n.get());
            placePendingHoles(n.get());
            addNonFreeHolesExceptExternToFrame(n.get(), o);
            addFrameToFrame(n.get(), p.release());
        }
        // p was released on each path above, or was null, so this assignment deletes nothing.
        p = std::move(n);
        o = e;
    }
}

ExportOutLineTree* CntmTreeCreator::createCntmTreeCollapsing(ListOfOutLines* c) {
    if (!c) return nullptr;

    // The nesting of holes is walked on an explicit stack of levels, in the order a recursion
    // would take: a level builds its children one after the other, each child's
    // whole subtree before the next child, and finishes its own placement pass in between.
    enum class Phase { allFree, queueFree, attached };
    // A level starts in allFree, or in queueFree when its region is cut, and stays in allFree to
    // the end. A cut level collects its free children in built, places them, then moves to
    // attached and nests the other children directly.
    struct Level {
        ListOfOutLines* rec;
        std::unique_ptr<ExportOutLineTree> node;
        Phase phase;
        ListOfOutLines* cursor;  // the child whose subtree was built last
        std::vector<std::unique_ptr<ExportOutLineTree>> built;  // free holes, child order
    };
    std::vector<Level> stack;
    std::unique_ptr<ExportOutLineTree> result;  // the subtree finished last (may be null)

    auto open = [&](ListOfOutLines* rec) -> bool {
        std::unique_ptr<ExportOutLineTree> n(
            new (std::nothrow) ExportOutLineTree(rec->dirs, rec->count, startPosOf(rec)));
        if (!n || !n->valid) {
            m_failed = true;
            // The parent then receives an empty result and goes on with its next child; m_failed
            // condemns the finished tree later.
            result.reset();
            return false;
        }
        Phase phase = Phase::allFree;
        if (!areAllHolesFree(rec)) {
            addPartsToFrame(n.get(), rec);
            phase = Phase::queueFree;
        }
        stack.push_back(Level{rec, std::move(n), phase, nullptr, {}});
        return true;
    };

    if (!open(c)) return nullptr;
    // Separates a return from a child from the first visit to a level. result alone cannot tell,
    // because a failed child delivers null.
    bool delivered = false;
    while (!stack.empty()) {
        Level& lv = stack.back();
        if (delivered) {
            delivered = false;
            if (result) {
                switch (lv.phase) {
                    case Phase::allFree: {
                        ExportOutLineTree* s = result.release();
                        // Insertion at the head reverses the order: children A, B, C end up as
                        // holes C, B, A.
                        if (!lv.node->insertHoleAtHead(s)) {
                            delete s;
                            m_failed = true;
                        }
                        break;
                    }
                    case Phase::queueFree:
                        lv.built.push_back(std::move(result));
                        break;
                    case Phase::attached:
                        addFrameToFrame(lv.node.get(), result.release());
                        break;
                }
            }
        }

        ListOfOutLines* next = nullptr;
        switch (lv.phase) {
            case Phase::allFree:
                next = lv.cursor ? getNextFreeHole(lv.cursor) : getFirstFreeHole(lv.rec);
                break;
            case Phase::queueFree:
                next = lv.cursor ? getNextFreeHole(lv.cursor) : getFirstFreeHole(lv.rec);
                if (!next) {
                    // All free holes are built: queue them and run this level's pass.
                    queueAtFront(lv.built);
                    // The children's passes are over by now, so their marks can go before this
                    // level draws its own pieces.
                    cleanBuffer();
                    markHoles(lv.node.get());
                    placePendingHoles(lv.node.get());
                    lv.phase = Phase::attached;
                    // The attached children are picked from the same sibling chain, so the search
                    // starts again at its beginning.
                    lv.cursor = nullptr;
                    next = getFirstNonFreeHole(lv.rec);
                }
                break;
            case Phase::attached:
                next = lv.cursor ? getNextNonFreeHole(lv.cursor) : getFirstNonFreeHole(lv.rec);
                break;
        }
        if (next) {
            lv.cursor = next;
            if (!open(next)) delivered = true;  // lv may be invalid from here on
            continue;
        }
        // Only an uncut level becomes a coloured outline here. In a cut region the parts carry the
        // colours, set when they were added.
        if (lv.phase == Phase::allFree) {
            lv.node->setTypeAsOutLine();
            lv.node->setColor(lv.rec->color);
        }
        // The node must be moved out before pop_back destroys the level that lv refers to.
        result = std::move(lv.node);
        stack.pop_back();
        delivered = true;
    }
    return result.release();
}

// Walks the path from its start and widens the box, stored as max x, max y, min x, min y. A path
// through (5,5), (6,5), (6,6), (5,6) gives 6, 6, 5, 5; without directions the box is the start
// point alone. The mask keeps the table index within 0 to 3.
void CntmTreeCreator::set4Bounds(ListOfOutLines* o) {
    if (!o) return;
    int32_t x = o->start.x, y = o->start.y;
    int32_t* b = o->bounds;
    b[0] = b[2] = x;
    b[1] = b[3] = y;
    if (!o->dirs) return;
    for (int32_t i = 0; i < o->count; ++i) {
        const int d = o->dirs[i] & 3;
        x += limn::kDx[d];
        y += limn::kDy[d];
        if (x > b[0]) b[0] = x;
        if (x < b[2]) b[2] = x;
        if (y > b[1]) b[1] = y;
        if (y < b[3]) b[3] = y;
    }
}

void CntmTreeCreator::set4Bounds(ExportOutLineTree* t) {
    if (!t) return;
    GeneralFuncs::set4Bounds(t->bounds, t->startPos, t->dirs, t->count, m_width);
}

CntmTreeCreator::Compare CntmTreeCreator::cmp1and2_OL_4boundsTest(ListOfOutLines* a,
                                                                  ListOfOutLines* b) {
    if (!a || !b) return notNested;
    // The box is a cache filled on first use. Whoever changes the outline later must recompute it
    // or make bounds[0] negative again.
    if (a->bounds[0] < 0) set4Bounds(a);
    if (b->bounds[0] < 0) set4Bounds(b);
    return compareBoxes(a->bounds, b->bounds);
}

CntmTreeCreator::Compare CntmTreeCreator::cmp1and2_OL_4boundsTest(ExportOutLineTree* a,
                                                                  ExportOutLineTree* b) {
    if (!a || !b) return notNested;
    if (a->bounds[0] < 0) set4Bounds(a);
    if (b->bounds[0] < 0) set4Bounds(b);
    return compareBoxes(a->bounds, b->bounds);
}

// One scan keeps the best link so far and replaces it only when its box lies inside the next one
// and differs from it. Of equal or unnested boxes the earlier link stays, and links without a tree
// never win over one that has a tree.
void CntmTreeCreator::setLargestHoleFirst(ExportOutLineTree* t) {
    if (!t || !t->holes) return;
    HoleLink* best = t->holes;
    HoleLink* beforeBest = nullptr;
    for (HoleLink *prev = t->holes, *l = prev->next; l; prev = l, l = l->next) {
        if (!l->tree) continue;
        if (!best->tree || cmp1and2_OL_4boundsTest(best->tree, l->tree) == firstInSecond) {
            best = l;
            beforeBest = prev;
        }
    }
    if (best == t->holes) return;
    beforeBest->next = best->next;
    best->next = t->holes;
    t->holes = best;
    // The link moved to the front may have been the last one, so the tail must be found again.
    t->resetTail();
}

void CntmTreeCreator::addPartsToFrame(ExportOutLineTree* t, ListOfOutLines* o) {
    if (!t || !o) return;
    for (ListOfOutLines* r = o->parts; r; r = r->next) {
        if (r->isFrame) continue;
        if (!t->addHoleAtHead(r->dirs, r->count, startPosOf(r))) {
            m_failed = true;
            return;
        }
        // The part just added sits at the head, which is why it can be reached through t->holes.
        // Parts P1, P2 therefore end up as P2, P1.
        t->holes->tree->setTypeAsOutLine();
        t->holes->tree->setColor(r->color);
    }
}

void CntmTreeCreator::addFrameToFrame(ExportOutLineTree* t, ExportOutLineTree* f) {
    if (!f) return;
    // Without t nobody else would own f, so it is deleted; when both are the same node, it still
    // has its owner and must survive.
    if (!t || t == f) {
        if (!t) delete f;
        return;
    }
    if (f->type == 1) {
        // A frame is never nested in a frame: its contents are.
        t->moveAddHolesToTail(f);
        delete f;
    } else if (!t->insertHoleAfterHead(f)) {
        delete f;
        m_failed = true;
    }
}

void CntmTreeCreator::addFrameToFirstHole(ExportOutLineTree* t, ExportOutLineTree* f) {
    if (t && t->holes && t->holes->tree)
        addFrameToFrame(t->holes->tree, f);
    else
        delete f;
}

void CntmTreeCreator::createEmptyFirstHole(ExportOutLineTree* t) {
    if (t) t->insertHoleAtHead(nullptr);
}

void CntmTreeCreator::markFirstHoleAsFrame(ExportOutLineTree* t) {
    if (t && t->holes && t->holes->tree) t->holes->tree->setTypeAsFrame();
}

// An outline along the image border has 2 * (width + height) - 4 steps: for 4 x 3 that is 10, the
// 12 pixels less the 2 inner ones. The sum is formed in 64 bits to avoid overflow.
bool CntmTreeCreator::doesFrameBoundBitmap(ExportOutLineTree* t) {
    return t && int64_t(t->count) == 2 * (int64_t(m_width) + m_height) - 4;
}

ListOfOutLines* CntmTreeCreator::getExternFrame(ListOfOutLines* o) { return o ? o->child : nullptr; }

// The search begins after c, so passing the first child skips it; the NonExtern selectors rely on
// this.
ListOfOutLines* CntmTreeCreator::getNextFreeHole(ListOfOutLines* c) {
    for (ListOfOutLines* r = c ? c->next : nullptr; r; r = r->next)
        if (r->isFrame) return r;
    return nullptr;
}

ListOfOutLines* CntmTreeCreator::getNextNonFreeHole(ListOfOutLines* c) {
    for (ListOfOutLines* r = c ? c->next : nullptr; r; r = r->next)
        if (!r->isFrame) return r;
    return nullptr;
}

ListOfOutLines* CntmTreeCreator::getFirstFreeHole(ListOfOutLines* o) {
    ListOfOutLines* first = getExternFrame(o);
    if (!first) return nullptr;
    return first->isFrame ? first : getNextFreeHole(first);
}

ListOfOutLines* CntmTreeCreator::getFirstNonExternFreeHole(ListOfOutLines* o) {
    return getNextFreeHole(getExternFrame(o));
}

ListOfOutLines* CntmTreeCreator::getFirstNonFreeHole(ListOfOutLines* o) {
    ListOfOutLines* first = getExternFrame(o);
    if (!first) return nullptr;
    return !first->isFrame ? first : getNextNonFreeHole(first);
}

ListOfOutLines* CntmTreeCreator::getFirstNonExternNonFreeHole(ListOfOutLines* o) {
    return getNextNonFreeHole(getExternFrame(o));
}

bool CntmTreeCreator::isFrameOutLine(ListOfOutLines* o) { return o && o->isFrame; }

bool CntmTreeCreator::areAllHolesFree(ListOfOutLines* o) {
    if (!o) return true;
    // A record without children counts as uncut whatever its flag says.
    return !o->child || o->allHolesFree;
}

void CntmTreeCreator::addFreeHolesWhenAllOfThemAreFree(ExportOutLineTree* t, ListOfOutLines* o) {
    if (!t) return;
    for (ListOfOutLines* c = getFirstFreeHole(o); c; c = getNextFreeHole(c)) {
        ExportOutLineTree* s = createCntmTreeCollapsing(c);
        // A null subtree can be skipped because its builder has already set m_failed.
        if (s && !t->insertHoleAtHead(s)) {
            delete s;
            m_failed = true;
        }
    }
}

void CntmTreeCreator::addFreeHolesExceptExternWhenAllOfThemAreFree(ExportOutLineTree* t,
                                                                 ListOfOutLines* o) {
    if (!t) return;
    // The first child is skipped because its outline is the one t itself was made from.
    for (ListOfOutLines* c = getFirstNonExternFreeHole(o); c; c = getNextFreeHole(c)) {
        ExportOutLineTree* s = createCntmTreeCollapsing(c);
        if (s && !t->insertHoleAtHead(s)) {
            delete s;
            m_failed = true;
        }
    }
}

void CntmTreeCreator::addNonFreeHolesToFrame(ExportOutLineTree* t, ListOfOutLines* o) {
    if (!t) return;
    for (ListOfOutLines* c = getFirstNonFreeHole(o); c; c = getNextNonFreeHole(c))
        addFrameToFrame(t, createCntmTreeCollapsing(c));
}

void CntmTreeCreator::addNonFreeHolesExceptExternToFrame(ExportOutLineTree* t, ListOfOutLines* o) {
    if (!t) return;
    for (ListOfOutLines* c = getFirstNonExternNonFreeHole(o); c; c = getNextNonFreeHole(c))
        addFrameToFrame(t, createCntmTreeCollapsing(c));
}

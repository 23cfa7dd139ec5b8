/*
 * Edits, moves and frees the hole lists of outline nodes, and turns a node with its direct holes
 * into ListOfOutLines records. Operations that move links between nodes hand over ownership and
 * bring the cached tails of both lists up to date. Deletion detaches a node's hole list before
 * deleting the node, so the destructors have nothing left to recurse into.
 */
#include "records/ExportOutLineTree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "records/ListOfOutLines.h"
#include "records/Walker.h"

namespace {

// Deletes a list of links and all nodes below them through one work list threaded through the
// links' next pointers: each link is walked once when its list is pushed, so this is linear
// and never recursive.
void deleteLinks(HoleLink* work) {
    while (work) {
        HoleLink* l = work;
        work = l->next;
        l->next = nullptr;
        if (ExportOutLineTree* t = l->tree) {
            l->tree = nullptr;
            // Splices the node's holes in front of the remaining work. If A holds x and y and B
            // follows A, the work list becomes x, y, B.
            if (HoleLink* inner = t->holes) {
                HoleLink* tail = inner;
                while (tail->next) tail = tail->next;
                tail->next = work;
                work = inner;
                t->holes = nullptr;
                t->resetTail();
            }
            delete t;
        }
        delete l;
    }
}

}  // namespace

// Both fields are cleared and the node's holes taken away first, so deleting the node goes no
// deeper and the two lists are freed iteratively.
HoleLink::~HoleLink() {
    HoleLink* rest = next;
    ExportOutLineTree* t = tree;
    next = nullptr;
    tree = nullptr;
    if (t) {
        HoleLink* inner = t->holes;
        t->holes = nullptr;
        t->resetTail();
        delete t;
        deleteLinks(inner);
    }
    deleteLinks(rest);
}

ExportOutLineTree::ExportOutLineTree(const unsigned char* d, int n, int start) {
    if (d) {
        count = n;
        startPos = start;
        // At least one byte is allocated, so an empty string still has a buffer and null dirs here
        // means failure. count keeps n even then, so check valid or dirs before using it.
        if (n >= 0) dirs = static_cast<unsigned char*>(std::calloc(n > 0 ? size_t(n) : 1, 1));
        if (dirs) {
            if (n > 0) std::memcpy(dirs, d, size_t(n));
            valid = 1;
        } else {
            valid = 0;
        }
    }
}

ExportOutLineTree::~ExportOutLineTree() {
    std::free(dirs);
    HoleLink* h = holes;
    holes = nullptr;
    m_tail = nullptr;
    deleteLinks(h);
}

// For 0x112233 red becomes 0x33, green 0x22 and blue 0x11; colorRef packs them back the same way.
void ExportOutLineTree::setColor(uint32_t c) {
    color.rgbBlue = BYTE((c >> 16) & 0xFF);
    color.rgbGreen = BYTE((c >> 8) & 0xFF);
    color.rgbRed = BYTE(c & 0xFF);
}

uint32_t ExportOutLineTree::colorRef() const {
    return uint32_t(color.rgbRed) | uint32_t(color.rgbGreen) << 8 | uint32_t(color.rgbBlue) << 16;
}

void ExportOutLineTree::resetTail() { m_tail = nullptr; }

HoleLink* ExportOutLineTree::lastLink() {
    if (!holes) {
        m_tail = nullptr;
        return nullptr;
    }
    // A tail with a successor is stale and is found again by walking. A tail whose link has left
    // the list goes unnoticed here, which is why resetTail exists.
    if (!m_tail || m_tail->next) {
        m_tail = holes;
        while (m_tail->next) m_tail = m_tail->next;
    }
    return m_tail;
}

void ExportOutLineTree::appendLink(HoleLink* link) {
    if (!link) return;
    HoleLink* last = lastLink();
    if (last)
        last->next = link;
    else
        holes = link;
    m_tail = nullptr;
    // link may head a whole chain, so the new tail is the chain's end.
    HoleLink* t = link;
    while (t->next) t = t->next;
    m_tail = t;
}

bool ExportOutLineTree::addHoleAtHead(const unsigned char* d, int n, int start) {
    auto* node = new (std::nothrow) ExportOutLineTree(d, n, start);
    if (!node || !node->valid) {
        delete node;
        return false;
    }
    auto* link = new (std::nothrow) HoleLink(node, holes);
    if (!link) {
        // No link took the node over, so it is deleted here.
        delete node;
        return false;
    }
    if (!holes) m_tail = link;
    holes = link;
    return true;
}

bool ExportOutLineTree::insertHoleAtHead(ExportOutLineTree* t) {
    auto* link = new (std::nothrow) HoleLink(t, holes);
    // On failure the caller still owns t.
    if (!link) return false;
    if (!holes) m_tail = link;
    holes = link;
    return true;
}

// Keeps the head in place: inserting X into A, B gives A, X, B. In an empty list the new link
// becomes the head.
bool ExportOutLineTree::insertHoleAfterHead(ExportOutLineTree* t) {
    auto* link = new (std::nothrow) HoleLink(t, nullptr);
    if (!link) return false;
    if (!holes) {
        holes = link;
        m_tail = link;
    } else {
        link->next = holes->next;
        holes->next = link;
        if (!link->next) m_tail = link;
    }
    return true;
}

void ExportOutLineTree::moveAddHolesToTail(ExportOutLineTree* other) {
    if (!other || other == this || !other->holes) return;
    HoleLink* moved = other->holes;
    // Must be read before other's list is cleared, since lastLink returns null for an empty list.
    HoleLink* movedTail = other->lastLink();
    other->holes = nullptr;
    other->m_tail = nullptr;
    HoleLink* last = lastLink();
    if (last)
        last->next = moved;
    else
        holes = moved;
    m_tail = movedTail;
}

void ExportOutLineTree::moveReplaceHoles(ExportOutLineTree* other) {
    if (!other || other == this) return;
    HoleLink* old = other->holes;
    other->holes = nullptr;
    other->m_tail = nullptr;
    deleteLinks(old);
    other->holes = holes;
    other->m_tail = m_tail;
    holes = nullptr;
    m_tail = nullptr;
}

HoleLink* ExportOutLineTree::takeFirstLink() {
    HoleLink* first = holes;
    if (!first) return nullptr;
    holes = first->next;
    first->next = nullptr;
    if (m_tail == first || !holes) m_tail = nullptr;
    return first;
}

void ExportOutLineTree::moveFirstHole(ExportOutLineTree* other) {
    if (!holes || !other || other == this) return;
    HoleLink* first = takeFirstLink();
    first->next = other->holes;
    if (!other->holes) other->m_tail = first;
    other->holes = first;
}

// Moves every link after the first into the first node's own holes: A, B, C leaves A alone, with B
// and C appended to what A already held.
void ExportOutLineTree::moveHolesToFirstOne() {
    if (!holes || !holes->next || !holes->tree) return;
    ExportOutLineTree* f = holes->tree;
    HoleLink* rest = holes->next;
    // Taken before the list is cut, or it would return the first link instead of the end of the
    // rest.
    HoleLink* restTail = lastLink();
    holes->next = nullptr;
    m_tail = holes;
    HoleLink* last = f->lastLink();
    if (last)
        last->next = rest;
    else
        f->holes = rest;
    f->m_tail = restTail;
}

ListOfOutLines* convertExpIntoOldOl(ExportOutLineTree*& node, int width) {
    if (!node) return nullptr;
    const uint32_t c = node->colorRef();
    auto* l = new (std::nothrow) ListOfOutLines(c);
    if (!l) return nullptr;
    l->dirs = node->dirs;
    // The string changes owner without a copy; clearing the pointer keeps the delete below from
    // freeing it.
    node->dirs = nullptr;
    l->count = node->count;
    GeneralFuncs::cnvPosToPoint(l->start, node->startPos, width);
    for (HoleLink* h = node->holes; h; h = h->next) {
        ExportOutLineTree* hole = h->tree;
        if (!hole) continue;
        ListOfOutLines* r = l->AllocAndAddToHead(c);
        // On failure AllocAndAddToHead returns l itself, and storing the hole there would
        // overwrite the outer outline.
        if (r == l) continue;
        POINT s;
        GeneralFuncs::cnvPosToPoint(s, hole->startPos, width);
        // The hole's string is copied. A hole without one passes length 0, because null data with
        // a positive length would be refused.
        r->FreeAllocAndPutData(hole->dirs, hole->dirs ? hole->count : 0, s);
    }
    delete node;
    node = nullptr;
    return l;
}

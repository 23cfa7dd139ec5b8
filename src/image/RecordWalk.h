// Walks over trees of outline records (ListOfOutLines) and export trees, built on the library's
// one iterative walker (limn::walkPreOrder, records/TreeWalk.h).
//
// walkRecords visits the records in the order of the recursion "a record, then everything
// reached from its next record, then everything reached from below(record)", where below is
// the record's child (childOf) or, for the colour restitution, its substitute when it has one.
// That is a pre-order walk of the tree in which every record holds two nested elements, its
// next record and the record below it; the walker's stack grows by one entry for every record
// along a sibling list, so lists of any length and trees of any depth need no call stack.
//
// enter(record, depth) is called on the way down, leave(record, depth) once everything reached
// from the record has been visited; depth counts the next and below links from the root. When
// the walker's stack cannot grow, std::bad_alloc reaches the caller.
#pragma once

#include <cstddef>

#include "records/ExportOutLineTree.h"
#include "records/ListOfOutLines.h"
#include "records/TreeWalk.h"

namespace limn {

inline ListOfOutLines* childOf(ListOfOutLines* r) { return r->child; }

template <class Below, class Enter, class Leave>
void walkRecords(ListOfOutLines* root, Below&& below, Enter&& enter, Leave&& leave) {
    // A cursor names one of the two nested elements of |owner|: 0 its next record, 1 the
    // record below it.
    struct Cursor {
        ListOfOutLines* owner;
        int slot;
        explicit operator bool() const { return owner && slot < 2; }
    };
    walkPreOrder<ListOfOutLines, Cursor>(
        root, [](ListOfOutLines* r) { return Cursor{r, 0}; },
        [&](const Cursor& c) -> ListOfOutLines* { return c.slot == 0 ? c.owner->next : below(c.owner); },
        [](const Cursor& c) { return Cursor{c.owner, c.slot + 1}; }, enter, leave);
}

template <class Below, class Enter>
void walkRecords(ListOfOutLines* root, Below&& below, Enter&& enter) {
    walkRecords(root, below, enter, [](ListOfOutLines*, std::size_t) {});
}

// Pre-order over an export tree: a node, then the nodes of its hole list in list order, each
// with everything nested in it before the next.
template <class Enter>
void walkExportTree(ExportOutLineTree* root, Enter&& enter) {
    walkPreOrder<ExportOutLineTree, HoleLink*>(
        root, [](ExportOutLineTree* n) { return n->holes; },
        [](HoleLink* h) { return h->tree; }, [](HoleLink* h) { return h->next; }, enter);
}

}  // namespace limn

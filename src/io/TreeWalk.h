// Pre-order walk over a contour tree (QvCtree records and their hole lists) for the writers
// and other readers of a tree; see records/TreeWalk.h.
#pragma once

#include <cstddef>

#include "limn/qvct.h"
#include "records/TreeWalk.h"

namespace limn::io {

// enter(record, depth) and leave(record, depth) take const QvCtree&.
template <class Enter, class Leave>
void walkTree(const QvCtree* root, Enter&& enter, Leave&& leave) {
    using H = const QvCtree::Holes*;
    walkPreOrder<const QvCtree, H>(
        root, [](const QvCtree* r) -> H { return r->holes; },
        [](H h) -> const QvCtree* { return h->tree; }, [](H h) -> H { return h->next; },
        [&](const QvCtree* r, std::size_t d) { enter(*r, d); },
        [&](const QvCtree* r, std::size_t d) { leave(*r, d); });
}

}  // namespace limn::io

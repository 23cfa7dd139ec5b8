// Iterative walk over a contour tree (QvCtree records and their hole lists), for the writers:
// trees may nest thousands of records deep and hold lists of 100 000 records, so no recursion.
#pragma once

#include <cstddef>
#include <vector>

#include "limn/qvct.h"

namespace limn::io {

// Visits every record of |root| in pre-order: a record, then the records nested in it in list
// order, each with all of its own nested records before the next. enter(record, depth) is
// called on the way down (the root has depth 0), leave(record, depth) once everything nested
// in the record has been visited. Hole elements without a record are skipped. A null root
// visits nothing. The work stack grows with the depth, not the call stack.
template <class Enter, class Leave>
void walkTree(const QvCtree* root, Enter&& enter, Leave&& leave) {
    if (!root) return;
    struct Frame {
        const QvCtree* record;
        const QvCtree::Holes* next;  // next element of the record's hole list to visit
    };
    std::vector<Frame> stack;
    enter(*root, size_t(0));
    stack.push_back({root, root->holes});
    while (!stack.empty()) {
        Frame& top = stack.back();
        while (top.next && !top.next->tree) top.next = top.next->next;
        if (!top.next) {
            const QvCtree* done = top.record;
            stack.pop_back();
            leave(*done, stack.size());
            continue;
        }
        const QvCtree* child = top.next->tree;
        top.next = top.next->next;
        enter(*child, stack.size());
        stack.push_back({child, child->holes});
    }
}

}  // namespace limn::io

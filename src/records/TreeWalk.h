// One iterative pre-order walk for every tree of the library (trace trees, export trees,
// contour trees): a node, then the nodes nested in it in list order, each with everything
// nested in it before the next. Trees may nest thousands deep and hold lists of 100 000
// siblings, so the walk keeps its own stack (one entry per level) and never recurses.
//
// A tree is described by its child cursors: firstChild(node) gives the cursor of a node's
// first nested element, nodeOf(cursor) the node a cursor holds (null: skip the element) and
// nextOf(cursor) the following element. For a tree linked through its nodes (child / next)
// the cursor is the node itself; for a list of link elements it is the element.
//
// enter(node, depth) is called on the way down (the root has depth 0); leave(node, depth)
// once everything nested in the node has been visited. A null root visits nothing. The stack
// is a std::vector: when it cannot grow, std::bad_alloc reaches the caller.
#pragma once

#include <cstddef>
#include <vector>

namespace limn {

template <class Node, class Cursor, class FirstChild, class NodeOf, class NextOf, class Enter,
          class Leave>
void walkPreOrder(Node* root, FirstChild&& firstChild, NodeOf&& nodeOf, NextOf&& nextOf,
                  Enter&& enter, Leave&& leave) {
    if (!root) return;
    struct Frame {
        Node* node;
        Cursor next;  // the next nested element to visit
    };
    std::vector<Frame> stack;
    enter(root, std::size_t(0));
    stack.push_back({root, firstChild(root)});
    while (!stack.empty()) {
        Frame& top = stack.back();
        while (top.next && !nodeOf(top.next)) top.next = nextOf(top.next);
        if (!top.next) {
            Node* done = top.node;
            stack.pop_back();
            leave(done, stack.size());
            continue;
        }
        Node* child = nodeOf(top.next);
        top.next = nextOf(top.next);
        enter(child, stack.size());
        stack.push_back({child, firstChild(child)});
    }
}

// The same walk without a leave callback.
template <class Node, class Cursor, class FirstChild, class NodeOf, class NextOf, class Enter>
void walkPreOrder(Node* root, FirstChild&& firstChild, NodeOf&& nodeOf, NextOf&& nextOf,
                  Enter&& enter) {
    walkPreOrder<Node, Cursor>(root, firstChild, nodeOf, nextOf, enter,
                               [](Node*, std::size_t) {});
}

}  // namespace limn

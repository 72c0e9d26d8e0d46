// A walk over a scene's nodes that keeps the groups it is inside on the heap,
// so that the deepest nest of groups a scene may hold costs no more stack
// than a flat scene: back ends run on worker threads, whose stacks are small.
#pragma once

#include <cstddef>
#include <deque>
#include <variant>
#include <vector>

#include "scene/scene.hpp"

namespace qb {

// Visits `nodes` in document order and, below every group `enter` opens, the
// group's children, with one Frame per open group:
//  - enter(group, parent, frame) -> bool sets up `frame` (default-constructed)
//    for the group's children; false skips them, and the group is not left;
//  - leaf(node, frame) sees every node that is not a group, with the frame of
//    the group holding it;
//  - leave(frame, parent) follows the last child of a group `enter` opened.
// `root` is the frame of `nodes` themselves. A frame keeps its address while
// its group is open (a parent's frame, while its children are walked).
template <class Frame, class Enter, class Leaf, class Leave>
void walk_nodes(const std::vector<Node>& nodes, Frame& root, Enter&& enter, Leaf&& leaf, Leave&& leave) {
    struct Level {
        const std::vector<Node>* nodes;
        size_t next;  // the child to visit next
        Frame frame;
    };
    std::deque<Level> open;  // growing a deque moves none of its elements
    size_t root_next = 0;
    for (;;) {
        const std::vector<Node>& list = open.empty() ? nodes : *open.back().nodes;
        size_t& next = open.empty() ? root_next : open.back().next;
        Frame& frame = open.empty() ? root : open.back().frame;
        if (next == list.size()) {
            if (open.empty()) return;
            leave(frame, open.size() > 1 ? open[open.size() - 2].frame : root);
            open.pop_back();
            continue;
        }
        const Node& node = list[next++];
        const auto* g = std::get_if<Group>(&node);
        if (!g) {
            leaf(node, frame);
            continue;
        }
        Level& child = open.emplace_back(Level{&g->children, 0, Frame{}});
        if (!enter(*g, frame, child.frame)) open.pop_back();
    }
}

// Visits every node under `nodes` that is not a group, in document order,
// with the transform in force on it: `t` after those of the groups around it.
template <class Leaf>
void walk_leaves(const std::vector<Node>& nodes, const Transform& t, Leaf&& leaf) {
    Transform root = t;
    walk_nodes(
        nodes, root,
        [](const Group& g, const Transform& parent, Transform& m) {
            m = parent.then_local(g.transform);
            return true;
        },
        leaf, [](const Transform&, const Transform&) {});
}

}  // namespace qb

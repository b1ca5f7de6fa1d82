// Walking a tree of parameters, or of values, in pre-order without recursion: a chain of
// links from the walk's top record down to the current one, grown on the heap past a
// few dozen levels, so that any depth the interface can build is walked in bounded stack.
// Also what serves both tree kinds (their traits, the count of a container's members), and
// the count of released member lists, by which a remembered chain knows that it may no
// longer match the tree.
#ifndef KVAL_TREE_WALK_H
#define KVAL_TREE_WALK_H

#include <cstddef>

#include "internal.h"

namespace kval_internal {

// Counts member lists released or shrunk by the library (free, remove), process-wide.
// A chain remembered between calls is trusted only while this count is unchanged, since
// only then are its owners alive and its indexes inside their lists.
void note_lists_released();
unsigned long lists_released();

// Per tree kind: whether a record is one of the kind (its code says so), whether it is a
// container, its release, and its member list (null for any other record); list() is the
// field itself, for code that fills or shrinks a container's list. A count of a record that
// is no container gives lone_count: one for a single value, -1 (refused) for a parameter.
struct parameter_tree {
    using record = KVAL_parameter;
    static bool is_record(const record *candidate) { return is_parameter_code(candidate->classification); }
    static bool is_container(const record *candidate) { return is_aggregate(candidate->classification); }
    static int lone_count(const record *) { return -1; }
    static void release(record *released) { KVAL_free_parameter(released); }
    static record **members(const record *container) {
        return is_container(container) ? container->value.parameters : nullptr;
    }
    static record **&list(record *container) { return container->value.parameters; }
};
struct value_tree {
    using record = KVAL_value;
    static bool is_record(const record *candidate) { return is_value_code(candidate->type); }
    static bool is_container(const record *candidate) { return (candidate->type & KVAL_ARRAY) != 0; }
    static int lone_count(const record *single) { return is_record(single) ? 1 : -1; }
    static void release(record *released) { KVAL_free_value(released); }
    static record **members(const record *container) {
        return is_container(container) ? container->datum.list : nullptr;
    }
    static record **&list(record *container) { return container->datum.list; }
};

// The members of a container as KVAL_count_parameters and KVAL_count_values count them:
// -1 with KVAL_BAD_ARGUMENT for none; lone_count with KVAL_ILLEGAL_SYNTAX for a record
// that is no container; 0 with KVAL_EMPTY for one without a list.
template <typename Tree>
int count_members(const typename Tree::record *container) {
    KVAL_errno = KVAL_NO_ERROR;
    if (container == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return -1;
    }
    if (!Tree::is_container(container)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return Tree::lone_count(container);
    }
    typename Tree::record *const *members = Tree::members(container);
    if (members == nullptr) {
        KVAL_errno = KVAL_EMPTY;
        return 0;
    }
    int count = 0;
    while (members[count] != nullptr) ++count;
    return count;
}

// The levels of a walk: a few dozen inside it, more on the heap.
template <typename Entry>
using levels = growable_array<Entry, 32>;

// The position of a pre-order walk: links[k].owner's member at links[k].index is where
// the walk stands at level k, and links[k + 1].owner is that member. links[0].owner is
// the record the walk started below; it is never visited itself.
template <typename Tree>
struct chain {
    using record = typename Tree::record;
    struct link {
        record *owner;
        std::size_t index;
    };
    levels<link> links;

    record *at(std::size_t level) const { return Tree::members(links[level].owner)[links[level].index]; }
    record *current() const { return at(links.size - 1); }
    record *parent() const { return links.top().owner; }

    // Places the walk on the first member of top, which has a member list; false when
    // that list holds no member.
    bool begin(record *top) {
        links.size = 0;
        links.push({top, 0});  // the first level always fits
        return current() != nullptr;
    }

    enum step_result { moved, ended, no_memory, tree_changed };

    // Moves to the next record in pre-order: into the current record's members, else to
    // the next member, climbing out of finished lists. Climbing checks that the level
    // left is still the member its owner's link names, so a chain kept from an earlier
    // call notices a tree changed by hand (tree_changed).
    step_result step() {
        record *here = current();
        record **inner = Tree::members(here);
        if (inner != nullptr && inner[0] != nullptr) return links.push({here, 0}) ? moved : no_memory;
        for (;;) {
            link &last = links.top();
            if (Tree::members(last.owner)[++last.index] != nullptr) return moved;
            if (--links.size == 0) return ended;
            if (current() != last.owner) return tree_changed;
        }
    }
};

}  // namespace kval_internal

#endif

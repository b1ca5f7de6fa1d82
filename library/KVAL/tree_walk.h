// Walking a tree of parameters, or of values, in pre-order without recursion: a chain of
// links from the walk's top record down to the current one, grown on the heap past a
// few dozen levels, so that any depth the interface can build is walked in bounded stack.
// Also the count of released member lists, by which a remembered chain knows that it
// may no longer match the tree.
#ifndef KVAL_TREE_WALK_H
#define KVAL_TREE_WALK_H

#include <cstddef>
#include <cstdlib>

#include "internal.h"

namespace kval_internal {

// Counts member lists released or shrunk by the library (free, remove), process-wide.
// A chain remembered between calls is trusted only while this count is unchanged, since
// only then are its owners alive and its indexes inside their lists.
void note_lists_released();
unsigned long lists_released();

// The member list of a container record (null for any other record), per tree kind;
// list() is the field itself, for code that fills or shrinks a container's list.
struct parameter_tree {
    using record = KVAL_parameter;
    static record **members(const record *container) {
        return is_aggregate(container->classification) ? container->value.parameters : nullptr;
    }
    static record **&list(record *container) { return container->value.parameters; }
};
struct value_tree {
    using record = KVAL_value;
    static record **members(const record *container) {
        return (container->type & KVAL_ARRAY) ? container->datum.list : nullptr;
    }
    static record **&list(record *container) { return container->datum.list; }
};

// A growable array with room for a few entries inside it. Not copyable.
template <typename Entry>
struct levels {
    static constexpr std::size_t LOCAL = 32;
    Entry local[LOCAL];
    Entry *entries = local;
    std::size_t count = 0;
    std::size_t capacity = LOCAL;

    levels() = default;
    levels(const levels &) = delete;
    levels &operator=(const levels &) = delete;
    ~levels() {
        if (entries != local) std::free(entries);
    }

    Entry &operator[](std::size_t level) { return entries[level]; }
    const Entry &operator[](std::size_t level) const { return entries[level]; }
    Entry &top() { return entries[count - 1]; }
    const Entry &top() const { return entries[count - 1]; }

    // Returns false (nothing changed) when memory ran out.
    bool push(const Entry &entry) {
        if (count == capacity && !grow(count + 1)) return false;
        entries[count++] = entry;
        return true;
    }
    bool grow(std::size_t wanted) {
        if (wanted <= capacity) return true;
        std::size_t grown = capacity;
        while (grown < wanted) grown *= 2;
        void *moved = entries == local ? std::malloc(grown * sizeof(Entry))
                                       : std::realloc(entries, grown * sizeof(Entry));
        if (moved == nullptr) return false;
        if (entries == local)
            for (std::size_t index = 0; index < count; ++index) static_cast<Entry *>(moved)[index] = local[index];
        entries = static_cast<Entry *>(moved);
        capacity = grown;
        return true;
    }
};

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
    record *current() const { return at(links.count - 1); }
    record *parent() const { return links[links.count - 1].owner; }

    // Places the walk on the first member of top, which has a member list; false when
    // that list holds no member.
    bool begin(record *top) {
        links.count = 0;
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
            if (--links.count == 0) return ended;
            if (current() != last.owner) return tree_changed;
        }
    }
};

}  // namespace kval_internal

#endif

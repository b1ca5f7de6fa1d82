// The members of a list under construction (an aggregate's parameters, an array's values),
// and the member lists as a tree keeps them: null for no member, else a block from malloc
// of exactly the members and a null terminator. Most lists are short: their members are
// collected inside the list under construction, on the stack, and the finished list is
// made once at its exact size.
#ifndef KVAL_MEMBER_LIST_H
#define KVAL_MEMBER_LIST_H

#include <cstddef>

#include "internal.h"

namespace kval_internal {

template <typename Record>
class member_list {
public:
    // Makes room for one more member, so that storing it cannot fail. Returns 0, or
    // KVAL_OUT_OF_MEMORY (KVAL_errno set).
    int reserve() {
        if (members_.reserve(members_.size + 1)) return 0;
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return KVAL_OUT_OF_MEMORY;
    }
    void store(Record *member) { members_[members_.size++] = member; }

    std::size_t count() const { return members_.size; }
    // Hands the only member over, the list left empty.
    Record *take_only() {
        Record *only = members_[0];
        members_.clear();
        return only;
    }

    // Hands the members over as a kept list, null when there are none. Returns 0, or
    // KVAL_OUT_OF_MEMORY (KVAL_errno set) with the members still here.
    int finish(Record **&list) {
        std::size_t count = members_.size;
        if (count == 0) {
            list = nullptr;
            return 0;
        }
        Record **made = members_.hand_over(count + 1);
        if (made == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            return KVAL_OUT_OF_MEMORY;
        }
        made[count] = nullptr;
        list = made;
        return 0;
    }

    // Releases the members still held, with the given release function.
    template <typename Release>
    void release_all(Release release) {
        for (std::size_t index = 0; index < members_.size; ++index) release(members_[index]);
        members_.clear();
    }

private:
    // Small enough that the deepest nesting keeps the stack modest.
    growable_array<Record *, 16> members_;
};

// The members of a kept list, 0 for none.
template <typename Record>
std::size_t members_in(Record *const *list) {
    std::size_t count = 0;
    if (list != nullptr)
        while (list[count] != nullptr) ++count;
    return count;
}

// A kept list of count empty slots, null for none. False without memory.
template <typename Record>
bool make_empty_list(Record **&list, std::size_t count) {
    if (count == 0) return true;
    if (!resize_block(list, count + 1)) return false;
    for (std::size_t slot = 0; slot <= count; ++slot) list[slot] = nullptr;
    return true;
}

// Appends member to a kept list of count members. False, the list untouched, without memory.
template <typename Record>
bool append_member(Record **&list, std::size_t count, Record *member) {
    if (!resize_block(list, count + 2)) return false;
    list[count] = member;
    list[count + 1] = nullptr;
    return true;
}

// Takes the member at index out of a kept list, the later members moving toward the front,
// and trims the list (null once empty). False when the trim fails; the list is then still
// whole and terminated.
template <typename Record>
bool take_out_member(Record **&list, std::size_t index) {
    std::size_t slots = index;  // the members left and the terminator
    for (; list[slots] != nullptr; ++slots) list[slots] = list[slots + 1];
    return resize_block(list, slots == 1 ? 0 : slots);
}

}  // namespace kval_internal

#endif

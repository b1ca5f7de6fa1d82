// The members of a list under construction (an aggregate's parameters, an array's values).
// Most lists are short: their members are collected on the stack and the finished list is
// allocated once at its exact size. A list that outgrows the stack moves to a growing
// heap list, which is trimmed when finished.
#ifndef KVAL_MEMBER_LIST_H
#define KVAL_MEMBER_LIST_H

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace kval_internal {

template <typename Record>
struct member_list {
    // Small enough that the deepest nesting keeps the stack modest.
    static constexpr std::size_t LOCAL = 16;

    Record *local[LOCAL];
    Record **heap = nullptr;  // null-terminated, once the members outgrew local
    std::size_t count = 0;
    std::size_t capacity = 0;

    member_list() = default;
    member_list(const member_list &) = delete;
    member_list &operator=(const member_list &) = delete;

    // Makes room for one more member, so that storing it cannot fail. Returns 0, or
    // KVAL_OUT_OF_MEMORY (KVAL_errno set). The heap list doubles: a list of a million
    // members is copied some twenty times, not a thousand (finish trims it).
    int reserve() {
        if (heap == nullptr ? count < LOCAL : count < capacity) return 0;
        std::size_t grown = heap == nullptr ? 2 * LOCAL : 2 * capacity;
        auto *resized = static_cast<Record **>(std::realloc(heap, (grown + 1) * sizeof(Record *)));
        if (resized == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            return KVAL_OUT_OF_MEMORY;
        }
        if (heap == nullptr) std::memcpy(resized, local, count * sizeof(Record *));
        heap = resized;
        capacity = grown;
        return 0;
    }

    void store(Record *member) {
        if (heap != nullptr) heap[count] = member;
        else local[count] = member;
        ++count;
    }

    Record *first() const { return heap != nullptr ? heap[0] : local[0]; }

    // Hands the members over as a list of exactly count + 1 slots, null when there are
    // none. Returns 0, or KVAL_OUT_OF_MEMORY (KVAL_errno set) with the members still here.
    int finish(Record **&list) {
        if (heap != nullptr) {
            heap[count] = nullptr;
            if (reduce_list(heap) != 0) return KVAL_OUT_OF_MEMORY;
            list = heap;
        } else if (count == 0) {
            list = nullptr;
        } else {
            auto *made = static_cast<Record **>(std::malloc((count + 1) * sizeof(Record *)));
            if (made == nullptr) {
                KVAL_errno = KVAL_OUT_OF_MEMORY;
                return KVAL_OUT_OF_MEMORY;
            }
            std::memcpy(made, local, count * sizeof(Record *));
            made[count] = nullptr;
            list = made;
        }
        heap = nullptr;
        count = capacity = 0;
        return 0;
    }

    // Releases the members still held, with the given release function.
    template <typename Release>
    void release_all(Release release) {
        Record **members = heap != nullptr ? heap : local;
        for (std::size_t index = 0; index < count; ++index) release(members[index]);
        std::free(heap);
        heap = nullptr;
        count = capacity = 0;
    }
};

}  // namespace kval_internal

#endif

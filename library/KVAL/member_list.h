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
    // From here enlarge_list adds a fixed 1024 slots, which would copy a list of a million
    // members a thousand times: the room doubles instead.
    static constexpr std::size_t DOUBLING_FROM = 1024;

    Record *local[LOCAL];
    Record **heap = nullptr;  // once the members outgrew local; terminated by finish
    std::size_t count = 0;
    std::size_t capacity = 0;

    member_list() = default;
    member_list(const member_list &) = delete;
    member_list &operator=(const member_list &) = delete;

    // Makes room for one more member, so that storing it cannot fail. Returns 0, or
    // KVAL_OUT_OF_MEMORY (KVAL_errno set).
    int reserve() {
        if (heap == nullptr) {
            if (count < LOCAL) return 0;
            std::size_t grown = 2 * LOCAL;
            heap = static_cast<Record **>(std::calloc(grown + 1, sizeof(Record *)));
            if (heap == nullptr) {
                KVAL_errno = KVAL_OUT_OF_MEMORY;
                return KVAL_OUT_OF_MEMORY;
            }
            std::memcpy(heap, local, count * sizeof(Record *));
            capacity = grown;
            return 0;
        }
        if (count < capacity) return 0;
        return capacity < DOUBLING_FROM ? enlarge_list(heap, capacity) : double_room();
    }

    void store(Record *member) {
        if (heap != nullptr) heap[count] = member;
        else local[count] = member;
        ++count;
    }

    int double_room() {
        std::size_t grown = 2 * capacity;
        auto *resized = static_cast<Record **>(std::realloc(heap, (grown + 1) * sizeof(Record *)));
        if (resized == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            return KVAL_OUT_OF_MEMORY;
        }
        heap = resized;
        capacity = grown;
        return 0;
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

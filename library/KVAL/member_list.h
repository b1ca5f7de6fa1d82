// The members of a list under construction (an aggregate's parameters, an array's values),
// and the member lists as a tree keeps them: null for no member, else a block from malloc
// of the members and a null terminator, and nothing a reader looks at behind it. Most
// lists are short: their members are collected inside the list under construction, on the
// stack, and the finished list is made once at its exact size. A list grown long by
// appends keeps room to spare (see append_to_list).
#ifndef KVAL_MEMBER_LIST_H
#define KVAL_MEMBER_LIST_H

#include <malloc.h>

#include <climits>
#include <cstddef>
#include <cstdint>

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

// Appending to a kept list in amortised constant time. A list that appends made long
// (ROOMY_FROM members on) is kept with room to spare, grown by half each time it fills, so
// that its appends move each pointer a bounded number of times; shorter lists are kept at
// their exact size and counted on each append, as before. The end of a roomy list is
// found without counting: the last slot of its block (by malloc_usable_size, the
// allocator's own record) holds a check word, the count mixed with the block's address
// and first member. The count is trusted only when the word gives one with room behind
// it, a member at count - 1 and the terminator at count; an edit that moved the end since
// (a removal or detach, an append or insertion by hand, a new block, another list at the
// same address, a new first member) fails that test and the list is counted afresh. Only
// a list cut short by hand, a null written before its end with the old last slot left
// set, is not seen: no check short of counting could see it. The word lies behind the
// terminator, where no reader looks, and every slot read or written lies inside the
// block, whoever made it. The state lives in the list itself: no cache, nothing shared
// between threads.
namespace roomy {

constexpr std::size_t ROOMY_FROM = 64;

template <typename Record>
std::size_t slots_of(Record **list) {
    return list != nullptr ? malloc_usable_size(list) / sizeof(Record *) : 0;
}

inline std::uint64_t mixed(std::uint64_t bits) {
    bits ^= bits >> 30;
    bits *= 0xBF58476D1CE4E5B9u;
    bits ^= bits >> 27;
    bits *= 0x94D049BB133111EBu;
    return bits ^ (bits >> 31);
}

// The word that, with the count, sits in the last slot of a roomy list.
template <typename Record>
std::uintptr_t key_of(Record *const *list) {
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(list));
    auto first = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(list[0]));
    return static_cast<std::uintptr_t>(mixed(address) ^ mixed(first ^ 0x9E3779B97F4A7C15u));
}

// The count the check word gives, when the list ends there with room behind: true with it.
template <typename Record>
bool checked_count(Record **list, std::size_t slots, std::size_t &count) {
    if (slots < ROOMY_FROM + 3) return false;
    std::size_t told = reinterpret_cast<std::uintptr_t>(list[slots - 1]) ^ key_of(list);
    if (told < ROOMY_FROM || told > slots - 3) return false;
    if (list[told] != nullptr || list[told - 1] == nullptr) return false;
    count = told;
    return true;
}

template <typename Record>
void put_check_word(Record **list, std::size_t slots, std::size_t count) {
    list[slots - 1] = reinterpret_cast<Record *>(static_cast<std::uintptr_t>(count) ^ key_of(list));
}

// Moves the list of count members to a block with half as much room again as it needs
// (members, terminator, check word), taking over all of the block so that its last slot
// may be written. The slots of the block, or 0, the list untouched, without memory.
template <typename Record>
std::size_t make_room(Record **&list, std::size_t count) {
    std::size_t needed = count + 3;
    if (needed > SIZE_MAX / sizeof(Record *) / 2) return 0;
    std::size_t asked = needed + needed / 2;
    if (!resize_block(list, asked)) return 0;
    std::size_t slots = slots_of(list);
    // The same block, now wholly asked for. Should that fail, only the slots first asked
    // for are written, the check word lands short of the last slot, and the next append
    // counts.
    if (slots > asked && !resize_block(list, slots)) return asked;
    return slots;
}

}  // namespace roomy

// Appends member at the end of a kept list (absent, or a present one without members).
// False, the list untouched, without memory or when its count would pass INT_MAX.
template <typename Record>
bool append_to_list(Record **&list, Record *member) {
    std::size_t slots = roomy::slots_of(list);
    std::size_t count = 0;
    bool checked = roomy::checked_count(list, slots, count);
    if (!checked) count = members_in(list);
    if (count >= INT_MAX) return false;
    if (count + 1 < roomy::ROOMY_FROM) return append_member(list, count, member);
    if (!checked || count + 3 > slots) {
        slots = roomy::make_room(list, count);
        if (slots == 0) return false;
    }
    list[count] = member;
    list[count + 1] = nullptr;
    roomy::put_check_word(list, slots, count + 1);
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

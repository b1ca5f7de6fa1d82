// Appending members to aggregates and arrays, and removing (or detaching) them from
// anywhere below one.
#include <cstdlib>

#include "internal.h"
#include "tree_walk.h"

using namespace kval_internal;

namespace {

// Appends member to a list of count members (count may be 0 with a null list), growing
// it to exactly count + 2 slots. Returns false, the old list untouched, without memory.
template <typename Record>
bool append_member(Record **&list, int count, Record *member) {
    std::size_t slots = static_cast<std::size_t>(count) + 2;
    auto **grown = static_cast<Record **>(std::realloc(list, slots * sizeof(Record *)));
    if (grown == nullptr) return false;
    grown[count] = member;
    grown[count + 1] = nullptr;
    list = grown;
    return true;
}

// Takes the member at index out of a null-terminated list, shifting the later members
// and the terminator toward the front, then trims the list (null once empty).
// Returns false when the trim fails; the list is then still valid and terminated.
template <typename Record>
bool take_out(Record **&list, std::size_t index) {
    for (; list[index] != nullptr; ++index) list[index] = list[index + 1];
    note_lists_released();
    return reduce_list(list) == 0;
}

// Removal below one aggregate, depth first in member order: KVAL_NO_ERROR when removed,
// KVAL_EMPTY when the parameter is not below it, KVAL_OUT_OF_MEMORY when the trim failed
// (the parameter is removed all the same). A removed parameter is released unless it is
// detached for the caller.
int remove_below(KVAL_parameter *aggregate, const KVAL_parameter *parameter, bool release = true) {
    KVAL_parameter **&members = aggregate->value.parameters;
    if (members == nullptr) return KVAL_EMPTY;
    for (std::size_t index = 0; members[index] != nullptr; ++index) {
        KVAL_parameter *member = members[index];
        if (member == parameter) {
            if (release) KVAL_free_parameter(member);
            return take_out(members, index) ? KVAL_NO_ERROR : KVAL_OUT_OF_MEMORY;
        }
        if (is_aggregate(member->classification)) {
            int code = remove_below(member, parameter, release);
            if (code != KVAL_EMPTY) return code;
        }
    }
    return KVAL_EMPTY;
}

// Whether a parameter may be taken out of the aggregate; sets KVAL_errno either way.
bool takes_out(const KVAL_parameter *aggregate, const KVAL_parameter *parameter) {
    KVAL_errno = KVAL_NO_ERROR;
    if (aggregate == nullptr || parameter == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return false;
    }
    if (!is_aggregate(aggregate->classification)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return false;
    }
    return true;
}

int remove_below(KVAL_value *array, const KVAL_value *value) {
    KVAL_value **&members = array->datum.list;
    if (members == nullptr) return KVAL_EMPTY;
    for (std::size_t index = 0; members[index] != nullptr; ++index) {
        KVAL_value *member = members[index];
        if (member == value) {
            KVAL_free_value(member);
            return take_out(members, index) ? KVAL_NO_ERROR : KVAL_OUT_OF_MEMORY;
        }
        if (member->type & KVAL_ARRAY) {
            int code = remove_below(member, value);
            if (code != KVAL_EMPTY) return code;
        }
    }
    return KVAL_EMPTY;
}

}  // namespace

extern "C" {

KVAL_parameter *KVAL_add_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter) {
    if (parameter == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    if (!is_parameter_code(parameter->classification)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return nullptr;
    }
    int count = KVAL_count_parameters(aggregate);
    if (count < 0) return nullptr;
    // A present list without members (never made by the library) is grown like an
    // absent one rather than refused, so the append still lands at the front.
    if (!append_member(aggregate->value.parameters, count, parameter)) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    KVAL_errno = KVAL_NO_ERROR;
    return aggregate;
}

KVAL_value *KVAL_add_value(KVAL_value *array, KVAL_value *value) {
    if (value == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    if (!is_value_code(value->type)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return nullptr;
    }
    int count = KVAL_count_values(array);
    // A single value counts as 1 with KVAL_ILLEGAL_SYNTAX: it takes no members.
    if (count < 0 || KVAL_errno == KVAL_ILLEGAL_SYNTAX) return nullptr;
    if (!append_member(array->datum.list, count, value)) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    KVAL_errno = KVAL_NO_ERROR;
    return array;
}

KVAL_parameter *KVAL_remove_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter) {
    if (!takes_out(aggregate, parameter)) return nullptr;
    KVAL_errno = remove_below(aggregate, parameter);
    return KVAL_errno == KVAL_NO_ERROR ? aggregate : nullptr;
}

KVAL_parameter *KVAL_detach_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter) {
    if (!takes_out(aggregate, parameter)) return nullptr;
    KVAL_errno = remove_below(aggregate, parameter, false);
    // A list that could not shrink is still whole: the parameter is out all the same.
    return KVAL_errno == KVAL_NO_ERROR || KVAL_errno == KVAL_OUT_OF_MEMORY ? parameter : nullptr;
}

KVAL_value *KVAL_remove_value(KVAL_value *array, KVAL_value *value) {
    if (array == nullptr || value == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    if (!(array->type & KVAL_ARRAY)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return nullptr;
    }
    KVAL_errno = remove_below(array, value);
    return KVAL_errno == KVAL_NO_ERROR ? array : nullptr;
}

}  // extern "C"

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

// Where a record lies below a container: its owner's list and its index there.
template <typename Tree>
struct place {
    typename Tree::record *owner = nullptr;
    std::size_t index = 0;
};

// Finds that very record below the container, depth first in member order, in one walk
// without recursion: KVAL_NO_ERROR with its place, KVAL_EMPTY when it is not below,
// KVAL_OUT_OF_MEMORY when the walk could not go deeper.
template <typename Tree>
int locate(typename Tree::record *container, const typename Tree::record *wanted, place<Tree> &found) {
    if (Tree::members(container) == nullptr) return KVAL_EMPTY;
    chain<Tree> links;
    if (!links.begin(container)) return KVAL_EMPTY;
    for (;;) {
        if (links.current() == wanted) {
            found = {links.parent(), links.links.top().index};
            return KVAL_NO_ERROR;
        }
        typename chain<Tree>::step_result moved = links.step();
        if (moved == chain<Tree>::ended) return KVAL_EMPTY;
        if (moved != chain<Tree>::moved) return KVAL_OUT_OF_MEMORY;
    }
}

// Takes the record at that place out of its list: KVAL_NO_ERROR, or KVAL_OUT_OF_MEMORY when
// the list could not shrink (the record is out all the same).
template <typename Tree>
int take_out(const place<Tree> &where) {
    return take_out(Tree::list(where.owner), where.index) ? KVAL_NO_ERROR : KVAL_OUT_OF_MEMORY;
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
    place<parameter_tree> where;
    if ((KVAL_errno = locate(aggregate, parameter, where)) != KVAL_NO_ERROR) return nullptr;
    KVAL_free_parameter(parameter);
    KVAL_errno = take_out(where);
    return KVAL_errno == KVAL_NO_ERROR ? aggregate : nullptr;
}

KVAL_parameter *KVAL_detach_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter) {
    if (!takes_out(aggregate, parameter)) return nullptr;
    place<parameter_tree> where;
    if ((KVAL_errno = locate(aggregate, parameter, where)) != KVAL_NO_ERROR) return nullptr;
    // A list that could not shrink is still whole: the parameter is out all the same.
    KVAL_errno = take_out(where);
    return parameter;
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
    place<value_tree> where;
    if ((KVAL_errno = locate(array, value, where)) != KVAL_NO_ERROR) return nullptr;
    KVAL_free_value(value);
    KVAL_errno = take_out(where);
    return KVAL_errno == KVAL_NO_ERROR ? array : nullptr;
}

}  // extern "C"

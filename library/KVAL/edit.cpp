// Appending members to aggregates and arrays, and removing (or detaching) them from
// anywhere below one.
#include "internal.h"
#include "member_list.h"
#include "tree_walk.h"

using namespace kval_internal;

namespace {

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
    note_lists_released();
    return take_out_member(Tree::list(where.owner), where.index) ? KVAL_NO_ERROR : KVAL_OUT_OF_MEMORY;
}

// Whether both are given and the container holds members (a single or empty value holds
// none), so that a member may be put into it or taken out; sets KVAL_errno either way.
template <typename Tree>
bool takes_members(const typename Tree::record *container, const typename Tree::record *member) {
    KVAL_errno = KVAL_NO_ERROR;
    if (container == nullptr || member == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return false;
    }
    if (!Tree::is_container(container)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return false;
    }
    return true;
}

// Appends the member to the container's list: the container, or null with KVAL_errno set.
template <typename Tree>
typename Tree::record *add_member(typename Tree::record *container, typename Tree::record *member) {
    if (member == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    if (!Tree::is_record(member)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return nullptr;
    }
    if (!takes_members<Tree>(container, member)) return nullptr;
    // A present list without members (never made by the library) is grown like an
    // absent one rather than refused, so the append still lands at the front.
    if (!append_to_list(Tree::list(container), member)) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    KVAL_errno = KVAL_NO_ERROR;
    return container;
}

// Takes the member out of its list anywhere below the container and releases it: the
// container, or null with KVAL_errno set.
template <typename Tree>
typename Tree::record *remove_member(typename Tree::record *container, typename Tree::record *member) {
    if (!takes_members<Tree>(container, member)) return nullptr;
    place<Tree> where;
    if ((KVAL_errno = locate(container, member, where)) != KVAL_NO_ERROR) return nullptr;
    Tree::release(member);
    KVAL_errno = take_out(where);
    return KVAL_errno == KVAL_NO_ERROR ? container : nullptr;
}

}  // namespace

extern "C" {

KVAL_parameter *KVAL_add_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter) {
    return add_member<parameter_tree>(aggregate, parameter);
}

KVAL_value *KVAL_add_value(KVAL_value *array, KVAL_value *value) { return add_member<value_tree>(array, value); }

KVAL_parameter *KVAL_remove_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter) {
    return remove_member<parameter_tree>(aggregate, parameter);
}

KVAL_parameter *KVAL_detach_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter) {
    if (!takes_members<parameter_tree>(aggregate, parameter)) return nullptr;
    place<parameter_tree> where;
    if ((KVAL_errno = locate(aggregate, parameter, where)) != KVAL_NO_ERROR) return nullptr;
    // A list that could not shrink is still whole: the parameter is out all the same.
    KVAL_errno = take_out(where);
    return parameter;
}

KVAL_value *KVAL_remove_value(KVAL_value *array, KVAL_value *value) { return remove_member<value_tree>(array, value); }

}  // extern "C"

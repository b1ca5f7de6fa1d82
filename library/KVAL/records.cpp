// Making, copying, releasing, counting and indexing parameter and value records.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"
#include "member_list.h"
#include "tree_walk.h"

using namespace kval_internal;

namespace {

// Process-wide: a tree released in one thread may be one that another thread's search
// remembers.
std::atomic<unsigned long> released_lists{0};

// The text must not be null, as strlen reads it; callers test that first and take a null result as
// out of memory. The copy belongs to the record and is released with it.
char *copy_text(const char *text) { return vesk::strndup(text, std::strlen(text)); }

KVAL_parameter *discard_parameter(KVAL_parameter *record, int code) {
    KVAL_free_parameter(record);
    KVAL_errno = code;
    return nullptr;
}

KVAL_value *discard_value(KVAL_value *record, int code) {
    KVAL_free_value(record);
    KVAL_errno = code;
    return nullptr;
}

// A type with both the string and the array bit would be stored as a string and
// read as a member list by every other operation, so no such record is made.
bool is_ambiguous_type(int type) { return (type & KVAL_STRING) && (type & KVAL_ARRAY); }

// A copy of one parameter record: name, comment and data, the value of one that is not an
// aggregate, and for an aggregate a member list with a slot for each member, to be filled
// by the walk. Null with KVAL_errno set, nothing left allocated.
KVAL_parameter *copy_parameter_record(const KVAL_parameter *source) {
    auto *copy = static_cast<KVAL_parameter *>(std::calloc(1, sizeof(KVAL_parameter)));
    if (copy == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    copy->classification = source->classification;
    copy->data = source->data;
    if (source->name != nullptr && (copy->name = copy_text(source->name)) == nullptr)
        return discard_parameter(copy, KVAL_OUT_OF_MEMORY);
    if (source->comment != nullptr && (copy->comment = copy_text(source->comment)) == nullptr)
        return discard_parameter(copy, KVAL_OUT_OF_MEMORY);
    if (is_aggregate(source->classification)) {
        // A present list without members (never made by the library) becomes no list.
        if (!make_empty_list(copy->value.parameters, members_in(source->value.parameters)))
            return discard_parameter(copy, KVAL_OUT_OF_MEMORY);
    } else if (source->value.value != nullptr) {
        if ((copy->value.value = KVAL_duplicate_value(source->value.value)) == nullptr)
            return discard_parameter(copy, KVAL_errno);
    }
    return copy;
}

// The same for a value record: type, base, units, its string, its number, or for a set or
// sequence a member list with a slot for each member.
KVAL_value *copy_value_record(const KVAL_value *source) {
    auto *copy = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
    if (copy == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    copy->type = source->type;
    copy->base = source->base;
    if (source->units != nullptr && (copy->units = copy_text(source->units)) == nullptr)
        return discard_value(copy, KVAL_OUT_OF_MEMORY);
    if (source->type & KVAL_ARRAY) {
        if (!make_empty_list(copy->datum.list, members_in(source->datum.list)))
            return discard_value(copy, KVAL_OUT_OF_MEMORY);
    } else if (source->type & KVAL_STRING) {
        if (source->datum.string != nullptr && (copy->datum.string = copy_text(source->datum.string)) == nullptr)
            return discard_value(copy, KVAL_OUT_OF_MEMORY);
    } else {
        copy->datum = source->datum;
    }
    return copy;
}

// A deep copy made in one pre-order walk of the source: each record copied goes into the
// slot of its copied container that matches its place in the source. Every list is made
// whole at once with empty slots, so a copy cut short by a failure is still a tree that
// releases cleanly. Null with KVAL_errno set, nothing left allocated.
template <typename Tree, typename CopyRecord>
typename Tree::record *copy_tree(const typename Tree::record *source, CopyRecord copy_record) {
    using record = typename Tree::record;
    record *copy = copy_record(source);
    if (copy == nullptr || Tree::members(copy) == nullptr) return copy;
    chain<Tree> links;
    levels<record *> copies;  // copies[k]: the copy of links[k].owner
    copies.push(copy);        // the first level always fits
    // The walk only reads the source; the chain holds records it may not change.
    links.begin(const_cast<record *>(source));
    for (;;) {
        record *made = copy_record(links.current());
        if (made == nullptr) break;
        Tree::list(copies.top())[links.links.top().index] = made;
        typename chain<Tree>::step_result moved = links.step();
        if (moved == chain<Tree>::ended) return copy;
        if (moved != chain<Tree>::moved) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            break;
        }
        if (links.links.size <= copies.size)
            copies.size = links.links.size;
        else if (!copies.push(made)) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            break;
        }
    }
    const int code = KVAL_errno;
    Tree::release(copy);
    KVAL_errno = code;
    return nullptr;
}

// The records below a container that has members, in one walk; -1 with
// KVAL_OUT_OF_MEMORY when the walk cannot go deeper for want of memory. Like a count of
// each container in turn, it leaves KVAL_EMPTY when the last container met has no list.
template <typename Tree>
int count_below(const typename Tree::record *container) {
    chain<Tree> links;
    // The walk only reads the tree.
    links.begin(const_cast<typename Tree::record *>(container));
    int total = 0;
    bool last_container_empty = false;
    for (;;) {
        const typename Tree::record *here = links.current();
        ++total;
        if (Tree::is_container(here)) last_container_empty = Tree::members(here) == nullptr;
        typename chain<Tree>::step_result moved = links.step();
        if (moved == chain<Tree>::ended) break;
        if (moved != chain<Tree>::moved) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            return -1;
        }
    }
    KVAL_errno = last_container_empty ? KVAL_EMPTY : KVAL_NO_ERROR;
    return total;
}

// The members of a container and all records below them, counted as count_members
// counts the container itself.
template <typename Tree>
int count_all(const typename Tree::record *container) {
    int count = count_members<Tree>(container);
    if (count <= 0 || KVAL_errno == KVAL_ILLEGAL_SYNTAX) return count;
    return count_below<Tree>(container);
}

// The index of the very member in the container's list: -1 with the code of the count for
// a container that cannot be counted (or a single value), -1 with KVAL_EMPTY when it is
// not a member.
template <typename Tree>
int index_of(const typename Tree::record *container, const typename Tree::record *member) {
    int count = count_members<Tree>(container);
    if (count < 0 || KVAL_errno == KVAL_ILLEGAL_SYNTAX) return -1;
    typename Tree::record *const *members = Tree::members(container);
    for (int index = 0; index < count; ++index)
        if (members[index] == member) {
            KVAL_errno = KVAL_NO_ERROR;
            return index;
        }
    KVAL_errno = KVAL_EMPTY;
    return -1;
}

// Puts a value on the stack of records still to be released, linked through its units
// field (released first; the pointer is only ever read back as the value it was).
void push_for_release(KVAL_value *&pending, KVAL_value *value) {
    if (value == nullptr) return;
    std::free(value->units);
    value->units = reinterpret_cast<char *>(pending);
    pending = value;
}

}  // namespace

namespace kval_internal {

void note_lists_released() { released_lists.fetch_add(1, std::memory_order_relaxed); }
unsigned long lists_released() { return released_lists.load(std::memory_order_relaxed); }

}  // namespace kval_internal

extern "C" {

KVAL_parameter *KVAL_new_parameter(const char *name, int classification, void *value,
                                   const char *comment, void *data) {
    KVAL_errno = KVAL_NO_ERROR;
    auto *record = static_cast<KVAL_parameter *>(std::calloc(1, sizeof(KVAL_parameter)));
    if (record == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    record->classification = classification;
    // The first field of either record kind tells which kind the value argument is.
    int value_code = value ? *static_cast<const int32_t *>(value) : 0;
    if (classification == 0) {
        if (name != nullptr) {
            record->classification = classify_name(name);
        } else if (value == nullptr) {
            if (comment != nullptr || data != nullptr) KVAL_errno = KVAL_BAD_ARGUMENT;
            return record;
        } else if (is_parameter_code(value_code)) {
            record->classification = KVAL_GROUP;
        } else if (is_value_code(value_code)) {
            record->classification = KVAL_ASSIGNMENT;
        }
    } else if (!is_parameter_code(classification)) {
        return discard_parameter(record, KVAL_BAD_ARGUMENT);
    }
    if (name != nullptr && (record->name = copy_text(name)) == nullptr)
        return discard_parameter(record, KVAL_OUT_OF_MEMORY);
    if (comment != nullptr && (record->comment = copy_text(comment)) == nullptr)
        return discard_parameter(record, KVAL_OUT_OF_MEMORY);
    if (value != nullptr) {
        if (is_value_code(value_code)) {
            if (record->classification != KVAL_ASSIGNMENT)
                return discard_parameter(record, KVAL_ILLEGAL_SYNTAX);
            record->value.value = static_cast<KVAL_value *>(value);
        } else {
            if (!is_aggregate(record->classification))
                return discard_parameter(record, KVAL_ILLEGAL_SYNTAX);
            if (!append_member(record->value.parameters, 0, static_cast<KVAL_parameter *>(value)))
                return discard_parameter(record, KVAL_OUT_OF_MEMORY);
        }
    }
    record->data = data;
    return record;
}

KVAL_value *KVAL_new_value(int type, const void *datum, int base, const char *units) {
    KVAL_errno = KVAL_NO_ERROR;
    auto *record = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
    if (record == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    record->type = type;
    if (type == 0) {
        if (datum != nullptr || base != 0 || units != nullptr) KVAL_errno = KVAL_BAD_ARGUMENT;
        return record;
    }
    if (!is_value_code(type) || is_ambiguous_type(type)) return discard_value(record, KVAL_BAD_ARGUMENT);
    if (units != nullptr && (record->units = copy_text(units)) == nullptr)
        return discard_value(record, KVAL_OUT_OF_MEMORY);
    if (datum == nullptr) return record;
    if (type == KVAL_INTEGER) {
        if (base == 0) base = 10;
        if (base > -2 && base < 2) return discard_value(record, KVAL_BAD_ARGUMENT);
        if (base > 36 || base < -36) return discard_value(record, KVAL_BAD_ARGUMENT);
        record->datum.integer = *static_cast<const long *>(datum);
        record->base = base;
    } else if (type == KVAL_REAL) {
        record->datum.real = *static_cast<const double *>(datum);
    } else if (type & KVAL_STRING) {
        if ((record->datum.string = copy_text(static_cast<const char *>(datum))) == nullptr)
            return discard_value(record, KVAL_OUT_OF_MEMORY);
    } else if (type & KVAL_ARRAY) {
        auto *member = static_cast<KVAL_value *>(const_cast<void *>(datum));
        if (!is_value_code(member->type)) {
            record->datum.list = nullptr;
            return discard_value(record, KVAL_ILLEGAL_SYNTAX);
        }
        if (!append_member(record->datum.list, 0, member)) return discard_value(record, KVAL_OUT_OF_MEMORY);
    }
    return record;
}

KVAL_parameter *KVAL_duplicate_parameter(const KVAL_parameter *parameter) {
    // A null argument has nothing to copy: refused like the counts refuse it.
    if (parameter == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    KVAL_parameter *copy = copy_tree<parameter_tree>(parameter, copy_parameter_record);
    if (copy == nullptr) return nullptr;
    KVAL_errno = KVAL_NO_ERROR;
    return copy;
}

KVAL_value *KVAL_duplicate_value(const KVAL_value *value) {
    if (value == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    KVAL_value *copy = copy_tree<value_tree>(value, copy_value_record);
    if (copy == nullptr) return nullptr;
    KVAL_errno = KVAL_NO_ERROR;
    return copy;
}

// Both releases keep the records still to be released in a stack threaded through the
// records themselves, so that a tree of any depth is released without recursion and
// without allocating: a release cannot fail for want of memory.
void KVAL_free_parameter(KVAL_parameter *parameter) {
    if (parameter == nullptr) return;
    parameter->data = nullptr;
    KVAL_parameter *pending = parameter;  // linked through data, never followed otherwise
    while (pending != nullptr) {
        KVAL_parameter *record = pending;
        pending = static_cast<KVAL_parameter *>(record->data);
        if (record->value.value != nullptr) {
            if (is_aggregate(record->classification)) {
                for (KVAL_parameter **member = record->value.parameters; *member; ++member) {
                    (*member)->data = pending;
                    pending = *member;
                }
                std::free(record->value.parameters);
                note_lists_released();
            } else {
                KVAL_free_value(record->value.value);
            }
        }
        std::free(record->name);
        std::free(record->comment);
        std::free(record);
    }
}

void KVAL_free_value(KVAL_value *value) {
    KVAL_value *pending = nullptr;
    push_for_release(pending, value);
    while (pending != nullptr) {
        KVAL_value *record = pending;
        pending = reinterpret_cast<KVAL_value *>(record->units);
        if (record->type & KVAL_ARRAY) {
            if (record->datum.list != nullptr) {
                for (KVAL_value **member = record->datum.list; *member; ++member) push_for_release(pending, *member);
                std::free(record->datum.list);
                note_lists_released();
            }
        } else if (record->type & KVAL_STRING) {
            std::free(record->datum.string);
        }
        std::free(record);
    }
}

int KVAL_count_parameters(const KVAL_parameter *aggregate) { return count_members<parameter_tree>(aggregate); }

int KVAL_count_all_parameters(const KVAL_parameter *aggregate) { return count_all<parameter_tree>(aggregate); }

int KVAL_count_values(const KVAL_value *value) { return count_members<value_tree>(value); }

int KVAL_count_all_values(const KVAL_value *value) { return count_all<value_tree>(value); }

int KVAL_index_parameter(const KVAL_parameter *aggregate, const KVAL_parameter *parameter) {
    return index_of<parameter_tree>(aggregate, parameter);
}

int KVAL_index_value(const KVAL_value *array, const KVAL_value *value) { return index_of<value_tree>(array, value); }

}  // extern "C"

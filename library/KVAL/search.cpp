// Finding parameters below an aggregate and values inside an array, depth first in
// member order, optionally continuing after an item found before.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"

using namespace kval_internal;

namespace {

// How one call over a member list ends. START_NOT_HERE tells the caller that the
// pending start was not met in that list, so it is still pending after it.
enum class outcome { found, not_found, start_not_here };

// A member without a name never matches.
bool same_name(const char *name, const char *wanted) {
    return name != nullptr && same_name_ignoring_case(name, wanted);
}

// A path split into names: `count` zero-terminated names stored one after another.
// An absolute path names members of the aggregate searched; the rest of a path after
// its first name is always absolute.
struct path {
    const char *name = nullptr;
    std::size_t count = 0;
    bool absolute = false;

    path rest() const { return {name + std::strlen(name) + 1, count - 1, true}; }
};

// Only the first character of KVAL_parameter_path_delimiter is the delimiter; any
// further characters are ignored, and an empty (or null) setting means no delimiter,
// so a path is a single name and never absolute. The path is copied once per search
// and split in place, so no allocation is made per aggregate or candidate.
char *split_path(const char *text, path &split) {
    const char *setting = KVAL_parameter_path_delimiter;
    char delimiter = setting != nullptr ? setting[0] : '\0';
    split.absolute = delimiter != '\0' && text[0] == delimiter;
    if (split.absolute) ++text;
    char *copy = vesk::strndup(text, std::strlen(text));
    if (copy == nullptr) return nullptr;
    split.name = copy;
    split.count = 1;
    if (delimiter != '\0')
        for (char *character = copy; *character != '\0'; ++character)
            if (*character == delimiter) {
                *character = '\0';
                ++split.count;
            }
    return copy;
}

struct parameter_search {
    unsigned int mode;
    const void *spec;
    KVAL_parameter *found = nullptr;
    KVAL_parameter *parent = nullptr;

    bool by_path() const { return mode == 1; }

    bool matches(const KVAL_parameter *member, const path &names) const {
        switch (mode) {
            case 0:
                return true;
            case 1:
                return names.count == 1 && same_name(member->name, names.name);
            case 2: {
                auto bits = reinterpret_cast<std::uintptr_t>(spec);
                auto classification = static_cast<std::uint32_t>(member->classification);
                return (classification & bits) == bits;
            }
            case 3:
                return member == spec;
            default:
                return member->data == spec;
        }
    }

    // The member is an aggregate named by the first name of a path that goes on below it.
    static bool leads_on(const KVAL_parameter *member, const path &names) {
        return names.count > 1 && same_name(member->name, names.name);
    }

    // One aggregate's member list. `start`, when not null, is the pending start: nothing
    // matches until it has been passed. A probe only looks for the start and ends with
    // not_found as soon as it meets it. Recursion goes one level per aggregate nesting.
    outcome search(KVAL_parameter *aggregate, const KVAL_parameter *start, const path &names, bool probe) {
        KVAL_parameter **members = aggregate->value.parameters;
        if (members == nullptr) return outcome::start_not_here;
        for (std::size_t index = 0; members[index] != nullptr; ++index) {
            KVAL_parameter *member = members[index];
            bool direct_look;
            bool probe_inside;
            if (start != nullptr && member == start) {
                start = nullptr;
                if (probe) return outcome::not_found;
                if (!is_aggregate(member->classification)) continue;
                direct_look = by_path() && leads_on(member, names);
                probe_inside = false;
            } else {
                if (start == nullptr && matches(member, names)) {
                    found = member;
                    parent = aggregate;
                    return outcome::found;
                }
                if (!is_aggregate(member->classification)) continue;
                direct_look = by_path() && !probe && leads_on(member, names);
                probe_inside = by_path() && !direct_look && start != nullptr;
            }
            if (direct_look || probe_inside) {
                outcome inner = direct_look ? search(member, start, names.rest(), false)
                                            : search(member, start, names, true);
                if (inner == outcome::found) return inner;
                if (inner == outcome::start_not_here) continue;
                if (probe) return outcome::not_found;
                if (names.absolute) {
                    start = nullptr;
                    continue;
                }
                // A relative path is looked for again deeper inside the member; a start
                // that was pending is still looked for there.
            }
            if (by_path() && names.absolute) continue;
            outcome deep = search(member, start, names, false);
            if (deep == outcome::found) return deep;
            if (deep == outcome::not_found) start = nullptr;
        }
        return start != nullptr ? outcome::start_not_here : outcome::not_found;
    }
};

// Searches that visit candidates in plain document order (every mode but paths of more
// than one name and absolute paths) walk the tree without recursion and remember where
// they found their match: the chain of aggregates and member indexes from the aggregate
// searched down to it. A search that continues after that very match, below that very
// aggregate, checks the chain against the tree as it is now and resumes from there, so a
// run of continuing searches costs one walk of the tree instead of one walk per match.
// The chain is only trusted after each of its links has been found again in the live
// member lists, so edits or released trees between calls merely cost a walk from the start.
// Each thread remembers the chain of its own last search.
constexpr std::size_t CHAIN_DEPTH = 64;

struct chain {
    const KVAL_parameter *aggregate = nullptr;  // null: nothing remembered
    const KVAL_parameter *found = nullptr;
    std::size_t depth = 0;
    const KVAL_parameter *owners[CHAIN_DEPTH] = {};  // owners[0] is the aggregate searched
    std::size_t indexes[CHAIN_DEPTH] = {};           // owners[k]'s member at indexes[k] leads on

    KVAL_parameter *at(std::size_t level) const { return owners[level]->value.parameters[indexes[level]]; }
};

thread_local chain remembered;

bool plain_order(unsigned int mode, const path &names) {
    return mode != 1 || (names.count == 1 && !names.absolute);
}

// The remembered chain still leads from this aggregate to this start.
bool chain_holds(const chain &links, const KVAL_parameter *aggregate, const KVAL_parameter *start) {
    if (links.aggregate == nullptr || links.aggregate != aggregate || links.found != start || links.depth == 0)
        return false;
    for (std::size_t level = 0; level < links.depth; ++level) {
        const KVAL_parameter *owner = links.owners[level];
        if (!is_aggregate(owner->classification) || owner->value.parameters == nullptr) return false;
        KVAL_parameter **members = owner->value.parameters;
        for (std::size_t index = 0; index < links.indexes[level]; ++index)
            if (members[index] == nullptr) return false;
        const KVAL_parameter *expected = level + 1 < links.depth ? links.owners[level + 1] : start;
        if (members[links.indexes[level]] != expected) return false;
    }
    return true;
}

// Moves the chain to the next parameter in document order: into the current one's members
// when it is an aggregate that has some, else to the next member, climbing out of lists
// that are done. Returns false at the end of the tree, or when the chain would grow past
// its capacity (overflow is then set).
bool step(chain &links, bool &overflow) {
    KVAL_parameter *current = links.at(links.depth - 1);
    if (is_aggregate(current->classification) && current->value.parameters != nullptr &&
        current->value.parameters[0] != nullptr) {
        if (links.depth == CHAIN_DEPTH) {
            overflow = true;
            return false;
        }
        links.owners[links.depth] = current;
        links.indexes[links.depth] = 0;
        ++links.depth;
        return true;
    }
    for (;;) {
        ++links.indexes[links.depth - 1];
        if (links.at(links.depth - 1) != nullptr) return true;
        if (--links.depth == 0) return false;
    }
}

// The search in document order from the start (or from the beginning). Returns false when
// the tree is deeper than the chain holds; the caller then searches by recursion.
bool walk(parameter_search &search, KVAL_parameter *aggregate, const KVAL_parameter *start, const path &names,
          outcome &result) {
    chain links;
    bool pending = start != nullptr;
    if (pending && chain_holds(remembered, aggregate, start)) {
        links = remembered;
        pending = false;
    } else {
        links.owners[0] = aggregate;
        links.indexes[0] = 0;
        links.depth = 1;
        KVAL_parameter *first = links.at(0);
        if (first == nullptr) {
            result = pending ? outcome::start_not_here : outcome::not_found;
            return true;
        }
        if (pending && first == start) {
            pending = false;
        } else if (!pending && search.matches(first, names)) {
            search.found = first;
            search.parent = aggregate;
            links.aggregate = aggregate;
            links.found = first;
            remembered = links;
            result = outcome::found;
            return true;
        }
    }
    remembered.aggregate = nullptr;
    bool overflow = false;
    while (step(links, overflow)) {
        KVAL_parameter *candidate = links.at(links.depth - 1);
        if (pending) {
            if (candidate == start) pending = false;
            continue;
        }
        if (search.matches(candidate, names)) {
            search.found = candidate;
            search.parent = const_cast<KVAL_parameter *>(links.owners[links.depth - 1]);
            links.aggregate = aggregate;
            links.found = candidate;
            remembered = links;
            result = outcome::found;
            return true;
        }
    }
    if (overflow) return false;
    result = pending ? outcome::start_not_here : outcome::not_found;
    return true;
}

struct value_search {
    int type;
    const void *spec;
    KVAL_value *found = nullptr;
    KVAL_value *parent = nullptr;

    bool matches(const KVAL_value *candidate) const {
        if (type == 0) return true;
        if ((candidate->type & type) != type) return false;
        if (spec == nullptr) return true;
        if (type & KVAL_ARRAY) return candidate == spec;
        if (type & KVAL_STRING) {
            // A hand-made record carrying the array bit as well holds a list, not a string.
            if ((candidate->type & KVAL_ARRAY) || candidate->datum.string == nullptr) return false;
            return same_name(candidate->datum.string, static_cast<const char *>(spec));
        }
        if (type == KVAL_INTEGER)
            return candidate->datum.integer == static_cast<std::int64_t>(*static_cast<const long *>(spec));
        if (type == KVAL_REAL) return candidate->datum.real == *static_cast<const double *>(spec);
        return false;
    }

    outcome search(KVAL_value *array, const KVAL_value *start) {
        KVAL_value **members = array->datum.list;
        if (members == nullptr) return outcome::start_not_here;
        for (std::size_t index = 0; members[index] != nullptr; ++index) {
            KVAL_value *member = members[index];
            if (start != nullptr) {
                if (member == start) start = nullptr;
            } else if (matches(member)) {
                found = member;
                parent = array;
                return outcome::found;
            }
            if (!(member->type & KVAL_ARRAY)) continue;
            outcome inner = search(member, start);
            if (inner == outcome::found) return inner;
            if (inner == outcome::not_found) start = nullptr;
        }
        return start != nullptr ? outcome::start_not_here : outcome::not_found;
    }
};

// The code left by a search that ended without a failure of its arguments.
int code_of(outcome result) { return result == outcome::start_not_here ? KVAL_EMPTY : KVAL_NO_ERROR; }

}  // namespace

extern "C" {

KVAL_parameter *KVAL_find_parameter(KVAL_parameter *aggregate, const KVAL_parameter *start, unsigned int mode,
                                    const void *spec, KVAL_parameter **parent) {
    KVAL_errno = KVAL_NO_ERROR;
    if (aggregate == nullptr || mode > 4 || (spec == nullptr && (mode == 1 || mode == 3))) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    if (!is_aggregate(aggregate->classification)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return nullptr;
    }
    if (aggregate->value.parameters == nullptr) {
        KVAL_errno = KVAL_EMPTY;
        return nullptr;
    }
    path names;
    char *copy = nullptr;
    if (mode == 1 && (copy = split_path(static_cast<const char *>(spec), names)) == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    parameter_search search{mode, spec};
    outcome result;
    if (!plain_order(mode, names) || !walk(search, aggregate, start, names, result))
        result = search.search(aggregate, start, names, false);
    std::free(copy);
    KVAL_errno = code_of(result);
    if (result != outcome::found) return nullptr;
    if (parent != nullptr) *parent = search.parent;
    return search.found;
}

KVAL_value *KVAL_find_value(KVAL_value *array, const KVAL_value *start, int type, const void *spec,
                            KVAL_value **parent) {
    KVAL_errno = KVAL_NO_ERROR;
    if (array == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    if (!(array->type & KVAL_ARRAY)) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return nullptr;
    }
    if (array->datum.list == nullptr) {
        KVAL_errno = KVAL_EMPTY;
        return nullptr;
    }
    value_search search{type, spec};
    outcome result = search.search(array, start);
    KVAL_errno = code_of(result);
    if (result != outcome::found) return nullptr;
    if (parent != nullptr) *parent = search.parent;
    return search.found;
}

}  // extern "C"

// Finding parameters below an aggregate and values inside an array, depth first in
// member order, optionally continuing after an item found before. No recursion: trees
// of any depth are searched in bounded stack, and a run of continuing searches costs
// one walk of the tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"
#include "tree_walk.h"

using namespace kval_internal;

namespace {

// How a search of one member list ends. start_not_here tells the caller that the pending
// start was not met in that list, so it is still pending after it. tree_changed: a chain
// kept from an earlier call no longer matches the tree (changed by hand), so the search
// starts again from a fresh walk.
enum class outcome { found, not_found, start_not_here, no_memory, tree_changed };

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

// A chain kept from the last search that found something: the match's ancestry below the
// aggregate searched. A search that continues after that very match, below that very
// aggregate, resumes from it instead of walking to the start again. It is trusted only
// while no member list has been released since (see tree_walk.h) and while the match is
// still at the remembered place; the levels above are checked as the walk climbs back.
template <typename Tree>
struct remembered_chain {
    using record = typename Tree::record;
    chain<Tree> links;
    const record *aggregate = nullptr;  // null: nothing remembered
    const record *found = nullptr;
    unsigned long generation = 0;

    void keep(const record *searched) {
        aggregate = searched;
        found = links.current();
        generation = lists_released();
    }
    void forget() { aggregate = nullptr; }

    bool leads_to(const record *searched, const record *start) const {
        if (start == nullptr || aggregate != searched || found != start || generation != lists_released())
            return false;
        record **members = Tree::members(links.parent());
        return members != nullptr && members[links.links.top().index] == start;
    }
};

// One level of a search by path: the aggregate whose members are looked at, the member
// at hand, the names that apply here, whether the start is still pending at this level,
// and which inner search of the member at hand it waits for.
struct path_level {
    KVAL_parameter *aggregate;
    std::size_t index;
    path names;
    bool pending;
    enum class waiting : unsigned char { nothing, direct_look, deep } wait;
};

// Everything a thread's searches keep between calls.
struct search_state {
    remembered_chain<parameter_tree> parameters;
    remembered_chain<value_tree> values;
    levels<path_level> path_levels;
};

thread_local search_state remembered;

// A search in plain pre-order (every mode but paths of more than one name and absolute
// paths): a walk that passes the start (met again unless the remembered chain leads to
// it) and then stops at the first record that matches.
template <typename Tree, typename Matches>
outcome walk(remembered_chain<Tree> &memory, typename Tree::record *top, const typename Tree::record *start,
             Matches matches, typename Tree::record *&found, typename Tree::record *&parent) {
    using links_type = chain<Tree>;
    links_type &links = memory.links;
    bool resumed = memory.leads_to(top, start);
    memory.forget();
    for (;;) {
        bool pending = start != nullptr && !resumed;
        bool at_start = resumed;  // the current record is the start, already passed
        if (!resumed && !links.begin(top)) return pending ? outcome::start_not_here : outcome::not_found;
        typename links_type::step_result moved = links_type::moved;
        for (;;) {
            if (!at_start) {
                typename Tree::record *candidate = links.current();
                if (pending) {
                    pending = candidate != start;
                } else if (matches(candidate)) {
                    found = candidate;
                    parent = links.parent();
                    memory.keep(top);
                    return outcome::found;
                }
            }
            at_start = false;
            moved = links.step();
            if (moved != links_type::moved) break;
        }
        if (moved == links_type::no_memory) return outcome::no_memory;
        if (moved == links_type::ended) return pending ? outcome::start_not_here : outcome::not_found;
        resumed = false;  // the tree changed since the chain was kept: walk again from the top
    }
}

// The search by a path of several names, or by an absolute path. At an aggregate named by
// the path's first name, the rest of the path is looked for directly below it first, and
// a relative path is then looked for again deeper inside it. With a start, every level on
// the way to the start goes straight to the member that leads to it (the start's ancestry
// is in the chain), so a continued search costs the start's depth, not a walk to it.
struct path_search {
    KVAL_parameter *top;
    const KVAL_parameter *start;
    remembered_chain<parameter_tree> &memory;  // holds the start's ancestry when there is a start
    levels<path_level> &stack;
    KVAL_parameter *found = nullptr;
    KVAL_parameter *parent = nullptr;

    static bool matches(const KVAL_parameter *member, const path &names) {
        return names.count == 1 && same_name(member->name, names.name);
    }
    // The member is an aggregate named by the first name of a path that goes on below it.
    static bool leads_on(const KVAL_parameter *member, const path &names) {
        return names.count > 1 && same_name(member->name, names.name);
    }

    std::size_t start_depth() const { return start != nullptr ? memory.links.links.size : 0; }
    // The start lies below this member of an aggregate at this depth.
    bool holds_start(const KVAL_parameter *member, std::size_t depth) const {
        return depth < start_depth() && memory.links.links[depth].owner == member;
    }

    enum class opening { opened, start_not_here, no_memory, tree_changed };

    // Begins the search of an aggregate's members at this depth; a pending start leads
    // straight to the member on its way.
    opening open(KVAL_parameter *aggregate, const path &names, bool pending) {
        std::size_t depth = stack.size;
        if (aggregate->value.parameters == nullptr) return opening::start_not_here;
        std::size_t index = 0;
        if (pending) {
            if (!holds_start(aggregate, depth)) return opening::start_not_here;
            index = memory.links.links[depth].index;
            const KVAL_parameter *next =
                depth + 1 < start_depth() ? memory.links.links[depth + 1].owner : start;
            if (aggregate->value.parameters[index] != next) return opening::tree_changed;
        }
        return stack.push({aggregate, index, names, pending, path_level::waiting::nothing}) ? opening::opened
                                                                                            : opening::no_memory;
    }

    // The inner search the level waits for ended with this outcome.
    enum class next_step { next_member, deep, done };
    next_step after_direct_look(path_level &level, outcome inner) {
        if (inner == outcome::start_not_here) return next_step::next_member;
        if (level.names.absolute) {
            level.pending = false;
            return next_step::next_member;
        }
        // A relative path is looked for again deeper inside the member; a start that was
        // pending is still looked for there.
        return next_step::deep;
    }

    // Keeps the matched level's ancestry as the chain for the next continuing search.
    void keep() {
        chain<parameter_tree> &links = memory.links;
        if (!links.links.reserve(stack.size)) return;
        for (std::size_t depth = 0; depth < stack.size; ++depth)
            links.links[depth] = {stack[depth].aggregate, stack[depth].index};
        links.links.size = stack.size;
        memory.keep(top);
    }

    static outcome failure(opening opened) {
        return opened == opening::no_memory ? outcome::no_memory : outcome::tree_changed;
    }

    // Whether a search by these names inside the aggregate can find anything: a path of
    // several names only ends below an aggregate that holds aggregates itself.
    static bool may_match_inside(const KVAL_parameter *aggregate, const path &names) {
        KVAL_parameter *const *members = aggregate->value.parameters;
        if (names.count == 1 || members == nullptr) return names.count == 1;
        std::size_t index = 0;
        while (members[index] != nullptr && !is_aggregate(members[index]->classification)) ++index;
        return members[index] != nullptr;
    }

    // Passes over the members at hand that can only match, with no start pending: those that
    // are not aggregates (most members of most lists) and, for an absolute path, aggregates
    // that the path does not lead into. True when one matches (the chain then kept).
    bool pass_leaves(path_level &level) {
        KVAL_parameter **members = level.aggregate->value.parameters;
        const path names = level.names;
        std::size_t index = level.index;
        for (KVAL_parameter *member; (member = members[index]) != nullptr; ++index) {
            if (is_aggregate(member->classification) && (!names.absolute || leads_on(member, names))) break;
            if (matches(member, names)) {
                level.index = index;
                found = member;
                parent = level.aggregate;
                keep();
                return true;
            }
        }
        level.index = index;
        return false;
    }

    outcome run(const path &names) {
        stack.size = 0;
        outcome inner = outcome::not_found;
        opening first = open(top, names, start != nullptr);
        if (first == opening::start_not_here) return outcome::start_not_here;
        if (first != opening::opened) return failure(first);
        bool returning = false;  // `inner` holds the outcome of the level just finished
        while (stack.size > 0) {
            path_level &level = stack.top();
            std::size_t depth = stack.size - 1;
            next_step step = next_step::done;
            if (!returning && !level.pending && pass_leaves(level)) return outcome::found;
            KVAL_parameter *member = level.aggregate->value.parameters[level.index];
            if (returning) {
                returning = false;
                auto waited = level.wait;
                level.wait = path_level::waiting::nothing;
                if (waited == path_level::waiting::direct_look) {
                    step = after_direct_look(level, inner);
                } else {
                    if (inner == outcome::not_found) level.pending = false;
                    step = next_step::next_member;
                }
            } else if (member == nullptr) {
                inner = level.pending ? outcome::start_not_here : outcome::not_found;
                --stack.size;
                returning = true;
                continue;
            } else {
                bool direct_look;
                bool probe_inside;
                if (level.pending && member == start) {
                    level.pending = false;
                    if (!is_aggregate(member->classification)) {
                        ++level.index;
                        continue;
                    }
                    direct_look = leads_on(member, level.names);
                    probe_inside = false;
                } else {
                    if (!level.pending && matches(member, level.names)) {
                        found = member;
                        parent = level.aggregate;
                        keep();
                        return outcome::found;
                    }
                    if (!is_aggregate(member->classification)) {
                        ++level.index;
                        continue;
                    }
                    direct_look = leads_on(member, level.names);
                    probe_inside = !direct_look && level.pending;
                }
                if (direct_look) {
                    opening opened = open(member, level.names.rest(), level.pending);
                    if (opened == opening::opened) {
                        stack[depth].wait = path_level::waiting::direct_look;
                        continue;
                    }
                    if (opened != opening::start_not_here) return failure(opened);
                    step = after_direct_look(stack[depth], outcome::start_not_here);
                } else if (probe_inside) {
                    // Whether the start lies inside is known from its ancestry.
                    step = after_direct_look(
                        level, holds_start(member, depth + 1) ? outcome::not_found : outcome::start_not_here);
                } else {
                    step = next_step::deep;
                }
            }
            path_level &here = stack[depth];
            if (step == next_step::deep && !here.names.absolute &&
                (here.pending || may_match_inside(member, here.names))) {
                opening opened = open(member, here.names, here.pending);
                if (opened == opening::opened) {
                    stack[depth].wait = path_level::waiting::deep;
                    continue;
                }
                if (opened != opening::start_not_here) return failure(opened);
            }
            ++stack[depth].index;
        }
        return inner;
    }
};

// Finds the start's ancestry below the aggregate (a walk in pre-order) unless the chain
// remembered from the last search already leads to it.
outcome locate_start(KVAL_parameter *aggregate, const KVAL_parameter *start) {
    remembered_chain<parameter_tree> &memory = remembered.parameters;
    if (memory.leads_to(aggregate, start)) return outcome::found;
    KVAL_parameter *found = nullptr;
    KVAL_parameter *parent = nullptr;
    return walk(memory, aggregate, nullptr, [start](const KVAL_parameter *candidate) { return candidate == start; },
                found, parent);
}

outcome find_by_path(KVAL_parameter *aggregate, const KVAL_parameter *start, const path &names,
                     KVAL_parameter *&found, KVAL_parameter *&parent) {
    path_search search{aggregate, start, remembered.parameters, remembered.path_levels};
    outcome result;
    // A chain kept from an earlier call that no longer matches the tree is forgotten, and
    // the search runs again on the fresh chain of a new walk to the start, which matches.
    do {
        if (start != nullptr) {
            outcome located = locate_start(aggregate, start);
            if (located != outcome::found) return located == outcome::not_found ? outcome::start_not_here : located;
        }
        result = search.run(names);
        if (result != outcome::found) remembered.parameters.forget();
    } while (result == outcome::tree_changed);
    found = search.found;
    parent = search.parent;
    return result;
}

bool matches_parameter(const KVAL_parameter *member, unsigned int mode, const void *spec, const path &names) {
    switch (mode) {
        case KVAL_FIND_ANY:
            return true;
        case KVAL_FIND_PATH:
            return same_name(member->name, names.name);
        case KVAL_FIND_CLASSIFICATION: {
            auto bits = reinterpret_cast<std::uintptr_t>(spec);
            auto classification = static_cast<std::uint32_t>(member->classification);
            return (classification & bits) == bits;
        }
        case KVAL_FIND_RECORD:
            return member == spec;
        default:  // KVAL_FIND_DATA
            return member->data == spec;
    }
}

struct value_match {
    int type;
    const void *spec;

    bool operator()(const KVAL_value *candidate) const {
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
};

// The code left by a search that ended without a failure of its arguments.
int code_of(outcome result) {
    switch (result) {
        case outcome::start_not_here:
            return KVAL_EMPTY;
        case outcome::no_memory:
            return KVAL_OUT_OF_MEMORY;
        default:
            return KVAL_NO_ERROR;
    }
}

}  // namespace

extern "C" {

KVAL_parameter *KVAL_find_parameter(KVAL_parameter *aggregate, const KVAL_parameter *start, unsigned int mode,
                                    const void *spec, KVAL_parameter **parent) {
    KVAL_errno = KVAL_NO_ERROR;
    if (aggregate == nullptr || mode > KVAL_FIND_DATA ||
        (spec == nullptr && (mode == KVAL_FIND_PATH || mode == KVAL_FIND_RECORD))) {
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
    if (mode == KVAL_FIND_PATH && (copy = split_path(static_cast<const char *>(spec), names)) == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    KVAL_parameter *found = nullptr;
    KVAL_parameter *holder = nullptr;
    outcome result;
    if (mode == KVAL_FIND_PATH && (names.count > 1 || names.absolute))
        result = find_by_path(aggregate, start, names, found, holder);
    else
        result = walk(
            remembered.parameters, aggregate, start,
            [&](const KVAL_parameter *member) { return matches_parameter(member, mode, spec, names); }, found,
            holder);
    std::free(copy);
    KVAL_errno = code_of(result);
    if (result != outcome::found) return nullptr;
    if (parent != nullptr) *parent = holder;
    return found;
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
    KVAL_value *found = nullptr;
    KVAL_value *holder = nullptr;
    outcome result = walk(remembered.values, array, start, value_match{type, spec}, found, holder);
    KVAL_errno = code_of(result);
    if (result != outcome::found) return nullptr;
    if (parent != nullptr) *parent = holder;
    return found;
}

}  // extern "C"

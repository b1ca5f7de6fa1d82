// The count and find listings of KVAL_report. Parameters are found with the library's
// search, whose continuing searches cost one walk of the tree in all, and each is written
// with its path from the parent index; the listings that go through every parameter go
// through the index, which that one walk made.
#include "listings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "kval.hpp"
#include "paths.h"

namespace report {
namespace {

// The next parameter below root after start that the search by name or path finds.
KVAL_parameter *next_found(KVAL_parameter *root, const KVAL_parameter *start, const char *name,
                           KVAL_parameter **parent) {
    KVAL_parameter *found = KVAL_find_parameter(root, start, KVAL_FIND_PATH, name, parent);
    if (found == nullptr && KVAL_errno == KVAL_OUT_OF_MEMORY) out_of_memory();
    return found;
}

char plural(int number) { return number == 1 ? ' ' : 's'; }

std::size_t member_count(const KVAL_parameter *aggregate) {
    std::size_t count = 0;
    if (KVAL_IS_AGGREGATE(aggregate->classification) && aggregate->value.parameters != nullptr)
        while (aggregate->value.parameters[count] != nullptr) ++count;
    return count;
}

// Value lines of the direct members of an aggregate that the count lines leave out.
// A bare name carries no value: it is shown with 0 values and adds nothing to the total.
void list_value_counts(const KVAL_parameter *root, const KVAL_parameter *aggregate, int &value_total) {
    std::size_t count = member_count(aggregate);
    for (std::size_t index = 0; index < count; ++index) {
        const KVAL_parameter *member = aggregate->value.parameters[index];
        if (member->classification & KVAL_AGGREGATE) continue;
        int values = member->value.value ? KVAL_count_all_values(member->value.value) : 0;
        std::printf("%6d value%c | ", values, plural(values));
        print_path(root, member);
        std::fputs("\n", stdout);
        value_total += values;
    }
}

void write_found(const KVAL_parameter *root, const KVAL_parameter *found, const KVAL_parameter *parent) {
    print_path(root, parent);
    std::string_view delimiter = kval::path_delimiter();
    if (parent != root) std::fwrite(delimiter.data(), 1, delimiter.size(), stdout);
    KVAL_write_parameter(found, stdout, 0);
}

// A profile's plain names (no path delimiter) all match the parameters of the tree in
// document order, each as its own search by name would: one pass over the parent index
// serves them all, and each name's matches are then written in the profile's order.
// Names with a path are searched one at a time.
struct profile_finder {
    struct hit {
        const KVAL_parameter *found;
        const KVAL_parameter *parent;
        std::size_t next;  // the next hit of the same name; NONE at the last
    };
    static constexpr std::size_t NONE = SIZE_MAX;

    const char *const *names;       // the profile's names in order
    std::size_t name_count;
    std::size_t *name_keys = nullptr;  // each name's distinct plain name, NONE for a path
    const char **keys = nullptr;       // the distinct plain names
    std::size_t *first_hit = nullptr, *last_hit = nullptr;
    std::size_t key_count = 0;
    std::size_t *slots = nullptr;  // open addressing over keys; NONE when free
    std::size_t slot_mask = 0;
    hit *hits = nullptr;
    std::size_t hit_count = 0, hit_capacity = 0;

    profile_finder(const char *const *profile_names, std::size_t count) : names(profile_names), name_count(count) {}
    profile_finder(const profile_finder &) = delete;
    profile_finder &operator=(const profile_finder &) = delete;
    ~profile_finder() {
        std::free(hits);
        std::free(slots);
        std::free(last_hit);
        std::free(first_hit);
        std::free(keys);
        std::free(name_keys);
    }

    // Names that differ only in the case of ASCII letters hash alike.
    static std::size_t hash(const char *name) {
        std::uint64_t value = 14695981039346656037ULL;
        for (; *name != '\0'; ++name) value = (value ^ vesk::ascii_upper_case(*name)) * 1099511628211ULL;
        return static_cast<std::size_t>(value);
    }
    std::size_t *slot_for(const char *name) {
        for (std::size_t slot = hash(name) & slot_mask;; slot = (slot + 1) & slot_mask)
            if (slots[slot] == NONE || vesk::same_name_ignoring_case(keys[slots[slot]], name)) return &slots[slot];
    }

    void index_plain_names() {
        std::string_view delimiter = kval::path_delimiter();
        std::size_t table = 16;
        while (table < 2 * name_count) table *= 2;
        slot_mask = table - 1;
        slots = static_cast<std::size_t *>(std::malloc(table * sizeof(std::size_t)));
        name_keys = static_cast<std::size_t *>(std::malloc((name_count + 1) * sizeof(std::size_t)));
        keys = static_cast<const char **>(std::malloc((name_count + 1) * sizeof(char *)));
        first_hit = static_cast<std::size_t *>(std::malloc((name_count + 1) * sizeof(std::size_t)));
        last_hit = static_cast<std::size_t *>(std::malloc((name_count + 1) * sizeof(std::size_t)));
        if (!slots || !name_keys || !keys || !first_hit || !last_hit) out_of_memory();
        for (std::size_t slot = 0; slot < table; ++slot) slots[slot] = NONE;
        for (std::size_t index = 0; index < name_count; ++index) {
            const char *name = names[index];
            if (!delimiter.empty() && std::strchr(name, delimiter[0]) != nullptr) {
                name_keys[index] = NONE;
                continue;
            }
            std::size_t *slot = slot_for(name);
            if (*slot == NONE) {
                *slot = key_count;
                keys[key_count] = name;
                first_hit[key_count] = last_hit[key_count] = NONE;
                ++key_count;
            }
            name_keys[index] = *slot;
        }
    }

    void record(std::size_t key, const KVAL_parameter *found, const KVAL_parameter *parent) {
        if (hit_count == hit_capacity) {
            std::size_t grown = hit_capacity == 0 ? 256 : 2 * hit_capacity;
            auto *more = static_cast<hit *>(std::realloc(hits, grown * sizeof(hit)));
            if (more == nullptr) out_of_memory();
            hits = more;
            hit_capacity = grown;
        }
        hits[hit_count] = {found, parent, NONE};
        if (last_hit[key] == NONE) first_hit[key] = hit_count;
        else hits[last_hit[key]].next = hit_count;
        last_hit[key] = hit_count;
        ++hit_count;
    }

    void collect() {
        std::size_t count = 0;
        const placement *parameters = parameters_in_order(count);
        for (std::size_t index = 0; index < count; ++index) {
            const KVAL_parameter *member = parameters[index].parameter;
            if (member->name == nullptr) continue;
            std::size_t key = *slot_for(member->name);
            if (key != NONE) record(key, member, parameters[index].parent);
        }
    }

    void write(KVAL_parameter *root) {
        for (std::size_t index = 0; index < name_count; ++index) {
            std::size_t key = name_keys[index];
            if (key == NONE) {
                write_find_listing(root, names[index]);
                continue;
            }
            if (first_hit[key] == NONE) std::printf("Couldn't find parameter \"%s\".\n", names[index]);
            for (std::size_t at = first_hit[key]; at != NONE; at = hits[at].next)
                write_found(root, hits[at].found, hits[at].parent);
        }
    }
};

}  // namespace

void write_count_listing(const KVAL_parameter *root, bool with_values) {
    std::fputs("\n        Count - Parent/Parameter names\n\n", stdout);
    int members = KVAL_count_parameters(root);
    std::printf("%6d param%c - /\n", members, plural(members));
    int value_total = 0;
    // Every parameter with the aggregate bit, in the search's depth-first order (as a
    // search by that bit finds them), each followed by the value lines of its own members.
    std::size_t indexed = 0;
    const placement *parameters = parameters_in_order(indexed);
    for (std::size_t index = 0; index < indexed; ++index) {
        const KVAL_parameter *found = parameters[index].parameter;
        if (!(found->classification & KVAL_AGGREGATE)) continue;
        int count = KVAL_count_parameters(found);
        std::printf("%6d param%c - ", count, plural(count));
        print_path(root, found);
        std::fputs("\n", stdout);
        if (with_values && count != 0) list_value_counts(root, found, value_total);
    }
    std::printf("\nTotal parameters = %d\n", KVAL_count_all_parameters(root));
    if (with_values) std::printf("    Total values = %d\n", value_total);
    std::fputs("\n", stdout);
}

void write_find_listing(KVAL_parameter *root, const char *name) {
    int matches = 0;
    KVAL_parameter *parent = nullptr;
    for (KVAL_parameter *found = next_found(root, nullptr, name, &parent); found != nullptr;
         found = next_found(root, found, name, &parent)) {
        write_found(root, found, parent);
        ++matches;
    }
    if (matches == 0) std::printf("Couldn't find parameter \"%s\".\n", name);
}

void write_profile_listing(KVAL_parameter *root, const char *const *names, std::size_t count) {
    profile_finder finder(names, count);
    finder.index_plain_names();
    finder.collect();
    finder.write(root);
}

}  // namespace report

// Continuation runs of the parameter and value searches on parsed trees, each checked
// against a plain pre-order walk: every match exactly once, in order, with the container
// that holds it, then null with no error. The first byte chooses strict syntax (bit 0)
// and verbatim strings (bit 1); the second seeds the choices of classification bits and
// application data; the rest is the label text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "KVAL.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

// At most this many parameters or arrays are picked as search subjects, evenly spread
// over the tree, so that a run stays linear in the size of the label.
constexpr std::size_t SAMPLES = 24;

// Returns indices, not items. With 100 items the step is 100 / 24 + 1 = 5, which picks 0, 5, up to
// 95, 20 in all; with 23 items the step is 1 and all are picked. The added 1 keeps the step from
// being zero, and the picks never exceed SAMPLES.
template <typename Item>
std::vector<std::size_t> sample(const std::vector<Item> &items) {
    std::vector<std::size_t> picked;
    const std::size_t step = items.size() / SAMPLES + 1;
    for (std::size_t index = 0; index < items.size(); index += step) picked.push_back(index);
    return picked;
}

// Replays a search by passing each result back as the next start, and compares every step with the
// expected list. The callers use mode 0 for the next parameter, 1 for a name or path, 2 for
// classification bits, 3 for a record's identity and 4 for application data; spec is read
// accordingly.
void check_parameter_run(KVAL_parameter *root, unsigned mode, const void *spec,
                         const std::vector<visited> &expected, const char *what) {
    const KVAL_parameter *start = nullptr;
    for (const visited &item : expected) {
        // Reset for each call, so a container left over from the previous match can't pass as a
        // reported one.
        KVAL_parameter *parent = nullptr;
        KVAL_parameter *found = KVAL_find_parameter(root, start, mode, spec, &parent);
        if (found != item.parameter || parent != item.parent || KVAL_errno != 0) finding(what);
        start = found;
    }
    KVAL_parameter *parent = nullptr;
    // One call past the last match must find nothing and leave the container null. With nothing
    // expected, start is still null and this is the first call of the run.
    KVAL_parameter *found = KVAL_find_parameter(root, start, mode, spec, &parent);
    if (found != nullptr || parent != nullptr) finding(what);
    // A run from the beginning over a tree without members ends with the empty code.
    const int expected_code = root->value.parameters == nullptr ? KVAL_EMPTY : 0;
    // A tree that has members but no match must end with 0, so the two kinds of empty result are
    // told apart.
    if (KVAL_errno != expected_code) finding(what);
}

// Keeps the order of the walk, so the result can serve directly as the sequence a run has to
// produce.
std::vector<visited> matching(const std::vector<visited> &order,
                              const std::function<bool(const visited &)> &test) {
    std::vector<visited> kept;
    for (const visited &item : order)
        if (test(item)) kept.push_back(item);
    return kept;
}

// Names compare without regard to case, and a missing name matches nothing.
bool same_name(const char *name, const char *wanted) {
    return name != nullptr && strcasecmp(name, wanted) == 0;
}

// A slash separates the parts of a path, so a name containing one, or an empty or missing name,
// can't be written as a part.
bool usable_in_path(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr;
}

// The names from the root down to every parameter of the walk.
std::vector<std::vector<const char *>> paths_of(const KVAL_parameter *root,
                                                 const std::vector<visited> &order) {
    std::unordered_map<const KVAL_parameter *, std::size_t> place;
    std::vector<std::vector<const char *>> paths(order.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        place[order[index].parameter] = index;
        // Pre-order puts a container before its members, so its path is already there to copy; in
        // another order the lookup would throw. For A holding B, the paths are {A} and then {A,
        // B}. The root is left out, and the names are borrowed from the tree, so the paths must
        // not outlive it.
        if (order[index].parent != root) paths[index] = paths[place.at(order[index].parent)];
        paths[index].push_back(order[index].parameter->name);
    }
    return paths;
}

// Every level counts: a parameter with a usable name can still lie below a container whose name
// can't be written.
bool usable_path(const std::vector<const char *> &path) {
    for (const char *name : path)
        if (!usable_in_path(name)) return false;
    return true;
}

// The wanted path must have passed usable_path, since its names go to strcasecmp untested. Missing
// names on the other side just fail to match.
bool same_path(const std::vector<const char *> &names, const std::vector<const char *> &wanted) {
    if (names.size() != wanted.size()) return false;
    for (std::size_t level = 0; level < names.size(); ++level)
        if (!same_name(names[level], wanted[level])) return false;
    return true;
}

// A bare name is expected to match at every depth, an absolute path only where the whole chain of
// names agrees. Repeated names make either run return several parameters.
void check_names(KVAL_parameter *root, const std::vector<visited> &order,
                 const std::vector<std::vector<const char *>> &paths) {
    for (std::size_t index : sample(order)) {
        const char *name = order[index].parameter->name;
        if (!usable_in_path(name)) continue;
        check_parameter_run(root, 1, name,
                            matching(order, [&](const visited &item) {
                                return same_name(item.parameter->name, name);
                            }),
                            "search by name differs from a walk");

        const std::vector<const char *> &path = paths[index];
        if (!usable_path(path)) continue;
        std::string absolute;
        // Each part gets a leading slash, so {A, B} becomes "/A/B".
        for (const char *part : path) absolute += std::string("/") + part;
        std::vector<visited> expected;
        for (std::size_t other = 0; other < order.size(); ++other)
            if (same_path(paths[other], path)) expected.push_back(order[other]);
        check_parameter_run(root, 1, absolute.c_str(), expected,
                            "search by absolute path differs from a walk");
    }
}

// A relative path of several names has an order of its own; a run must still end, and
// return only parameters named by the path, each at most once.
void check_relative_paths(KVAL_parameter *root, const std::vector<visited> &order,
                          const std::vector<std::vector<const char *>> &paths) {
    for (std::size_t index : sample(order)) {
        const std::vector<const char *> &path = paths[index];
        // A direct member of the root has no container name to put before its own.
        if (path.size() < 2 || !usable_path(path)) continue;
        // Only the last two names are used: {A, B, C} gives "B/C".
        const std::string relative = std::string(path[path.size() - 2]) + "/" + path.back();
        std::vector<const KVAL_parameter *> seen;
        const KVAL_parameter *start = nullptr;
        for (std::size_t call = 0;; ++call) {
            // With n parameters there can be at most n matches and then the closing null, so calls
            // 0 to n are allowed and a further one means the run is going round.
            expect(call <= order.size(), "search by relative path does not end");
            KVAL_parameter *parent = nullptr;
            KVAL_parameter *found = KVAL_find_parameter(root, start, 1, relative.c_str(), &parent);
            if (found == nullptr) break;
            expect(KVAL_errno == 0, "search by relative path found with an error");
            expect(same_name(found->name, path.back()) && same_name(parent->name, path[path.size() - 2]),
                   "search by relative path found a parameter it does not name");
            for (const KVAL_parameter *earlier : seen)
                expect(earlier != found, "search by relative path found a parameter twice");
            seen.push_back(found);
            start = found;
        }
        expect(KVAL_errno == 0, "search by relative path ended with an error");
        // The path was built from a parameter in the tree, so that one at least has to be found.
        expect(!seen.empty(), "search by relative path found nothing although a parameter matches");
    }
}

// The spec is the record's own address. A search from the beginning must find it with its
// container, and one that starts at the record itself must find nothing more, without an error.
void check_identities(KVAL_parameter *root, const std::vector<visited> &order) {
    for (std::size_t index : sample(order)) {
        KVAL_parameter *parent = nullptr;
        KVAL_parameter *wanted = order[index].parameter;
        KVAL_parameter *found = KVAL_find_parameter(root, nullptr, 3, wanted, &parent);
        expect(found == wanted && parent == order[index].parent && KVAL_errno == 0,
               "search by identity does not report the parent");
        parent = nullptr;
        found = KVAL_find_parameter(root, wanted, 3, wanted, &parent);
        expect(found == nullptr && parent == nullptr && KVAL_errno == 0,
               "search by identity finds a record twice");
    }
    // This record is never added to the tree, so it is an invalid start and has to be freed
    // separately.
    KVAL_parameter *stranger = KVAL_new_parameter("STRANGER", KVAL_TOKEN, nullptr, nullptr, nullptr);
    expect(stranger != nullptr, "no memory for a parameter");
    expect(KVAL_find_parameter(root, stranger, 0, nullptr, nullptr) == nullptr &&
               KVAL_errno == KVAL_EMPTY,
           "a start outside the tree is not reported");
    KVAL_free_parameter(stranger);
}

// Overwrites the application data of every parameter with small integers stored as pointers, then
// searches for each of them. The low two bits of the seed give one to four different data.
void check_data(KVAL_parameter *root, const std::vector<visited> &order, unsigned char seed) {
    const unsigned kinds = (seed & 3u) + 1u;
    // The product is shifted before the remainder is taken. Seed 5 gives two kinds and the factor
    // 5, so indices 0 to 4 get 0, 1, 2, 3, 5 after the shift and 0, 1, 0, 1, 1 as data.
    for (std::size_t index = 0; index < order.size(); ++index)
        order[index].parameter->data =
            reinterpret_cast<void *>(static_cast<std::uintptr_t>((index * (seed | 1u) >> 2) % kinds));
    // Datum 0 is the null pointer and is searched for like the others. A datum that no parameter
    // received expects an empty run.
    for (std::uintptr_t datum = 0; datum < kinds; ++datum)
        check_parameter_run(root, 4, reinterpret_cast<const void *>(datum),
                            matching(order, [&](const visited &item) {
                                return reinterpret_cast<std::uintptr_t>(item.parameter->data) == datum;
                            }),
                            "search by application datum differs from a walk");
    // Clears the made-up pointers before the tree is used further.
    for (const visited &item : order) item.parameter->data = nullptr;
}

void check_classes(KVAL_parameter *root, const std::vector<visited> &order, unsigned char seed) {
    // A parameter matches when it has all the wanted bits, so 0 matches every one. The seed
    // shifted by ten tries other combinations, which may match nothing: seed 3 gives 3072.
    const unsigned bits[] = {KVAL_AGGREGATE, KVAL_GROUP, KVAL_OBJECT, KVAL_TOKEN, KVAL_ASSIGNMENT,
                             0u, static_cast<unsigned>(seed) << 10};
    for (unsigned wanted : bits)
        check_parameter_run(root, 2, reinterpret_cast<const void *>(static_cast<std::uintptr_t>(wanted)),
                            matching(order, [&](const visited &item) {
                                return (static_cast<unsigned>(item.parameter->classification) & wanted) ==
                                       wanted;
                            }),
                            "search by classification bits differs from a walk");
    // Mode 0 takes no spec and has to return the entire walk.
    check_parameter_run(root, 0, nullptr, order, "search for the next parameter differs from a walk");
}

// Does for the values in an array what check_parameter_run does for parameters. With a null spec
// the type alone selects; otherwise spec points to the content or the record looked for.
void check_value_run(KVAL_value *array, int type, const void *spec,
                     const std::vector<visited_value> &expected, const char *what) {
    const KVAL_value *start = nullptr;
    for (const visited_value &item : expected) {
        KVAL_value *parent = nullptr;
        KVAL_value *found = KVAL_find_value(array, start, type, spec, &parent);
        if (found != item.value || parent != item.parent || KVAL_errno != 0) finding(what);
        start = found;
    }
    KVAL_value *parent = nullptr;
    if (KVAL_find_value(array, start, type, spec, &parent) != nullptr || parent != nullptr) finding(what);
    // As for parameters, only an array without a list ends with KVAL_EMPTY; a list without a match
    // ends with 0.
    const int expected_code = array->datum.list == nullptr ? KVAL_EMPTY : 0;
    if (KVAL_errno != expected_code) finding(what);
}

std::vector<visited_value> matching_values(const std::vector<visited_value> &order,
                                           const std::function<bool(const KVAL_value *)> &test) {
    std::vector<visited_value> kept;
    for (const visited_value &item : order)
        if (test(item.value)) kept.push_back(item);
    return kept;
}

void check_array(KVAL_value *array) {
    std::vector<visited_value> order;
    walk_values(array, order);
    // Type 0 with no spec accepts every value, so the run must equal the walk.
    check_value_run(array, 0, nullptr, order, "search for the next value differs from a walk");
    const int types[] = {KVAL_NUMERIC, KVAL_INTEGER, KVAL_REAL, KVAL_STRING, KVAL_IDENTIFIER,
                         KVAL_SYMBOL, KVAL_TEXT, KVAL_DATE_TIME, KVAL_ARRAY, KVAL_SET, KVAL_SEQUENCE};
    // All bits of the type must be present in the value, so sharing just some of them is not a
    // match.
    for (int type : types)
        check_value_run(array, type, nullptr,
                        matching_values(order, [&](const KVAL_value *value) { return (value->type & type) == type; }),
                        "search for values of a type differs from a walk");
    for (std::size_t index : sample(order)) {
        KVAL_value *subject = order[index].value;
        // The type is compared exactly, here and in the expected list, so integers carrying
        // further type bits are neither picked nor expected.
        if (subject->type == KVAL_INTEGER) {
            // The search takes the integer by address, so this copy has to last for the whole run.
            const long wanted = subject->datum.integer;
            check_value_run(array, KVAL_INTEGER, &wanted,
                            matching_values(order, [&](const KVAL_value *value) {
                                return value->type == KVAL_INTEGER && value->datum.integer == wanted;
                            }),
                            "search for an integer differs from a walk");
        } else if (subject->type & KVAL_STRING) {
            // Strings of every kind are expected when their text agrees without regard to case,
            // not just those of the subject's own type.
            const char *wanted = subject->datum.string;
            check_value_run(array, KVAL_STRING, wanted,
                            matching_values(order, [&](const KVAL_value *value) {
                                return (value->type & KVAL_STRING) && value->datum.string != nullptr &&
                                       strcasecmp(value->datum.string, wanted) == 0;
                            }),
                            "search for a string differs from a walk");
        } else if (is_array(subject)) {
            // The spec is the record itself, so another array with equal contents must not be
            // found.
            check_value_run(array, KVAL_ARRAY, subject,
                            matching_values(order, [&](const KVAL_value *value) { return value == subject; }),
                            "search for an array by identity differs from a walk");
        }
    }
}

// Collects the arrays that parameters hold directly, then checks an even sample of them.
void check_values(const std::vector<visited> &order) {
    std::vector<KVAL_value *> arrays;
    for (const visited &item : order) {
        // An aggregate holds parameters where others hold a value, so its value must not be read.
        KVAL_value *value = is_aggregate(item.parameter) ? nullptr : item.parameter->value.value;
        if (value != nullptr && is_array(value)) arrays.push_back(value);
    }
    for (std::size_t index : sample(arrays)) check_array(arrays[index]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The two choice bytes are required; an input of exactly two bytes gives an empty label.
    if (size < 2) return 0;
    settings chosen(data[0]);
    const unsigned char seed = data[1];
    text label(data + 2, size - 2);
    KVAL_parameter *root = KVAL_scan_aggregate(label.begin(), nullptr);
    // Without a tree there is nothing to compare, and nothing to free.
    if (root == nullptr) return 0;
    // This one walk is the reference for all the checks. It points into the tree, so the tree is
    // freed only after the last of them.
    const std::vector<visited> order = preorder(root);
    check_classes(root, order, seed);
    check_data(root, order, seed);
    check_identities(root, order);
    const std::vector<std::vector<const char *>> paths = paths_of(root, order);
    check_names(root, order, paths);
    check_relative_paths(root, order, paths);
    check_values(order);
    KVAL_free_parameter(root);
    return 0;
}

// The parent index of KVAL_report and the paths written from it. The index is sorted by
// the parameter's address, so that climbing from a parameter to the root costs a lookup
// per level instead of a search of the whole tree per level.
#include "paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace report {
namespace {

struct placement {
    const KVAL_parameter *parameter;
    const KVAL_parameter *parent;
};
placement *placements = nullptr;
std::size_t placement_count = 0;

int compare_placements(const void *left, const void *right) {
    auto a = reinterpret_cast<std::uintptr_t>(static_cast<const placement *>(left)->parameter);
    auto b = reinterpret_cast<std::uintptr_t>(static_cast<const placement *>(right)->parameter);
    return a < b ? -1 : a > b ? 1 : 0;
}

const KVAL_parameter *parent_of(const KVAL_parameter *parameter) {
    if (placements == nullptr) return nullptr;
    placement key = {parameter, nullptr};
    const void *found = std::bsearch(&key, placements, placement_count, sizeof(placement), compare_placements);
    return found != nullptr ? static_cast<const placement *>(found)->parent : nullptr;
}

const char *name_of(const KVAL_parameter *parameter) { return parameter->name ? parameter->name : ""; }

// Paths hold up to PATH_LEVELS names, far more than the nesting the parser accepts. A
// deeper path keeps its innermost names behind a leading "/..."; a parameter that is not
// in the tree shows the names climbed before its ancestry was lost behind a leading "?".
constexpr int PATH_LEVELS = 512;

}  // namespace

bool index_parents(KVAL_parameter *root) {
    int total = KVAL_count_all_parameters(root);
    if (total <= 0) return true;
    auto capacity = static_cast<std::size_t>(total);
    placements = static_cast<placement *>(std::calloc(capacity, sizeof(placement)));
    if (placements == nullptr) return false;
    KVAL_parameter *parent = nullptr;
    // The walk is the library's search for any parameter, each one continuing after the last.
    for (KVAL_parameter *member = KVAL_find_parameter(root, nullptr, KVAL_FIND_ANY, nullptr, &parent);
         member != nullptr && placement_count < capacity;
         member = KVAL_find_parameter(root, member, KVAL_FIND_ANY, nullptr, &parent))
        placements[placement_count++] = {member, parent};
    if (KVAL_errno == KVAL_OUT_OF_MEMORY) return false;
    std::qsort(placements, placement_count, sizeof(placement), compare_placements);
    return true;
}

void print_path(const KVAL_parameter *root, const KVAL_parameter *parameter) {
    if (parameter == root) {
        std::fputs("/", stdout);
        return;
    }
    const char *names[PATH_LEVELS];
    int stored = 0;
    const KVAL_parameter *current = parameter;
    while (current != nullptr && current != root && stored < PATH_LEVELS) {
        names[stored++] = name_of(current);
        current = parent_of(current);
    }
    if (current == nullptr)
        std::fputs("?", stdout);
    else if (current != root)
        std::fputs("/...", stdout);
    while (stored > 0) std::printf("/%s", names[--stored]);
}

}  // namespace report

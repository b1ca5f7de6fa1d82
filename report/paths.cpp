// The parent index of KVAL_report and the paths written from it. Besides the list in
// document order, the index is kept sorted by the parameter's address, so that climbing
// from a parameter to the root costs a lookup per level instead of a search of the whole
// tree per level.
#include "paths.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>

#include "kval.hpp"

namespace report {
namespace {

placement *in_order = nullptr;
placement *by_address = nullptr;
std::size_t placement_count = 0;

bool lower_address(const placement &left, const placement &right) {
    return std::less<const KVAL_parameter *>()(left.parameter, right.parameter);
}

const KVAL_parameter *parent_of(const KVAL_parameter *parameter) {
    const placement *begin = by_address, *end = by_address + placement_count;
    const placement *found = std::lower_bound(begin, end, placement{parameter, nullptr}, lower_address);
    return found != end && found->parameter == parameter ? found->parent : nullptr;
}

// Paths hold up to PATH_LEVELS names, far more than the nesting the parser accepts. A
// deeper path keeps its innermost names behind a leading "/..."; a parameter that is not
// in the tree shows the names climbed before its ancestry was lost behind a leading "?".
constexpr int PATH_LEVELS = 512;

}  // namespace

bool index_parents(KVAL_parameter *root) {
    // A count that fails (-1) ran out of memory for the walk below a deep tree.
    int total = KVAL_count_all_parameters(root);
    if (total <= 0) return total == 0;
    auto capacity = static_cast<std::size_t>(total);
    in_order = static_cast<placement *>(std::calloc(capacity, sizeof(placement)));
    by_address = static_cast<placement *>(std::calloc(capacity, sizeof(placement)));
    if (in_order == nullptr || by_address == nullptr) return false;
    KVAL_parameter *parent = nullptr;
    // Each search continues after the last match: one walk of the tree in all.
    for (KVAL_parameter *member = KVAL_find_parameter(root, nullptr, KVAL_FIND_ANY, nullptr, &parent);
         member != nullptr && placement_count < capacity;
         member = KVAL_find_parameter(root, member, KVAL_FIND_ANY, nullptr, &parent))
        in_order[placement_count++] = {member, parent};
    if (KVAL_errno == KVAL_OUT_OF_MEMORY) return false;
    std::copy(in_order, in_order + placement_count, by_address);
    std::sort(by_address, by_address + placement_count, lower_address);
    return true;
}

const placement *parameters_in_order(std::size_t &count) {
    count = placement_count;
    return in_order;
}

void print_path(const KVAL_parameter *root, const KVAL_parameter *parameter) {
    const KVAL_parameter *chain[PATH_LEVELS];  // the parameter, then each aggregate above it
    int stored = 0;
    const KVAL_parameter *current = parameter;
    while (current != nullptr && current != root && stored < PATH_LEVELS) {
        chain[stored++] = current;
        current = parent_of(current);
    }
    if (current == nullptr)
        std::fputs("?", stdout);
    else if (current != root)
        std::fputs("/...", stdout);
    using outermost_first = std::reverse_iterator<const KVAL_parameter *const *>;
    std::string path = kval::path_through(outermost_first(chain + stored), outermost_first(chain));
    std::fwrite(path.data(), 1, path.size(), stdout);
}

}  // namespace report

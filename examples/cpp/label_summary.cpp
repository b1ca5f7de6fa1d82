// Summarises a label: whether it read cleanly (and where it stopped if not), the
// outline of its groups and objects, and the values of the names or paths given after
// the file name.
//
//     label_summary FILE [NAME_OR_PATH ...]
#include <cstdio>
#include <string>

#include "kval.hpp"

namespace {

// Compares the whole classification, and whatever is not exactly KVAL_OBJECT is called GROUP, so
// it should be given aggregates only.
const char *kind_of(const KVAL_parameter *aggregate) {
    return aggregate->classification == KVAL_OBJECT ? "OBJECT" : "GROUP";
}

// Counts the containers between the parameter and the root by climbing from parent to parent. A
// direct member of the root gives 0; for C in /A/B/C the climb passes B and A and gives 2. A null
// parent also ends the climb.
int depth_of(KVAL_parameter *root, const KVAL_parameter *parameter) {
    int depth = 0;
    for (KVAL_parameter *up = kval::parent_of(root, parameter); up != nullptr && up != root;
         up = kval::parent_of(root, up))
        ++depth;
    return depth;
}

void print_outline(KVAL_parameter *root) {
    std::printf("%d statements at the top, %d in all\n", KVAL_count_parameters(root),
                KVAL_count_all_parameters(root));
    for (const kval::match &found : kval::find_classified(root, KVAL_AGGREGATE))
    {
        int count = KVAL_count_parameters(found.parameter);
        // The empty string padded to a width of twice the depth makes the indentation: depth 2
        // gives four spaces, depth 0 none.
        std::printf("%*s%s (%s, %d member%s)\n", 2 * depth_of(root, found.parameter), "", found.parameter->name,
                    kind_of(found.parameter), count, count == 1 ? "" : "s");
    }
}

void print_matches(KVAL_parameter *root, const char *path) {
    int seen = 0;
    for (const kval::match &found : kval::find(root, path)) {
        // An aggregate has members instead of a value, so a placeholder stands in for it.
        std::string value = kval::is_aggregate(found.parameter) ? std::string("{...}")
                                                               : kval::to_string(kval::value_of(found.parameter));
        std::printf("%s in %s = %s\n", found.parameter->name, found.parent->name, value.c_str());
        ++seen;
    }
    if (seen == 0) std::printf("%s: not found\n", path);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [NAME_OR_PATH ...]\n", argv[0]);
        return 2;
    }
    kval::result label = kval::read(argv[1]);
    if (!label) {
        std::fprintf(stderr, "%s: %s\n", argv[1], label.message);
        return 1;
    }
    if (label.code != KVAL_NO_ERROR)
        std::printf("%s: %s (reading stopped at line %zu, column %zu)\n", argv[1], label.message, label.line,
                    label.column);
    else
        std::printf("%s: read cleanly, %zu bytes, %zu lines\n", argv[1], label.offset, label.line - 1);
    print_outline(label.tree.get());
    for (int at = 2; at < argc; ++at) print_matches(label.tree.get(), argv[at]);
    return 0;
}

// The tree the library reads from each file named on the command line (no read limit,
// the end-of-file label appended), for the tests of the kval program to hold its output
// against. For each file:
//   F <TAB> path
//   S <TAB> depth <TAB> A (an aggregate) or P (any other statement) <TAB> name
//   L <TAB> the integer KVAL_find_parameter finds at /IMAGE/LINES, or its written form
//       after a "?" when it is no integer, or nothing when there is none or it has no value
// Names are written with \\, \t, \n and \r escaped; closing statements are left out.
#include <cstdio>
#include <string>

#include "KVAL_get_PDS_EOL.h"
#include "kval.hpp"

namespace {

std::string escaped(const char *name) {
    std::string out;
    for (const char *c = name != nullptr ? name : ""; *c != '\0'; ++c) {
        switch (*c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += *c;
        }
    }
    return out;
}

void list_members(const KVAL_parameter *aggregate, int depth) {
    for (const KVAL_parameter *member : kval::members(aggregate)) {
        bool nested = kval::is_aggregate(member);
        if (!nested && member->classification != KVAL_ASSIGNMENT && member->classification != KVAL_TOKEN) continue;
        std::printf("S\t%d\t%c\t%s\n", depth, nested ? 'A' : 'P', escaped(member->name).c_str());
        if (nested) list_members(member, depth + 1);
    }
}

std::string lines_of(KVAL_parameter *tree) {
    const KVAL_parameter *found = KVAL_find_parameter(tree, nullptr, KVAL_FIND_PATH, "/IMAGE/LINES", nullptr);
    if (found == nullptr || kval::value_of(found) == nullptr) return std::string();
    if (std::optional<std::int64_t> lines = kval::as_integer(found)) return std::to_string(*lines);
    return "?" + kval::to_string(kval::value_of(found));
}

}  // namespace

int main(int argc, char **argv) {
    for (int at = 1; at < argc; ++at) {
        std::printf("F\t%s\n", argv[at]);
        std::FILE *stream = std::fopen(argv[at], "rb");
        if (stream == nullptr) continue;
        kval::options chosen;
        chosen.read_limit = kval::no_read_limit;
        kval::result outcome = kval::read(stream, chosen);
        if (outcome.tree) {
            KVAL_get_PDS_EOL(stream, outcome.tree.get());
            list_members(outcome.tree.get(), 0);
            std::printf("L\t%s\n", lines_of(outcome.tree.get()).c_str());
        }
        std::fclose(stream);
    }
    return 0;
}

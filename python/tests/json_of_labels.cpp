// Prints each file's label as the C++ layer reads it (no read limit, lenient) and maps it
// to JSON: one line per file, "null" when no tree came back. The Python tests compare the
// module's values with these.
#include <cstdio>

#include "kval_json.hpp"

int main(int count, char **arguments) {
    kval::json_options compact;
    compact.indent = 0;
    kval::options chosen;
    chosen.read_limit = kval::no_read_limit;
    for (int at = 1; at < count; ++at) {
        kval::result label = kval::read(std::filesystem::path(arguments[at]), chosen);
        std::printf("%s\n", label.tree ? kval::to_json(label.tree, compact).c_str() : "null");
    }
    return 0;
}

#include <cstdio>
#include "kval.hpp"

int main() {
    const char text[] = "TARGET = MARS\n'FILTER' = RED\nLINES = 1024\nEND\n";
    for (bool strict : {false, true}) {
        kval::options chosen;
        chosen.strict = strict;
        kval::result label = kval::parse(text, chosen);
        if (!label) return 1;  // only exhausted memory gives no tree here
        std::printf("%s: %d statements, code %d (%s), stopped at line %zu column %zu\n",
                    strict ? "strict" : "lenient", KVAL_count_parameters(label.tree.get()), label.code,
                    label.message, label.line, label.column);
        for (const kval::warning &repair : label.warnings)
            std::printf("  repaired at line %zu column %zu: %s\n", repair.line, repair.column, repair.message);
    }
}

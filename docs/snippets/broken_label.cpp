#include <iostream>
#include "kval.hpp"

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "image.lbl";
    kval::result label = kval::read(path);
    for (const kval::warning &repair : label.warnings)
        std::cerr << path << ":" << repair.line << ":" << repair.column << ": repaired: " << repair.message << "\n";
    if (label.code != KVAL_NO_ERROR)
        std::cerr << path << ":" << label.line << ":" << label.column << ": " << label.message << "\n";
    return label.clean() ? 0 : 1;
}

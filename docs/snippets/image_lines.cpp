/*
 * Prints the integer at /IMAGE/LINES of a label file, or the read's message and line when there is
 * none.
 */
#include <iostream>
#include "kval.hpp"

int main(int argc, char **argv) {
    kval::result label = kval::read(argc > 1 ? argv[1] : "image.lbl");
    auto lines = kval::as_integer(kval::find_first(label.tree, "/IMAGE/LINES"));
    if (!lines) {
        std::cerr << "no /IMAGE/LINES: " << label.message << " (line " << label.line << ")\n";
        return 1;
    }
    std::cout << *lines << "\n";
}

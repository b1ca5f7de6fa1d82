#include <iostream>
#include "kval_json.hpp"

int main(int argc, char **argv) {
    kval::result label = kval::read(argc > 1 ? argv[1] : "image.lbl");
    if (!label) return 1;
    std::cout << kval::to_json(label.tree) << "\n";
    return label.clean() ? 0 : 2;
}

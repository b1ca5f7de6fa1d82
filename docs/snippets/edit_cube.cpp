#include <fstream>
#include <iostream>
#include "kval.hpp"

// Makes the label of a cube cropped to its upper half: fewer lines, no history.
int main(int argc, char **argv) {
    if (argc != 3) return 2;
    kval::result label = kval::read(argv[1]);
    kval::node lines = label["IsisCube"]["Core"]["Dimensions"]["Lines"];
    if (!label.clean() || !lines.set(lines.value_or(0) / 2) || !label.root().remove(label["History"])) {
        std::cerr << argv[1] << ": not the label of a cube (" << label.message << ")\n";
        return 1;
    }
    label["IsisCube"]["Instrument"]["ExposureDuration"].set(6.25);  // keeps its <ms>
    std::ofstream out(argv[2], std::ios::binary);
    return out << kval::to_string(label.tree) ? 0 : 1;
}

#include <iostream>
#include "kval.hpp"

int main(int argc, char **argv) {
    kval::result label = kval::read(argc > 1 ? argv[1] : "image.lbl");
    kval::node image = label["IMAGE"];
    if (!image) {
        std::cerr << "no IMAGE object: " << label.message << "\n";
        return 1;
    }
    std::cout << image["LINES"].value_or(0) << " lines of " << image["LINE_SAMPLES"].value_or(0) << " samples, "
              << image["SAMPLE_BITS"].value_or(8) << " bits\n";
}

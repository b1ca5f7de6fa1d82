#include <iostream>
#include "kval_vicar.hpp"

// Each task of the history: its name, who ran it and how many items it wrote.
void print_history(const char *where, const kval::vicar_sections &label) {
    for (const kval::vicar_task &task : label.history)
        std::cout << where << task.name() << " by " << task.user.value_or("?") << ", " << task.items.size() << " items\n";
}

int main(int argc, char **argv) {
    kval::result label = kval::read(argc > 1 ? argv[1] : "image.vic", kval::end_of_file_label);
    if (!label) return 1;
    for (const kval::warning &repair : label.warnings)
        std::cerr << (repair.end_of_file_label ? "end-of-file label: " : "") << repair.message << '\n';
    kval::vicar_view view = kval::vicar_view_of(label.tree);
    std::cout << "EOL = " << label["EOL"].value_or(0) << '\n';
    print_history("front: ", view.front);
    if (view.end_of_file) print_history("end-of-file label: ", *view.end_of_file);
}

#include <cstdio>
#include "kval.hpp"

int main() {
    kval::result label = kval::parse("OBJECT = IMAGE\n  LINES = 512\n  OLD = 1\nEND_OBJECT\nEND\n");
    KVAL_parameter *image = kval::find_first(label.tree, "IMAGE");
    if (!image) return 1;
    // The aggregate takes the new statement over; on failure the handle keeps it.
    if (!kval::add(image, kval::new_assignment("SCALE", kval::new_real(0.5)))) return 1;
    // Removing releases the statement, so nothing may use it afterwards.
    if (!KVAL_remove_parameter(image, kval::find_first(image, "OLD"))) return 1;
    int code = 0;
    std::string text = kval::to_string(label.tree, 0, &code);
    std::fputs(text.c_str(), stdout);
    return code;
}

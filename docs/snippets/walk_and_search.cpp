#include <cstdio>
#include "kval.hpp"

int main(int argc, char **argv) {
    kval::result label = kval::read(argc > 1 ? argv[1] : "image.lbl");
    if (!label) return 1;
    for (KVAL_parameter *member : kval::members(label.tree))
        std::printf("%s%s\n", member->name, kval::is_aggregate(member) ? " {...}" : "");
    for (const kval::match &found : kval::find_classified(label.tree, KVAL_OBJECT))
        std::printf("object %s in %s\n", found.parameter->name, found.parent->name);
    for (const kval::match &found : kval::find(label.tree, "IMAGE/LINE_SAMPLES"))
        std::printf("%s = %lld\n", found.parameter->name, (long long)kval::as_integer(found.parameter).value_or(-1));
    const KVAL_value *filters = kval::value_of(kval::find_first(label.tree, "FILTER_NAME"));
    for (const KVAL_value *filter : kval::values(filters))
        std::printf("filter %s\n", std::string(kval::as_string(filter).value_or("?")).c_str());
}

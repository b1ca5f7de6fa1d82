// A label written as text in one of the library's styles. When the writer refuses the
// tree, the parameters are written one at a time to find the one it refuses, so that the
// error names it.
#include "binding.h"

namespace kval_python {

namespace {

kval::style style_named(const std::string &name) {
    if (name == "pvl") return kval::style::pvl;
    if (name == "isis") return kval::style::isis;
    if (name == "pds3") return kval::style::pds3;
    throw py::value_error("style must be \"pvl\", \"isis\" or \"pds3\", not \"" + name + "\"");
}

bool writes(const KVAL_parameter *parameter) {
    int code = KVAL_NO_ERROR;
    kval::to_string(parameter, 0, &code, kval::reals::round_trip);
    return code == KVAL_NO_ERROR;
}

// The path of the first parameter below the aggregate that the writer refuses, members
// before their aggregate; nothing when it refuses none alone.
std::optional<std::string> refused_path(const KVAL_parameter *aggregate) {
    for (const KVAL_parameter *member : kval::members(aggregate)) {
        std::string name = member->name != nullptr ? member->name : "";
        if (kval::is_aggregate(member)) {
            if (std::optional<std::string> below = refused_path(member)) return name + "/" + *below;
        }
        if (!writes(member)) return name;
    }
    return std::nullopt;
}

}  // namespace

py::bytes write_label(py::handle label, const std::string &style) {
    kval::style layout = style_named(style);
    kval::parameter_ptr tree = tree_from_label(label, python_types::load());
    int code = KVAL_NO_ERROR;
    std::string text = kval::to_string(tree, layout, &code, kval::reals::round_trip);  // reals that read back the same
    if (code == KVAL_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code != KVAL_NO_ERROR) {
        std::optional<std::string> path = refused_path(tree.get());
        std::string where = path ? *path + ": " : std::string();
        throw py::value_error(where + "cannot write the label: " + kval::error_message(code));
    }
    return py::bytes(text);
}

}  // namespace kval_python

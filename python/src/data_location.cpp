// Label.data_location(name) and Label.data_locations(): where the data objects of a label
// lie, from the label as it now is (converted back to a tree) and the file it was loaded
// from, which load() keeps as label.source.
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "binding.h"

namespace kval_python {

namespace {

// The label's file as bytes the system takes: the path given, else the label's source.
std::string label_path(py::handle label, py::object path) {
    if (path.is_none()) path = py::getattr(label, "source", py::none());
    if (path.is_none()) return std::string();
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

std::vector<kval::data_location> locations_of(py::handle label, py::object path) {
    kval::parameter_ptr tree = tree_from_label(label, python_types::load());
    std::string file = label_path(label, std::move(path));
    py::gil_scoped_release unlocked;
    return kval::data_locations(tree.get(), file);
}

kval::data_location location_named(py::handle label, const std::string &name, py::object path) {
    for (kval::data_location &one : locations_of(label, std::move(path)))
        if (vesk::same_name_ignoring_case(one.name.c_str(), name.c_str())) return one;
    throw py::key_error(name);
}

py::object file_of(const kval::data_location &one) {
    if (one.file.empty()) return py::none();
    return py::module_::import("os").attr("fsdecode")(py::bytes(one.file.string()));
}

std::string repr_of(const kval::data_location &one) {
    auto number = [](const std::optional<std::uint64_t> &value) {
        return value ? std::to_string(*value) : std::string("None");
    };
    return "DataLocation(name=" + py::repr(py::str(one.name)).cast<std::string>() +
           ", file=" + py::repr(file_of(one)).cast<std::string>() + ", offset=" + number(one.offset) +
           ", size=" + number(one.size) + ")";
}

}  // namespace

void bind_data_location(py::module_ &module) {
    py::class_<kval::data_location>(module, "DataLocation")
        .def_readonly("name", &kval::data_location::name)
        .def_property_readonly("file", &file_of)
        .def_readonly("found", &kval::data_location::found)
        .def_readonly("offset", &kval::data_location::offset)
        .def_readonly("size", &kval::data_location::size)
        .def_readonly("truncated", &kval::data_location::truncated)
        .def("__repr__", &repr_of);
    // Label's data_location and data_locations methods call these (kval/_types.py).
    module.def("data_location", &location_named, py::arg("label"), py::arg("name"), py::arg("path") = py::none());
    module.def("data_locations", &locations_of, py::arg("label"), py::arg("path") = py::none());
}

}  // namespace kval_python

// kval._kval.vicar_view: a VICAR label in its sections (kval::vicar_view_of), as Python
// objects in the shape of kval json --vicar.
#include <memory>
#include <utility>
#include <vector>

#include "binding.h"
#include "kval_vicar.hpp"

namespace kval_python {

namespace {

// The items as a Label: copies of them in a group, made Python as a read label is.
py::object label_of_items(const std::vector<kval::const_node> &items) {
    kval::parameter_ptr group = kval::new_aggregate(kval::root_name);
    if (!group) throw std::bad_alloc();
    for (kval::const_node item : items)
        if (!kval::add(group.get(), kval::duplicate(item.get()))) throw std::bad_alloc();
    auto tree = std::make_shared<label_tree>();
    tree->root = std::move(group);
    const KVAL_parameter *root = tree->root.get();
    return waiting_label(std::move(tree), root, py::none());
}

// The sections as a Label: the items before the first section, then "PROPERTY" (a Label
// of the property sections by name), "TASK" (a list of the tasks, each a Label of TASK,
// USER, DAT_TIM and its items) and, when there is one, the end-of-file label's sections
// under kval::vicar_end_of_file_key.
py::object label_of_sections(const kval::vicar_sections &sections, const kval::vicar_sections *end_of_file,
                             const python_types &types) {
    py::list items = label_of_items(sections.system).attr("items")();
    if (!sections.properties.empty()) {
        py::list properties;
        for (const kval::vicar_property &section : sections.properties)
            properties.append(py::make_tuple(py::str(section.name().data(), section.name().size()),
                                             label_of_items(section.items)));
        items.append(py::make_tuple("PROPERTY", types.label.attr("_from_items")(properties, py::none())));
    }
    if (!sections.history.empty()) {
        py::list tasks;
        for (const kval::vicar_task &task : sections.history) {
            std::vector<kval::const_node> named{task.task};
            if (task.user) named.push_back(task.user);
            if (task.date_time) named.push_back(task.date_time);
            named.insert(named.end(), task.items.begin(), task.items.end());
            tasks.append(label_of_items(named));
        }
        items.append(py::make_tuple("TASK", tasks));
    }
    if (end_of_file != nullptr)
        items.append(py::make_tuple(kval::vicar_end_of_file_key, label_of_sections(*end_of_file, nullptr, types)));
    return types.label.attr("_from_items")(items, py::none());
}

py::object vicar_view(py::handle label) {
    python_types types = python_types::load();
    if (!py::isinstance(label, types.label)) throw py::type_error("vicar_view takes a Label, such as kval.load gives");
    kval::parameter_ptr tree = tree_from_label(label, types);
    kval::vicar_view view = kval::vicar_view_of(tree);
    return label_of_sections(view.front, view.end_of_file ? &*view.end_of_file : nullptr, types);
}

}  // namespace

void bind_vicar_view(pybind11::module_ &module) {
    module.def("vicar_view", &vicar_view, pybind11::arg("label"));
}

}  // namespace kval_python

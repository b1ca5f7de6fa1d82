// The parts of the extension module kval._kval: a tree as Python objects and Python
// objects as a tree. The library keeps its settings and error state per thread, so reads
// run in parallel with the interpreter lock released.
#ifndef KVAL_PYTHON_BINDING_H
#define KVAL_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include "kval.hpp"

namespace kval_python {

namespace py = pybind11;

// The Python types of the package (kval._types).
struct python_types {
    py::object label, quantity, set, identifier, symbol, date_time;
    static python_types load();
};

// The members of an aggregate as a Label of the given kind (None for the root).
py::object label_from_tree(const KVAL_parameter *aggregate, py::object kind, const python_types &types);

// A root "The Container" holding the label's pairs; throws TypeError, ValueError or
// OverflowError for what cannot be written.
kval::parameter_ptr tree_from_label(py::handle label, const python_types &types);

// DataLocation, and Label.data_location / data_locations (data_location.cpp).
void bind_data_location(py::module_ &module);

// kval.vicar_view (vicar_view.cpp).
void bind_vicar_view(py::module_ &module);

}  // namespace kval_python

#endif

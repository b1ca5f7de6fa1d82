// The parts of the extension module kval._kval: a tree as Python objects, Python objects
// as a tree, and the locking rule that both follow.
#ifndef KVAL_PYTHON_BINDING_H
#define KVAL_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <mutex>

#include "kval.hpp"

namespace kval_python {

namespace py = pybind11;

// The library's settings and error state are shared by the whole process, so every call
// into it from this module holds this lock. The lock is taken only with the interpreter
// lock released, and code holding it never waits for the interpreter lock: two Python
// threads can never hold one each and wait for the other.
std::mutex &library_lock();

// The Python types of the package (kval._types).
struct python_types {
    py::object label, quantity, set, identifier, symbol, date_time;
    static python_types load();
};

// The members of an aggregate as a Label of the given kind (None for the root). Reads
// only the tree: no lock needed.
py::object label_from_tree(const KVAL_parameter *aggregate, py::object kind, const python_types &types);

// A root "The Container" holding the label's pairs; throws TypeError, ValueError or
// OverflowError for what cannot be written. Call with library_lock() held.
kval::parameter_ptr tree_from_label(py::handle label, const python_types &types);

}  // namespace kval_python

#endif

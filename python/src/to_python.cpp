// A tree as Python objects, made as they are asked for: a read gives a Label that holds
// the tree, and a Label makes its members (values whole, groups and objects as Labels that
// wait in turn) the first time they are used. Loading costs the parse alone, done with the
// interpreter lock released; the tree is released with the last Label that waits on it.
//
// Aggregates become Labels, numbers int and float, strings str or the package's str types
// that say how they were written, a set a Set, a sequence a list, a value with units a
// Quantity; a name without a value (a token) has the value None. Texts are decoded as
// UTF-8, undecodable bytes kept as surrogate escapes, so that writing them back gives the
// same bytes.
#include "binding.h"

#include <cstring>

namespace kval_python {

namespace {

// A new reference, or the Python error as an exception.
py::object owned(PyObject *made) {
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object text_from(const char *text) {
    if (text == nullptr) return owned(PyUnicode_New(0, 0));
    return owned(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "surrogateescape"));
}

py::object value_from_record(const KVAL_value *value, const python_types &types);

py::object members_of(const KVAL_value *array, const python_types &types) {
    Py_ssize_t count = 0;
    for (const KVAL_value *member : kval::values(array)) {
        (void)member;
        ++count;
    }
    py::object members = owned(PyList_New(count));
    Py_ssize_t at = 0;
    for (const KVAL_value *member : kval::values(array))
        PyList_SET_ITEM(members.ptr(), at++, value_from_record(member, types).release().ptr());
    return members;
}

// A str of the type (a str subclass without checks of its own) holding the text.
py::object typed_text(const python_types &types, const py::object &type, py::object text) {
    return owned(PyObject_CallFunctionObjArgs(types.new_str.ptr(), type.ptr(), text.ptr(), nullptr));
}

py::object string_from(const KVAL_value *value, const python_types &types) {
    py::object text = text_from(value->datum.string);
    switch (value->type) {
        case KVAL_IDENTIFIER: return typed_text(types, types.identifier, std::move(text));
        case KVAL_SYMBOL: return typed_text(types, types.symbol, std::move(text));
        case KVAL_DATE_TIME:
            // The library's mark is any word with "-" or ":"; only true dates and times
            // become DateTime (checked here: made without checking again).
            return typed_text(types, date_time_of(value->datum.string) ? types.date_time : types.identifier,
                              std::move(text));
        default: return text;
    }
}

py::object bare_value(const KVAL_value *value, const python_types &types) {
    if (value->type == KVAL_SET) {
        py::object members = members_of(value, types);
        return owned(PyObject_CallFunctionObjArgs(types.set.ptr(), members.ptr(), nullptr));
    }
    if (kval::is_array(value)) return members_of(value, types);
    if (value->type == KVAL_INTEGER) {
        // The one integer 64 bits cannot hold with its sign: datum INT64_MIN, base negative.
        if (auto integer = kval::as_integer(value)) return owned(PyLong_FromLongLong(*integer));
        return owned(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(INT64_MAX) + 1));
    }
    if (value->type == KVAL_REAL) return owned(PyFloat_FromDouble(value->datum.real));
    if (value->type & KVAL_STRING) return string_from(value, types);
    return py::none();
}

py::object value_from_record(const KVAL_value *value, const python_types &types) {
    if (value == nullptr || value->type == 0) return py::none();
    py::object bare = bare_value(value, types);
    if (value->units == nullptr) return bare;
    py::object units = text_from(value->units);
    return owned(PyObject_CallFunctionObjArgs(types.quantity.ptr(), bare.ptr(), units.ptr(), nullptr));
}

}  // namespace

label_tree::~label_tree() {
    // Run from the deallocation of the last Label that holds the tree, with the lock held
    // (except at exit). A large tree is released unlocked, as it was read; a small one is
    // not worth giving the lock away and waiting for it again.
    constexpr std::size_t large = 64 * 1024;
    if (label_bytes < large || !PyGILState_Check() || _Py_IsFinalizing()) return;
    PyThreadState *state = PyEval_SaveThread();
    root.reset();
    PyEval_RestoreThread(state);
}

tree_node::tree_node(std::shared_ptr<const label_tree> tree, const KVAL_parameter *aggregate)
    : tree_(std::move(tree)), aggregate_(aggregate) {}

py::object tree_node::label(std::shared_ptr<const label_tree> tree, const KVAL_parameter *aggregate, py::handle kind) {
    const python_types &types = python_types::load();
    py::object node = py::cast(tree_node(std::move(tree), aggregate));
    return owned(PyObject_CallFunctionObjArgs(types.lazy_label.ptr(), node.ptr(), kind.ptr(), nullptr));
}

py::list tree_node::items() const {
    const python_types &types = python_types::load();
    Py_ssize_t count = 0;
    for (const KVAL_parameter *member : kval::members(aggregate_)) {
        (void)member;
        ++count;
    }
    py::list items = py::reinterpret_steal<py::list>(owned(PyList_New(count)).release());
    Py_ssize_t at = 0;
    for (const KVAL_parameter *member : kval::members(aggregate_)) {
        py::object value;
        if (kval::is_aggregate(member)) {
            bool object = (member->classification & KVAL_OBJECT) == KVAL_OBJECT;
            value = label(tree_, member, object ? types.object_kind : types.group_kind);
        } else {
            value = value_from_record(kval::value_of(member), types);
        }
        py::object name = text_from(member->name);
        PyList_SET_ITEM(items.ptr(), at++, owned(PyTuple_Pack(2, name.ptr(), value.ptr())).release().ptr());
    }
    return items;
}

namespace {

// The slot's value, without Label.__getattr__ (null, with no error set, when it is empty).
PyObject *slot_of(py::handle label, PyObject *name) {
    PyObject *value = PyObject_GenericGetAttr(label.ptr(), name);
    if (value == nullptr && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
    else if (value == nullptr) throw py::error_already_set();
    return value;
}

// The members of a Label that waits on its tree, made and kept in its _items. Threads may
// ask at once: making them can let another thread run (a collection can run Python code),
// so the first list kept wins, and _node goes only once _items is there.
py::object fill_label(py::handle label) {
    static PyObject *items_name = PyUnicode_InternFromString("_items");
    static PyObject *node_name = PyUnicode_InternFromString("_node");
    if (PyObject *items = slot_of(label, items_name)) return py::reinterpret_steal<py::object>(items);
    PyObject *node = slot_of(label, node_name);
    if (node == nullptr) throw py::attribute_error("_items");
    py::list made = py::reinterpret_steal<py::object>(node).cast<const tree_node &>().items();
    if (PyObject *items = slot_of(label, items_name)) return py::reinterpret_steal<py::object>(items);
    if (PyObject_GenericSetAttr(label.ptr(), items_name, made.ptr()) != 0) throw py::error_already_set();
    if (PyObject *still = slot_of(label, node_name)) {
        Py_DECREF(still);
        if (PyObject_GenericSetAttr(label.ptr(), node_name, nullptr) != 0) throw py::error_already_set();
    }
    return std::move(made);
}

}  // namespace

void bind_tree_node(py::module_ &module) {
    py::class_<tree_node>(module, "TreeNode");
    module.def("fill_label", &fill_label, py::arg("label"));
}

const python_types &python_types::load() {
    // Made once, with the interpreter lock held; kept to the end of the process, since
    // objects cannot be released once the interpreter is gone.
    static const python_types *types = nullptr;
    if (types != nullptr) return *types;
    py::module_ module = py::module_::import("kval._types");
    py::module_ datetime = py::module_::import("datetime");
    types = new python_types{module.attr("Label"),
                             module.attr("Quantity"),
                             module.attr("Set"),
                             module.attr("Identifier"),
                             module.attr("Symbol"),
                             module.attr("DateTime"),
                             py::module_::import("builtins").attr("str").attr("__new__"),
                             datetime.attr("date"),
                             datetime.attr("time"),
                             py::module_::import("collections.abc").attr("Mapping"),
                             module.attr("Label").attr("_lazy"),
                             py::str("GROUP"),
                             py::str("OBJECT")};
    return *types;
}

}  // namespace kval_python

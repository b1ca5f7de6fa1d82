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

#include <structmember.h>  // PyMemberDef, for the offsets of slots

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

template <typename Range>
Py_ssize_t count_of(const Range &members) {
    Py_ssize_t count = 0;
    for (auto member = members.begin(); member != members.end(); ++member) ++count;
    return count;
}

py::object value_from_record(const KVAL_value *value, const python_types &types);

py::object members_of(const KVAL_value *array, const python_types &types) {
    py::object members = owned(PyList_New(count_of(kval::values(array))));
    Py_ssize_t at = 0;
    for (const KVAL_value *member : kval::values(array))
        PyList_SET_ITEM(members.ptr(), at++, value_from_record(member, types).release().ptr());
    return members;
}

// A str of the type, a str subclass without checks of its own, holding the text. Its
// instances hold no references (no __dict__): the collector need not follow them.
py::object typed_text(const py::object &type, py::object text) {
    py::object arguments = owned(PyTuple_Pack(1, text.ptr()));
    py::object typed =
        owned(PyUnicode_Type.tp_new(reinterpret_cast<PyTypeObject *>(type.ptr()), arguments.ptr(), nullptr));
    if (PyObject_GC_IsTracked(typed.ptr())) PyObject_GC_UnTrack(typed.ptr());
    return typed;
}

// A tuple that holds nothing the collector must follow can never be part of a cycle: it
// is taken off the collector's list, as the collector itself does when it meets one, so
// that a large label kept in memory does not make every full collection longer.
py::object untracked_if_atomic(py::object pair) {
    for (Py_ssize_t at = 0; at < PyTuple_GET_SIZE(pair.ptr()); ++at)
        if (PyObject_GC_IsTracked(PyTuple_GET_ITEM(pair.ptr(), at))) return pair;
    PyObject_GC_UnTrack(pair.ptr());
    return pair;
}

// A Quantity, a tuple subclass without a __dict__: made as tuple.__new__ makes one,
// without its __new__.
py::object quantity_of(const python_types &types, py::object value, py::object units) {
    auto *type = reinterpret_cast<PyTypeObject *>(types.quantity.ptr());
    py::object pair = owned(type->tp_alloc(type, 2));
    PyTuple_SET_ITEM(pair.ptr(), 0, value.release().ptr());
    PyTuple_SET_ITEM(pair.ptr(), 1, units.release().ptr());
    return untracked_if_atomic(std::move(pair));
}

py::object string_from(const KVAL_value *value, const python_types &types) {
    py::object text = text_from(value->datum.string);
    switch (value->type) {
        case KVAL_IDENTIFIER: return typed_text(types.identifier, std::move(text));
        case KVAL_SYMBOL: return typed_text(types.symbol, std::move(text));
        case KVAL_DATE_TIME:
            // The library's mark is any word with "-" or ":"; only true dates and times
            // become DateTime (checked here: made without checking again).
            return typed_text(date_time_of(value->datum.string) ? types.date_time : types.identifier,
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
    return quantity_of(types, std::move(bare), text_from(value->units));
}



// The aggregate a Label waits on, in the capsule its _node holds.
struct tree_node {
    std::shared_ptr<const label_tree> tree;
    const KVAL_parameter *aggregate;
};

constexpr const char *node_capsule = "kval.tree_node";

void release_node(PyObject *capsule) {
    delete static_cast<tree_node *>(PyCapsule_GetPointer(capsule, node_capsule));
}

// A slot of a Label, by the offset its member descriptor gives: read and set without a
// lookup, and without an AttributeError while it is empty.
PyObject *&slot(py::handle label, Py_ssize_t offset) {
    return *reinterpret_cast<PyObject **>(reinterpret_cast<char *>(label.ptr()) + offset);
}

void set_slot(py::handle label, Py_ssize_t offset, py::handle value) {
    Py_XSETREF(slot(label, offset), value.inc_ref().ptr());
}

// A group or object with so few statements below it that making them with its parent
// costs less than a Label that waits.
bool is_small(const KVAL_parameter *aggregate, int &budget) {
    for (const KVAL_parameter *member : kval::members(aggregate)) {
        if (--budget < 0) return false;
        if (kval::is_aggregate(member) && !is_small(member, budget)) return false;
    }
    return true;
}

bool is_small(const KVAL_parameter *aggregate) {
    int budget = 16;
    return is_small(aggregate, budget);
}

py::object made_label(const std::shared_ptr<const label_tree> &tree, const KVAL_parameter *aggregate,
                      py::handle kind);

// Every member as a (name, value) pair, groups and objects as Labels, made now when they
// are small, else waiting in turn.
py::object items_of(const std::shared_ptr<const label_tree> &tree, const KVAL_parameter *aggregate) {
    const python_types &types = python_types::load();
    py::object items = owned(PyList_New(count_of(kval::members(aggregate))));
    Py_ssize_t at = 0;
    for (const KVAL_parameter *member : kval::members(aggregate)) {
        py::object value;
        if (kval::is_aggregate(member)) {
            bool object = (member->classification & KVAL_OBJECT) == KVAL_OBJECT;
            py::handle kind = object ? types.object_kind : types.group_kind;
            value = is_small(member) ? made_label(tree, member, kind) : waiting_label(tree, member, kind);
        } else {
            value = value_from_record(kval::value_of(member), types);
        }
        py::object name = text_from(member->name);
        py::object pair = untracked_if_atomic(owned(PyTuple_Pack(2, name.ptr(), value.ptr())));
        PyList_SET_ITEM(items.ptr(), at++, pair.release().ptr());
    }
    return items;
}

// A Label as object.__new__ makes it; the slots it leaves empty come from __getattr__.
py::object bare_label(const python_types &types, py::handle kind) {
    auto *type = reinterpret_cast<PyTypeObject *>(types.label.ptr());
    py::object label = owned(type->tp_alloc(type, 0));
    set_slot(label, types.kind_slot, kind);
    return label;
}

py::object made_label(const std::shared_ptr<const label_tree> &tree, const KVAL_parameter *aggregate,
                      py::handle kind) {
    const python_types &types = python_types::load();
    py::object label = bare_label(types, kind);
    set_slot(label, types.items_slot, items_of(tree, aggregate));
    return label;
}

// The members of a Label that waits on its tree, made and kept in its _items. Threads may
// ask at once: making them can let another thread run (a collection can run Python code),
// so the first list kept wins, and _node goes only once _items is there.
py::object fill_label(py::handle label) {
    const python_types &types = python_types::load();
    if (!PyObject_TypeCheck(label.ptr(), reinterpret_cast<PyTypeObject *>(types.label.ptr())))
        throw py::type_error("fill_label takes a Label");
    if (PyObject *items = slot(label, types.items_slot)) return py::reinterpret_borrow<py::object>(items);
    PyObject *node = slot(label, types.node_slot);
    auto *waiting = node != nullptr ? static_cast<const tree_node *>(PyCapsule_GetPointer(node, node_capsule)) : nullptr;
    if (waiting == nullptr) throw py::attribute_error("_items");
    py::object made = items_of(waiting->tree, waiting->aggregate);
    if (PyObject *items = slot(label, types.items_slot)) return py::reinterpret_borrow<py::object>(items);
    set_slot(label, types.items_slot, made);
    Py_CLEAR(slot(label, types.node_slot));
    return made;
}

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

}  // namespace

label_tree::~label_tree() {
    // Run from the deallocation of the last Label that holds the tree, with the lock held
    // (except at exit). A large tree is released unlocked, as it was read; a small one is
    // not worth giving the lock away and waiting for it again.
    constexpr std::size_t large = 64 * 1024;
    if (label_bytes < large || !PyGILState_Check() || interpreter_finalizing()) return;
    PyThreadState *state = PyEval_SaveThread();
    root.reset();
    PyEval_RestoreThread(state);
}

py::object waiting_label(std::shared_ptr<const label_tree> tree, const KVAL_parameter *aggregate, py::handle kind) {
    const python_types &types = python_types::load();
    auto *node = new tree_node{std::move(tree), aggregate};
    PyObject *capsule = PyCapsule_New(node, node_capsule, release_node);
    if (capsule == nullptr) {
        delete node;
        throw py::error_already_set();
    }
    py::object holder = py::reinterpret_steal<py::object>(capsule);
    py::object label = bare_label(types, kind);
    set_slot(label, types.node_slot, holder);
    return label;
}

void bind_waiting_labels(py::module_ &module) { module.def("fill_label", &fill_label, py::arg("label")); }

namespace {

Py_ssize_t slot_offset(const py::object &type, const char *name) {
    py::object descriptor = type.attr("__dict__")[name];
    if (!Py_IS_TYPE(descriptor.ptr(), &PyMemberDescr_Type)) throw py::type_error(std::string("no slot ") + name);
    return reinterpret_cast<PyMemberDescrObject *>(descriptor.ptr())->d_member->offset;
}

}  // namespace

const python_types &python_types::load() {
    // Made once, with the interpreter lock held; kept to the end of the process, since
    // objects cannot be released once the interpreter is gone.
    static const python_types *types = nullptr;
    if (types != nullptr) return *types;
    py::module_ module = py::module_::import("kval._types");
    py::module_ datetime = py::module_::import("datetime");
    py::object label = module.attr("Label");
    types = new python_types{label,
                             module.attr("Quantity"),
                             module.attr("Set"),
                             module.attr("Identifier"),
                             module.attr("Symbol"),
                             module.attr("DateTime"),
                             datetime.attr("date"),
                             datetime.attr("time"),
                             py::module_::import("collections.abc").attr("Mapping"),
                             py::str("GROUP"),
                             py::str("OBJECT"),
                             slot_offset(label, "_items"),
                             slot_offset(label, "_node"),
                             slot_offset(label, "kind")};
    return *types;
}

}  // namespace kval_python

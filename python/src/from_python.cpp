// Python objects as a tree for the writer: the inverse of to_python.cpp. A Label or a
// dict becomes an aggregate (a Label's kind decides GROUP or OBJECT; GROUP when it has
// none), None a name without a value, bool the identifier TRUE or FALSE, and anything
// else that has no PVL form a TypeError.
#include "binding.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kval_python {

namespace {

// The deepest nesting written: far beyond real labels, and short of the C stack's end.
constexpr int deepest = 1000;

std::string bytes_of(py::handle text) {
    PyObject *encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    py::bytes owned = py::reinterpret_steal<py::bytes>(encoded);
    std::string bytes = owned;
    if (bytes.find('\0') != std::string::npos) throw py::value_error("a label text cannot hold a zero character");
    return bytes;
}

[[noreturn]] void library_failure(const char *what) {
    if (KVAL_errno == KVAL_OUT_OF_MEMORY) throw std::bad_alloc();
    throw py::value_error(std::string(what) + ": " + kval::error_message(KVAL_errno));
}

kval::value_ptr value_from(py::handle object, const python_types &types, int depth);

kval::value_ptr array_from(py::handle items, int type, const python_types &types, int depth) {
    kval::value_ptr array;
    for (py::handle item : items) {
        kval::value_ptr member = value_from(item, types, depth + 1);
        if (!array) {
            array.reset(KVAL_new_value(type, member.get(), 0, nullptr));
            if (!array) library_failure("cannot make a set or sequence");
            member.release();
        } else if (!kval::add(array.get(), std::move(member))) {
            library_failure("cannot add to a set or sequence");
        }
    }
    if (!array) {  // an empty set or sequence
        array.reset(KVAL_new_value(type, nullptr, 0, nullptr));
        if (!array) library_failure("cannot make a set or sequence");
    }
    return array;
}

int string_type_of(py::handle text, const python_types &types) {
    if (py::isinstance(text, types.identifier)) return KVAL_IDENTIFIER;
    if (py::isinstance(text, types.symbol)) return KVAL_SYMBOL;
    if (py::isinstance(text, types.date_time)) return KVAL_DATE_TIME;
    return KVAL_TEXT;
}

kval::value_ptr bare_value_from(py::handle object, const python_types &types, int depth) {
    if (py::isinstance<py::bool_>(object)) {
        return kval::new_string(object.cast<bool>() ? "TRUE" : "FALSE", KVAL_IDENTIFIER);
    }
    if (py::isinstance<py::int_>(object)) {
        int overflow = 0;
        long long number = PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
        if (overflow != 0) {
            PyErr_SetString(PyExc_OverflowError, "a label integer must fit in 64 bits");
            throw py::error_already_set();
        }
        if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
        return kval::new_integer(static_cast<std::int64_t>(number));
    }
    if (py::isinstance<py::float_>(object)) return kval::new_real(object.cast<double>());
    if (py::isinstance<py::str>(object)) return kval::new_string(bytes_of(object), string_type_of(object, types));
    if (py::isinstance(object, types.set)) return array_from(object, KVAL_SET, types, depth);
    if (py::isinstance<py::list>(object) || py::isinstance<py::tuple>(object))
        return array_from(object, KVAL_SEQUENCE, types, depth);
    throw py::type_error("a label value cannot be a " + std::string(py::str(py::type::of(object).attr("__name__"))));
}

kval::value_ptr value_from(py::handle object, const python_types &types, int depth) {
    if (depth > deepest) throw py::value_error("values nested too deeply to write");
    if (py::isinstance(object, types.quantity)) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(object);
        kval::value_ptr value = bare_value_from(pair[0], types, depth);
        if (!value) library_failure("cannot make a value");
        std::string units = bytes_of(py::str(pair[1]));
        char *copy = static_cast<char *>(std::malloc(units.size() + 1));
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, units.c_str(), units.size() + 1);
        std::free(value->units);
        value->units = copy;
        return value;
    }
    kval::value_ptr value = bare_value_from(object, types, depth);
    if (!value) library_failure("cannot make a value");
    return value;
}

bool is_aggregate_object(py::handle object, const python_types &types) {
    return py::isinstance(object, types.label) || py::isinstance<py::dict>(object);
}

int classification_of(py::handle object, const python_types &types) {
    if (py::isinstance(object, types.label) && py::str(object.attr("kind")).equal(py::str("OBJECT")))
        return KVAL_OBJECT;
    return KVAL_GROUP;
}

void add_members(KVAL_parameter *aggregate, py::handle object, const python_types &types, int depth);

kval::parameter_ptr parameter_from(const std::string &name, py::handle object, const python_types &types,
                                   int depth) {
    kval::parameter_ptr made;
    if (is_aggregate_object(object, types)) {
        made = kval::new_aggregate(name, classification_of(object, types));
        if (!made) library_failure("cannot make a group or object");
        add_members(made.get(), object, types, depth + 1);
    } else if (object.is_none()) {
        made.reset(KVAL_new_parameter(name.c_str(), KVAL_TOKEN, nullptr, nullptr, nullptr));
        if (!made) library_failure("cannot make a name");
    } else {
        kval::value_ptr value = value_from(object, types, depth);
        made = kval::new_assignment(name, std::move(value));
        if (!made) library_failure("cannot make an assignment");
    }
    return made;
}

void add_members(KVAL_parameter *aggregate, py::handle object, const python_types &types, int depth) {
    if (depth > deepest) throw py::value_error("groups nested too deeply to write");
    py::object pairs = object.attr("items")();
    for (py::handle pair : pairs) {
        py::tuple item = py::reinterpret_borrow<py::object>(pair).cast<py::tuple>();
        if (item.size() != 2) throw py::type_error("label items must be (name, value) pairs");
        if (!py::isinstance<py::str>(item[0])) throw py::type_error("label names must be str");
        kval::parameter_ptr member = parameter_from(bytes_of(item[0]), item[1], types, depth);
        if (!kval::add(aggregate, std::move(member))) library_failure("cannot add a member");
    }
}

}  // namespace

kval::parameter_ptr tree_from_label(py::handle label, const python_types &types) {
    kval::parameter_ptr root = kval::new_aggregate(kval::root_name, KVAL_GROUP);
    if (!root) library_failure("cannot make the label");
    add_members(root.get(), label, types, 0);
    return root;
}

}  // namespace kval_python

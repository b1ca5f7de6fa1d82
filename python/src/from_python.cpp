// Python objects as a tree for the writer: the inverse of to_python.cpp. A Label or any
// other mapping becomes an aggregate (a Label's kind decides GROUP or OBJECT; GROUP when it
// has none), None a name without a value, bool the identifier TRUE or FALSE, set and
// frozenset a set, list and tuple a sequence, date, time and datetime a date and time, a
// str holding a double quote a symbol; anything else a TypeError. Every error names the
// path of the parameter it is about.
#include "binding.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kval_python {

namespace {

// The deepest nesting written: far beyond real labels, and short of the C stack's end.
constexpr int deepest = 1000;

// An error on the way down, given the path of its parameter on the way back up.
struct located_error {
    py::object type;
    std::string message;
    std::string path;
};

[[noreturn]] void refuse(PyObject *type, const std::string &message) {
    throw located_error{py::reinterpret_borrow<py::object>(type), message, std::string()};
}

std::string bytes_of(py::handle text) {
    PyObject *encoded = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    if (encoded == nullptr) throw py::error_already_set();
    py::bytes owned = py::reinterpret_steal<py::bytes>(encoded);
    std::string bytes = owned;
    if (bytes.find('\0') != std::string::npos) refuse(PyExc_ValueError, "a label text cannot hold a zero character");
    return bytes;
}

[[noreturn]] void library_failure(const char *what) {
    if (KVAL_errno == KVAL_OUT_OF_MEMORY) throw std::bad_alloc();
    refuse(PyExc_ValueError, std::string(what) + ": " + kval::error_message(KVAL_errno));
}

// The records as a null-terminated list the library owns (null when there are none);
// the handles give them up only once the list is made.
template <typename Record, typename Handle>
Record **list_of(std::vector<Handle> &records) {
    if (records.empty()) return nullptr;
    auto **list = static_cast<Record **>(std::malloc((records.size() + 1) * sizeof(Record *)));
    if (list == nullptr) throw std::bad_alloc();
    for (std::size_t at = 0; at < records.size(); ++at) list[at] = records[at].release();
    list[records.size()] = nullptr;
    return list;
}

kval::value_ptr value_from(py::handle object, const python_types &types, int depth);

kval::value_ptr array_from(py::handle items, int type, const python_types &types, int depth) {
    std::vector<kval::value_ptr> members;
    for (py::handle item : items) members.push_back(value_from(item, types, depth + 1));
    kval::value_ptr array(KVAL_new_value(type, nullptr, 0, nullptr));
    if (!array) library_failure("cannot make a set or sequence");
    array->datum.list = list_of<KVAL_value>(members);
    return array;
}

int string_type_of(py::handle text, const std::string &bytes, const python_types &types) {
    if (py::isinstance(text, types.identifier)) return KVAL_IDENTIFIER;
    if (py::isinstance(text, types.symbol)) return KVAL_SYMBOL;
    if (py::isinstance(text, types.date_time)) return KVAL_DATE_TIME;
    // A text holding a double quote reads back only between apostrophes, and then only
    // when it holds no apostrophe.
    if (bytes.find('"') == std::string::npos) return KVAL_TEXT;
    if (bytes.find('\'') != std::string::npos)
        refuse(PyExc_ValueError, "a text holding both a double quote and an apostrophe cannot be written");
    return KVAL_SYMBOL;
}

kval::value_ptr integer_from(py::handle object) {
    int overflow = 0;
    long long number = PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
    if (overflow != 0) refuse(PyExc_OverflowError, "a label integer must fit in 64 bits");
    if (number == -1 && PyErr_Occurred()) throw py::error_already_set();
    return kval::new_integer(static_cast<std::int64_t>(number));
}

kval::value_ptr bare_value_from(py::handle object, const python_types &types, int depth) {
    if (py::isinstance<py::bool_>(object)) {
        return kval::new_string(object.cast<bool>() ? "TRUE" : "FALSE", KVAL_IDENTIFIER);
    }
    if (py::isinstance<py::int_>(object)) return integer_from(object);
    if (py::isinstance<py::float_>(object)) return kval::new_real(object.cast<double>());
    if (py::isinstance<py::str>(object)) {
        std::string bytes = bytes_of(object);
        return kval::new_string(bytes, string_type_of(object, bytes, types));
    }
    if (py::isinstance(object, types.date) || py::isinstance(object, types.time))
        return kval::new_string(bytes_of(types.date_time(object)), KVAL_DATE_TIME);
    if (py::isinstance(object, types.set) || PyAnySet_Check(object.ptr()))
        return array_from(object, KVAL_SET, types, depth);
    if (py::isinstance<py::list>(object) || py::isinstance<py::tuple>(object))
        return array_from(object, KVAL_SEQUENCE, types, depth);
    refuse(PyExc_TypeError, "a label value cannot be a " + std::string(py::str(py::type::of(object).attr("__name__"))));
}

kval::value_ptr value_from(py::handle object, const python_types &types, int depth) {
    if (depth > deepest) refuse(PyExc_ValueError, "values nested too deeply to write");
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
    return py::isinstance(object, types.label) || py::isinstance(object, types.mapping);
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

// The member written from a (name, value) pair; an error raised below it gains its name.
kval::parameter_ptr member_from(py::handle pair, const python_types &types, int depth) {
    py::tuple item = py::reinterpret_borrow<py::object>(pair).cast<py::tuple>();
    if (item.size() != 2) refuse(PyExc_TypeError, "label items must be (name, value) pairs");
    if (!py::isinstance<py::str>(item[0])) refuse(PyExc_TypeError, "label names must be str");
    std::string name = bytes_of(item[0]);
    try {
        return parameter_from(name, item[1], types, depth);
    } catch (located_error &error) {
        error.path = error.path.empty() ? name : name + "/" + error.path;
        throw;
    } catch (py::error_already_set &error) {
        throw located_error{error.type(), py::str(error.value()), name};
    }
}

void add_members(KVAL_parameter *aggregate, py::handle object, const python_types &types, int depth) {
    if (depth > deepest) refuse(PyExc_ValueError, "groups nested too deeply to write");
    std::vector<kval::parameter_ptr> members;
    for (py::handle pair : object.attr("items")()) members.push_back(member_from(pair, types, depth));
    aggregate->value.parameters = list_of<KVAL_parameter>(members);
}

// Raises the error with its path in front of its message; as ValueError when its own type
// is not made from a message alone (UnicodeEncodeError, say), of which ValueError is a base.
[[noreturn]] void raise_located(const located_error &error) {
    std::string message = error.path.empty() ? error.message : error.path + ": " + error.message;
    py::object raised;
    try {
        raised = error.type(message);
    } catch (py::error_already_set &) {
        raised = py::reinterpret_borrow<py::object>(PyExc_ValueError)(message);
    }
    PyErr_SetObject(raised.get_type().ptr(), raised.ptr());
    throw py::error_already_set();
}

}  // namespace

kval::parameter_ptr tree_from_label(py::handle label, const python_types &types) {
    if (!is_aggregate_object(label, types))
        throw py::type_error("a label to write is a kval.Label or another mapping, not " +
                             std::string(py::str(py::type::of(label).attr("__name__"))));
    kval::parameter_ptr root = kval::new_aggregate(kval::root_name, KVAL_GROUP);
    if (!root) throw std::bad_alloc();
    try {
        add_members(root.get(), label, types, 0);
    } catch (located_error &error) {
        raise_located(error);
    }
    return root;
}

}  // namespace kval_python

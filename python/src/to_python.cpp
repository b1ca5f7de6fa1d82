// A tree as Python objects. Aggregates become Labels, numbers int and float, strings
// str or the package's str types that say how they were written, a set a Set, a
// sequence a list, a value with units a Quantity; a name without a value (a token) has
// the value None. Texts are decoded as UTF-8, undecodable bytes kept as surrogate
// escapes, so that writing them back gives the same bytes.
#include "binding.h"

#include <cstring>

namespace kval_python {

namespace {

py::str text_from(const char *text) {
    if (text == nullptr) return py::str();
    PyObject *decoded = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "surrogateescape");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

py::object value_from_record(const KVAL_value *value, const python_types &types);

py::list members_of(const KVAL_value *array, const python_types &types) {
    py::list members;
    for (const KVAL_value *member : kval::values(array)) members.append(value_from_record(member, types));
    return members;
}

py::object string_from(const KVAL_value *value, const python_types &types) {
    py::str text = text_from(value->datum.string);
    switch (value->type) {
        case KVAL_IDENTIFIER: return types.identifier(text);
        case KVAL_SYMBOL: return types.symbol(text);
        case KVAL_DATE_TIME:
            // The library's mark is any word with "-" or ":"; only true dates and times
            // become DateTime (already checked: made without checking again).
            if (date_time_of(value->datum.string)) return types.new_str(types.date_time, text);
            return types.identifier(text);
        default: return std::move(text);
    }
}

py::object bare_value(const KVAL_value *value, const python_types &types) {
    if (value->type == KVAL_SET) return types.set(members_of(value, types));
    if (kval::is_array(value)) return std::move(members_of(value, types));
    if (value->type == KVAL_INTEGER) {
        // The one integer 64 bits cannot hold with its sign: datum INT64_MIN, base negative.
        if (auto integer = kval::as_integer(value)) return py::int_(*integer);
        return py::int_(py::int_(INT64_MIN) * py::int_(-1));
    }
    if (value->type == KVAL_REAL) return py::float_(value->datum.real);
    if (value->type & KVAL_STRING) return string_from(value, types);
    return py::none();
}

py::object value_from_record(const KVAL_value *value, const python_types &types) {
    if (value == nullptr || value->type == 0) return py::none();
    py::object bare = bare_value(value, types);
    if (value->units != nullptr) return types.quantity(bare, text_from(value->units));
    return bare;
}

py::object kind_of(const KVAL_parameter *aggregate) {
    return py::str((aggregate->classification & KVAL_OBJECT) == KVAL_OBJECT ? "OBJECT" : "GROUP");
}

}  // namespace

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
                             py::module_::import("collections.abc").attr("Mapping")};
    return *types;
}

py::object label_from_tree(const KVAL_parameter *aggregate, py::object kind, const python_types &types) {
    py::list items;
    for (const KVAL_parameter *member : kval::members(aggregate)) {
        py::object value = kval::is_aggregate(member) ? label_from_tree(member, kind_of(member), types)
                                                     : value_from_record(kval::value_of(member), types);
        items.append(py::make_tuple(text_from(member->name), value));
    }
    return types.label.attr("_from_items")(items, kind);
}

}  // namespace kval_python

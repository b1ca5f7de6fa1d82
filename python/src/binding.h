// The parts of the extension module kval._kval: a tree as Python objects and Python
// objects as a tree. The library keeps its settings and error state per thread, so reads
// run in parallel with the interpreter lock released.
#ifndef KVAL_PYTHON_BINDING_H
#define KVAL_PYTHON_BINDING_H

#include <pybind11/pybind11.h>

#include <cstdio>

#include <optional>
#include <string>
#include <string_view>

#include "kval.hpp"

namespace kval_python {

namespace py = pybind11;

// The Python types of the package (kval._types).
struct python_types {
    py::object label, quantity, set, identifier, symbol, date_time;
    py::object date, time;      // of datetime
    py::object mapping;         // collections.abc.Mapping
    py::object group_kind, object_kind;
    Py_ssize_t items_slot, node_slot, kind_slot;  // offsets of Label's slots
    static const python_types &load();
};

// The tree of a read, owned by the Labels made from it; the bytes of label it was read
// from tell whether releasing it is worth letting other threads run meanwhile.
struct label_tree {
    kval::parameter_ptr root;
    std::size_t label_bytes = 0;
    ~label_tree();
};

// A Label of the kind (None for the root) that makes its members from the aggregate of
// the tree when they are first used.
py::object waiting_label(std::shared_ptr<const label_tree> tree, const KVAL_parameter *aggregate, py::handle kind);

// fill_label(label), which Label.__getattr__ calls to make the members of a Label read.
void bind_waiting_labels(py::module_ &module);

// A root "The Container" holding the label's pairs; throws TypeError, ValueError or
// OverflowError for what cannot be written.
kval::parameter_ptr tree_from_label(py::handle label, const python_types &types);

// The label as text in a style ("pvl", "isis" or "pds3"); ValueError naming the path of
// the first parameter the writer refuses.
py::bytes write_label(py::handle label, const std::string &style);

// A Python file object (read(n) giving bytes or str, seek optional) as a C stream. The
// object must outlive the stream; the stream may be read with the interpreter lock
// released. An error raised by read() ends the stream and is raised again by
// raise_if_failed, once the lock is held.
class python_stream {
public:
    explicit python_stream(py::object file);
    python_stream(const python_stream &) = delete;
    python_stream &operator=(const python_stream &) = delete;
    ~python_stream();
    std::FILE *open();  // null when the stream cannot be made
    void raise_if_failed();

private:
    static ssize_t read_block(void *cookie, char *buffer, std::size_t size);
    static int seek_to(void *cookie, off64_t *offset, int whence);
    bool take(PyObject *block);
    void keep_error();

    py::object file_;
    std::string pending_;  // bytes read() gave beyond the block the reader asked for
    bool byte_positions_ = true;  // false once read() gave str
    PyObject *error_type_ = nullptr, *error_value_ = nullptr, *error_trace_ = nullptr;
};

// The fields of a date, a time or both, as date_time.cpp reads them.
struct date_time_parts {
    enum zone_kind { none, utc, offset };
    bool has_date = false, has_time = false;
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
    zone_kind zone = none;
    int offset_minutes = 0;
};

// The date or time a word spells, or nothing when it is another word.
std::optional<date_time_parts> date_time_of(std::string_view text);

// (date, time, zone) for kval.DateTime: (year, month, day) or None, (hour, minute, second,
// microsecond) or None, the zone's offset in minutes or None; None for another word.
py::object python_date_time_parts(const std::string &text);

// DataLocation, and Label.data_location / data_locations (data_location.cpp).
void bind_data_location(py::module_ &module);

// kval.vicar_view (vicar_view.cpp).
void bind_vicar_view(py::module_ &module);

}  // namespace kval_python

#endif

// A Python file object as a C stream for the reader, so that a label is read from it in
// blocks, as from a file, rather than read whole into memory first. Each block is asked
// of the object's read() with the interpreter lock taken back for the call; a text
// stream's str is encoded as UTF-8 (surrogate escapes kept), as loads encodes it.
#include "binding.h"

#include <cerrno>
#include <cstring>

namespace kval_python {

python_stream::python_stream(py::object file) : file_(std::move(file)) {}

python_stream::~python_stream() {
    Py_XDECREF(error_type_);
    Py_XDECREF(error_value_);
    Py_XDECREF(error_trace_);
}

std::FILE *python_stream::open() {
    cookie_io_functions_t calls{};
    calls.read = &python_stream::read_block;
    calls.seek = &python_stream::seek_to;
    return fopencookie(this, "rb", calls);
}

void python_stream::raise_if_failed() {
    if (error_type_ == nullptr) return;
    PyErr_Restore(error_type_, error_value_, error_trace_);
    error_type_ = error_value_ = error_trace_ = nullptr;
    throw py::error_already_set();
}

void python_stream::keep_error() {
    if (error_type_ == nullptr) PyErr_Fetch(&error_type_, &error_value_, &error_trace_);
    else PyErr_Clear();
}

// The bytes of what read() gave, or false with a TypeError for another type.
bool python_stream::take(PyObject *block) {
    if (PyBytes_Check(block)) {
        pending_.append(PyBytes_AS_STRING(block), static_cast<std::size_t>(PyBytes_GET_SIZE(block)));
        return true;
    }
    if (PyByteArray_Check(block)) {
        pending_.append(PyByteArray_AS_STRING(block), static_cast<std::size_t>(PyByteArray_GET_SIZE(block)));
        return true;
    }
    if (PyUnicode_Check(block)) {
        byte_positions_ = false;
        PyObject *encoded = PyUnicode_AsEncodedString(block, "utf-8", "surrogateescape");
        if (encoded == nullptr) return false;
        pending_.append(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        Py_DECREF(encoded);
        return true;
    }
    PyErr_Format(PyExc_TypeError, "read() of the file object gave %s, not bytes or str", Py_TYPE(block)->tp_name);
    return false;
}

ssize_t python_stream::read_block(void *cookie, char *buffer, std::size_t size) {
    auto &stream = *static_cast<python_stream *>(cookie);
    if (stream.error_type_ != nullptr) return -1;
    if (stream.pending_.empty()) {
        py::gil_scoped_acquire held;
        PyObject *block = PyObject_CallMethod(stream.file_.ptr(), "read", "n", static_cast<Py_ssize_t>(size));
        bool taken = block != nullptr && stream.take(block);
        Py_XDECREF(block);
        if (!taken) {
            stream.keep_error();
            errno = EIO;
            return -1;
        }
    }
    std::size_t given = std::min(size, stream.pending_.size());
    std::memcpy(buffer, stream.pending_.data(), given);
    stream.pending_.erase(0, given);
    return static_cast<ssize_t>(given);
}

// Seeks the file object; one that gave str, whose positions are not byte offsets, and one
// that cannot seek refuse, and the reader goes on without.
int python_stream::seek_to(void *cookie, off64_t *offset, int whence) {
    auto &stream = *static_cast<python_stream *>(cookie);
    if (stream.error_type_ != nullptr || !stream.byte_positions_) {
        errno = ESPIPE;
        return -1;
    }
    py::gil_scoped_acquire held;
    // Bytes taken from the object but not yet given to the reader lie ahead of it.
    long long target = *offset;
    if (whence == SEEK_CUR) target -= static_cast<long long>(stream.pending_.size());
    PyObject *position = PyObject_CallMethod(stream.file_.ptr(), "seek", "Li", target, whence);
    long long reached = position != nullptr ? PyLong_AsLongLong(position) : -1;
    Py_XDECREF(position);
    if (reached < 0) {
        PyErr_Clear();
        errno = ESPIPE;
        return -1;
    }
    stream.pending_.clear();
    *offset = reached;
    return 0;
}

}  // namespace kval_python

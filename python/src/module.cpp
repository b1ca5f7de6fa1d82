// kval._kval: reads a label from a file or from bytes in memory (with the VICAR
// end-of-file label on request), writes a label as text, and edits a label kept as its
// bytes (kval::document). The package kval wraps it.
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "KVAL_get_PDS_EOL.h"
#include "binding.h"
#include "kval_document.hpp"

namespace kval_python {

namespace {

struct read_request {
    bool strict = false;
    unsigned long limit = 0;
    bool eol = false;
};

// One repair: its code and the library's message, with line and column from 1 (0 when
// the place is not known in terms of the file).
struct placed_repair {
    int code;
    std::string message;
    std::size_t line;
    std::size_t column;
};

// Everything a read learnt, gathered with the interpreter lock released and turned into
// Python objects once it is held again.
struct read_outcome {
    kval::parameter_ptr tree;
    std::size_t offset = 0;  // bytes of label read
    kval::read_outcome outcome = kval::read_outcome::failed;
    int code = KVAL_NO_ERROR;
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    std::vector<placed_repair> repairs;
    bool empty_input = false;
    int system_error = 0;  // errno of a failed open or read
    int eol_code = KVAL_NO_ERROR;  // the end-of-file label could not be read, stopped or was cut
    std::string eol_message;
};

void take_front_label(kval::result &label, read_outcome &outcome) {
    outcome.outcome = label.outcome;
    outcome.code = label.code;
    outcome.message = label.message;
    outcome.line = label.line;
    outcome.column = label.column;
    outcome.offset = label.offset;
    for (const kval::warning &repair : label.warnings)
        outcome.repairs.push_back({repair.code, repair.message, repair.line, repair.column});
    outcome.tree = std::move(label.tree);
}

// The end-of-file label of a VICAR file, read with the same options as the front label.
// Its repairs are placed inside that label, not in the file: line and column 0.
void read_end_of_file_label(std::FILE *stream, const kval::options &chosen, read_outcome &outcome) {
    KVAL_options settings = kval::c_options(chosen);
    bool read = KVAL_get_PDS_EOL_with(stream, outcome.tree.get(), &settings) != nullptr;
    int code = KVAL_errno;
    if (!read) {
        if (code != KVAL_EMPTY) {
            outcome.eol_code = code;
            outcome.eol_message = kval::error_message(code);
        }
        return;
    }
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    for (std::size_t at = 0; at < verdict.repair_count; ++at)
        outcome.repairs.push_back({verdict.repairs[at].code, verdict.repairs[at].message, 0, 0});
    if (verdict.outcome == KVAL_STOPPED || verdict.outcome == KVAL_CUT) {
        outcome.eol_code = verdict.stop.code;
        outcome.eol_message = verdict.stop.message;
    }
}

// Reads the label at the stream's position, once: the library places every repair as it
// reads.
void read_stream(std::FILE *stream, const read_request &request, read_outcome &outcome) {
    kval::options chosen;
    chosen.strict = request.strict;
    chosen.read_limit = request.limit;
    kval::result label = kval::read(stream, chosen);
    if (!label.tree) {
        outcome.code = label.code;
        outcome.message = label.message;
        if (std::ferror(stream)) outcome.system_error = errno != 0 ? errno : EIO;
        else if (outcome.code == KVAL_READ_ERROR && label.offset == 0) outcome.empty_input = true;
        return;
    }
    take_front_label(label, outcome);
    bool read_to_its_end = outcome.outcome == kval::read_outcome::clean || outcome.outcome == kval::read_outcome::repaired;
    if (request.eol && read_to_its_end) read_end_of_file_label(stream, chosen, outcome);
}

// Reads from a stream just opened (null: the open failed, errno says why) and closes it.
read_outcome read_opened(std::FILE *stream, const read_request &request) {
    read_outcome outcome;
    if (stream == nullptr) {
        outcome.system_error = errno;
        return outcome;
    }
    read_stream(stream, request, outcome);
    std::fclose(stream);
    return outcome;
}

read_outcome read_memory(const char *bytes, std::size_t size, const read_request &request) {
    if (size == 0) {  // fmemopen refuses an empty buffer
        read_outcome outcome;
        outcome.empty_input = true;
        return outcome;
    }
    return read_opened(fmemopen(const_cast<char *>(bytes), size, "rb"), request);
}

// The most bytes to read: None for no limit, a positive int (one beyond what the library
// can count reads without limit).
unsigned long limit_of(py::handle limit) {
    if (limit.is_none()) return kval::no_read_limit;
    if (!PyLong_Check(limit.ptr()) || PyBool_Check(limit.ptr()))
        throw py::type_error("limit must be an int or None, not " +
                             std::string(py::str(py::type::of(limit).attr("__name__"))));
    int overflow = 0;
    long long bytes = PyLong_AsLongLongAndOverflow(limit.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && bytes <= 0))
        throw py::value_error("limit must be a positive number of bytes, or None for no limit");
    if (overflow > 0 || static_cast<unsigned long long>(bytes) >= kval::no_read_limit) return kval::no_read_limit - 1;
    return static_cast<unsigned long>(bytes);
}

read_request request_of(bool strict, py::handle limit, bool eol) {
    read_request request;
    request.strict = strict;
    request.eol = eol;
    request.limit = limit_of(limit);
    return request;
}

// The outcome as the tuple the package reads: (label or None, outcome, code, message,
// line, column, [(code, message, line, column)...], errno, end-of-file label code and
// message). An empty input reads as an empty, clean label.
py::tuple python_outcome(read_outcome &outcome) {
    const python_types &types = python_types::load();
    py::object label = py::none();
    if (outcome.tree) {
        auto tree = std::make_shared<label_tree>();
        tree->root = std::move(outcome.tree);
        tree->label_bytes = outcome.offset;
        const KVAL_parameter *root = tree->root.get();
        label = waiting_label(std::move(tree), root, py::none());
    } else if (outcome.empty_input) {
        label = types.label();
    }
    py::list repairs;
    for (const placed_repair &repair : outcome.repairs)
        repairs.append(py::make_tuple(repair.code, repair.message, repair.line, repair.column));
    if (outcome.empty_input) {
        outcome.outcome = kval::read_outcome::clean;
        outcome.code = KVAL_NO_ERROR;
        outcome.message = kval::error_message(KVAL_NO_ERROR);
    }
    return py::make_tuple(label, kval::outcome_name(outcome.outcome), outcome.code, outcome.message, outcome.line,
                          outcome.column, repairs, outcome.system_error, outcome.eol_code, outcome.eol_message);
}

py::tuple read_file(const py::bytes &encoded_path, bool strict, py::handle limit, bool eol) {
    read_request request = request_of(strict, limit, eol);
    std::string path = encoded_path;
    if (path.find('\0') != std::string::npos) throw py::value_error("a path cannot hold a zero byte");
    read_outcome outcome;
    {
        py::gil_scoped_release unlocked;
        outcome = read_opened(std::fopen(path.c_str(), "rb"), request);
    }
    return python_outcome(outcome);
}

py::tuple read_object(py::object file, bool strict, py::handle limit, bool eol) {
    read_request request = request_of(strict, limit, eol);
    python_stream stream(std::move(file));
    read_outcome outcome;
    {
        py::gil_scoped_release unlocked;
        outcome = read_opened(stream.open(), request);
    }
    stream.raise_if_failed();
    return python_outcome(outcome);
}

py::tuple read_bytes(const py::bytes &data, bool strict, py::handle limit, bool eol) {
    read_request request = request_of(strict, limit, eol);
    char *bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
    read_outcome outcome;
    {
        // The bytes object is immutable and held by the caller: safe to read unlocked.
        py::gil_scoped_release unlocked;
        outcome = read_memory(bytes, static_cast<std::size_t>(size), request);
    }
    return python_outcome(outcome);
}

const char *area_name(kval::label_area area) {
    switch (area) {
    case kval::label_area::none: return "none";
    case kval::label_area::whole_file: return "whole file";
    case kval::label_area::isis_cube: return "ISIS cube";
    case kval::label_area::pds3: return "PDS3";
    case kval::label_area::vicar: return "VICAR";
    case kval::label_area::sized_records: return "sized records";
    case kval::label_area::unknown: break;
    }
    return "unknown";
}

kval::matches matches_of(bool all) { return all ? kval::matches::all : kval::matches::one; }

// kval::document for the package's Document: each edit and save gives "" on success,
// else why nothing was changed.
void bind_document(py::module_ &module) {
    kval::options lenient;
    kval::options strict;
    strict.strict = true;
    py::class_<kval::document>(module, "Document")
        .def_static(
            "open",
            [=](const std::string &path, bool is_strict) {
                return kval::document::open(path, is_strict ? strict : lenient);
            },
            py::call_guard<py::gil_scoped_release>())
        .def_static("parse", [=](const std::string &text, bool is_strict) {
            return kval::document::parse(text, is_strict ? strict : lenient);
        })
        .def("is_open", &kval::document::is_open)
        .def("editable", &kval::document::editable)
        .def("error", &kval::document::error)
        .def("text", [](const kval::document &label) { return py::bytes(label.text()); })
        .def("saved_text", [](const kval::document &label) { return py::bytes(label.saved_text()); })
        .def("area", [](const kval::document &label) { return area_name(label.area()); })
        .def("set", [](kval::document &label, const std::string &path, const std::string &value, bool all) {
            return label.set(path, value, matches_of(all)).error;
        })
        .def("add", [](kval::document &label, const std::string &path, const std::string &value) {
            return label.add(path, value).error;
        })
        .def("add_aggregate", [](kval::document &label, const std::string &path, bool object) {
            return label.add_aggregate(path, object ? KVAL_OBJECT : KVAL_GROUP).error;
        })
        .def("remove", [](kval::document &label, const std::string &path, bool all) {
            return label.remove(path, matches_of(all)).error;
        })
        .def("rename", [](kval::document &label, const std::string &path, const std::string &name, bool all) {
            return label.rename(path, name, matches_of(all)).error;
        })
        .def(
            "save", [](kval::document &label) { return label.save().error; },
            py::call_guard<py::gil_scoped_release>());
}

}  // namespace

}  // namespace kval_python

PYBIND11_MODULE(_kval, module) {
    using namespace kval_python;
    module.doc() = "The KVAL library under the kval package: use the package's functions.";
    module.def("read_file", &read_file, py::arg("path"), py::arg("strict"), py::arg("limit"), py::arg("eol"));
    module.def("read_object", &read_object, py::arg("file"), py::arg("strict"), py::arg("limit"), py::arg("eol"));
    module.def("read_bytes", &read_bytes, py::arg("data"), py::arg("strict"), py::arg("limit"), py::arg("eol"));
    module.def("write_label", &write_label, py::arg("label"), py::arg("style"));
    module.def("date_time_parts", &python_date_time_parts, py::arg("text"));
    module.def("error_message", [](int code) { return kval::error_message(code); }, py::arg("code"));
    bind_document(module);
    bind_waiting_labels(module);
    bind_vicar_view(module);
    bind_data_location(module);
    module.attr("DEFAULT_LIMIT") = kval::default_read_limit;
    module.attr("SIZED_RECORDS") = static_cast<int>(KVAL_SIZED_RECORDS);
    module.attr("READ_LIMIT") = static_cast<int>(KVAL_READ_LIMIT);
}

// kval._kval: reads a label from a file or from bytes in memory (with the VICAR
// end-of-file label on request) and writes a label as text. The package kval wraps it.
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "KVAL_get_PDS_EOL.h"
#include "binding.h"

namespace kval_python {

namespace {

struct read_request {
    bool strict = false;
    unsigned long limit = 0;
    bool eol = false;
};

// One repair, placed: line and column from 1, 0 when the place is not known.
struct placed_repair {
    int code;
    std::size_t line;
    std::size_t column;
};

// Everything a read learnt, gathered with the interpreter lock released and turned into
// Python objects once it is held again.
struct read_outcome {
    kval::parameter_ptr tree;
    int code = KVAL_NO_ERROR;
    std::size_t line = 0;
    std::size_t column = 0;
    std::vector<placed_repair> repairs;
    bool empty_input = false;
    int system_error = 0;  // errno of a failed open or read
    int eol_code = KVAL_NO_ERROR;
};

// Places the repairs by re-reading the bytes of the read, then puts the stream back.
// A stream that cannot be repositioned leaves them at line and column 0.
void place_repairs(std::FILE *stream, long start, const KVAL_repair *repairs, std::size_t count,
                   read_outcome &outcome) {
    std::vector<KVAL_repair> ordered(repairs, repairs + count);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const KVAL_repair &a, const KVAL_repair &b) { return a.offset < b.offset; });
    for (const KVAL_repair &repair : ordered) outcome.repairs.push_back({repair.code, 0, 0});
    long after = std::ftell(stream);
    if (ordered.empty() || start < 0 || after < 0 || std::fseek(stream, start, SEEK_SET) != 0) return;
    std::vector<unsigned char> bytes(ordered.back().offset);
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream);
    std::fseek(stream, after, SEEK_SET);
    KVAL_position counter;
    KVAL_start_position(&counter, -1);  // framing decided by the first bytes, as the reader does
    std::size_t fed = 0;
    for (std::size_t at = 0; at < ordered.size(); ++at) {
        std::size_t offset = std::min<std::size_t>(ordered[at].offset, got);
        KVAL_count_position(&counter, bytes.data() + fed, offset - fed);
        fed = offset;
        if (ordered[at].offset <= got) outcome.repairs[at] = {ordered[at].code, counter.line, counter.column};
    }
}

// Reads the label at the stream's position.
void read_stream(std::FILE *stream, const read_request &request, read_outcome &outcome) {
    long start = std::ftell(stream);
    kval::options chosen;
    chosen.strict = request.strict;
    chosen.read_limit = request.limit;
    kval::result label = kval::read(stream, chosen);
    std::size_t count = 0;
    const KVAL_repair *repairs = KVAL_repairs(&count);
    std::vector<KVAL_repair> kept(repairs, repairs + count);
    outcome.code = label.code;
    outcome.line = label.line;
    outcome.column = label.column;
    outcome.tree = std::move(label.tree);
    if (!outcome.tree) {
        if (std::ferror(stream)) outcome.system_error = errno != 0 ? errno : EIO;
        else if (outcome.code == KVAL_READ_ERROR && label.offset == 0) outcome.empty_input = true;
        return;
    }
    place_repairs(stream, start, kept.data(), kept.size(), outcome);
    if (!request.eol) return;
    kval::detail::settings_scope scope(chosen);
    bool read = KVAL_get_PDS_EOL(stream, outcome.tree.get()) != nullptr;
    int code = KVAL_errno;
    if (!read) {
        if (code != KVAL_EMPTY) outcome.eol_code = code;
        return;
    }
    // The end-of-file label's repairs: their place is not known in file terms. A code that
    // none of them explains (the label cut at its limit, say) is the fault that ended it.
    const KVAL_repair *eol_repairs = KVAL_repairs(&count);
    bool repaired = code == KVAL_NO_ERROR || code == KVAL_SIZED_RECORDS;
    for (std::size_t at = 0; at < count; ++at) {
        outcome.repairs.push_back({eol_repairs[at].code, 0, 0});
        if (eol_repairs[at].code == code) repaired = true;
    }
    if (!repaired) outcome.eol_code = code;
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

read_request request_of(bool strict, py::object limit, bool eol) {
    read_request request;
    request.strict = strict;
    request.eol = eol;
    if (limit.is_none()) {
        request.limit = kval::no_read_limit;
    } else {
        long long bytes = limit.cast<long long>();
        if (bytes <= 0) throw py::value_error("limit must be a positive number of bytes, or None for no limit");
        request.limit = static_cast<unsigned long>(bytes) < kval::no_read_limit ? static_cast<unsigned long>(bytes)
                                                                                 : kval::no_read_limit - 1;
    }
    return request;
}

// The outcome as the tuple the package reads: (label or None, code, message, line,
// column, [(code, message, line, column)...], errno, end-of-file label code).
py::tuple python_outcome(read_outcome &outcome) {
    python_types types = python_types::load();
    py::object label = py::none();
    if (outcome.tree) label = label_from_tree(outcome.tree.get(), py::none(), types);
    else if (outcome.empty_input) label = types.label();
    outcome.tree.reset();
    py::list repairs;
    for (const placed_repair &repair : outcome.repairs)
        repairs.append(py::make_tuple(repair.code, kval::error_message(repair.code), repair.line, repair.column));
    int code = outcome.empty_input ? KVAL_NO_ERROR : outcome.code;
    return py::make_tuple(label, code, kval::error_message(code), outcome.line, outcome.column, repairs,
                          outcome.system_error, outcome.eol_code);
}

py::tuple read_file(const py::bytes &encoded_path, bool strict, py::object limit, bool eol) {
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

py::tuple read_bytes(const py::bytes &data, bool strict, py::object limit, bool eol) {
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

py::bytes write_label(py::handle label) {
    python_types types = python_types::load();
    kval::parameter_ptr tree = tree_from_label(label, types);
    const char *format = KVAL_real_number_format;
    KVAL_real_number_format = KVAL_ROUND_TRIP_REALS;  // shortest text that reads back the same
    int code = KVAL_NO_ERROR;
    std::string text = kval::to_string(tree, 0, &code);
    KVAL_real_number_format = format;
    if (code != KVAL_NO_ERROR) throw py::value_error(std::string("cannot write the label: ") + kval::error_message(code));
    return py::bytes(text);
}

}  // namespace

}  // namespace kval_python

PYBIND11_MODULE(_kval, module) {
    using namespace kval_python;
    module.doc() = "The KVAL library under the kval package: use the package's functions.";
    module.def("read_file", &read_file, py::arg("path"), py::arg("strict"), py::arg("limit"), py::arg("eol"));
    module.def("read_bytes", &read_bytes, py::arg("data"), py::arg("strict"), py::arg("limit"), py::arg("eol"));
    module.def("write_label", &write_label, py::arg("label"));
    module.def("error_message", [](int code) { return kval::error_message(code); }, py::arg("code"));
    module.attr("DEFAULT_LIMIT") = 262144;
    module.attr("SIZED_RECORDS") = static_cast<int>(KVAL_SIZED_RECORDS);
    module.attr("READ_LIMIT") = static_cast<int>(KVAL_READ_LIMIT);
}

// kval json: the label as JSON; for several files JSON Lines, one object a file.
#include "kval_json.hpp"
#include "kval_vicar.hpp"
#include "session.h"

namespace kval_cli {

namespace {

// The label as JSON: its tree, or with --vicar its VICAR sections (kval::to_vicar_json).
std::string label_json(const session &work, const kval::parameter_ptr &tree, const kval::json_options &chosen = {}) {
    return work.chosen.vicar ? kval::to_vicar_json(tree.get(), chosen) : kval::to_json(tree, chosen);
}

// A repair as JSON: code, offset, line, column, message, and whether it lies in the
// end-of-file label (its places are then inside that label).
std::string repair_json(const diagnostic &repair) {
    std::string object = "{\"code\": " + std::to_string(repair.code) + ", \"offset\": " + std::to_string(repair.offset) +
                         ", \"line\": " + std::to_string(repair.line) + ", \"column\": " + std::to_string(repair.column) +
                         ", \"message\": " + json_string(repair.message);
    if (repair.end_of_file_label) object += ", \"end_of_file_label\": true";
    return object + "}";
}

// {"path": FILE, "outcome": ..., "repairs": [...], "label": {...}}: the library's verdict
// (clean, repaired, stopped, cut; unreadable when nothing could be read) with every repair;
// when the file could not be read, its read stopped or was cut, or it holds no label, also
// "error" (the first error's message) with its "line" and "column" when known.
std::string json_line(const session &work, std::size_t index, const label_reading &reading) {
    kval::json_options one_line;
    one_line.indent = 0;
    std::string line = "{\"path\": " + json_string(work.name(index));
    line += ", \"outcome\": " + json_string(file_outcome_name(reading.outcome)) + ", \"repairs\": [";
    bool first = true;
    for (const diagnostic &found : reading.diagnostics) {
        if (found.error) continue;
        line += (first ? "" : ", ") + repair_json(found);
        first = false;
    }
    line += "]";
    if (reading.tree) line += ", \"label\": " + label_json(work, reading.tree, one_line);
    for (const diagnostic &found : reading.diagnostics) {
        if (!found.error) continue;
        line += ", \"error\": " + json_string(found.message);
        if (found.line != 0 && !found.end_of_file_label)
            line += ", \"line\": " + std::to_string(found.line) + ", \"column\": " + std::to_string(found.column);
        break;
    }
    return line + "}\n";
}

}  // namespace

int run_json(session &work) {
    std::vector<char> failed(work.count(), 0);
    bool written = work.run([&](std::size_t index) {
        label_reading reading = work.read(index);
        job_output output;
        output.err = error_lines(work.name(index), reading);
        failed[index] = reading.has_error();
        if (work.several_files) {
            output.out = json_line(work, index, reading);
        } else if (reading.tree) {
            output.out = label_json(work, reading.tree) + '\n';
        }
        return output;
    });
    return written ? status_of(work, failed) : STATUS_FAILED;
}

}  // namespace kval_cli

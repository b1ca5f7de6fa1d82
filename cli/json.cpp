// kval json: the label as JSON; for several files JSON Lines, one object a file.
#include "kval_json.hpp"
#include "session.h"

namespace kval_cli {

namespace {

// {"path": FILE, "label": {...}}; when the file could not be read or its label was cut
// short, also "error" (the first error's message) with its "line" and "column" when known.
std::string json_line(const session &work, std::size_t index, const label_reading &reading) {
    kval::json_options one_line;
    one_line.indent = 0;
    std::string line = "{\"path\": " + json_string(work.name(index));
    if (reading.tree) line += ", \"label\": " + kval::to_json(reading.tree, one_line);
    for (const diagnostic &found : reading.diagnostics) {
        if (!found.error) continue;
        line += ", \"error\": " + json_string(found.message);
        if (found.line != 0)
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
            output.out = kval::to_json(reading.tree) + '\n';
        }
        return output;
    });
    return written ? status_of(work, failed) : STATUS_FAILED;
}

}  // namespace kval_cli

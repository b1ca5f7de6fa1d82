// Reading one input for any subcommand, and the forms of output they share.
#include "session.h"

#include <exception>
#include <new>

#include "kval_json.hpp"

namespace kval_cli {

label_reading session::read(std::size_t index) { return read(index, nullptr); }

label_reading session::read(std::size_t index, std::string *text) {
    std::string reason;
    file_ptr stream = inputs.open(index, &reason);
    if (!stream) {
        label_reading failed;
        diagnostic cannot_open;
        cannot_open.error = true;
        cannot_open.code = KVAL_READ_ERROR;
        cannot_open.message = "cannot open: " + reason;
        failed.diagnostics.push_back(cannot_open);
        return failed;
    }
    read_settings settings;
    settings.strict = chosen.strict;
    settings.limit = chosen.read_limit;
    recorded_input input(stream.get());
    label_reading reading = read_label(input, settings);
    if (text != nullptr) text->assign(input.bytes());
    return reading;
}

bool session::run(const job &work) {
    return run_jobs(count(), threads, [&](std::size_t index) {
        job_output output;
        try {
            return work(index);
        } catch (const std::exception &failure) {
            internal_failure = true;
            try {
                output.err = "kval: " + name(index) + ": " +
                             (dynamic_cast<const std::bad_alloc *>(&failure) ? "out of memory" : failure.what()) + '\n';
            } catch (const std::exception &) {
                output.err.clear();  // not even the message fits: the status says it
            }
        }
        return output;
    });
}

std::string error_lines(const std::string &file, const label_reading &reading) {
    std::string lines;
    for (const diagnostic &found : reading.diagnostics)
        if (found.error) lines += "kval: " + diagnostic_line(file, found);
    return lines;
}

int status_of(const session &work, const std::vector<char> &failed) {
    if (work.internal_failure) return STATUS_FAILED;
    for (char file_failed : failed)
        if (file_failed) return STATUS_FAILED;
    return STATUS_CLEAN;
}

std::string diagnostic_line(const std::string &file, const diagnostic &found) {
    bool placed_in_file = found.line != 0 && !found.end_of_file_label;
    std::string line = file;
    if (placed_in_file) line += ':' + std::to_string(found.line) + ':' + std::to_string(found.column);
    line += found.error ? ": error: " : ": warning: ";
    line += found.message;
    if (found.end_of_file_label && found.line != 0)
        line += " (end-of-file label, line " + std::to_string(found.line) + ", column " +
                std::to_string(found.column) + ")";
    line += '\n';
    return line;
}

std::string json_string(const std::string &text) {
    KVAL_value value{};
    value.type = KVAL_TEXT;
    value.datum.string = const_cast<char *>(text.c_str());
    kval::json_options one_line;
    one_line.indent = 0;
    return kval::to_json(&value, one_line);
}

}  // namespace kval_cli

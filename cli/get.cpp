// kval get: one line per file, the tab-separated values of the named parameters.
#include "kval_json.hpp"
#include "session.h"

namespace kval_cli {

namespace {

// A tab-separated line cannot hold tabs or line breaks: they become spaces.
std::string field_text(std::string_view text) {
    std::string field(text);
    for (char &c : field)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return field;
}

// A value as it reads back: the text of a string, a number in its plain decimal form (a
// real in the shortest form that reads back the same), a set or sequence as JSON.
std::string value_field(const KVAL_value *value, bool with_units) {
    kval::json_options one_line;
    one_line.indent = 0;
    if (value == nullptr) return std::string();
    if (kval::is_array(value)) return field_text(kval::to_json(value, one_line));
    std::string field;
    if (std::optional<std::string_view> text = kval::as_string(value)) {
        field = field_text(*text);
    } else {
        KVAL_value bare = *value;  // the number alone: its units follow only on request
        bare.units = nullptr;
        field = kval::to_json(&bare, one_line);
    }
    if (with_units && value->units != nullptr) field += " <" + field_text(value->units) + ">";
    return field;
}

// The field of the first parameter the path names: empty when there is none or it has
// no value; a group or object as JSON.
std::string parameter_field(KVAL_parameter *tree, const std::string &path, bool with_units) {
    KVAL_parameter *found = kval::find_first(tree, path);
    if (found == nullptr) return std::string();
    if (kval::is_aggregate(found)) {
        kval::json_options one_line;
        one_line.indent = 0;
        return field_text(kval::to_json(found, one_line));
    }
    return value_field(kval::value_of(found), with_units);
}

std::string header_line(const session &work) {
    std::string line = work.several_files ? "FILE" : "";
    for (std::size_t at = 0; at < work.chosen.paths.size(); ++at) {
        if (at != 0 || work.several_files) line += '\t';
        line += field_text(work.chosen.paths[at]);
    }
    return line + '\n';
}

}  // namespace

int run_get(session &work) {
    std::vector<char> failed(work.count(), 0);
    if (work.chosen.header) std::fputs(header_line(work).c_str(), stdout);
    bool written = work.run([&](std::size_t index) {
        label_reading reading = work.read(index);
        job_output output;
        output.err = error_lines(work.name(index), reading);
        failed[index] = reading.has_error();
        // A file that cannot be read keeps its line, with every field empty.
        std::string line = work.several_files ? field_text(work.name(index)) : "";
        for (std::size_t at = 0; at < work.chosen.paths.size(); ++at) {
            if (at != 0 || work.several_files) line += '\t';
            if (reading.tree) line += parameter_field(reading.tree.get(), work.chosen.paths[at], work.chosen.units);
        }
        output.out = line + '\n';
        return output;
    });
    return written ? status_of(work, failed) : STATUS_FAILED;
}

}  // namespace kval_cli

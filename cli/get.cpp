// kval get: one row per file of the values of the named parameters, as a tab- or
// comma-separated table or as JSON Lines; the keys a label lacks are named on standard
// error.
#include "key_paths.h"
#include "kval_json.hpp"
#include "output.h"
#include "session.h"
#include "value_text.h"

namespace kval_cli {

namespace {

constexpr int STATUS_ABSENT = 1;  // --require: a key was absent

kval::json_options one_line() {
    kval::json_options options;
    options.indent = 0;
    return options;
}

// A tab-separated field cannot hold tabs or line breaks: they become spaces.
std::string tsv_field(std::string field) {
    for (char &c : field)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return field;
}

// A comma-separated field is quoted when it holds a comma, a quote or a line break, its
// quotes doubled.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string field = "\"";
    for (char c : text) field += c == '"' ? std::string("\"\"") : std::string(1, c);
    return field + "\"";
}

// A match as JSON: a group or object as an object, a value as itself (with --units as
// {"value": ..., "units": ...} when it has units), null for a name without a value.
std::string match_json(const KVAL_parameter *match, bool with_units) {
    if (kval::is_aggregate(match)) return kval::to_json(match, one_line());
    const KVAL_value *value = kval::value_of(match);
    if (value == nullptr) return "null";
    KVAL_value bare = *value;
    if (!with_units) bare.units = nullptr;
    return kval::to_json(&bare, one_line());
}

struct row_maker {
    const invocation &chosen;
    std::vector<key_path> keys;

    // The matches of a key as one cell: --all, a JSON array of them all; else the first
    // (or the Nth), as text or, for JSON Lines, as JSON (null when absent).
    std::string cell(const std::vector<const KVAL_parameter *> &matches) const {
        bool json = chosen.format == table_format::jsonl;
        if (chosen.all_matches) {
            std::string array = "[";
            for (std::size_t at = 0; at < matches.size(); ++at)
                array += (at != 0 ? "," : "") + match_json(matches[at], chosen.units);
            return array + "]";
        }
        if (matches.empty()) return json ? "null" : "";
        return json ? match_json(matches.front(), chosen.units) : parameter_text(matches.front(), chosen.units);
    }

    std::string row(const std::string &file, bool named, const std::vector<std::string> &cells) const {
        switch (chosen.format) {
        case table_format::jsonl: {
            std::string object = "{\"path\": " + json_string(file) + ", \"values\": {";
            for (std::size_t at = 0; at < cells.size(); ++at)
                object += (at != 0 ? ", " : "") + json_string(keys[at].given) + ": " + cells[at];
            return object + "}}\n";
        }
        case table_format::csv:
        case table_format::tsv: {
            bool csv = chosen.format == table_format::csv;
            std::string line = named ? (csv ? csv_field(file) : tsv_field(file)) : "";
            for (std::size_t at = 0; at < cells.size(); ++at) {
                if (at != 0 || named) line += csv ? ',' : '\t';
                line += csv ? csv_field(cells[at]) : tsv_field(cells[at]);
            }
            return line + '\n';
        }
        }
        return std::string();
    }

    std::string header(bool named) const {
        std::vector<std::string> names;
        for (const key_path &key : keys) names.push_back(key.given);
        return row("FILE", named, names);
    }
};

// "kval: FILE: absent: KEY, KEY" when the label lacks some of the keys.
std::string absent_line(const std::string &file, const std::vector<std::string> &absent) {
    if (absent.empty()) return std::string();
    std::string line = "kval: " + file + ": absent: ";
    for (std::size_t at = 0; at < absent.size(); ++at) line += (at != 0 ? ", " : "") + absent[at];
    return line + '\n';
}

}  // namespace

int run_get(session &work) {
    row_maker rows{work.chosen, {}};
    for (const std::string &given : work.chosen.paths) {
        key_path key;
        std::string why;
        parse_key_path(given, key, &why);  // checked with the command line
        rows.keys.push_back(key);
    }
    std::vector<char> failed(work.count(), 0), lacking(work.count(), 0);
    if (work.chosen.header && work.chosen.format != table_format::jsonl) write_out(rows.header(work.several_files));
    bool written = work.run([&](std::size_t index) {
        label_reading reading = work.read(index);
        job_output output;
        output.err = error_lines(work.name(index), reading);
        failed[index] = reading.has_error();
        // A file that cannot be read keeps its row, with every cell empty.
        std::vector<std::string> cells, absent;
        for (const key_path &key : rows.keys) {
            std::vector<const KVAL_parameter *> matches;
            if (reading.tree) matches = parameters_named(reading.tree.get(), key);
            // Only a label read whole lacks a key: one cut or stopped may hold it further on.
            if (reading.tree && matches.empty() && !failed[index]) absent.push_back(key.given);
            cells.push_back(rows.cell(matches));
        }
        lacking[index] = !absent.empty();
        output.err += absent_line(work.name(index), absent);
        output.out = rows.row(work.name(index), work.several_files || work.chosen.format == table_format::jsonl, cells);
        return output;
    });
    if (!written) return STATUS_FAILED;
    int status = status_of(work, failed);
    if (status == STATUS_CLEAN && work.chosen.require)
        for (char lacks : lacking)
            if (lacks) return STATUS_ABSENT;
    return status;
}

}  // namespace kval_cli

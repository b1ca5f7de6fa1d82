// kval edit: changes a label in place through a kval::document, so that only the
// statements edited change; --dry-run shows the change as a unified diff instead.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "kval_document.hpp"
#include "output.h"
#include "session.h"

namespace kval_cli {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        std::size_t end = stop == std::string_view::npos ? text.size() : stop + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// One line of a diff: ' ' kept, '-' removed, '+' added.
struct diff_line {
    char mark;
    std::string_view text;
};

// The lines of old and new as a shortest edit script of the lines between their common
// first and last lines, which are kept.
std::vector<diff_line> line_diff(const std::vector<std::string_view> &old_lines,
                                 const std::vector<std::string_view> &new_lines) {
    std::size_t head = 0;
    while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head]) ++head;
    std::size_t old_tail = old_lines.size(), new_tail = new_lines.size();
    while (old_tail > head && new_tail > head && old_lines[old_tail - 1] == new_lines[new_tail - 1])
        --old_tail, --new_tail;
    std::size_t rows = old_tail - head, columns = new_tail - head;
    // common[i][j]: the longest common run of old[head+i..] and new[head+j..]. Beyond a
    // table of most_cells the middle is shown as removed and added whole: still a true
    // diff, if not the shortest.
    constexpr std::size_t most_cells = std::size_t{1} << 24;
    bool whole = columns != 0 && rows > most_cells / columns;
    std::vector<std::vector<unsigned>> common(whole ? 0 : rows + 1, std::vector<unsigned>(columns + 1, 0));
    for (std::size_t i = whole ? 0 : rows; i-- > 0;)
        for (std::size_t j = columns; j-- > 0;)
            common[i][j] = old_lines[head + i] == new_lines[head + j] ? common[i + 1][j + 1] + 1
                                                                      : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<diff_line> script;
    for (std::size_t at = 0; at < head; ++at) script.push_back({' ', old_lines[at]});
    std::size_t i = 0, j = 0;
    while (i < rows || j < columns) {
        if (whole) {
            script.push_back(i < rows ? diff_line{'-', old_lines[head + i++]} : diff_line{'+', new_lines[head + j++]});
        } else if (i < rows && j < columns && old_lines[head + i] == new_lines[head + j]) {
            script.push_back({' ', old_lines[head + i]});
            ++i, ++j;
        } else if (i < rows && (j == columns || common[i + 1][j] >= common[i][j + 1])) {
            script.push_back({'-', old_lines[head + i++]});
        } else {
            script.push_back({'+', new_lines[head + j++]});
        }
    }
    for (std::size_t at = old_tail; at < old_lines.size(); ++at) script.push_back({' ', old_lines[at]});
    return script;
}

// The script as unified hunks with three lines of context; a line without its own line
// end is marked as diff marks it.
std::string unified_diff(const std::string &name, const std::string &old_text, const std::string &new_text) {
    constexpr std::size_t context = 3;
    std::vector<diff_line> script = line_diff(lines_of(old_text), lines_of(new_text));
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    std::size_t at = 0;
    while (at < script.size()) {
        while (at < script.size() && script[at].mark == ' ') ++at;
        if (at == script.size()) break;
        std::size_t first = at >= context ? at - context : 0, last = at;
        // The hunk goes on while changes are closer than twice the context.
        for (std::size_t look = at; look < script.size(); ++look) {
            if (script[look].mark != ' ') last = look;
            else if (look - last > 2 * context) break;
        }
        std::size_t stop = std::min(script.size(), last + context + 1);
        std::size_t old_start = 1, new_start = 1, old_count = 0, new_count = 0;
        for (std::size_t k = 0; k < first; ++k) {
            old_start += script[k].mark != '+';
            new_start += script[k].mark != '-';
        }
        std::string body;
        for (std::size_t k = first; k < stop; ++k) {
            old_count += script[k].mark != '+';
            new_count += script[k].mark != '-';
            body += script[k].mark;
            body += script[k].text;
            if (script[k].text.empty() || script[k].text.back() != '\n') body += "\n\\ No newline at end of file\n";
        }
        out += "@@ -" + std::to_string(old_count != 0 ? old_start : old_start - 1) + "," + std::to_string(old_count) +
               " +" + std::to_string(new_count != 0 ? new_start : new_start - 1) + "," + std::to_string(new_count) +
               " @@\n" + body;
        at = stop;
    }
    return out;
}

kval::edit_result apply(kval::document &label, const edit_step &step, kval::matches which) {
    switch (step.what) {
    case edit_step::set: return label.set(step.path, step.value, which);
    case edit_step::add: return label.add(step.path, step.value);
    case edit_step::add_group: return label.add_aggregate(step.path, KVAL_GROUP);
    case edit_step::add_object: return label.add_aggregate(step.path, KVAL_OBJECT);
    case edit_step::remove: return label.remove(step.path, which);
    case edit_step::rename: return label.rename(step.path, step.value, which);
    }
    return {"unknown edit"};
}

const char *option_of(const edit_step &step) {
    switch (step.what) {
    case edit_step::set: return "--set";
    case edit_step::add: return "--add";
    case edit_step::add_group: return "--add-group";
    case edit_step::add_object: return "--add-object";
    case edit_step::remove: return "--delete";
    case edit_step::rename: return "--rename";
    }
    return "";
}

}  // namespace

int run_edit(const invocation &chosen) {
    const std::string &name = chosen.inputs.front().name;
    kval::options reading;
    reading.strict = chosen.strict;
    kval::document label = kval::document::open(name, reading);
    if (!label) {
        std::fprintf(stderr, "kval edit: %s\n", label.error().c_str());
        return STATUS_FAILED;
    }
    kval::matches which = chosen.all_matches ? kval::matches::all : kval::matches::one;
    for (const edit_step &step : chosen.edits) {
        kval::edit_result done = apply(label, step, which);
        if (!done) {
            std::fprintf(stderr, "kval edit: %s: %s %s: %s; nothing written\n", name.c_str(), option_of(step),
                         step.path.c_str(), done.error.c_str());
            return STATUS_FAILED;
        }
    }
    if (chosen.dry_run) {
        const kval::document *end = label.end_of_file_label();
        bool end_edited = end != nullptr && end->text() != end->saved_text();
        if (!end_edited || label.text() != label.saved_text())
            write_out(unified_diff(name, label.saved_text(), label.text()));
        if (end_edited)
            write_out(unified_diff(name + " (EOL)", end->saved_text(), end->text()));
        return STATUS_CLEAN;
    }
    kval::edit_result saved = label.save();
    if (!saved) {
        std::fprintf(stderr, "kval edit: %s\n", saved.error.c_str());
        return STATUS_FAILED;
    }
    return STATUS_CLEAN;
}

}  // namespace kval_cli

// kval check: every fault and lenient repair of each label, then a summary line.
#include <algorithm>
#include <vector>

#include "dialect.h"
#include "output.h"
#include "session.h"

namespace kval_cli {

namespace {

struct tally {
    std::size_t errors = 0;
    std::size_t warnings = 0;
};

std::string plural(std::size_t count, const char *one, const char *many) {
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

std::string summary_line(const std::vector<tally> &tallies) {
    std::size_t clean = 0, repaired = 0, failed = 0, errors = 0, warnings = 0;
    for (const tally &file : tallies) {
        errors += file.errors;
        warnings += file.warnings;
        if (file.errors != 0) {
            ++failed;
        } else if (file.warnings != 0) {
            ++repaired;
        } else {
            ++clean;
        }
    }
    return "kval check: " + plural(tallies.size(), "file", "files") + ": " + std::to_string(clean) + " clean, " +
           std::to_string(repaired) + " with repairs only, " + std::to_string(failed) + " with errors (" +
           plural(errors, "error", "errors") + ", " + plural(warnings, "warning", "warnings") + ")\n";
}

// The breaks of the dialect's rules join the reader's findings, in the order of the text.
// A file that could not be read has no text to hold to them.
void add_dialect_breaks(dialect rules, const std::string &text, label_reading &reading) {
    if (rules == dialect::none || !reading.tree) return;
    std::vector<diagnostic> breaks = dialect_breaks(rules, text, reading.sized_records);
    std::vector<diagnostic> &all = reading.diagnostics;
    all.insert(all.end(), breaks.begin(), breaks.end());
    std::stable_sort(all.begin(), all.end(), [](const diagnostic &a, const diagnostic &b) {
        bool a_placed = a.line != 0 && !a.end_of_file_label, b_placed = b.line != 0 && !b.end_of_file_label;
        if (a_placed != b_placed) return a_placed;
        return a_placed && (a.line != b.line ? a.line < b.line : a.column < b.column);
    });
}

}  // namespace

int run_check(session &work) {
    std::vector<tally> tallies(work.count());
    bool written = work.run([&](std::size_t index) {
        std::string text;
        label_reading reading = work.read(index, work.chosen.rules != dialect::none ? &text : nullptr);
        add_dialect_breaks(work.chosen.rules, text, reading);
        job_output output;
        for (const diagnostic &found : reading.diagnostics) {
            if (!work.chosen.quiet) output.out += diagnostic_line(work.name(index), found);
            ++(found.error ? tallies[index].errors : tallies[index].warnings);
        }
        return output;
    });
    if (!work.chosen.quiet) write_out(summary_line(tallies));
    if (!written || !flush_out() || work.internal_failure) return STATUS_FAILED;
    bool any_error = std::any_of(tallies.begin(), tallies.end(), [](const tally &t) { return t.errors != 0; });
    bool any_warning = std::any_of(tallies.begin(), tallies.end(), [](const tally &t) { return t.warnings != 0; });
    return any_error ? STATUS_FAILED : any_warning ? STATUS_REPAIRS : STATUS_CLEAN;
}

}  // namespace kval_cli

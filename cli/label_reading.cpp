// Reads a label through the public interface and turns the library's outcome into
// diagnostics. The reader leaves in KVAL_errno either its first repair or the fault that
// stopped it, and lists every repair (in the result; in KVAL_repairs for the end-of-file
// label): a code that is not among the repairs is the fault that stopped the read.
#include "label_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KVAL_get_PDS_EOL.h"

namespace kval_cli {

namespace {

// A repair as a warning: its code, message and offset.
diagnostic repair_of(int code, unsigned long offset, bool end_of_file_label) {
    diagnostic repair;
    repair.code = code;
    repair.message = kval::error_message(code);
    repair.end_of_file_label = end_of_file_label;
    repair.offset = offset;
    return repair;
}

std::vector<diagnostic> front_label_repairs(const kval::result &outcome) {
    std::vector<diagnostic> found;
    for (const kval::warning &warning : outcome.warnings) {
        if (warning.code == KVAL_SIZED_RECORDS) continue;  // how the file is stored, no fault
        found.push_back(repair_of(warning.code, warning.offset, false));
        found.back().line = warning.line;
        found.back().column = warning.column;
    }
    return found;
}

// The repairs of the end-of-file label, placed by their offset inside it.
std::vector<diagnostic> end_of_file_label_repairs() {
    std::size_t count = 0;
    const KVAL_repair *repairs = KVAL_repairs(&count);
    std::vector<diagnostic> found;
    for (std::size_t at = 0; at < count; ++at)
        if (repairs[at].code != KVAL_SIZED_RECORDS) found.push_back(repair_of(repairs[at].code, repairs[at].offset, true));
    return found;
}

bool among(const std::vector<diagnostic> &repairs, int code) {
    return std::any_of(repairs.begin(), repairs.end(), [code](const diagnostic &d) { return d.code == code; });
}

// Why nothing could be read: the system's reason, or an empty file (said of the file, as
// a user who named it expects).
std::string unreadable_reason(std::FILE *stream, const kval::result &outcome) {
    if (outcome.code != KVAL_READ_ERROR) return kval::error_message(outcome.code);
    if (!std::ferror(stream)) return "the file is empty";
    return outcome.reason.empty() ? std::strerror(errno) : outcome.reason;
}

// How to read further than a read that the limit cut. Without a limit, the reader holds
// at most 2 MiB for one statement; a limit above that lets it take more.
const char *limit_hint(unsigned long limit) {
    if (limit == static_cast<unsigned long>(-1)) return " (a statement longer than 2 MiB: --limit BYTES reads it)";
    return " (--limit BYTES or --no-limit reads further)";
}

diagnostic stopping_fault(const kval::result &outcome, unsigned long limit) {
    diagnostic fault;
    fault.error = true;
    fault.code = outcome.code;
    fault.message = kval::error_message(outcome.code);
    if (outcome.code == KVAL_READ_LIMIT) fault.message += limit_hint(limit);
    fault.offset = outcome.offset;
    fault.line = outcome.line;
    fault.column = outcome.column;
    return fault;
}

// Whether the reader's final code is the fault that stopped it: any code but a clean end
// or the sized-records notice that is not one of the repairs it listed.
bool stopped_by(int code, const std::vector<diagnostic> &repairs) {
    return code != KVAL_NO_ERROR && code != KVAL_SIZED_RECORDS && !among(repairs, code);
}

// The reader leaves KVAL_MISSING_AGGREGATE_END only where the text ran out, or met END,
// with an aggregate (or the label itself) still open: it has read the whole label. Real
// labels often end so (no END after a last comment, a last group never closed), so it is
// a repair, not a fault.
bool is_missing_end(int code) { return code == KVAL_MISSING_AGGREGATE_END; }

// What the code that stopped the front label is: a fault, or (lenient reading only) a
// repair when the reader stopped at the end of a label it had read whole.
diagnostic stopping_diagnostic(const kval::result &outcome, const read_settings &settings) {
    diagnostic found = stopping_fault(outcome, settings.limit);
    if (settings.strict) return found;
    if (is_missing_end(outcome.code)) found.error = false;
    return found;
}

// The end-of-file label of a VICAR file, appended to the tree. Its faults are placed by
// their offset inside that label: the library does not tell where in the file it starts.
void read_end_of_file_label(std::FILE *stream, bool strict, label_reading &reading) {
    KVAL_parameter *label = KVAL_get_PDS_EOL(stream, reading.tree.get());
    int code = KVAL_errno;
    if (label == nullptr && code == KVAL_EMPTY) return;  // no end-of-file label announced
    std::vector<diagnostic> repairs = label != nullptr ? end_of_file_label_repairs() : std::vector<diagnostic>();
    bool stopped = label == nullptr || stopped_by(code, repairs);
    for (diagnostic &repair : repairs) reading.diagnostics.push_back(repair);
    if (!stopped) return;
    if (label != nullptr && is_missing_end(code) && !strict) {
        reading.diagnostics.push_back(repair_of(code, 0, true));
        reading.diagnostics.back().at_text_end = true;
        return;
    }
    diagnostic fault;
    fault.error = true;
    fault.code = code;
    fault.message = std::string(label == nullptr ? "the end-of-file label cannot be read: "
                                                 : "the end-of-file label stops early: ") +
                    kval::error_message(code);
    fault.end_of_file_label = true;
    reading.diagnostics.push_back(fault);
}

}  // namespace

bool label_reading::has_error() const {
    return !tree || std::any_of(diagnostics.begin(), diagnostics.end(), [](const diagnostic &d) { return d.error; });
}

bool label_reading::has_warning() const {
    return std::any_of(diagnostics.begin(), diagnostics.end(), [](const diagnostic &d) { return !d.error; });
}

label_reading read_label(std::FILE *stream, const read_settings &settings) {
    label_reading reading;
    kval::options chosen;
    chosen.strict = settings.strict;
    chosen.read_limit = settings.limit;
    kval::result outcome = kval::read(stream, chosen);
    if (!outcome.tree) {
        diagnostic failure;
        failure.error = true;
        failure.code = outcome.code;
        failure.message = unreadable_reason(stream, outcome);
        reading.diagnostics.push_back(failure);
        return reading;
    }
    reading.tree = std::move(outcome.tree);
    reading.diagnostics = front_label_repairs(outcome);
    if (stopped_by(outcome.code, reading.diagnostics)) {
        reading.diagnostics.push_back(stopping_diagnostic(outcome, settings));
        // A label cut short is not searched for a second label: its keywords may be missing.
        if (reading.diagnostics.back().error) return reading;
    }
    read_end_of_file_label(stream, settings.strict, reading);
    return reading;
}

}  // namespace kval_cli

// Reads a label through the public interface and turns the library's verdict into
// diagnostics: each repair a warning, a read that stopped or was cut an error at its
// place, with the library's messages. What a file that holds no label holds is told
// from the verdict and the bytes already read (no_label.h).
#include "label_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KVAL_get_PDS_EOL.h"
#include "no_label.h"

namespace kval_cli {

namespace {

diagnostic finding_of(const KVAL_finding &found, bool error, bool end_of_file_label) {
    diagnostic made;
    made.error = error;
    made.code = found.code;
    made.message = found.message;
    made.end_of_file_label = end_of_file_label;
    made.offset = found.offset;
    made.line = found.line;
    made.column = found.column;
    return made;
}

// Why nothing could be read: the system's reason, or an empty file (said of the file, as
// a user who named it expects).
std::string unreadable_reason(std::FILE *stream, const kval::result &got) {
    if (got.code != KVAL_READ_ERROR) return got.message;
    if (!std::ferror(stream)) return "the file is empty";
    return got.reason.empty() ? std::strerror(errno) : got.reason;
}


void take_front_label(const kval::result &got, label_reading &reading) {
    for (const kval::warning &repair : got.warnings)
        reading.diagnostics.push_back(
            finding_of(KVAL_finding{repair.code, repair.offset, repair.line, repair.column, repair.message}, false,
                       false));
    if (!got.stopped() && !got.cut()) return;
    diagnostic fault;
    fault.error = true;
    fault.code = got.code;
    fault.message = got.message;
    if (got.cut()) fault.message += " (--limit BYTES or --no-limit reads further)";
    fault.offset = got.offset;
    fault.line = got.line;
    fault.column = got.column;
    reading.diagnostics.push_back(fault);
}

// The worse of two outcomes of a read that gave a tree.
kval::read_outcome worse(kval::read_outcome a, kval::read_outcome b) { return a > b ? a : b; }

// The end-of-file label of a VICAR file, appended to the tree; its findings are placed
// inside that label.
void read_end_of_file_label(std::FILE *stream, const kval::options &chosen, label_reading &reading) {
    KVAL_options settings = kval::c_options(chosen);
    KVAL_parameter *label = KVAL_get_PDS_EOL_with(stream, reading.tree.get(), &settings);
    int code = KVAL_errno;
    if (label == nullptr) {
        if (code == KVAL_EMPTY) return;  // no end-of-file label announced
        diagnostic fault;
        fault.error = true;
        fault.code = code;
        fault.message = std::string("the end-of-file label cannot be read: ") + kval::error_message(code);
        reading.diagnostics.push_back(fault);
        return;
    }
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    for (std::size_t at = 0; at < verdict.repair_count; ++at)
        reading.diagnostics.push_back(finding_of(verdict.repairs[at], false, true));
    kval::read_outcome outcome = kval::outcome_of(verdict);
    reading.outcome = worse(reading.outcome, outcome);
    if (outcome != kval::read_outcome::stopped && outcome != kval::read_outcome::cut) return;
    reading.diagnostics.push_back(finding_of(verdict.stop, true, true));
    reading.diagnostics.back().message = "the end-of-file label stops early: " + reading.diagnostics.back().message;
}

}  // namespace

bool label_reading::has_error() const {
    return !tree || std::any_of(diagnostics.begin(), diagnostics.end(), [](const diagnostic &d) { return d.error; });
}

const char *file_outcome_name(kval::read_outcome outcome) {
    return outcome == kval::read_outcome::failed ? "unreadable" : kval::outcome_name(outcome);
}

label_reading read_label(recorded_input &input, const read_settings &settings) {
    label_reading reading;
    kval::options chosen;
    chosen.strict = settings.strict;
    chosen.read_limit = settings.limit;
    kval::result got = kval::read(input.stream(), chosen);
    if (!got.tree) {
        diagnostic failure;
        failure.error = true;
        failure.code = got.code;
        failure.message = unreadable_reason(input.stream(), got);
        reading.diagnostics.push_back(failure);
        return reading;
    }
    reading.outcome = got.outcome;
    reading.sized_records = got.sized_records;
    take_front_label(got, reading);
    tell_what_is_no_label(got, input.bytes(), reading.diagnostics);
    reading.tree = std::move(got.tree);
    // A label cut short is not searched for a second label: its keywords may be missing.
    if (!reading.has_error()) read_end_of_file_label(input.stream(), chosen, reading);
    return reading;
}

}  // namespace kval_cli

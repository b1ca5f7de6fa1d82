// Reads a label through the public interface and turns the library's outcome into
// diagnostics. The reader leaves in KVAL_errno either its first repair or the fault that
// stopped it, and lists every repair in KVAL_repairs: a code that is not among the
// repairs is the fault that stopped the read.
#include "label_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KVAL_get_PDS_EOL.h"
#include "text_positions.h"

namespace kval_cli {

namespace {

std::vector<diagnostic> repairs_of_last_read(bool end_of_file_label) {
    std::size_t count = 0;
    const KVAL_repair *repairs = KVAL_repairs(&count);
    std::vector<diagnostic> found;
    for (std::size_t at = 0; at < count; ++at) {
        // The sized-records notice tells how the file is stored; nothing is wrong with it.
        if (repairs[at].code == KVAL_SIZED_RECORDS) continue;
        diagnostic repair;
        repair.code = repairs[at].code;
        repair.message = kval::error_message(repair.code);
        repair.end_of_file_label = end_of_file_label;
        repair.offset = repairs[at].offset;
        found.push_back(repair);
    }
    return found;
}

bool among(const std::vector<diagnostic> &repairs, int code) {
    return std::any_of(repairs.begin(), repairs.end(), [code](const diagnostic &d) { return d.code == code; });
}

// Why nothing could be read: the system's reason, or an empty file.
std::string unreadable_reason(std::FILE *stream, int code) {
    if (code == KVAL_READ_ERROR) return std::ferror(stream) ? std::strerror(errno) : "the file is empty";
    return kval::error_message(code);
}

diagnostic stopping_fault(const kval::result &outcome) {
    diagnostic fault;
    fault.error = true;
    fault.code = outcome.code;
    fault.message = kval::error_message(outcome.code);
    if (outcome.code == KVAL_READ_LIMIT) fault.message += " (--limit BYTES or --no-limit reads further)";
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

// The end-of-file label of a VICAR file, appended to the tree. Its faults are placed by
// their offset inside that label: the library does not tell where in the file it starts.
void read_end_of_file_label(std::FILE *stream, label_reading &reading) {
    KVAL_parameter *label = KVAL_get_PDS_EOL(stream, reading.tree.get());
    int code = KVAL_errno;
    if (label == nullptr && code == KVAL_EMPTY) return;  // no end-of-file label announced
    std::vector<diagnostic> repairs = label != nullptr ? repairs_of_last_read(true) : std::vector<diagnostic>();
    bool stopped = label == nullptr || stopped_by(code, repairs);
    for (diagnostic &repair : repairs) reading.diagnostics.push_back(repair);
    if (!stopped) return;
    diagnostic fault;
    fault.error = true;
    fault.code = code;
    fault.message = std::string(label == nullptr ? "the end-of-file label cannot be read: "
                                                 : "the end-of-file label stops early: ") +
                    kval::error_message(code);
    fault.end_of_file_label = true;
    reading.diagnostics.push_back(fault);
}

void place_front_label_repairs(std::FILE *stream, std::vector<diagnostic> &repairs) {
    std::vector<unsigned long> offsets;
    for (const diagnostic &repair : repairs) offsets.push_back(repair.offset);
    std::vector<text_place> places = places_of(stream, offsets);
    for (std::size_t at = 0; at < repairs.size() && at < places.size(); ++at) {
        repairs[at].line = places[at].line;
        repairs[at].column = places[at].column;
    }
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
    std::vector<diagnostic> repairs = repairs_of_last_read(false);
    if (!outcome.tree) {
        diagnostic failure;
        failure.error = true;
        failure.code = outcome.code;
        failure.message = unreadable_reason(stream, outcome.code);
        reading.diagnostics.push_back(failure);
        return reading;
    }
    reading.tree = std::move(outcome.tree);
    place_front_label_repairs(stream, repairs);
    reading.diagnostics = std::move(repairs);
    if (stopped_by(outcome.code, reading.diagnostics)) {
        reading.diagnostics.push_back(stopping_fault(outcome));
        // A label cut short is not searched for a second label: its keywords may be missing.
        return reading;
    }
    read_end_of_file_label(stream, reading);
    return reading;
}

}  // namespace kval_cli

// Reading the label of one file as kval reads it: the front label and, for a VICAR
// label that announces one, the end-of-file label (appended as the group EOL), each read
// once, with the library's verdict on each turned into diagnostics.
#ifndef KVAL_CLI_LABEL_READING_H
#define KVAL_CLI_LABEL_READING_H

#include <cstddef>
#include <string>
#include <vector>

#include "kval.hpp"
#include "recorded_input.h"

namespace kval_cli {

struct read_settings {
    bool strict = false;
    unsigned long limit = 0;  // as KVAL_read_aggregate takes it
};

struct diagnostic {
    bool error = false;              // else a warning: a repair of the lenient reader
    int code = KVAL_NO_ERROR;
    std::string message;
    bool end_of_file_label = false;  // found in the label behind the image data, placed in it
    unsigned long offset = 0;        // byte offset in the file, or in the end-of-file label
    std::size_t line = 0;            // from 1; 0 when not known or not told
    std::size_t column = 0;
};

struct label_reading {
    kval::parameter_ptr tree;  // null when the file could not be read at all
    // The library's verdict: the front label's, made worse by the end-of-file label's;
    // failed when the file could not be read.
    kval::read_outcome outcome = kval::read_outcome::failed;
    std::vector<diagnostic> diagnostics;  // the repairs in the order of the text, then the error
    bool sized_records = false;           // the front label is stored as sized records
    bool has_error() const;
};

label_reading read_label(recorded_input &input, const read_settings &settings);

// The outcome of a file as kval names it: clean, repaired, stopped, cut, unreadable.
const char *file_outcome_name(kval::read_outcome outcome);

}  // namespace kval_cli

#endif

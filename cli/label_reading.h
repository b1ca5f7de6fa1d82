// Reading the label of one file as kval reads it: the front label and, for a VICAR
// label that announces one, the end-of-file label (appended as the group EOL), with
// every fault and lenient repair found on the way.
#ifndef KVAL_CLI_LABEL_READING_H
#define KVAL_CLI_LABEL_READING_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "kval.hpp"

namespace kval_cli {

struct read_settings {
    bool strict = false;
    unsigned long limit = 0;  // as KVAL_read_aggregate takes it
};

struct diagnostic {
    bool error = false;             // else a warning: a repair of the lenient reader
    int code = KVAL_NO_ERROR;
    std::string message;
    bool end_of_file_label = false; // found in the label behind the image data
    unsigned long offset = 0;       // byte offset in the file, or in the end-of-file label
    bool at_text_end = false;       // at the end of the label's text, the offset not known
    std::size_t line = 0;           // from 1; 0 when not known
    std::size_t column = 0;
};

struct label_reading {
    kval::parameter_ptr tree;          // null when the file could not be read at all
    std::vector<diagnostic> diagnostics;  // in the order of the text
    bool has_error() const;
    bool has_warning() const;
};

label_reading read_label(std::FILE *stream, const read_settings &settings);

}  // namespace kval_cli

#endif

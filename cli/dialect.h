// The rules of a PVL dialect that a label can break beyond what the reader takes: kval
// check --dialect. Each break is an error at its place (line and column from 1, columns in
// bytes), worded "DIALECT: what is wrong".
#ifndef KVAL_CLI_DIALECT_H
#define KVAL_CLI_DIALECT_H

#include <string>
#include <vector>

#include "command_line.h"
#include "label_reading.h"

namespace kval_cli {

// The breaks of the rules in the text of a front label (the bytes from the start of the
// file; what follows its END is not looked at). A file of sized records has no lines to
// hold to the rules: pds3 says so, the others look no further.
std::vector<diagnostic> dialect_breaks(dialect rules, const std::string &text, bool sized_records);

// The name of a dialect as --dialect takes it.
const char *dialect_name(dialect rules);

}  // namespace kval_cli

#endif

// Standard output of kval. Everything written there goes through these calls, so that the
// first failure (a full device, a closed output) is kept with its reason and said once on
// standard error, whatever wrote it: a listing, a summary, --help.
#ifndef KVAL_CLI_OUTPUT_H
#define KVAL_CLI_OUTPUT_H

#include <string_view>

namespace kval_cli {

// Writes the text; false once writing has failed.
bool write_out(std::string_view text);

// Flushes standard output; false once writing has failed.
bool flush_out();

// Flushes standard output. The status given when everything was written; else the reason
// is said on standard error and the status is 2.
int finish_output(int status);

}  // namespace kval_cli

#endif

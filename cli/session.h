// What every subcommand shares: the chosen options, the inputs, and reading the label of
// one input into a tree with its diagnostics.
#ifndef KVAL_CLI_SESSION_H
#define KVAL_CLI_SESSION_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "command_line.h"
#include "inputs.h"
#include "label_reading.h"
#include "parallel_runner.h"

namespace kval_cli {

// Exit statuses.
constexpr int STATUS_CLEAN = 0;
constexpr int STATUS_REPAIRS = 1;  // check: only lenient repairs
constexpr int STATUS_FAILED = 2;   // a file could not be read or had an error
constexpr int STATUS_USAGE = 64;
constexpr int STATUS_NO_FILES_MATCHED = 1;  // find: no label met the conditions

struct session {
    const invocation &chosen;
    input_set &inputs;
    unsigned threads;
    // Output for several files (or a list of them) names each file.
    bool several_files;

    // Set when a job failed in the tool itself (exhausted memory): the run fails.
    std::atomic<bool> internal_failure{false};

    std::size_t count() const { return inputs.names().size(); }
    const std::string &name(std::size_t index) const { return inputs.names()[index]; }
    // The label of the input; a file that cannot be opened gives a reading without a tree
    // whose one diagnostic tells why.
    label_reading read(std::size_t index);
    // The same, with the first bytes of the file that the read took (up to
    // recorded_input::KEPT) in *text.
    label_reading read(std::size_t index, std::string *text);
    // Runs the job for every input; false when standard output could not be written. A
    // job that throws gives a message on standard error in its place.
    bool run(const job &work);
};

// The errors of a reading as lines for standard error: "kval: FILE:LINE:COLUMN: error: ...".
std::string error_lines(const std::string &file, const label_reading &reading);

// The status of get and json: failed when any file failed (or the tool itself did).
int status_of(const session &work, const std::vector<char> &failed);

// "FILE:LINE:COLUMN: error: MESSAGE", the form compilers use; without the line and
// column when the place is not known, and with the place inside the end-of-file label
// after the message for a finding there. Ends with a line feed.
std::string diagnostic_line(const std::string &file, const diagnostic &found);

// The text as a JSON string, quotes included.
std::string json_string(const std::string &text);

int run_check(session &work);
int run_get(session &work);
int run_json(session &work);
int run_convert(session &work);
int run_find(session &work);
int run_pointers(session &work);

}  // namespace kval_cli

#endif

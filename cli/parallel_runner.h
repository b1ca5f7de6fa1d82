// Runs one job per input on a pool of threads and writes what each job produced in the
// order of the inputs, as soon as every earlier one is written.
#ifndef KVAL_CLI_PARALLEL_RUNNER_H
#define KVAL_CLI_PARALLEL_RUNNER_H

#include <cstddef>
#include <functional>
#include <string>

namespace kval_cli {

// What a job made of one input: text for standard output and for standard error.
struct job_output {
    std::string out;
    std::string err;
};

using job = std::function<job_output(std::size_t index)>;

// Runs job(0) .. job(count - 1) on `threads` threads (1: in this thread, in order). A
// progress line goes to standard error when it is a terminal and there are many inputs.
// False when standard output could not be written (a closed pipe, a full disk).
bool run_jobs(std::size_t count, unsigned threads, const job &work);

}  // namespace kval_cli

#endif

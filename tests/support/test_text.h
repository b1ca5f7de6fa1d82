// Shared helpers of the test suites: files, the corpus manifest, writer output as a
// string, and running the report program.
#ifndef KVAL_TEST_TEXT_H
#define KVAL_TEST_TEXT_H

#include <string>
#include <vector>

#include "KVAL.h"

namespace test_text {

// The whole content of a file; fails the test (and returns "") when it cannot be read.
std::string read_file(const std::string &path);

// One row of the corpus manifest.
struct corpus_file {
    std::string source, path, kind, role;
    long bytes = 0;
    std::string full_path() const;
    // Its bytes are no plain text (sized records, an AppleSingle file): only the stream
    // reader reads it, as a file.
    bool framed() const;
};
// Every row of ../shared/corpus/MANIFEST.tsv; empty when the corpus is not there
// (callers then skip with a message).
std::vector<corpus_file> corpus();
// True when the corpus exists; otherwise prints why the test is skipped.
bool corpus_present();

// What KVAL_write_parameter writes for this parameter at this depth, and its result.
std::string written(const KVAL_parameter *parameter, int depth = 0, int *result = nullptr);
// What KVAL_write_value writes for this value.
std::string written_value(const KVAL_value *value, int *result = nullptr);

// The report program run with these arguments, the given text on standard input.
struct run_result {
    int status = -1;
    std::string out, err;
};
// Where its standard output goes: a file (read back into `out`), the full device, nowhere
// (closed), or a pipe whose reading end is closed.
enum class report_output { file, full_device, closed, broken_pipe };
run_result run_report(const std::vector<std::string> &arguments, const std::string &input = "",
                      report_output output = report_output::file);

// A file in a fresh temporary folder of this test binary, holding the given bytes.
std::string temporary_file(const std::string &name, const std::string &bytes);

}  // namespace test_text

#endif

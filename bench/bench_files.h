// Files for the benchmarks: the label corpus beside the project, file contents, and a
// private temporary folder that is removed when the program ends.
#ifndef KVAL_BENCH_FILES_H
#define KVAL_BENCH_FILES_H

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct corpus_label {
    std::string name;  // source/path, as in the manifest
    std::string path;  // full path on this machine
    std::string kind;
};

// Every file of the corpus manifest whose role is "label"; empty when the corpus is missing.
std::vector<corpus_label> corpus_labels();
std::string corpus_dir();

// The whole content of a file; exits with a message when it cannot be read.
std::string read_file(const std::string &path);

// A file holding these bytes in the program's temporary folder.
std::string temporary_file(const std::string &name, const std::string &bytes);

// A fully buffered stream to /dev/null, for timing writers without the cost of a disk.
std::FILE *null_output();

}  // namespace bench

#endif

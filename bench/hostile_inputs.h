// The texts that once made reading super-linear or its memory unbounded, built to a size,
// for the scaling benchmarks and for the files that peak_memory measures.
#ifndef KVAL_BENCH_HOSTILE_INPUTS_H
#define KVAL_BENCH_HOSTILE_INPUTS_H

#include <cstddef>
#include <string>

namespace bench {

// Lines of equal length, each behaving as its name says; all are lines a lenient read takes.
enum class hostile_kind {
    unclosed_comments,  // "A = 1 /* x": a comment opened on every line and never closed
    plain_lines,        // "A = 123456": the same bytes per line, nothing open
    end_of_file_lines,  // "A": the bare names of the end-of-file label case
};

// Whole lines of the kind up to about `bytes` (never more).
std::string hostile_lines(hostile_kind kind, std::size_t bytes);

// A VICAR file: a 200-byte front label (EOL=1, NL=0: no image data, padded with NUL
// bytes), then `trailing` as its end-of-file label.
std::string vicar_file(const std::string &trailing);

}  // namespace bench

#endif

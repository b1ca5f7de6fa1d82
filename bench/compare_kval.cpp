// The KVAL side of bench/compare, and its physical reference. For each file named on
// standard input (one path a line) it parses the file repeatedly in this process and
// writes one line to standard output:
//   path <TAB> members <TAB> code <TAB> label_bytes <TAB> scan_s <TAB> read_s <TAB> memchr_s <TAB> open_read_s
// members: parameters at the root of the in-memory tree (-1 when no tree came back);
// label_bytes: what KVAL_scan_aggregate consumed; scan_s: seconds per KVAL_scan_aggregate
// of the text in memory; read_s: seconds per KVAL_read_aggregate of the file through a
// stream opened once and rewound before each call; memchr_s: seconds per count of the
// line ends in the same label bytes; open_read_s: seconds per open + KVAL_read_aggregate +
// close, as a program that opens each file of an archive once pays.
//   compare_kval [MIN_SECONDS_PER_FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "KVAL.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Seconds per call of the operation: repeated until both bounds are reached.
template <typename Operation>
double per_call(double min_seconds, int min_calls, Operation operation) {
    int calls = 0;
    auto start = clock_type::now();
    double elapsed = 0;
    do {
        operation();
        ++calls;
        elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
    } while (calls < min_calls || elapsed < min_seconds);
    return elapsed / calls;
}

std::size_t line_ends(const char *text, std::size_t length) {
    std::size_t count = 0;
    const char *end = text + length;
    for (const char *at = text; (at = static_cast<const char *>(std::memchr(at, '\n', end - at))); ++at) ++count;
    return count;
}

volatile std::size_t sink;

}  // namespace

int main(int argc, char **argv) {
    const double min_seconds = argc > 1 ? std::atof(argv[1]) : 0.02;
    std::string path;
    while (std::getline(std::cin, path)) {
        if (path.empty()) continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        if (!in) {
            std::printf("%s\t-1\t%d\t0\t0\t0\t0\t0\n", path.c_str(), KVAL_READ_ERROR);
            continue;
        }
        const char *end = nullptr;
        KVAL_parameter *tree = KVAL_scan_aggregate(text.c_str(), &end);
        const int code = KVAL_errno;
        const int members = tree ? KVAL_count_parameters(tree) : -1;
        const std::size_t label_bytes = tree && end ? static_cast<std::size_t>(end - text.c_str()) : 0;
        KVAL_free_parameter(tree);

        double scan_s = per_call(min_seconds, 3, [&] { KVAL_free_parameter(KVAL_scan_aggregate(text.c_str(), nullptr)); });
        double read_s = 0;
        if (FILE *stream = std::fopen(path.c_str(), "rb")) {
            read_s = per_call(min_seconds, 3, [&] {
                std::rewind(stream);
                unsigned long scanned = 0;
                KVAL_free_parameter(KVAL_read_aggregate(stream, ~0UL, &scanned));
            });
            std::fclose(stream);
        }
        double open_read_s = per_call(min_seconds, 3, [&] {
            FILE *stream = std::fopen(path.c_str(), "rb");
            if (stream == nullptr) return;
            unsigned long scanned = 0;
            KVAL_free_parameter(KVAL_read_aggregate(stream, ~0UL, &scanned));
            std::fclose(stream);
        });
        double memchr_s = per_call(min_seconds, 3, [&] { sink = line_ends(text.data(), label_bytes); });
        std::printf("%s\t%d\t%d\t%zu\t%.9g\t%.9g\t%.9g\t%.9g\n", path.c_str(), members, code, label_bytes, scan_s,
                    read_s, memchr_s, open_read_s);
        std::fflush(stdout);
    }
    return 0;
}

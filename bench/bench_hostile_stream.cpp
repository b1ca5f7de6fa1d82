// Scaling of the stream reader (no limit) on lines that each open a comment and never
// close it, beside lines of the same bytes with nothing open, at 1x, 4x and 16x of
// 275,000 bytes (16x: 4.4 MB); the in-memory parser on the same text, for contrast; and
// the end-of-file label of a VICAR file made of such lines, read behind its front label.
// Time per byte must stay flat, and the hostile read within 2x of the plain one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "bench_files.h"
#include "hostile_inputs.h"

namespace {

constexpr std::size_t UNIT_BYTES = 275000;
constexpr unsigned long NO_LIMIT = ~0UL;

// The text of the kind at this multiple of the unit, made once.
const std::string &text_of(bench::hostile_kind kind, long multiple) {
    static std::map<std::pair<int, long>, std::string> texts;
    std::string &text = texts[{static_cast<int>(kind), multiple}];
    if (text.empty()) text = bench::hostile_lines(kind, UNIT_BYTES * static_cast<std::size_t>(multiple));
    return text;
}

// The same text in a file, written once.
const std::string &file_of(bench::hostile_kind kind, long multiple, bool as_vicar_file) {
    static std::map<std::pair<int, long>, std::string> files[2];
    std::string &file = files[as_vicar_file][{static_cast<int>(kind), multiple}];
    if (file.empty()) {
        const std::string &text = text_of(kind, multiple);
        file = bench::temporary_file(std::string(as_vicar_file ? "vicar_" : "lines_") +
                                         std::to_string(static_cast<int>(kind)) + "_" + std::to_string(multiple),
                                     as_vicar_file ? bench::vicar_file(text) : text);
    }
    return file;
}

void finish(benchmark::State &state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetComplexityN(state.range(0));
}

void read_stream(benchmark::State &state, bench::hostile_kind kind) {
    const std::string &path = file_of(kind, state.range(0), false);
    unsigned long scanned = 0;
    for (auto _ : state) {
        FILE *stream = std::fopen(path.c_str(), "rb");
        if (stream == nullptr) {
            state.SkipWithError("cannot open the input file");
            return;
        }
        KVAL_free_parameter(KVAL_read_aggregate(stream, NO_LIMIT, &scanned));
        std::fclose(stream);
    }
    state.counters["scanned"] = static_cast<double>(scanned);
    finish(state, text_of(kind, state.range(0)).size());
}

void stream_unclosed_comments(benchmark::State &state) { read_stream(state, bench::hostile_kind::unclosed_comments); }
void stream_plain_lines(benchmark::State &state) { read_stream(state, bench::hostile_kind::plain_lines); }

void memory_unclosed_comments(benchmark::State &state) {
    const std::string &text = text_of(bench::hostile_kind::unclosed_comments, state.range(0));
    for (auto _ : state) KVAL_free_parameter(KVAL_scan_aggregate(text.c_str(), nullptr));
    finish(state, text.size());
}

// The front label read, then its end-of-file label (which stops at KVAL_EOL_READ_LIMIT).
void end_of_file_label_of_unclosed_comments(benchmark::State &state) {
    const std::string &path = file_of(bench::hostile_kind::unclosed_comments, state.range(0), true);
    for (auto _ : state) {
        FILE *stream = std::fopen(path.c_str(), "rb");
        if (stream == nullptr) {
            state.SkipWithError("cannot open the input file");
            return;
        }
        KVAL_parameter *front = KVAL_read_aggregate(stream, 0, nullptr);
        if (KVAL_get_PDS_EOL(stream, front) == nullptr) state.SkipWithError("no end-of-file label");
        KVAL_free_parameter(front);
        std::fclose(stream);
    }
    finish(state, text_of(bench::hostile_kind::unclosed_comments, state.range(0)).size());
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(stream_unclosed_comments)->Apply(sizes);
BENCHMARK(stream_plain_lines)->Apply(sizes);
BENCHMARK(memory_unclosed_comments)->Apply(sizes);
BENCHMARK(end_of_file_label_of_unclosed_comments)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();

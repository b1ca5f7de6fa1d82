// Scaling of the stream reader, with no limit, on labels whose statements each open a
// comment that nothing closes ("A = 1 /* x" on every line), against a plain label of the
// same size and line count. The first statement's search for "*/" runs to the end of the
// input: the window doubles until it holds the label (up to the 2 MiB a read without limit
// may hold; past that the read ends at once), and every later statement takes the answer
// found, so the time per byte stays that of the plain label.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "KVAL.h"
#include "bench_files.h"

namespace {

constexpr unsigned long NO_LIMIT = ~0UL;

void read(benchmark::State &state, const char *line) {
    std::string text;
    const auto size = static_cast<std::size_t>(state.range(0)) * 1000;
    while (text.size() < size) text += line;
    std::string path = bench::temporary_file("scaling.lbl", text);
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        state.SkipWithError("cannot open the label file");
        return;
    }
    unsigned long scanned = 0;
    int code = 0;
    for (auto _ : state) {
        std::rewind(stream);
        KVAL_free_parameter(KVAL_read_aggregate(stream, NO_LIMIT, &scanned));
        code = KVAL_errno;
    }
    std::fclose(stream);
    state.counters["code"] = code;
    state.counters["scanned_kB"] = static_cast<double>(scanned) / 1000;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The argument is the label's size in kB.
void comments_never_closed(benchmark::State &state) { read(state, "A = 1 /* x\n"); }
void plain_lines(benchmark::State &state) { read(state, "A = 12345\r\n"); }

BENCHMARK(comments_never_closed)->Arg(550)->Arg(1100)->Arg(2050)->Arg(4400)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_lines)->Arg(550)->Arg(1100)->Arg(2050)->Arg(4400)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Scaling of the in-memory parser on units that hold a comment opening, closed only by a
// comment at the very end of the text: "A = 1 <a /* b>" on every line. Each units string
// asks whether its comment closes somewhere; the answer, once found, serves every later
// one, so the time per byte stays that of a plain label of the same size.
#include <benchmark/benchmark.h>

#include <string>

#include "KVAL.h"

namespace {

std::string repeated(const char *line, long count, const char *last) {
    std::string text;
    for (long n = 0; n < count; ++n) text += line;
    return text + last;
}

void scan(benchmark::State &state, const std::string &text) {
    for (auto _ : state) KVAL_free_parameter(KVAL_scan_aggregate(text.c_str(), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Lines of units each opening a comment; 10k lines (150 KB) per unit of the argument.
void units_opening_comments(benchmark::State &state) {
    scan(state, repeated("A = 1 <a /* b>\n", 10000 * state.range(0), "/* */\n"));
}

// The same number of lines and bytes without the comment openings.
void plain_units(benchmark::State &state) {
    scan(state, repeated("A = 1 <a  b c>\n", 10000 * state.range(0), "/* */\n"));
}

BENCHMARK(units_opening_comments)->Arg(1)->Arg(4)->Arg(16)->Arg(29)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_units)->Arg(1)->Arg(4)->Arg(16)->Arg(29)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

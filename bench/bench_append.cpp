// Building one long list by appends: 20,000, 80,000 and 320,000 members (1x, 4x, 16x)
// appended one call at a time to a group (KVAL_add_parameter) and to a sequence
// (KVAL_add_value). Only the appends are timed: the members are made before and the
// tree released after. Appending is amortised constant time, so the time grows linearly.
#include <benchmark/benchmark.h>

#include <vector>

#include "KVAL.h"

namespace {

void finish(benchmark::State &state) {
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void add_parameter(benchmark::State &state) {
    const long one = 1;
    std::vector<KVAL_parameter *> members(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        KVAL_parameter *group = KVAL_new_parameter("G", KVAL_GROUP, nullptr, nullptr, nullptr);
        for (KVAL_parameter *&member : members)
            member = KVAL_new_parameter("X", KVAL_ASSIGNMENT, KVAL_new_value(KVAL_INTEGER, &one, 10, nullptr),
                                        nullptr, nullptr);
        state.ResumeTiming();
        for (KVAL_parameter *member : members) benchmark::DoNotOptimize(KVAL_add_parameter(group, member));
        state.PauseTiming();
        KVAL_free_parameter(group);
        state.ResumeTiming();
    }
    finish(state);
}

void add_value(benchmark::State &state) {
    const long one = 1;
    std::vector<KVAL_value *> members(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        KVAL_value *sequence = KVAL_new_value(KVAL_SEQUENCE, nullptr, 0, nullptr);
        for (KVAL_value *&member : members) member = KVAL_new_value(KVAL_INTEGER, &one, 10, nullptr);
        state.ResumeTiming();
        for (KVAL_value *member : members) benchmark::DoNotOptimize(KVAL_add_value(sequence, member));
        state.PauseTiming();
        KVAL_free_value(sequence);
        state.ResumeTiming();
    }
    finish(state);
}

void lengths(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(20000)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(add_parameter)->Apply(lengths);
BENCHMARK(add_value)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();

// Whole-tree operations on trees nested far deeper than a label may nest, built through
// the interface: a chain of groups around one assignment, and a chain of sequences around
// one integer, at 62,500, 250,000 and 1,000,000 levels (1x, 4x, 16x). Counting, copying,
// releasing, finding the deepest record and removing it must grow linearly with depth.
#include <benchmark/benchmark.h>

#include <map>

#include "KVAL.h"

namespace {

struct parameter_chain {
    KVAL_parameter *root, *innermost, *leaf;
};

parameter_chain build_parameters(int64_t depth) {
    long one = 1;
    parameter_chain chain{};
    chain.leaf = KVAL_new_parameter("X", KVAL_ASSIGNMENT, KVAL_new_value(KVAL_INTEGER, &one, 10, nullptr), nullptr,
                                    nullptr);
    KVAL_parameter *inner = chain.leaf;
    for (int64_t level = 0; level < depth; ++level) {
        inner = KVAL_new_parameter("G", KVAL_GROUP, inner, nullptr, nullptr);
        if (level == 0) chain.innermost = inner;
    }
    chain.root = inner;
    return chain;
}

struct value_chain {
    KVAL_value *top, *innermost, *leaf;
};

value_chain build_values(int64_t depth) {
    long one = 1;
    value_chain chain{};
    chain.leaf = KVAL_new_value(KVAL_INTEGER, &one, 10, nullptr);
    KVAL_value *inner = chain.leaf;
    for (int64_t level = 0; level < depth; ++level) {
        inner = KVAL_new_value(KVAL_SEQUENCE, inner, 0, nullptr);
        if (level == 0) chain.innermost = inner;
    }
    chain.top = inner;
    return chain;
}

// The tree of each kind and depth, built once and kept.
const parameter_chain &parameters_of(int64_t depth) {
    static std::map<int64_t, parameter_chain> chains;
    auto found = chains.find(depth);
    return found != chains.end() ? found->second : chains[depth] = build_parameters(depth);
}
value_chain &values_of(int64_t depth) {
    static std::map<int64_t, value_chain> chains;
    auto found = chains.find(depth);
    return found != chains.end() ? found->second : chains[depth] = build_values(depth);
}

void finish(benchmark::State &state) { state.SetComplexityN(state.range(0)); }

void parameters_count(benchmark::State &state) {
    const parameter_chain &chain = parameters_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(KVAL_count_all_parameters(chain.root));
    finish(state);
}
void parameters_copy_and_free(benchmark::State &state) {
    const parameter_chain &chain = parameters_of(state.range(0));
    for (auto _ : state) KVAL_free_parameter(KVAL_duplicate_parameter(chain.root));
    finish(state);
}
// A fresh tree each time (built outside the measure), released.
void parameters_free(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        parameter_chain chain = build_parameters(state.range(0));
        state.ResumeTiming();
        KVAL_free_parameter(chain.root);
    }
    finish(state);
}
void parameters_find_deepest(benchmark::State &state) {
    const parameter_chain &chain = parameters_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(KVAL_find_parameter(chain.root, nullptr, KVAL_FIND_PATH, "X", nullptr));
    finish(state);
}
// The deepest record detached and given back (the append costs nothing next to the walk).
void parameters_detach_deepest(benchmark::State &state) {
    const parameter_chain &chain = parameters_of(state.range(0));
    for (auto _ : state) {
        KVAL_detach_parameter(chain.root, chain.leaf);
        KVAL_add_parameter(chain.innermost, chain.leaf);
    }
    finish(state);
}

void values_count(benchmark::State &state) {
    const value_chain &chain = values_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(KVAL_count_all_values(chain.top));
    finish(state);
}
void values_copy_and_free(benchmark::State &state) {
    const value_chain &chain = values_of(state.range(0));
    for (auto _ : state) KVAL_free_value(KVAL_duplicate_value(chain.top));
    finish(state);
}
void values_free(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        value_chain chain = build_values(state.range(0));
        state.ResumeTiming();
        KVAL_free_value(chain.top);
    }
    finish(state);
}
void values_find_deepest(benchmark::State &state) {
    const value_chain &chain = values_of(state.range(0));
    const long one = 1;
    for (auto _ : state) benchmark::DoNotOptimize(KVAL_find_value(chain.top, nullptr, KVAL_INTEGER, &one, nullptr));
    finish(state);
}
// The deepest value removed and a new one put in its place.
void values_remove_deepest(benchmark::State &state) {
    value_chain &chain = values_of(state.range(0));
    const long one = 1;
    for (auto _ : state) {
        KVAL_remove_value(chain.top, chain.leaf);
        state.PauseTiming();
        chain.leaf = KVAL_new_value(KVAL_INTEGER, &one, 10, nullptr);
        KVAL_add_value(chain.innermost, chain.leaf);
        state.ResumeTiming();
    }
    finish(state);
}

void depths(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(62500)->Arg(250000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(parameters_count)->Apply(depths);
BENCHMARK(parameters_copy_and_free)->Apply(depths);
BENCHMARK(parameters_free)->Apply(depths);
BENCHMARK(parameters_find_deepest)->Apply(depths);
BENCHMARK(parameters_detach_deepest)->Apply(depths);
BENCHMARK(values_count)->Apply(depths);
BENCHMARK(values_copy_and_free)->Apply(depths);
BENCHMARK(values_free)->Apply(depths);
BENCHMARK(values_find_deepest)->Apply(depths);
BENCHMARK(values_remove_deepest)->Apply(depths);

}  // namespace

BENCHMARK_MAIN();

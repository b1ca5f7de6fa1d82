// Whole-tree operations on generated trees of known size: writing (linear in the tree,
// shown at 10k, 100k and 1M parameters) and KVAL_find_parameter by name, by path, by
// classification and by identity on a 10,000-parameter tree; full runs of continuing
// searches at three sizes each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "KVAL.h"
#include "bench_files.h"
#include "label_generator.h"

namespace {

// Trees are built once per size and kept for the whole run.
KVAL_parameter *tree_of(std::size_t parameters) {
    static std::map<std::size_t, KVAL_parameter *> trees;
    auto found = trees.find(parameters);
    if (found != trees.end()) return found->second;
    std::string text = bench::generate_label({0, parameters, 1});
    KVAL_parameter *tree = KVAL_scan_aggregate(text.c_str(), nullptr);
    trees[parameters] = tree;
    return tree;
}

void write_tree(benchmark::State &state) {
    KVAL_parameter *tree = tree_of(static_cast<std::size_t>(state.range(0)));
    if (tree == nullptr) {
        state.SkipWithError("the generated label gave no tree");
        return;
    }
    const int parameters = KVAL_count_all_parameters(tree);
    long bytes = 0;
    if (FILE *counter = std::tmpfile()) {
        KVAL_write_parameter(tree, counter, 0);
        bytes = std::ftell(counter);
        std::fclose(counter);
    }
    FILE *out = bench::null_output();
    for (auto _ : state) KVAL_write_parameter(tree, out, 0);
    std::fflush(out);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * parameters);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.SetComplexityN(parameters);
    state.counters["parameters"] = parameters;
}
BENCHMARK(write_tree)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

constexpr std::size_t SEARCH_TREE = 10000;

// Every match of one search, continuing after the previous match as callers do.
int find_all(KVAL_parameter *tree, unsigned mode, const void *spec) {
    int matches = 0;
    KVAL_parameter *parent = nullptr;
    for (KVAL_parameter *found = KVAL_find_parameter(tree, nullptr, mode, spec, &parent); found;
         found = KVAL_find_parameter(tree, found, mode, spec, &parent))
        ++matches;
    return matches;
}

void find(benchmark::State &state, unsigned mode, const void *spec) {
    KVAL_parameter *tree = tree_of(SEARCH_TREE);
    if (tree == nullptr) {
        state.SkipWithError("the generated label gave no tree");
        return;
    }
    int matches = 0;
    for (auto _ : state) matches = find_all(tree, mode, spec);
    state.counters["matches"] = matches;
    state.counters["parameters"] = KVAL_count_all_parameters(tree);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * matches);
}

void find_by_name(benchmark::State &state) { find(state, 1, "LINES"); }
void find_by_relative_path(benchmark::State &state) { find(state, 1, "GEOMETRY/LINES"); }
void find_by_absolute_path(benchmark::State &state) { find(state, 1, "/IMAGE/LINES"); }
void find_missing_name(benchmark::State &state) { find(state, 1, "NO_SUCH_NAME"); }
void find_by_classification(benchmark::State &state) {
    find(state, 2, reinterpret_cast<const void *>(static_cast<std::uintptr_t>(KVAL_AGGREGATE)));
}
BENCHMARK(find_by_name)->Unit(benchmark::kMicrosecond);
BENCHMARK(find_by_relative_path)->Unit(benchmark::kMicrosecond);
BENCHMARK(find_by_absolute_path)->Unit(benchmark::kMicrosecond);
BENCHMARK(find_missing_name)->Unit(benchmark::kMicrosecond);
BENCHMARK(find_by_classification)->Unit(benchmark::kMicrosecond);

// The parent of the last parameter by identity: one whole-tree walk, the step that
// building a path from the root repeats once per level.
void find_parent_by_identity(benchmark::State &state) {
    KVAL_parameter *tree = tree_of(SEARCH_TREE);
    KVAL_parameter *last = nullptr;
    for (KVAL_parameter *found = tree ? KVAL_find_parameter(tree, nullptr, 0, nullptr, nullptr) : nullptr; found;
         found = KVAL_find_parameter(tree, found, 0, nullptr, nullptr))
        last = found;
    if (last == nullptr) {
        state.SkipWithError("the generated label gave no tree");
        return;
    }
    KVAL_parameter *parent = nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(KVAL_find_parameter(tree, nullptr, 3, last, &parent));
}
BENCHMARK(find_parent_by_identity)->Unit(benchmark::kMicrosecond);

// Full runs of continuing searches scale with the tree (sizes 1x, 4x, 16x): a flat root of
// assignments, groups G each holding X searched for G/X, a chain of nested groups built
// through the interface (far deeper than a label may nest), and a flat sequence of values.
// The last size of the flat root and of the groups is the tree of a 4.4 MB label, whose
// run is to be set beside reading a plain label of that size (bench_hostile_stream).
KVAL_parameter *scanned_tree(const std::string &text) {
    static std::map<std::string, KVAL_parameter *> trees;
    auto found = trees.find(text);
    if (found != trees.end()) return found->second;
    return trees[text] = KVAL_scan_aggregate(text.c_str(), nullptr);
}

KVAL_parameter *flat_root(std::size_t assignments) {
    std::string text;
    for (std::size_t index = 0; index < assignments; ++index) text += "A" + std::to_string(index % 7) + " = 1\n";
    return scanned_tree(text);
}

KVAL_parameter *groups_holding_x(std::size_t groups) {
    std::string text;
    for (std::size_t index = 0; index < groups; ++index) text += "GROUP = G\n  X = 1\nEND_GROUP = G\n";
    return scanned_tree(text);
}

KVAL_parameter *nested_chain(std::size_t depth) {
    static std::map<std::size_t, KVAL_parameter *> trees;
    auto found = trees.find(depth);
    if (found != trees.end()) return found->second;
    KVAL_parameter *root = KVAL_new_parameter("The Container", KVAL_GROUP, nullptr, nullptr, nullptr);
    KVAL_parameter *inner = root;
    for (std::size_t level = 0; level < depth; ++level) {
        KVAL_parameter *group = KVAL_new_parameter("G", KVAL_GROUP, nullptr, nullptr, nullptr);
        KVAL_add_parameter(inner, group);
        inner = group;
    }
    return trees[depth] = root;
}

void continuing_run(benchmark::State &state, KVAL_parameter *tree, unsigned mode, const void *spec) {
    if (tree == nullptr) {
        state.SkipWithError("no tree");
        return;
    }
    int matches = 0;
    for (auto _ : state) matches = find_all(tree, mode, spec);
    state.counters["matches"] = matches;
    state.SetComplexityN(state.range(0));
}

void run_over_flat_root(benchmark::State &state) {
    continuing_run(state, flat_root(static_cast<std::size_t>(state.range(0))), 0, nullptr);
}
void run_by_name_over_flat_root(benchmark::State &state) {
    continuing_run(state, flat_root(static_cast<std::size_t>(state.range(0))), 1, "A3");
}
void run_by_path_over_groups(benchmark::State &state) {
    continuing_run(state, groups_holding_x(static_cast<std::size_t>(state.range(0))), 1, "G/X");
}
void run_over_nested_chain(benchmark::State &state) {
    continuing_run(state, nested_chain(static_cast<std::size_t>(state.range(0))), 0, nullptr);
}
// 7 bytes a line in the flat root, 32 a group: 4.4 MB of label.
constexpr int64_t FLAT_ROOT_OF_4_4_MB = 628571, GROUPS_OF_4_4_MB = 137500;
BENCHMARK(run_over_flat_root)->Arg(5000)->Arg(20000)->Arg(80000)->Arg(FLAT_ROOT_OF_4_4_MB)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(run_by_name_over_flat_root)->Arg(5000)->Arg(20000)->Arg(80000)->Arg(FLAT_ROOT_OF_4_4_MB)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(run_by_path_over_groups)->Arg(1250)->Arg(5000)->Arg(20000)->Arg(GROUPS_OF_4_4_MB)
    ->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(run_over_nested_chain)->Arg(25000)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void run_over_flat_sequence(benchmark::State &state) {
    static std::map<int64_t, KVAL_value *> sequences;
    KVAL_value *&sequence = sequences[state.range(0)];
    if (sequence == nullptr) {
        std::string text = "(";
        for (int64_t index = 0; index < state.range(0); ++index) text += index == 0 ? "1" : ", 1";
        sequence = KVAL_scan_value((text + ")").c_str(), nullptr);
    }
    int matches = 0;
    for (auto _ : state) {
        matches = 0;
        for (KVAL_value *found = KVAL_find_value(sequence, nullptr, 0, nullptr, nullptr); found;
             found = KVAL_find_value(sequence, found, 0, nullptr, nullptr))
            ++matches;
    }
    state.counters["matches"] = matches;
    state.SetComplexityN(state.range(0));
}
BENCHMARK(run_over_flat_sequence)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();

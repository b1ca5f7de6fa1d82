// Throughput of the three whole-label operations: KVAL_scan_aggregate on text in
// memory, KVAL_read_aggregate from a file, KVAL_write_parameter of the tree. Each corpus
// label is a benchmark of its own (label bytes counted: what the reader consumed), plus
// one pass over the whole corpus and generated labels of 10 KiB, 1 MiB and 100 MiB.
// write_round_trip_over_default compares the two real settings on the same trees.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KVAL.h"
#include "bench_files.h"
#include "label_generator.h"

namespace {

constexpr unsigned long NO_LIMIT = ~0UL;

struct label {
    std::string name;
    std::string path;     // the file the stream reader reads
    std::string text;     // the same bytes, for the in-memory scan
    std::size_t scanned;  // label bytes the in-memory scan consumed
    std::size_t written;  // bytes the writer produces for the tree
};

std::size_t written_size(const KVAL_parameter *tree) {
    FILE *counter = std::tmpfile();
    if (counter == nullptr) return 0;
    KVAL_write_parameter(tree, counter, 0);
    long size = std::ftell(counter);
    std::fclose(counter);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// Prepares a label: null when the in-memory scan returns no tree.
std::unique_ptr<label> prepare(const std::string &name, const std::string &path, std::string text) {
    const char *end = nullptr;
    KVAL_parameter *tree = KVAL_scan_aggregate(text.c_str(), &end);
    if (tree == nullptr) return nullptr;
    auto prepared = std::make_unique<label>();
    prepared->name = name;
    prepared->path = path;
    prepared->scanned = static_cast<std::size_t>(end - text.c_str());
    prepared->written = written_size(tree);
    prepared->text = std::move(text);
    KVAL_free_parameter(tree);
    return prepared;
}

void scan(benchmark::State &state, const label *input) {
    for (auto _ : state) {
        const char *end = nullptr;
        KVAL_parameter *tree = KVAL_scan_aggregate(input->text.c_str(), &end);
        benchmark::DoNotOptimize(end);
        KVAL_free_parameter(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->scanned));
}

// The stream is opened once and rewound before each read, so the figure is the reader's
// own cost (its reads from the file included), not that of opening files.
void read(benchmark::State &state, const label *input) {
    FILE *stream = std::fopen(input->path.c_str(), "rb");
    if (stream == nullptr) {
        state.SkipWithError("cannot open the label file");
        return;
    }
    unsigned long scanned = 0;
    for (auto _ : state) {
        std::rewind(stream);
        KVAL_free_parameter(KVAL_read_aggregate(stream, NO_LIMIT, &scanned));
    }
    std::fclose(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * scanned));
}

void write(benchmark::State &state, const label *input) {
    KVAL_parameter *tree = KVAL_scan_aggregate(input->text.c_str(), nullptr);
    FILE *out = bench::null_output();
    for (auto _ : state) KVAL_write_parameter(tree, out, 0);
    std::fflush(out);
    KVAL_free_parameter(tree);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->written));
}

// The stream reader against the in-memory scan of the same text, alternating, so that
// both see the same machine state; the counter read_over_scan is their time ratio.
void read_over_scan(benchmark::State &state, const label *input) {
    using clock = std::chrono::steady_clock;
    clock::duration scan_time{}, read_time{};
    unsigned long scanned = 0;
    FILE *stream = std::fopen(input->path.c_str(), "rb");
    if (stream == nullptr) {
        state.SkipWithError("cannot open the label file");
        return;
    }
    for (auto _ : state) {
        auto start = clock::now();
        KVAL_free_parameter(KVAL_scan_aggregate(input->text.c_str(), nullptr));
        auto middle = clock::now();
        std::rewind(stream);
        KVAL_free_parameter(KVAL_read_aggregate(stream, NO_LIMIT, &scanned));
        auto finish = clock::now();
        scan_time += middle - start;
        read_time += finish - middle;
    }
    std::fclose(stream);
    state.counters["read_over_scan"] =
        scan_time.count() ? static_cast<double>(read_time.count()) / static_cast<double>(scan_time.count()) : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * input->scanned));
}

// One pass over every corpus label per iteration: the corpus-wide throughput.
void scan_all(benchmark::State &state, const std::vector<std::unique_ptr<label>> *labels) {
    std::size_t bytes = 0;
    for (const auto &input : *labels) bytes += input->scanned;
    for (auto _ : state)
        for (const auto &input : *labels) KVAL_free_parameter(KVAL_scan_aggregate(input->text.c_str(), nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void read_all(benchmark::State &state, const std::vector<std::unique_ptr<label>> *labels) {
    std::vector<FILE *> streams;
    for (const auto &input : *labels)
        if (FILE *stream = std::fopen(input->path.c_str(), "rb")) streams.push_back(stream);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (FILE *stream : streams) {
            std::rewind(stream);
            unsigned long scanned = 0;
            KVAL_free_parameter(KVAL_read_aggregate(stream, NO_LIMIT, &scanned));
            bytes += scanned;
        }
    }
    for (FILE *stream : streams) std::fclose(stream);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void write_all(benchmark::State &state, const std::vector<std::unique_ptr<label>> *labels) {
    std::vector<KVAL_parameter *> trees;
    std::size_t bytes = 0;
    for (const auto &input : *labels) {
        trees.push_back(KVAL_scan_aggregate(input->text.c_str(), nullptr));
        bytes += input->written;
    }
    FILE *out = bench::null_output();
    for (auto _ : state)
        for (KVAL_parameter *tree : trees) KVAL_write_parameter(tree, out, 0);
    std::fflush(out);
    for (KVAL_parameter *tree : trees) KVAL_free_parameter(tree);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The round-trip real setting against the default "%#G" on the same trees, alternating
// pass by pass so that both see the same machine state; the counter
// round_trip_over_default is their time ratio. Trees that the round-trip setting cannot
// write (reals beyond the double range, read as infinities) are left out, since their
// write stops early.
void write_round_trip_over_default(benchmark::State &state, const std::vector<std::unique_ptr<label>> *labels) {
    using clock = std::chrono::steady_clock;
    const char *saved = KVAL_real_number_format;
    FILE *out = bench::null_output();
    std::vector<KVAL_parameter *> trees;
    std::size_t bytes = 0;
    for (const auto &input : *labels) {
        KVAL_parameter *tree = KVAL_scan_aggregate(input->text.c_str(), nullptr);
        KVAL_real_number_format = KVAL_ROUND_TRIP_REALS;
        if (tree != nullptr && KVAL_write_parameter(tree, out, 0) == 0) {
            trees.push_back(tree);
            bytes += input->written;
        } else {
            KVAL_free_parameter(tree);
        }
    }
    clock::duration default_time{}, round_trip_time{};
    for (auto _ : state) {
        KVAL_real_number_format = "%#G";
        auto start = clock::now();
        for (KVAL_parameter *tree : trees) KVAL_write_parameter(tree, out, 0);
        auto middle = clock::now();
        KVAL_real_number_format = KVAL_ROUND_TRIP_REALS;
        for (KVAL_parameter *tree : trees) KVAL_write_parameter(tree, out, 0);
        auto finish = clock::now();
        default_time += middle - start;
        round_trip_time += finish - middle;
    }
    std::fflush(out);
    KVAL_real_number_format = saved;
    for (KVAL_parameter *tree : trees) KVAL_free_parameter(tree);
    state.counters["round_trip_over_default"] =
        default_time.count() ? static_cast<double>(round_trip_time.count()) / static_cast<double>(default_time.count())
                             : 0;
    state.counters["labels"] = static_cast<double>(trees.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * bytes));
}

std::vector<std::unique_ptr<label>> &corpus() {
    static std::vector<std::unique_ptr<label>> labels;
    return labels;
}
std::vector<std::unique_ptr<label>> &generated() {
    static std::vector<std::unique_ptr<label>> labels;
    return labels;
}

void register_label(const label *input, const std::string &group, double min_time) {
    auto add = [&](const char *operation, void (*run)(benchmark::State &, const label *)) {
        auto *benchmark = benchmark::RegisterBenchmark((std::string(operation) + "/" + group + "/" + input->name).c_str(),
                                                       run, input);
        if (min_time > 0) benchmark->MinTime(min_time);
        return benchmark;
    };
    add("scan", scan);
    add("read", read);
    add("write", write);
    if (group == "generated") add("read_over_scan", read_over_scan);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> skipped;
    for (const bench::corpus_label &file : bench::corpus_labels()) {
        auto prepared = prepare(file.name, file.path, bench::read_file(file.path));
        if (prepared) corpus().push_back(std::move(prepared));
        else skipped.push_back(file.name);
    }
    if (corpus().empty())
        std::fprintf(stderr, "corpus not found at %s: only generated labels are measured\n",
                     bench::corpus_dir().c_str());
    for (const std::string &name : skipped) std::fprintf(stderr, "no tree from %s: not measured\n", name.c_str());

    const struct { const char *name; std::size_t bytes; } sizes[] = {
        {"10K", 10u << 10}, {"1M", 1u << 20}, {"100M", 100u << 20}};
    for (const auto &size : sizes) {
        std::string text = bench::generate_label({size.bytes, 0, 1});
        std::string path = bench::temporary_file(std::string("generated_") + size.name + ".lbl", text);
        auto prepared = prepare(size.name, path, std::move(text));
        if (prepared) generated().push_back(std::move(prepared));
        else std::fprintf(stderr, "no tree from the generated %s label: not measured\n", size.name);
    }

    if (!corpus().empty()) {
        benchmark::RegisterBenchmark("scan/corpus_all", scan_all, &corpus());
        benchmark::RegisterBenchmark("read/corpus_all", read_all, &corpus());
        benchmark::RegisterBenchmark("write/corpus_all", write_all, &corpus());
        benchmark::RegisterBenchmark("write_round_trip_over_default/corpus_all", write_round_trip_over_default,
                                     &corpus());
    }
    if (!generated().empty())
        benchmark::RegisterBenchmark("write_round_trip_over_default/generated_all", write_round_trip_over_default,
                                     &generated());
    for (const auto &input : generated()) register_label(input.get(), "generated", 0);
    // Per-file runs are short: the corpus has hundreds of labels.
    for (const auto &input : corpus()) register_label(input.get(), "corpus", 0.02);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

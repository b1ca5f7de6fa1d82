// KVAL_report as a whole process (start, read, listing, exit) on generated labels of
// 64, 128 and 256 KiB, for each listing: the listings must grow linearly with the label,
// and counting or finding must cost about as much as writing the label back. Besides the
// real time, program_cpu_ms is the processor time of one run of the program.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_files.h"
#include "label_generator.h"

extern char **environ;

namespace {

// The label of a given size in KiB, written to a file once. The generator stops after
// the aggregate that reaches its target, so the target is set a little below the size:
// the program reads with the default limit of 256 KiB, and the largest label must fit.
const std::string &label_file(long kib) {
    static std::string files[512];
    std::string &file = files[kib % 512];
    if (file.empty()) {
        const std::size_t target = (static_cast<std::size_t>(kib) << 10) - 4096;
        file = bench::temporary_file("report_" + std::to_string(kib) + "K.lbl", bench::generate_label({target, 0, 1}));
    }
    return file;
}

// A profile of 100 names: statement names, relative and absolute paths, and names that no
// label holds, with the comment and blank lines a hand-written profile has. With
// aggregates, twelve of the lines name aggregates instead, each found one written whole with
// its members, so that listing writes more than the label itself.
const std::string &profile_file(bool with_aggregates) {
    static std::string files[2];
    std::string &file = files[with_aggregates];
    if (!file.empty()) return file;
    std::string text = "# names to find\n\n";
    int names = 0;
    auto add = [&](const std::string &name) {
        if (names < 100) {
            text += name + "\n";
            ++names;
        }
    };
    for (std::size_t i = 0; i < bench::parameter_name_count; ++i) add(bench::parameter_names[i]);
    if (with_aggregates)
        for (std::size_t i = 0; i < bench::aggregate_name_count; ++i) add(bench::aggregate_names[i]);
    for (std::size_t i = 0; names < 90; ++i) {
        std::string path = std::string(bench::aggregate_names[i % bench::aggregate_name_count]) + "/" +
                           bench::parameter_names[(i * 7) % bench::parameter_name_count];
        add(i % 3 == 0 ? "/" + path : path);
    }
    for (int i = 0; names < 100; ++i) add("MISSING_NAME_" + std::to_string(i));
    file = bench::temporary_file(with_aggregates ? "profile_aggregates.txt" : "profile.txt", text);
    return file;
}

// Runs the program with its output and messages discarded; returns its exit status and adds
// the processor time it took (user and system) to cpu_seconds.
int run(const std::vector<std::string> &arguments, double &cpu_seconds) {
    std::vector<char *> argv;
    std::string program = KVAL_REPORT_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies(arguments);
    for (std::string &argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child) return -1;
    cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void report(benchmark::State &state, std::vector<std::string> options) {
    const long kib = state.range(0);
    std::vector<std::string> arguments(options);
    for (std::string &argument : arguments)
        if (argument == "@profile") argument = "@" + profile_file(false);
        else if (argument == "@profile_with_aggregates") argument = "@" + profile_file(true);
    arguments.push_back(label_file(kib));
    double cpu_seconds = 0;
    for (auto _ : state) {
        if (run(arguments, cpu_seconds) != 0) {
            state.SkipWithError("KVAL_report did not exit with status 0");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kib << 10));
    // The program's own processor time: on a busy machine it varies far less than the
    // real time, which includes waiting for a processor.
    state.counters["program_cpu_ms"] =
        benchmark::Counter(cpu_seconds * 1e3 / static_cast<double>(state.iterations()));
    state.SetComplexityN(kib);
}

void sizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->Arg(64)->Arg(128)->Arg(256)->UseRealTime()->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

}  // namespace

BENCHMARK_CAPTURE(report, Report, std::vector<std::string>{"-Report"})->Apply(sizes);
BENCHMARK_CAPTURE(report, Count, std::vector<std::string>{"-Count"})->Apply(sizes);
BENCHMARK_CAPTURE(report, Count_Values, std::vector<std::string>{"-Count", "-Values"})->Apply(sizes);
BENCHMARK_CAPTURE(report, Find_NAME, std::vector<std::string>{"-Find", "LINES"})->Apply(sizes);
BENCHMARK_CAPTURE(report, Find_profile, std::vector<std::string>{"-Find", "@profile"})->Apply(sizes);
BENCHMARK_CAPTURE(report, Find_profile_with_aggregates, std::vector<std::string>{"-Find", "@profile_with_aggregates"})
    ->Apply(sizes);

BENCHMARK_MAIN();

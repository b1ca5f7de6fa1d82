// kval: checks labels, pulls values out of them, turns them into JSON, for whole
// archives at a time, writes a label again in the style of an archive, and edits a
// label in place. See kval.1 and `kval --help`.
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "KVAL_version.h"
#include "output.h"
#include "session.h"

namespace kval_cli {
// kval edit (edit.cpp): the edits of the invocation made on its one file.
int run_edit(const invocation &chosen);
}  // namespace kval_cli

namespace {

using namespace kval_cli;

// One line: the whole help would bury the message.
int usage_error(const std::string &message) {
    std::fprintf(stderr, "kval: %s (see kval --help)\n", message.c_str());
    return STATUS_USAGE;
}

unsigned threads_for(const invocation &chosen) {
    if (chosen.jobs != 0) return chosen.jobs;
    unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

int run(int argc, char **argv) {
    parsed_command_line parsed = parse_command_line(argc, argv);
    switch (parsed.outcome) {
    case parsed_command_line::help:
        write_out(usage_text);
        return STATUS_CLEAN;
    case parsed_command_line::version:
        write_out(std::string("kval ") + KVAL_VERSION_STRING + "\n");
        return STATUS_CLEAN;
    case parsed_command_line::usage_error:
        return usage_error(parsed.message);
    case parsed_command_line::run:
        break;
    }
    const invocation &chosen = parsed.chosen;
    if (chosen.command == subcommand::edit) return run_edit(chosen);
    input_set inputs;
    std::string message;
    if (!inputs.gather(chosen, &message)) {
        std::fprintf(stderr, "kval: %s\n", message.c_str());
        return STATUS_FAILED;
    }
    bool listed = false;
    for (const invocation::input &input : chosen.inputs) listed = listed || input.list;
    bool several = listed || inputs.walked() || chosen.with_filename || inputs.names().size() > 1;
    session work{chosen, inputs, threads_for(chosen), several, {}};
    if (inputs.names().empty()) {
        if (chosen.command == subcommand::check && !chosen.quiet) write_out("kval check: 0 files\n");
        return chosen.command == subcommand::find ? STATUS_NO_FILES_MATCHED : STATUS_CLEAN;
    }
    switch (chosen.command) {
    case subcommand::check: return run_check(work);
    case subcommand::get: return run_get(work);
    case subcommand::json: return run_json(work);
    case subcommand::edit: break;
    case subcommand::convert: return run_convert(work);
    case subcommand::find: return run_find(work);
    case subcommand::pointers: return run_pointers(work);
    }
    return STATUS_FAILED;
}

}  // namespace

int main(int argc, char **argv) {
    // Exhausted memory in the tool's own text handling ends the run with a message, not
    // with an abort.
    try {
        return finish_output(run(argc, argv));
    } catch (const std::bad_alloc &) {
        std::fputs("kval: out of memory\n", stderr);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "kval: %s\n", failure.what());
    }
    return STATUS_FAILED;
}

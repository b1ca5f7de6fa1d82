// kval find: the names of the files whose labels meet every condition, one a line, in the
// order of the inputs.
#include "conditions.h"
#include "session.h"

namespace kval_cli {

int run_find(session &work) {
    std::vector<condition> wanted;
    for (const std::string &given : work.chosen.wheres) {
        condition parsed;
        std::string why;
        parse_condition(given, parsed, &why);  // checked with the command line
        wanted.push_back(parsed);
    }
    std::vector<char> failed(work.count(), 0), matched(work.count(), 0);
    bool written = work.run([&](std::size_t index) {
        label_reading reading = work.read(index);
        job_output output;
        output.err = error_lines(work.name(index), reading);
        failed[index] = reading.has_error();
        // A label read in part is searched all the same: what was read may match.
        bool meets_all = reading.tree != nullptr;
        for (const condition &each : wanted) meets_all = meets_all && holds(reading.tree.get(), each);
        matched[index] = meets_all;
        if (meets_all) output.out = work.name(index) + '\n';
        return output;
    });
    if (!written) return STATUS_FAILED;
    int status = status_of(work, failed);
    if (status != STATUS_CLEAN) return status;
    for (char file_matched : matched)
        if (file_matched) return STATUS_CLEAN;
    return STATUS_NO_FILES_MATCHED;
}

}  // namespace kval_cli

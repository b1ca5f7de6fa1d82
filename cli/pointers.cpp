// kval pointers: where each data object of a label lies, one tab-separated line an object:
// NAME, FILE, OFFSET, SIZE ("-" where the label does not tell), after the label's own
// path when several files are listed.
#include "session.h"

namespace kval_cli {

namespace {

std::string number_or_dash(const std::optional<std::uint64_t> &number) {
    return number ? std::to_string(*number) : std::string("-");
}

std::string location_line(const session &work, std::size_t index, const kval::data_location &one) {
    std::string line = work.several_files ? work.name(index) + '\t' : std::string();
    // Data of a label read from standard input lie in "-" too.
    const std::string file = one.file.empty() ? work.name(index) : one.file.string();
    return line + one.name + '\t' + file + '\t' + number_or_dash(one.offset) + '\t' +
           number_or_dash(one.size) + '\n';
}

// A detached file that is not there, or data the file does not hold in full.
std::string location_problem(const session &work, std::size_t index, const kval::data_location &one) {
    const std::string where = "kval: " + work.name(index) + ": " + one.name + ": ";
    if (!one.found && !one.file.empty()) return where + "no file " + one.file.string() + '\n';
    if (one.truncated) return where + "the file ends before the data does\n";
    return std::string();
}

// The lines of the label's objects, and their problems for standard error; true when
// there was any.
bool add_locations(const session &work, std::size_t index, const KVAL_parameter *tree, job_output &output) {
    const std::string &name = work.name(index);
    bool problems = false;
    for (const kval::data_location &one : kval::data_locations(tree, name == "-" ? "" : name)) {
        output.out += location_line(work, index, one);
        std::string problem = location_problem(work, index, one);
        problems = problems || !problem.empty();
        output.err += problem;
    }
    return problems;
}

}  // namespace

int run_pointers(session &work) {
    std::vector<char> failed(work.count(), 0);
    bool written = work.run([&](std::size_t index) {
        label_reading reading = work.read(index);
        job_output output{std::string(), error_lines(work.name(index), reading)};
        bool problems = reading.tree && add_locations(work, index, reading.tree.get(), output);
        failed[index] = reading.has_error() || problems;
        return output;
    });
    return written ? status_of(work, failed) : STATUS_FAILED;
}

}  // namespace kval_cli

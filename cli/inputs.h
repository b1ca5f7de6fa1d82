// The files kval reads: the names of the command line with the lists of --files-from
// put in their place (and, with -r, the files below each directory), and opening each one (standard input is first copied to a
// temporary file, so that it can be read like any file, end-of-file label included).
#ifndef KVAL_CLI_INPUTS_H
#define KVAL_CLI_INPUTS_H

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"

namespace kval_cli {

struct file_closer {
    void operator()(std::FILE *stream) const noexcept { std::fclose(stream); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

class input_set {
public:
    // Expands the lists and, with -r, the directories. False with the reason in *message
    // when a list cannot be read or is no list of names: a NUL byte in a list of lines, an
    // empty name in a NUL-separated one, a name of PATH_MAX bytes or more.
    bool gather(const invocation &chosen, std::string *message);

    const std::vector<std::string> &names() const { return names_; }
    // Whether a directory was walked: its files are told apart by name, as a list's are.
    bool walked() const { return walked_; }

    // Opens the input at index for reading from its start; null with the reason (the
    // system's words) in *reason. Threads may open different inputs at the same time;
    // standard input can be opened once.
    file_ptr open(std::size_t index, std::string *reason);

private:
    bool add_list(const std::string &list, bool null_separated, std::string *message);
    void add_name(const std::string &name, const invocation &chosen);
    void walk(const std::string &directory, const std::vector<std::string> &includes);

    std::vector<std::string> names_;
    std::map<std::size_t, std::string> walk_failures_;  // a directory that could not be read, and why
    bool walked_ = false;
    std::size_t standard_input_index_ = static_cast<std::size_t>(-1);
    file_ptr standard_input_copy_;
    std::string standard_input_failure_;
};

}  // namespace kval_cli

#endif

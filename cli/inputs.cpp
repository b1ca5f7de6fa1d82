// Gathering and opening the inputs of kval.
#include "inputs.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kval_cli {

namespace {

const char STANDARD_INPUT[] = "-";

std::string system_reason(int error) { return std::strerror(error); }

// Copies the stream to a new temporary file, left at its start. Null with the reason.
file_ptr copy_to_temporary(std::FILE *source, std::string *reason) {
    file_ptr copy(std::tmpfile());
    if (!copy) {
        *reason = "cannot make a temporary copy of standard input: " + system_reason(errno);
        return nullptr;
    }
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, source)) > 0) {
        if (std::fwrite(chunk, 1, got, copy.get()) != got) {
            *reason = "cannot copy standard input: " + system_reason(errno);
            return nullptr;
        }
    }
    if (std::ferror(source)) {
        *reason = system_reason(errno);
        return nullptr;
    }
    if (std::fflush(copy.get()) != 0 || std::fseek(copy.get(), 0, SEEK_SET) != 0) {
        *reason = "cannot copy standard input: " + system_reason(errno);
        return nullptr;
    }
    return copy;
}

}  // namespace

namespace {

// The names of a list, one a line or each ended by a NUL byte. A name can be no longer
// than the system's path limit, and a NUL byte is part of no name: a list that breaks
// either (/dev/zero, a stream without line ends) fails at once instead of growing.
class list_reader {
public:
    list_reader(std::FILE *stream, bool null_separated) : stream_(stream), null_separated_(null_separated) {}

    // The next name; false at the end of the list or on a fault (then *fault is set).
    bool next(std::string &name, std::string *fault) {
        name.clear();
        int byte;
        while ((byte = std::getc(stream_)) != EOF) {
            if (null_separated_ ? byte == '\0' : byte == '\n') {
                ++number_;
                if (ended(name, fault)) return true;
                if (!fault->empty()) return false;
                continue;
            }
            if (byte == '\0') return fail("a NUL byte in line " + std::to_string(number_ + 1) +
                                              " (a list of NUL-separated names needs -0)",
                                          fault);
            if (name.size() + 1 >= PATH_MAX)
                return fail((null_separated_ ? "name " : "line ") + std::to_string(number_ + 1) +
                                " is longer than the path limit (" + std::to_string(PATH_MAX - 1) + " bytes)",
                            fault);
            name += static_cast<char>(byte);
        }
        ++number_;
        return ended(name, fault) && !std::ferror(stream_);
    }

private:
    bool fail(const std::string &why, std::string *fault) {
        *fault = why;
        return false;
    }
    // A name complete: lines drop a carriage return before the line feed and empty lines
    // are skipped; in a NUL-separated list an empty name is a fault (find -print0 writes
    // none), except after the last name.
    bool ended(std::string &name, std::string *fault) {
        if (!null_separated_) {
            if (!name.empty() && name.back() == '\r') name.pop_back();
            return !name.empty();
        }
        if (!name.empty()) return true;
        if (std::feof(stream_)) return false;
        return fail("name " + std::to_string(number_) + " is empty", fault);
    }

    std::FILE *stream_;
    bool null_separated_;
    std::size_t number_ = 0;  // names (or lines) ended so far
};

bool is_directory(const std::string &name) {
    struct stat status;
    return stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool chosen_by(const std::vector<std::string> &includes, const char *file_name) {
    if (includes.empty()) return true;
    for (const std::string &pattern : includes)
        if (fnmatch(pattern.c_str(), file_name, 0) == 0) return true;
    return false;
}

}  // namespace

bool input_set::add_list(const std::string &list, bool null_separated, std::string *message) {
    file_ptr opened;
    std::FILE *stream = stdin;
    if (list != STANDARD_INPUT) {
        opened.reset(std::fopen(list.c_str(), "r"));
        if (!opened) {
            *message = list + ": " + system_reason(errno);
            return false;
        }
        stream = opened.get();
    }
    list_reader reader(stream, null_separated);
    std::string name, fault;
    while (reader.next(name, &fault)) names_.push_back(name);
    if (!fault.empty()) {
        *message = (list == STANDARD_INPUT ? "the list on standard input" : list) + ": " + fault + ": not a list of file names";
        return false;
    }
    if (std::ferror(stream)) {
        *message = list + ": " + system_reason(errno);
        return false;
    }
    return true;
}

// The files below a directory, depth first, each directory's entries in byte order of
// their names. Links to directories are not followed (no walk runs in a circle); other
// files than regular ones (devices, pipes) are left out. A directory that cannot be read
// is an input of its own that fails with the reason.
void input_set::walk(const std::string &directory, const std::vector<std::string> &includes) {
    walked_ = true;
    DIR *stream = opendir(directory.c_str());
    if (stream == nullptr) {
        walk_failures_[names_.size()] = system_reason(errno);
        names_.push_back(directory);
        return;
    }
    std::vector<std::string> entries;
    while (const dirent *entry = readdir(stream))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            entries.emplace_back(entry->d_name);
    closedir(stream);
    std::sort(entries.begin(), entries.end());
    std::string prefix = directory.back() == '/' ? directory : directory + '/';
    for (const std::string &entry : entries) {
        std::string path = prefix + entry;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            walk(path, includes);
        } else if ((S_ISREG(status.st_mode) || (S_ISLNK(status.st_mode) && stat(path.c_str(), &status) == 0 &&
                                                 S_ISREG(status.st_mode))) &&
                   chosen_by(includes, entry.c_str())) {
            names_.push_back(path);
        }
    }
}

void input_set::add_name(const std::string &name, const invocation &chosen) {
    if (chosen.recursive && name != STANDARD_INPUT && is_directory(name)) {
        walk(name, chosen.includes);
        return;
    }
    if (name == STANDARD_INPUT) standard_input_index_ = names_.size();
    names_.push_back(name);
}

bool input_set::gather(const invocation &chosen, std::string *message) {
    for (const invocation::input &input : chosen.inputs) {
        if (!input.list) {
            add_name(input.name, chosen);
            continue;
        }
        std::size_t first = names_.size();
        if (!add_list(input.name, chosen.null_separated, message)) return false;
        if (!chosen.recursive) continue;
        // The directories a list names are walked in their place.
        std::vector<std::string> listed(names_.begin() + static_cast<std::ptrdiff_t>(first), names_.end());
        names_.resize(first);
        for (const std::string &name : listed) add_name(name, chosen);
    }
    if (standard_input_index_ != static_cast<std::size_t>(-1))
        standard_input_copy_ = copy_to_temporary(stdin, &standard_input_failure_);
    return true;
}

file_ptr input_set::open(std::size_t index, std::string *reason) {
    if (index == standard_input_index_) {
        if (!standard_input_copy_) {
            *reason = standard_input_failure_;
            return nullptr;
        }
        // Only one reader ever asks for it: the copy is handed over, not shared.
        return std::move(standard_input_copy_);
    }
    const std::string &name = names_[index];
    auto failure = walk_failures_.find(index);
    if (failure != walk_failures_.end()) {
        *reason = failure->second;
        return nullptr;
    }
    struct stat status;
    if (stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        *reason = system_reason(EISDIR);
        return nullptr;
    }
    file_ptr stream(std::fopen(name.c_str(), "rb"));
    if (!stream) *reason = system_reason(errno);
    return stream;
}

}  // namespace kval_cli

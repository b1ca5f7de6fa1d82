// Gathering and opening the inputs of kval.
#include "inputs.h"

#include <sys/stat.h>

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

bool input_set::take_standard_input(std::string *message) {
    if (standard_input_taken_) {
        *message = "standard input (-) can be read only once";
        return false;
    }
    standard_input_taken_ = true;
    return true;
}

bool input_set::add_list(const std::string &list, std::string *message) {
    file_ptr opened;
    std::FILE *stream = stdin;
    if (list == STANDARD_INPUT) {
        if (!take_standard_input(message)) return false;
    } else {
        opened.reset(std::fopen(list.c_str(), "r"));
        if (!opened) {
            *message = list + ": " + system_reason(errno);
            return false;
        }
        stream = opened.get();
    }
    // One name a line; a carriage return before the line feed and empty lines are ignored.
    std::string line;
    int byte;
    while ((byte = std::getc(stream)) != EOF) {
        if (byte != '\n') {
            line += static_cast<char>(byte);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) names_.push_back(line);
        line.clear();
    }
    if (std::ferror(stream)) {
        *message = list + ": " + system_reason(errno);
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names_.push_back(line);
    return true;
}

bool input_set::gather(const std::vector<invocation::input> &given, std::string *message) {
    for (const invocation::input &input : given) {
        if (input.list) {
            if (!add_list(input.name, message)) return false;
            continue;
        }
        if (input.name == STANDARD_INPUT) {
            if (!take_standard_input(message)) return false;
            standard_input_index_ = names_.size();
        }
        names_.push_back(input.name);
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

// A stream over an open file that keeps a copy of the first bytes the reader takes from
// it, so that kval can tell what a file that is no label holds (XML, binary data) from the
// bytes already read, without reading the file again.
#ifndef KVAL_CLI_RECORDED_INPUT_H
#define KVAL_CLI_RECORDED_INPUT_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace kval_cli {

class recorded_input {
public:
    // Over the file, read from its start. The file stays the caller's and must outlive this.
    explicit recorded_input(std::FILE *file);
    ~recorded_input();
    recorded_input(const recorded_input &) = delete;
    recorded_input &operator=(const recorded_input &) = delete;

    // The stream to read through: a stream of its own, or the file itself when none could
    // be made (nothing is then recorded). It can be repositioned as the file can.
    std::FILE *stream() const { return stream_ != nullptr ? stream_ : file_; }
    // The bytes from the file's start that have been read, up to the first KEPT of them.
    std::string_view bytes() const { return seen_; }

    static constexpr std::size_t KEPT = 1 << 20;

private:
    static ssize_t read(void *self, char *buffer, std::size_t size);
    static int seek(void *self, off64_t *offset, int whence);

    std::FILE *file_;
    std::FILE *stream_ = nullptr;
    std::string seen_;
    off64_t position_ = 0;
};

}  // namespace kval_cli

#endif

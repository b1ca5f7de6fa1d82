// The stream of recorded_input: reads and seeks go to the file; each read that continues
// the bytes kept so far adds to them.
#include "recorded_input.h"

#include <new>

namespace kval_cli {

recorded_input::recorded_input(std::FILE *file) : file_(file) {
    cookie_io_functions_t calls{};
    calls.read = &recorded_input::read;
    calls.seek = &recorded_input::seek;
    stream_ = fopencookie(this, "rb", calls);
}

recorded_input::~recorded_input() {
    if (stream_ != nullptr) std::fclose(stream_);
}

ssize_t recorded_input::read(void *self, char *buffer, std::size_t size) {
    auto &input = *static_cast<recorded_input *>(self);
    std::size_t got = std::fread(buffer, 1, size, input.file_);
    if (got == 0 && std::ferror(input.file_)) return -1;
    std::size_t kept = input.seen_.size();
    if (input.position_ == static_cast<off64_t>(kept) && kept < KEPT) {
        try {
            input.seen_.append(buffer, got < KEPT - kept ? got : KEPT - kept);
        } catch (const std::bad_alloc &) {
            // the bytes kept so far still tell what they can
        }
    }
    input.position_ += static_cast<off64_t>(got);
    return static_cast<ssize_t>(got);
}

int recorded_input::seek(void *self, off64_t *offset, int whence) {
    auto &input = *static_cast<recorded_input *>(self);
    if (fseeko(input.file_, *offset, whence) != 0) return -1;
    off64_t at = ftello(input.file_);
    if (at < 0) return -1;
    input.position_ = at;
    *offset = at;
    return 0;
}

}  // namespace kval_cli

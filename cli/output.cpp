#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "session.h"

namespace kval_cli {

namespace {

// The system's reason of the first failure; 0 while every write went through. Only the
// writing thread writes standard output.
int failure_reason = 0;

bool failed(int reason) {
    if (failure_reason == 0) failure_reason = reason != 0 ? reason : EIO;
    return false;
}

}  // namespace

bool write_out(std::string_view text) {
    if (failure_reason != 0) return false;
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return failed(errno);
    return true;
}

bool flush_out() {
    if (failure_reason != 0) return false;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return failed(errno);
    return true;
}

int finish_output(int status) {
    if (flush_out()) return status;
    std::fprintf(stderr, "kval: cannot write standard output: %s\n", std::strerror(failure_reason));
    return STATUS_FAILED;
}

}  // namespace kval_cli

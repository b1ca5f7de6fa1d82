// Runs a fuzz target over saved inputs without the fuzzing engine, so that ordinary
// builds (any compiler) check every input that once made a target fail. Arguments are
// files or folders (every regular file below a folder, in name order). A folder that
// does not exist is skipped with a message; when no input at all is found the run ends
// with status 77, which the test driver reports as skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

constexpr int SKIPPED = 77;

std::vector<std::filesystem::path> inputs_below(const std::filesystem::path &place) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    if (std::filesystem::is_regular_file(place, error)) {
        found.push_back(place);
        return found;
    }
    if (!std::filesystem::is_directory(place, error)) {
        std::fprintf(stderr, "skipped: %s is not there\n", place.c_str());
        return found;
    }
    for (const auto &entry : std::filesystem::recursive_directory_iterator(place, error))
        if (entry.is_regular_file(error)) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

bool replay(const std::filesystem::path &input) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
    // A copy of exactly the input's size, so that a read behind it is caught.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    exact.shrink_to_fit();
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::size_t replayed = 0;
    bool all_read = true;
    for (int index = 1; index < argc; ++index)
        for (const auto &input : inputs_below(argv[index])) {
            all_read = replay(input) && all_read;
            ++replayed;
        }
    if (!all_read) return 1;
    if (replayed == 0) {
        std::fprintf(stderr, "skipped: no inputs to replay\n");
        return SKIPPED;
    }
    std::fprintf(stderr, "%zu inputs replayed\n", replayed);
    return 0;
}

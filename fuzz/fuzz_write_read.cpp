// The writer and the readers on trees built through the API: every tree written with the
// round-trip real setting reads back as the same tree, or the write fails with a code
// (round_trip_oracle.h tells how the bytes choose the tree).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "round_trip_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string fault = round_trip::check(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        fuzz_support::finding("a written tree does not read back as itself");
    }
    return 0;
}

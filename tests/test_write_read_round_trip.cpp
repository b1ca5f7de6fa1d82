// The writer's promise on many random trees built through the API (round_trip_oracle.h
// tells how bytes choose a tree): written with the round-trip real setting, each reads back
// leniently as the same tree, strictly as the same tree or with a code, or the write fails
// with a code. The bytes come from a fixed seed, so a failure repeats.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "round_trip_oracle.h"

namespace {

std::vector<std::uint8_t> random_bytes(std::mt19937_64 &generator) {
    std::uniform_int_distribution<std::size_t> length(1, 600);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> bytes(length(generator));
    for (std::uint8_t &each : bytes) each = static_cast<std::uint8_t>(byte(generator));
    return bytes;
}

std::string as_hex(const std::vector<std::uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t each : bytes) {
        text += digits[each >> 4];
        text += digits[each & 15];
    }
    return text;
}

TEST(WriteReadRoundTrip, RandomTreesReadBackOrFailWithACode) {
    std::mt19937_64 generator(20270102);
    for (int tree = 0; tree < 30000; ++tree) {
        const std::vector<std::uint8_t> bytes = random_bytes(generator);
        const std::string fault = round_trip::check(bytes.data(), bytes.size());
        ASSERT_EQ(fault, "") << "tree " << tree << ", bytes " << as_hex(bytes);
    }
}

}  // namespace

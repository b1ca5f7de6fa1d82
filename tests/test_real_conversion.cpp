// Reals read by KVAL_scan_datum are the very doubles of the platform conversion in the
// "C" locale, whichever way the scanner converts them: checked bit for bit on hand-picked
// boundary texts and on many seeded random decimal texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KVAL.h"
#include "internal.h"

namespace {

// Holds the platform's verdict on a text. When real is false, value is just what a leading part of
// the text converted to and is not compared.
struct expectation {
    bool real;
    double value;
};

expectation platform(const std::string &text) {
    char *stop = nullptr;
    errno = 0;
    double value = strtod_l(text.c_str(), &stop, kval_internal::c_locale());
    // An overflow keeps the nearest limit.
    if (errno == ERANGE && std::isinf(value)) value = std::copysign(DBL_MAX, value);
    return {stop == text.c_str() + text.size(), value};
}

void expect_same_as_platform(const std::string &text) {
    SCOPED_TRACE(text);
    KVAL_value value{};
    const char *end = nullptr;
    int code = KVAL_scan_datum(&value, text.c_str(), &end);
    expectation expected = platform(text);
    if (expected.real) {
        ASSERT_EQ(code, 0);
        ASSERT_EQ(value.type, KVAL_REAL);
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
        EXPECT_EQ(std::memcmp(&value.datum.real, &expected.value, sizeof(double)), 0)
            << "scanned " << value.datum.real << ", platform " << expected.value;
        EXPECT_EQ(end, text.c_str() + text.size());
    } else {
        EXPECT_NE(value.type, KVAL_REAL);
    }
    // The record itself is on the stack, so its text alone is released.
    if (value.type & KVAL_STRING) std::free(value.datum.string);
}

TEST(RealConversion, BoundaryTextsMatchThePlatform) {
    // 1E22 is the largest power of ten a double holds exactly and 1E23 is the first it cannot;
    // 9007199254740993.0 is 2^53 + 1, halfway between two doubles; 1E400 overflows and 1E-400
    // underflows.
    const char *texts[] = {
        "0.0", "-0.0", "+0.0", "0.5", ".5", "5.", "-.5", "+5.", "1E22", "1E23", "1e-22", "1e-23",
        "1.5E+03", "1.5e-03", "2.5E0", "9007199254740992.0", "9007199254740993.0", "9007199254740991.5",
        "0.1", "0.2", "0.3", "123456.789", "3.14159265358979", "2.718281828459045", "1.7976931348623157E308",
        "4.9E-324", "1E400", "1E-400", "0.000000000000000000000000001", "100000000000000000000000.0",
        "1.5e", "1.5e+", "1.5E-", "1..5", "1.5.5", ".", "-.", "+.", "1e5", "1E+0022", "1E-0022",
        "1E99999", "0.30000000000000004", "00000012.50", "12.5000000000000000000",
    };
    for (const char *text : texts) expect_same_as_platform(text);
}

// splitmix64, so the same texts come out on every run.
std::uint64_t next_random(std::uint64_t &state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::string digits(std::uint64_t &state, unsigned count) {
    std::string text;
    for (unsigned i = 0; i < count; ++i) text += static_cast<char>('0' + next_random(state) % 10);
    return text;
}

TEST(RealConversion, RandomDecimalTextsMatchThePlatform) {
    std::uint64_t state = 20261222;
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        switch (next_random(state) % 3) {
        case 0: text += '-'; break;
        case 1: text += '+'; break;
        default: break;
        }
        // Either digit run may be empty, so a bare "." can come out and take the branch for texts
        // that are not reals.
        text += digits(state, static_cast<unsigned>(next_random(state) % 12));
        text += '.';
        text += digits(state, static_cast<unsigned>(next_random(state) % 14));
        if (next_random(state) % 2) {
            text += (next_random(state) % 2) ? 'E' : 'e';
            int sign = static_cast<int>(next_random(state) % 3);
            if (sign == 1) text += '-';
            if (sign == 2) text += '+';
            // One or two exponent digits keep the magnitude within 99, so overflow and underflow
            // are left to the boundary texts.
            text += digits(state, 1 + static_cast<unsigned>(next_random(state) % 2));
        }
        expect_same_as_platform(text);
        // Stops at the first mismatch instead of reporting up to 200000 of them.
        if (HasFailure()) break;
    }
}

}  // namespace

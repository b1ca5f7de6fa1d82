// Numbers read by KVAL_scan_datum are exactly what the platform's conversions make of the
// same text in the "C" locale: strtoll for integers (decimal, 0x hexadecimal and the
// radix#digits# form), strtod for reals, the nearest limit kept past the range. Checked on
// every number-like token of the corpus and on a million seeded random texts, with the
// process in the "C" locale and in one that writes a decimal comma.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KVAL.h"
#include "test_text.h"

namespace {

locale_t c_numbers() {
    static locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return made;
}

// What the platform makes of a text: an integer, a real, or neither.
struct expected_number {
    // A radix form whose digits are out of range is an integer, its value a limit.
    enum { none, integer, integer_out_of_range, real } kind = none;
    long long integer_value = 0;
    int base = 10;  // of an integer: the radix, negative when a sign stands before it
    double real_value = 0;
};

int digit_of(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'z') return character - 'a' + 10;
    if (character >= 'A' && character <= 'Z') return character - 'A' + 10;
    return 99;
}

// Whether [from, to) is a run of one or more digits of the radix.
bool all_of(const std::string &text, std::size_t from, std::size_t to, int radix) {
    if (from >= to) return false;
    for (std::size_t at = from; at < to; ++at)
        if (digit_of(text[at]) >= radix) return false;
    return true;
}

std::size_t after_sign(const std::string &text, std::size_t at) {
    return at < text.size() && (text[at] == '+' || text[at] == '-') ? at + 1 : at;
}

bool strtoll_whole(const std::string &text, int radix, long long &value) {
    char *stop = nullptr;
    value = std::strtoll(text.c_str(), &stop, radix);
    return stop == text.c_str() + text.size();
}

// [sign] radix '#' [sign] digits '#', radix 2 to 36, its digits' value in range.
bool radix_form(const std::string &text, expected_number &expected) {
    std::size_t digits_at = after_sign(text, 0);
    std::size_t mark = text.find('#', digits_at);
    if (mark == std::string::npos || mark == digits_at || text.back() != '#' || mark + 1 >= text.size() - 1) return false;
    if (!all_of(text, digits_at, mark, 10)) return false;
    long radix = std::strtol(text.c_str() + digits_at, nullptr, 10);
    if (radix < 2 || radix > 36) return false;
    std::size_t inner = after_sign(text, mark + 1);
    if (!all_of(text, inner, text.size() - 1, static_cast<int>(radix))) return false;
    errno = 0;
    long long value = 0;
    if (!strtoll_whole(text.substr(mark + 1, text.size() - mark - 2), static_cast<int>(radix), value)) return false;
    expected.kind = errno == ERANGE ? expected_number::integer_out_of_range : expected_number::integer;
    expected.integer_value = value;
    expected.base = text[0] == '-' ? -static_cast<int>(radix) : static_cast<int>(radix);
    return true;
}

expected_number platform(const std::string &text) {
    expected_number expected;
    if (text.empty()) return expected;
    std::size_t digits_at = after_sign(text, 0);
    bool hexadecimal = text.size() > digits_at + 2 && text[digits_at] == '0' &&
                       (text[digits_at + 1] == 'x' || text[digits_at + 1] == 'X') &&
                       all_of(text, digits_at + 2, text.size(), 16);
    if (all_of(text, digits_at, text.size(), 10) || hexadecimal) {
        expected.kind = expected_number::integer;
        strtoll_whole(text, hexadecimal ? 16 : 10, expected.integer_value);
        return expected;
    }
    if (text.find('#') != std::string::npos) {
        radix_form(text, expected);
        return expected;
    }
    char *stop = nullptr;
    errno = 0;
    double value = strtod_l(text.c_str(), &stop, c_numbers());
    if (stop != text.c_str() + text.size()) return expected;
    // Past the largest double the nearest limit is kept.
    if (errno == ERANGE && std::isinf(value)) value = std::copysign(DBL_MAX, value);
    expected.kind = expected_number::real;
    expected.real_value = value;
    return expected;
}

// Empty when KVAL reads the text as the platform does, else what differs.
std::string difference(const std::string &text) {
    expected_number expected = platform(text);
    KVAL_value value{};
    const char *end = nullptr;
    int code = KVAL_scan_datum(&value, text.c_str(), &end);
    std::string fault;
    if (expected.kind == expected_number::integer) {
        if (value.type != KVAL_INTEGER || value.datum.integer != expected.integer_value ||
            (expected.base != 10 && value.base != expected.base))
            fault = "integer " + std::to_string(expected.integer_value) + " expected, type " +
                    std::to_string(value.type) + " value " + std::to_string(value.datum.integer);
    } else if (expected.kind == expected_number::integer_out_of_range) {
        if (value.type != KVAL_INTEGER) fault = "an integer expected, type " + std::to_string(value.type);
    } else if (expected.kind == expected_number::real) {
        if (value.type != KVAL_REAL || std::memcmp(&value.datum.real, &expected.real_value, sizeof(double)) != 0)
            fault = "real " + std::to_string(expected.real_value) + " expected, type " + std::to_string(value.type);
    } else if (code == 0 && (value.type == KVAL_INTEGER || value.type == KVAL_REAL) &&
               end == text.c_str() + text.size()) {
        fault = "no number expected";
    }
    if (fault.empty() && expected.kind != expected_number::none && end != text.c_str() + text.size())
        fault = "not read to its end";
    if (value.type & KVAL_STRING) std::free(value.datum.string);
    return fault;
}

// The texts of the corpus labels that may be numbers: every run of bytes between value
// delimiters that starts like one.
std::vector<std::string> corpus_number_texts() {
    // The value delimiters, the quote marks and NUL.
    const std::string delimiters(" \t\r\n,(){}<>=;\"'\0", 16);
    std::vector<std::string> texts;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.role != "label" || file.framed()) continue;
        std::string content = test_text::read_file(file.full_path());
        std::size_t at = 0;
        while (at < content.size()) {
            std::size_t end = content.find_first_of(delimiters, at);
            if (end == std::string::npos) end = content.size();
            char first = content[at];
            bool printable = std::all_of(content.begin() + static_cast<long>(at), content.begin() + static_cast<long>(end),
                                         [](char byte) { return byte > ' ' && byte < 0x7F; });
            if (end > at && end - at < 80 && printable &&
                ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.'))
                texts.push_back(content.substr(at, end - at));
            at = end + 1;
        }
    }
    return texts;
}

// splitmix64: the same texts on every run.
std::uint64_t next_random(std::uint64_t &state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

unsigned below(std::uint64_t &state, unsigned bound) { return static_cast<unsigned>(next_random(state) % bound); }

std::string random_digits(std::uint64_t &state, unsigned count, unsigned radix = 10) {
    static const char symbols[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    for (unsigned i = 0; i < count; ++i) text += symbols[below(state, radix)];
    return text;
}

std::string random_sign(std::uint64_t &state) {
    switch (below(state, 4)) {
    case 0: return "-";
    case 1: return "+";
    default: return "";
    }
}

// Decimal reals of every length (past 17 digits and 53 bits too), exponents from the
// subnormal range to overflow, integers near and past 64 bits, hexadecimal and radix forms,
// and the platform's special reals.
std::string random_number_text(std::uint64_t &state) {
    switch (below(state, 8)) {
    case 0:
    case 1: {
        std::string text = random_sign(state) + random_digits(state, below(state, 22));
        if (below(state, 5) != 0) text += '.' + random_digits(state, below(state, 24));
        if (below(state, 2) != 0) {
            static const unsigned exponent_ranges[] = {3, 25, 330, 400};
            text += below(state, 2) ? 'E' : 'e';
            text += random_sign(state) + std::to_string(below(state, exponent_ranges[below(state, 4)]));
        }
        return text;
    }
    case 2: {
        // Near the ends of the double range: subnormals, underflow, DBL_MAX and overflow.
        static const char *const edges[] = {"4.9406564584124654E-", "2.2250738585072014E-", "1.7976931348623157E+",
                                            "2.4703282292062327E-", "1E-", "9.999999999999999E+"};
        std::string text = random_sign(state) + edges[below(state, 6)];
        return text + std::to_string(290 + below(state, 40));
    }
    case 3: return random_sign(state) + random_digits(state, 1 + below(state, 22));
    case 4: return random_sign(state) + (below(state, 2) ? "0x" : "0X") + random_digits(state, 1 + below(state, 18), 16);
    case 5: {
        unsigned radix = 2 + below(state, 35);
        return random_sign(state) + std::to_string(radix) + '#' + random_sign(state) +
               random_digits(state, 1 + below(state, 14), radix) + '#';
    }
    case 6: {
        static const char *const specials[] = {"INF", "inf", "Infinity", "NAN", "nan", "0x1.8p3", "0X1P-1074",
                                               "0x1.fffffffffffffp1023", "1e", "1.5e+", "..5", "1.2.3", "0x"};
        return random_sign(state) + specials[below(state, 13)];
    }
    default: {
        // Many digits around the halfway point between two doubles.
        std::string text = random_digits(state, 1 + below(state, 3)) + '.' + random_digits(state, 15 + below(state, 5));
        return random_sign(state) + text + (below(state, 2) ? "5" : "50000000000000000001") +
               (below(state, 2) ? "E-" + std::to_string(below(state, 310)) : "");
    }
    }
}

// Runs the checks with the process in a locale; reports the first few differences.
template <typename Texts>
void expect_platform_results(const Texts &texts) {
    int shown = 0;
    std::size_t numbers = 0;
    for (const std::string &text : texts) {
        if (platform(text).kind != expected_number::none) ++numbers;
        std::string fault = difference(text);
        if (!fault.empty() && shown++ < 10) ADD_FAILURE() << "'" << text << "': " << fault;
    }
    EXPECT_GT(numbers, texts.size() / 4) << "too few texts were numbers to be a check";
}

std::vector<std::string> random_texts() {
    std::vector<std::string> texts;
    texts.reserve(1000000);
    std::uint64_t state = 20270103;
    for (int i = 0; i < 1000000; ++i) texts.push_back(random_number_text(state));
    return texts;
}

class in_locale {
public:
    explicit in_locale(const char *name) {
        const char *current = std::setlocale(LC_ALL, nullptr);
        saved_ = current != nullptr ? current : "C";
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~in_locale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_;
};

// The locales the checks run in: "C" and one with a decimal comma, when installed.
const char *const locales[] = {"C", "de_DE.UTF-8"};

TEST(NumberConversion, RangeEdgesMatchThePlatform) {
    const std::vector<std::string> texts = {
        "9223372036854775807", "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
        "18446744073709551616", "+0", "-0", "007", "0x7FFFFFFFFFFFFFFF", "-0x8000000000000000", "0x10000000000000000",
        "16#7FFFFFFFFFFFFFFF#", "16#-8000000000000000#", "-16#7FFFFFFFFFFFFFFF#", "2#-101#", "36#ZZ#", "+8#777#",
        "1.7976931348623157E308", "1.7976931348623159E308", "-1E309", "4.9406564584124654E-324", "2.4703282292062328E-324",
        "2.4703282292062327E-324", "2.2250738585072011E-308", "1E-400", "-0.0", "0x1P-1074", "0x1.8p3", "INFINITY",
        "-nan", "1E23", "9007199254740993", "9007199254740993.0", "123456789012345678901234567890E-10",
    };
    expect_platform_results(texts);
}

TEST(NumberConversion, CorpusNumbersMatchThePlatform) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    std::vector<std::string> texts = corpus_number_texts();
    ASSERT_GT(texts.size(), 1000u);
    for (const char *name : locales) {
        SCOPED_TRACE(name);
        in_locale chosen(name);
        if (!chosen.active()) {
            std::printf("locale %s is not installed: not checked in it\n", name);
            continue;
        }
        expect_platform_results(texts);
    }
}

TEST(NumberConversion, RandomNumberTextsMatchThePlatform) {
    std::vector<std::string> texts = random_texts();
    for (const char *name : locales) {
        SCOPED_TRACE(name);
        in_locale chosen(name);
        if (!chosen.active()) {
            std::printf("locale %s is not installed: not checked in it\n", name);
            continue;
        }
        // A comma locale is one: strtod of the process would stop at the ".".
        if (std::strcmp(name, "C") != 0) {
            EXPECT_STREQ(localeconv()->decimal_point, ",");
        }
        expect_platform_results(texts);
    }
}

}  // namespace

// Data (numbers in every notation, the string kinds) and values (sets, sequences, units).
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "KVAL.h"
#include "alloc_fail.h"
#include "internal.h"
#include "tree_dump.h"

namespace {

// Sets the global KVAL_strict for a scope and resets it to 0, not to its former value, so an inner
// guard would end the outer one's mode. It needs a named variable: a temporary would be gone
// before the scan.
struct scanner_mode {
    explicit scanner_mode(bool strict) { KVAL_strict = strict; }
    ~scanner_mode() { KVAL_strict = 0; }
};

// The text comes first and the position second. Both have the same type, so swapped arguments
// compile and flip the sign.
long offset(const char *text, const char *position) { return position ? position - text : -1; }

// Makes control and high bytes readable in failure messages. They are read as unsigned because a
// negative char would widen to int and print as FFFFFFE9 instead of E9.
std::string quoted(const char *text) {
    std::string out;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c; ++c) {
        if (*c == '\n') out += "\\n";
        else if (*c < 0x20 || *c > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *c);
            out += hex;
        } else out += static_cast<char>(*c);
    }
    return out;
}

// One datum scan: rendered result (null for a failure), end position and code.
struct datum_case {
    const char *text;
    bool strict;
    const char *rendered;
    long end;
    int code;
};

void check_datum(const datum_case &row) {
    scanner_mode mode(row.strict);
    KVAL_value value{};
    const char *end = nullptr;
    KVAL_errno = KVAL_EMPTY;
    int result = KVAL_scan_datum(&value, row.text, &end);
    std::string context = quoted(row.text) + (row.strict ? " strict" : " lenient");
    EXPECT_EQ(KVAL_errno, row.code) << context;
    EXPECT_EQ(offset(row.text, end), row.end) << context;
    if (row.rendered != nullptr) {
        EXPECT_EQ(result, 0) << context;
        EXPECT_EQ(tree_dump::value_text(&value, tree_dump::style::marked), row.rendered) << context;
    } else {
        EXPECT_EQ(result, row.code) << context;
    }
    if (value.type & KVAL_STRING) std::free(value.datum.string);
}

// Leading zeros do not mean octal: "010" is 10, and "08" is valid. Beyond 64 bits a lenient scan
// clamps to the nearest limit and warns, while a strict one fails; in both cases the end lies
// after the last digit. In the final row blanks, a comment and "&" are skipped before the 5, which
// puts the end at 13.
TEST(ScanDatum, Integers) {
    const datum_case cases[] = {
        {"42", false, "42", 2, 0},
        {"-42", false, "-42", 3, 0},
        {"+7", false, "7", 2, 0},
        {"0x1F", false, "31", 4, 0},
        {"0X1f", false, "31", 4, 0},
        {"-0x10", false, "-16", 5, 0},
        {"010", false, "10", 3, 0},
        {"08", false, "8", 2, 0},
        {"09", false, "9", 2, 0},
        {"-007", false, "-7", 4, 0},
        {"0014", false, "14", 4, 0},
        {"0526", false, "526", 4, 0},
        {"0000001000000000", false, "1000000000", 16, 0},
        {"0", false, "0", 1, 0},
        {"2147483648", true, "2147483648", 10, 0},
        {"2593763970", true, "2593763970", 10, 0},
        {"9223372036854775807", true, "9223372036854775807", 19, 0},
        {"-9223372036854775808", true, "-9223372036854775808", 20, 0},
        {"9223372036854775808", false, "9223372036854775807", 19, KVAL_NUMBER_OVERFLOW},
        {"9223372036854775808", true, nullptr, 19, KVAL_NUMBER_OVERFLOW},
        {"-9223372036854775809", false, "-9223372036854775808", 20, KVAL_NUMBER_OVERFLOW},
        {"-9223372036854775809", true, nullptr, 20, KVAL_NUMBER_OVERFLOW},
        {"123456789012345678901234567890", false, "9223372036854775807", 30, KVAL_NUMBER_OVERFLOW},
        {"0x8000000000000000", false, "9223372036854775807", 18, KVAL_NUMBER_OVERFLOW},
        {"0x7fffffffffffffff", true, "9223372036854775807", 18, 0},
        {"12 <m>", false, "12", 2, 0},
        {"  /* c */ & 5,", false, "5", 13, 0},
    };
    for (const auto &row : cases) check_datum(row);
}

TEST(ScanDatum, RadixForm) {
    const datum_case cases[] = {
        {"16#FF#", false, "255#16", 6, 0},
        {"-16#FF#", false, "255#-16", 7, 0},
        {"+16#ff#", false, "255#16", 7, 0},
        {"2#101#", false, "5#2", 6, 0},
        {"8#777#", false, "511#8", 6, 0},
        {"36#zz#", false, "1295#36", 6, 0},
        {"16#FFFFFFFF#", true, "4294967295#16", 12, 0},
        {"16#FF7FFFFF#", true, "4286578687#16", 12, 0},
        {"16#-FF#", false, "-255#16", 7, 0},
        // No digit between the marks: no number, and no word either.
        {"16##", false, nullptr, 3, KVAL_ILLEGAL_SYNTAX},
        {"16##", true, nullptr, 3, KVAL_ILLEGAL_SYNTAX},
        {"2#-#", false, nullptr, 2, KVAL_ILLEGAL_SYNTAX},
        {"16#0x1F#", false, "31#16", 8, 0},
        {"10#0012#", false, "12", 8, 0},
        {"16#7FFFFFFFFFFFFFFF#", true, "9223372036854775807#16", 20, 0},
        {"16#8000000000000000#", false, "9223372036854775807#16", 20, KVAL_NUMBER_OVERFLOW},
        {"16#8000000000000000#", true, nullptr, 20, KVAL_NUMBER_OVERFLOW},
        {"16#1FFFFFFFFFFFFFFFF#", false, "9223372036854775807#16", 21, KVAL_NUMBER_OVERFLOW},
        {"2#1111111111111111111111111111111111111111111111111111111111111111#", true, nullptr, 67,
         KVAL_NUMBER_OVERFLOW},
        // Radix forms that are not complete are strings, and their "#" is reserved.
        {"16#FF", false, "16#FF", 5, KVAL_RESERVED_CHARACTER},
        {"16#FF", true, nullptr, 2, KVAL_RESERVED_CHARACTER},
        {"16#FG#", true, nullptr, 2, KVAL_RESERVED_CHARACTER},
        {"16#FF#x", true, nullptr, 2, KVAL_RESERVED_CHARACTER},
        {"1#0#", true, nullptr, 1, KVAL_RESERVED_CHARACTER},
        {"37#1#", false, "37#1#", 5, KVAL_RESERVED_CHARACTER},
        {"16#-#", true, nullptr, 3, KVAL_ILLEGAL_SYNTAX},
    };
    for (const auto &row : cases) check_datum(row);
}

TEST(ScanDatum, Reals) {
    std::string long_real(300, '1');
    long_real += ".25";
    const datum_case cases[] = {
        {"1.5", false, "1.5r", 3, 0},
        {"5.", false, "5r", 2, 0},
        {".5", false, "0.5r", 2, 0},
        {"1e5", false, "100000r", 3, 0},
        {"-2.5E-3", false, "-0.0025000000000000001r", 7, 0},
        {"+0.25", false, "0.25r", 5, 0},
        {"0x1p3", false, "8r", 5, 0},
        {"NaN", false, "nanr", 3, 0},
        {"nan", false, "nanr", 3, 0},
        {"Infinity", false, "infr", 8, 0},
        {"-INF", false, "-infr", 4, 0},
        {"inf", false, "infr", 3, 0},
        {"12345678901.5", true, "12345678901.5r", 13, 0},
        {"1e400", false, "1.7976931348623157e+308r", 5, KVAL_NUMBER_OVERFLOW},
        {"-1.79769313486232e+308", false, "-1.7976931348623157e+308r", 22, KVAL_NUMBER_OVERFLOW},
        {"1e400", true, nullptr, 5, KVAL_NUMBER_OVERFLOW},
        {"1e-400", false, "0r", 6, KVAL_NUMBER_OVERFLOW},
        {"1e-400", true, nullptr, 6, KVAL_NUMBER_OVERFLOW},
        {"2.5<km>", false, "2.5r", 3, 0},
    };
    for (const auto &row : cases) check_datum(row);
    KVAL_value value{};
    EXPECT_EQ(KVAL_scan_datum(&value, long_real.c_str(), nullptr), 0);
    EXPECT_EQ(value.type, KVAL_REAL);
    EXPECT_DOUBLE_EQ(value.datum.real, std::strtod(long_real.c_str(), nullptr));
}

TEST(ScanDatum, StringsAndReservedCharacters) {
    const datum_case cases[] = {
        {"abc", false, "abc", 3, 0},
        {"abc,def", false, "abc", 3, 0},
        {"abc;", false, "abc", 3, 0},
        {"N/A", false, "N/A", 3, 0},
        {"12:30", false, "@12:30", 5, 0},
        {"99-12-31T12:00:00", false, "@99-12-31T12:00:00", 17, 0},
        {"a-b", false, "@a-b", 3, 0},
        {"-", false, "@-", 1, 0},
        {"1-2", false, "@1-2", 3, 0},
        {"0x", false, "0x", 2, 0},
        {"x[1]", false, "x[1]", 4, KVAL_RESERVED_CHARACTER},
        {"x[1]", true, nullptr, 1, KVAL_RESERVED_CHARACTER},
        {"a+b", false, "a+b", 3, KVAL_RESERVED_CHARACTER},
        {"a+b", true, nullptr, 1, KVAL_RESERVED_CHARACTER},
        {"a\x01" "b", false, nullptr, 1, KVAL_RESERVED_CHARACTER},
        {"caf\xE9", false, "caf\xE9", 4, KVAL_RESERVED_CHARACTER},
        {"caf\xE9", true, nullptr, 3, KVAL_RESERVED_CHARACTER},
        {"\xB5\x01m", false, nullptr, 1, KVAL_RESERVED_CHARACTER},
        {"a\x01+b", false, "a\x01+b", 4, KVAL_RESERVED_CHARACTER},
        {"\"text\" x", false, "\"text\"", 6, 0},
        {"'sym'", false, "'sym'", 5, 0},
        {"'unclosed", false, nullptr, 0, KVAL_MISSING_QUOTE_END},
        {"/* open\n'q'", false, "'q'", 11, 0},
        {"/* open\n 5", false, "5", 10, KVAL_MISSING_COMMENT_END},
        {"/* open\n 5", true, nullptr, 0, KVAL_MISSING_COMMENT_END},
    };
    for (const auto &row : cases) check_datum(row);
}

// The two leading blanks make the expected end 2, which shows that the scan reports the offending
// character and not the start of the text. Blank text is KVAL_EMPTY rather than a syntax error,
// with the end after the blanks.
TEST(ScanDatum, IllegalStarts) {
    for (const char *start : {",", "#", "(", ")", "<", "=", ">", "{", "}"}) {
        std::string text = std::string("  ") + start + "1";
        check_datum({text.c_str(), false, nullptr, 2, KVAL_ILLEGAL_SYNTAX});
    }
    check_datum({";", false, nullptr, 0, KVAL_EMPTY});
    check_datum({"", false, nullptr, 0, KVAL_EMPTY});
    check_datum({" \n ", false, nullptr, 3, KVAL_EMPTY});
    KVAL_value value{};
    const char *text = "1";
    const char *end = nullptr;
    EXPECT_EQ(KVAL_scan_datum(nullptr, text, &end), KVAL_BAD_ARGUMENT);
    EXPECT_EQ(end, text);
    EXPECT_EQ(KVAL_scan_datum(&value, nullptr, &end), KVAL_BAD_ARGUMENT);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
}

// Sets a process locale for one test and puts "C" back, whatever the outcome.
struct process_locale {
    const char *name = nullptr;
    // Takes the first candidate the system accepts, since installed locale names vary. If none is
    // accepted, name stays null and the test skips itself.
    explicit process_locale(std::initializer_list<const char *> candidates) {
        for (const char *candidate : candidates)
            if (std::setlocale(LC_ALL, candidate) != nullptr) {
                name = candidate;
                break;
            }
    }
    ~process_locale() { std::setlocale(LC_ALL, "C"); }
};

TEST(ScanDatum, NumbersIgnoreTheProcessLocale) {
    process_locale locale({"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"});
    if (locale.name == nullptr) GTEST_SKIP() << "no comma-decimal locale installed";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << locale.name;
    const datum_case cases[] = {
        {"1.5", true, "1.5r", 3, 0},
        {"-2.5E-3", true, "-0.0025000000000000001r", 7, 0},
        {"0x1p-1", true, "0.5r", 6, 0},
        {"1e400", true, nullptr, 5, KVAL_NUMBER_OVERFLOW},
        {"1,5", true, "1", 1, 0},
        {"0014", true, "14", 4, 0},
    };
    for (const auto &row : cases) check_datum(row);
    KVAL_value *value = KVAL_scan_value("(1.25 <m>, 2.5)", nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(tree_dump::value_text(value, tree_dump::style::marked), "(1.25r <m>, 2.5r)");
    KVAL_free_value(value);
}

struct value_case {
    const char *text;
    bool strict;
    const char *rendered;  // null: the scan fails
    long end;
    int code;
};

void check_values(const value_case *cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const value_case &row = cases[i];
        scanner_mode mode(row.strict);
        const char *end = nullptr;
        KVAL_errno = KVAL_EMPTY;
        KVAL_value *value = KVAL_scan_value(row.text, &end);
        std::string context = quoted(row.text) + (row.strict ? " strict" : " lenient");
        EXPECT_EQ(KVAL_errno, row.code) << context;
        EXPECT_EQ(offset(row.text, end), row.end) << context;
        if (row.rendered == nullptr) {
            EXPECT_EQ(value, nullptr) << context;
        } else if (value == nullptr) {
            ADD_FAILURE() << context << ": no value";
        } else {
            EXPECT_EQ(tree_dump::value_text(value, tree_dump::style::marked), row.rendered) << context;
        }
        KVAL_free_value(value);
    }
}

TEST(ScanValue, ListsAndNesting) {
    const value_case cases[] = {
        {"1, 2, 3", false, "{1, 2, 3}", 7, 0},
        {"5 <km>", false, "5 <km>", 6, 0},
        {"(1 <m>, 2 <s>) <x>", false, "(1 <m>, 2 <s>) <x>", 18, 0},
        {"(1 <m>, 2 <s>) <x>", true, "(1 <m>, 2 <s>)", 14, 0},
        {"1 # c", false, "1", 1, 0},
        {"1 # c", true, nullptr, 2, KVAL_ILLEGAL_SYNTAX},
        {"1 /* c */ 2", false, "1", 1, 0},
        {"()", false, "()", 2, 0},
        {"{}", false, "{}", 2, 0},
        {"( /* none */ )", false, "()", 14, 0},
        {"", false, "{}", 0, 0},
        {"   ;", false, "{}", 3, 0},
        {"(1,)", false, "(1)", 4, 0},
        {"((1,2),(3,4))", false, "((1, 2), (3, 4))", 13, 0},
        {"(1,2)(3,4)", false, "(1, 2)", 5, 0},
        {"{1, (2, {3 <m>}) <s>, 'x'}", false, "{1, (2, {3 <m>}) <s>, 'x'}", 26, 0},
        {"\"a\", 'b'", false, "{\"a\", 'b'}", 8, 0},
        {"(a+b, 2)", false, "(a+b, 2)", 8, 0},
        {"a+b", false, "a+b", 3, 0},
        {"(1, &\n 2)", false, "(1, 2)", 9, 0},
        {"16#FF#, 1.5, x:y", false, "{255#16, 1.5r, @x:y}", 16, 0},
        {"(1 (2))", false, "(1, (2))", 7, 0},
        {"(1 (2))", true, nullptr, 2, KVAL_ILLEGAL_SYNTAX},
        {"(1 <m> (2))", true, nullptr, 6, KVAL_ILLEGAL_SYNTAX},
        {"(,1)", false, nullptr, 1, KVAL_ILLEGAL_SYNTAX},
        {"(1,,2)", false, nullptr, 3, KVAL_ILLEGAL_SYNTAX},
        {", 1", false, nullptr, 0, KVAL_ILLEGAL_SYNTAX},
        {"(1 <m> <s>)", false, nullptr, 7, KVAL_ILLEGAL_SYNTAX},
        {"1 = 2", false, nullptr, 2, KVAL_ILLEGAL_SYNTAX},
        {"(1 # 2)", false, nullptr, 3, KVAL_ILLEGAL_SYNTAX},
        {"(1, 'open", false, nullptr, 4, KVAL_MISSING_QUOTE_END},
        {"(x[1])", true, nullptr, 2, KVAL_RESERVED_CHARACTER},
        {"(1, 99999999999999999999)", true, nullptr, 24, KVAL_NUMBER_OVERFLOW},
    };
    check_values(cases, sizeof cases / sizeof cases[0]);
}

// A lenient scan keeps what it read before a bad or absent closing bracket, and the opening one
// decides the type: "{1)" is still a set. In "(1 2)" the scan stops at 2 and the second number is
// lost. A warning may be gone once later items have been scanned: "1 <m" reports the missing ">",
// but "(1 <m, 2)" ends with code 0.
TEST(ScanValue, ClosureAndSurvivingWarnings) {
    const value_case cases[] = {
        {"1, 2)", true, nullptr, 5, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"1, 2)", false, "{1, 2}", 5, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"1)", false, "{1}", 2, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"(1 2)", true, nullptr, 2, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"(1 2)", false, "(1)", 2, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"{1)", false, "{1}", 3, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"(1}", true, nullptr, 3, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"(1, 2", false, "(1, 2)", 5, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"(1, 2,", false, "(1, 2)", 6, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"(1, 2 ", true, nullptr, 5, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"1 <m", false, "1 <m>", 4, KVAL_MISSING_UNITS_END},
        {"1 <m", true, nullptr, 2, KVAL_MISSING_UNITS_END},
        {"(1 <m, 2)", false, "(1 <m>, 2)", 9, 0},
        {"(1, 2 <m", false, "(1, 2 <m>)", 8, KVAL_MISSING_UNITS_END},
        {"1 <m /* open\n>", false, "1 <m>", 14, KVAL_MISSING_COMMENT_END},
        {"1 <m /* open\n>", true, nullptr, 2, KVAL_MISSING_COMMENT_END},
        {"1 /* open", false, "1", 1, KVAL_MISSING_COMMENT_END},
        {"(1) /* open", false, "(1)", 3, 0},
        {"1, /* open\n 2", false, "{1, 2}", 13, 0},
        {"(1, /* open", true, nullptr, 3, KVAL_MISSING_COMMENT_END},
        {"/* open", true, nullptr, 0, KVAL_MISSING_COMMENT_END},
        {"x+y, 2", false, "{x+y, 2}", 6, 0},
        {"1, x+y", false, "{1, x+y}", 6, 0},
        {"1, 2 (3)", false, "{1, 2, (3)}", 8, 0},
    };
    check_values(cases, sizeof cases / sizeof cases[0]);
}

TEST(ScanValue, NestingLimit) {
    using kval_internal::MAX_NESTING;
    std::string deepest = std::string(MAX_NESTING, '(') + "1" + std::string(MAX_NESTING, ')');
    KVAL_value *value = KVAL_scan_value(deepest.c_str(), nullptr);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(KVAL_errno, 0);
    int depth = 0;
    for (const KVAL_value *level = value; level->type == KVAL_SEQUENCE; level = level->datum.list[0])
        ++depth;
    EXPECT_EQ(depth, MAX_NESTING);
    KVAL_free_value(value);

    for (std::string opening : {std::string(MAX_NESTING + 1, '('), std::string(1000000, '('),
                                std::string(MAX_NESTING + 1, '{') + "1}"}) {
        const char *end = nullptr;
        EXPECT_EQ(KVAL_scan_value(opening.c_str(), &end), nullptr);
        EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
        EXPECT_EQ(offset(opening.c_str(), end), MAX_NESTING);
    }
    // Elements without brackets around them become an array one level up: it counts too,
    // or the writer could not write what was read.
    std::string unbracketed = "1, " + std::string(MAX_NESTING - 1, '(') + std::string(MAX_NESTING - 1, ')');
    value = KVAL_scan_value(unbracketed.c_str(), nullptr);
    ASSERT_NE(value, nullptr);
    char *written = nullptr;
    std::size_t size = 0;
    FILE *stream = open_memstream(&written, &size);
    EXPECT_EQ(KVAL_write_value(value, stream), 0);
    std::fclose(stream);
    std::free(written);
    KVAL_free_value(value);
    for (std::string deeper : {"1, " + std::string(MAX_NESTING, '(') + std::string(MAX_NESTING, ')'),
                               "1 " + std::string(MAX_NESTING, '{') + std::string(MAX_NESTING, '}')}) {
        EXPECT_EQ(KVAL_scan_value(deeper.c_str(), nullptr), nullptr) << deeper.substr(0, 4);
        EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
    }
}

TEST(ScanValue, NullText) {
    const char *end = "untouched";
    // Kept to compare the pointer itself: on null text the caller's end must stay as it was.
    const char *before = end;
    EXPECT_EQ(KVAL_scan_value(nullptr, &end), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(end, before);
}

TEST(ValueAllocation, EveryFailureIsReported) {
    // Mixes the value kinds with units, nesting, an empty sequence, a 202-character real and forty
    // integers, so that refusals fall on many different allocations, including those for a long
    // list.
    std::string text = "{1 <m>, (2.5, 'x', \"y\") <s>, abc, 16#FF#, 12:30, " + std::string(200, '7') +
                       ".5";
    for (int i = 0; i < 40; ++i) text += ", " + std::to_string(i);
    text += ", ((), {x})}";
    long refused = alloc_fail::walk([&](long nth) {
        KVAL_value *value = KVAL_scan_value(text.c_str(), nullptr);
        // A null result must be blamed on memory: any other code would mean that a refused
        // allocation was mistaken for bad input.
        if (value == nullptr) {
            EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
        }
        KVAL_free_value(value);
    });
    // Guards against a walk that refuses nothing and so passes without testing. The text holds 54
    // values, counting the outer set and the nested ones, so more than 50 refusals are expected.
    EXPECT_GT(refused, 50);
    refused = alloc_fail::walk([&](long nth) {
        KVAL_value value{};
        int code = KVAL_scan_datum(&value, "'quoted'", nullptr);
        if (code != 0) {
            EXPECT_EQ(code, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
        } else {
            // Here the value lives on the stack, so its string is the one thing to free, and only
            // after a successful scan.
            std::free(value.datum.string);
        }
    });
    EXPECT_GT(refused, 0);
}

// Element lists are collected on the stack up to a point and on the heap beyond it: either
// way the finished array holds the elements in order, in exactly count + 1 slots.
TEST(ScanValue, ArraysOfEveryLength) {
    for (int elements : {0, 1, 2, 15, 16, 17, 32, 33, 34, 300, 1100}) {
        for (const char *brackets : {"{}", "()", "  "}) {
            if (brackets[0] == ' ' && elements < 2) continue;
            std::string text(1, brackets[0]);
            for (int i = 0; i < elements; ++i) text += (i ? ", " : "") + std::to_string(i);
            text += brackets[1];
            KVAL_value *value = KVAL_scan_value(text.c_str(), nullptr);
            ASSERT_NE(value, nullptr) << text;
            EXPECT_EQ(value->type, brackets[0] == '(' ? KVAL_SEQUENCE : KVAL_SET) << text;
            if (elements == 0) {
                EXPECT_EQ(value->datum.list, nullptr) << text;
            } else {
                EXPECT_EQ(alloc_fail::last_request_size(), (elements + 1) * sizeof(KVAL_value *)) << text;
                for (int i = 0; i < elements; ++i) {
                    ASSERT_NE(value->datum.list[i], nullptr) << elements << " " << i;
                    EXPECT_EQ(value->datum.list[i]->datum.integer, i) << elements;
                }
                EXPECT_EQ(value->datum.list[elements], nullptr) << text;
            }
            KVAL_free_value(value);
        }
    }
}

}  // namespace

// String and number-text utilities.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VESK_strings.h"
#include "alloc_fail.h"

namespace {

// Offset of a returned position from the start of its text, -1 for null.
long offset(const char *position, const char *start) { return position ? position - start : -1; }

}  // namespace

// Null operands count as empty, so even two nulls yield an allocated "". The result must differ
// from both inputs by address: handing back "ab" itself would make the later free act on a
// literal.
TEST(Strcombine, JoinsIntoNewStorage) {
    struct {
        const char *first, *second, *expected;
    } cases[] = {
        {"ab", "cd", "abcd"}, {nullptr, nullptr, ""}, {"ab", nullptr, "ab"},
        {nullptr, "cd", "cd"}, {"", "", ""},          {"a b", "\tc", "a b\tc"},
    };
    for (const auto &row : cases) {
        char *joined = vesk::strcombine(row.first, row.second);
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined, row.expected);
        EXPECT_NE(joined, row.first);
        EXPECT_NE(joined, row.second);
        std::free(joined);
    }
}

TEST(Strcombine, OutOfMemoryGivesNull) {
    long before = alloc_fail::live();
    alloc_fail::fail_at(1);
    char *joined = vesk::strcombine("ab", "cd");
    // disarm() reports whether the armed failure was reached. Without this check, a call that
    // returned null before trying to allocate would pass.
    EXPECT_TRUE(alloc_fail::disarm());
    EXPECT_EQ(joined, nullptr);
    EXPECT_EQ(alloc_fail::live(), before);
}

// The rows put the limits at 0x21 and 0x7F: 0x7F stays, although it is a control character, while
// 0x80 and 0xFF go. Both bytes of the UTF-8 letter vanish too, leaving "cafok".
TEST(Strcompress, RemovesBlanksControlsAndHighBytes) {
    struct {
        const char *text, *expected;
    } cases[] = {
        {" a b\tc ", "abc"},
        {"", ""},
        {"   ", ""},
        {"keep!~", "keep!~"},
        {"x\r\ny\f\vz\x01", "xyz"},
        {"caf\xC3\xA9 \x80\xFFok", "cafok"},
        {"!\x7F#", "!\x7F#"},
    };
    for (const auto &row : cases) {
        // The call edits in place and needs writable storage. The std::string keeps its old size
        // afterwards, so the check uses c_str(), which stops at the new terminator.
        std::string buffer = row.text;
        char *end = vesk::strcompress(&buffer[0]);
        EXPECT_STREQ(buffer.c_str(), row.expected) << row.text;
        EXPECT_EQ(end, &buffer[0] + std::strlen(row.expected)) << row.text;
        EXPECT_EQ(*end, '\0');
    }
}

// The split falls just after the last slash, so "a//b" gives "a//" and "b". With no slash the
// directory is empty, and the two parts joined give back the path.
TEST(PathParts, DirectoryAndFile) {
    struct {
        const char *path, *directory, *file;
    } cases[] = {
        {"a/b/c", "a/b/", "c"}, {"/c", "/", "c"},     {"c", "", "c"},
        {"a/b/", "a/b/", ""},   {"", "", ""},         {"/", "/", ""},
        {"a//b", "a//", "b"},   {"./x.lbl", "./", "x.lbl"},
    };
    for (const auto &row : cases) {
        char directory[64], file[64];
        // The 'Z' filler exposes a missing terminator: the comparison would run on into it instead
        // of meeting a chance zero.
        std::memset(directory, 'Z', sizeof directory);
        std::memset(file, 'Z', sizeof file);
        EXPECT_EQ(vesk::strdir(directory, row.path), directory);
        EXPECT_STREQ(directory, row.directory) << row.path;
        EXPECT_EQ(vesk::strfile(file, row.path), file);
        EXPECT_STREQ(file, row.file) << row.path;
    }
    char buffer[8];
    EXPECT_EQ(vesk::strdir(nullptr, "a/b"), nullptr);
    EXPECT_EQ(vesk::strdir(buffer, nullptr), nullptr);
    EXPECT_EQ(vesk::strfile(nullptr, "a/b"), nullptr);
    EXPECT_EQ(vesk::strfile(buffer, nullptr), nullptr);
}

// Source and destination are one array: strfile must move "name" from offset 8 to the front, and
// strdir must cut at offset 8. Each call spoils its path, so the second test uses a fresh one.
TEST(PathParts, DestinationMayBeThePathItself) {
    char path[] = "dir/sub/name";
    EXPECT_STREQ(vesk::strfile(path, path), "name");
    char other[] = "dir/sub/name";
    EXPECT_STREQ(vesk::strdir(other, other), "dir/sub/");
}

// The count is exact, not an upper limit as in the POSIX function: a zero byte inside the text is
// copied like the others. The last row gives its expected string an explicit length because a
// plain literal would end at "a".
TEST(Strndup, CopiesExactlyTheCount) {
    struct {
        const char *text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"abc", 2, "ab"},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"a\0bc", 4, std::string("a\0bc", 4)},
    };
    for (const auto &row : cases) {
        char *copy = vesk::strndup(row.text, row.count);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::string(copy, row.count), row.expected);
        EXPECT_EQ(copy[row.count], '\0');
        std::free(copy);
    }
    EXPECT_EQ(vesk::strndup(nullptr, 3), nullptr);
}

TEST(Strndup, OutOfMemoryGivesNull) {
    long before = alloc_fail::live();
    alloc_fail::fail_at(1);
    char *copy = vesk::strndup("abc", 3);
    EXPECT_TRUE(alloc_fail::disarm());
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(alloc_fail::live(), before);
}

TEST(SkipBack, OverAndUntil) {
    // Ends are given as offsets into the text; -1 means "no end".
    struct {
        const char *function;
        const char *text;
        // The character at this offset is examined too: in "a,b,c", end 3 finds the comma at 3,
        // and end 2 goes back to 1.
        long end;
        // Null and empty differ for "until". On "a,b" without an end, null gives 3, just after the
        // last character, while "" matches nothing and gives -1. For "over" both skip nothing.
        const char *set;
        long expected;
    } cases[] = {
        {"over", "abc  ", -1, " ", 2},
        {"over", "   ", -1, " ", -1},
        {"over", "abc  ", -1, "", 4},
        {"over", "abc  ", 3, "", 3},
        {"over", "abc  ", -1, nullptr, 4},
        {"over", "abc \t ", -1, " \t", 2},
        {"over", "abc  ", 1, "b", 0},
        {"over", "xab", 2, "ab", 0},
        {"over", "ab", 1, "ab", -1},
        {"over", "a", -1, "b", 0},
        {"until", "a,b", -1, ",", 1},
        {"until", "a,b", -1, ";", -1},
        {"until", "a,b", -1, nullptr, 3},
        {"until", "a,b", -1, "", -1},
        {"until", "a,b,c", 2, ",", 1},
        {"until", "a,b,c", 3, ",", 3},
        {"until", ",ab", -1, ",", 0},
        {"until", "a,b", 0, nullptr, 1},
        {"until", "", -1, ",", -1},
    };
    for (const auto &row : cases) {
        const char *end = row.end < 0 ? nullptr : row.text + row.end;
        const char *found = std::strcmp(row.function, "over") == 0
                                ? vesk::skip_back_over(row.text, end, row.set)
                                : vesk::skip_back_until(row.text, end, row.set);
        EXPECT_EQ(offset(found, row.text), row.expected)
            << row.function << " \"" << row.text << "\" end " << row.end << " set " << (row.set ? row.set : "null");
    }
}

TEST(SkipBack, NullStartAndEndBeforeStart) {
    const char text[] = "abc";
    EXPECT_EQ(vesk::skip_back_over(nullptr, text, " "), nullptr);
    EXPECT_EQ(vesk::skip_back_until(nullptr, text, " "), nullptr);
    // The end lies one character before the start. In the until call that character is an "a",
    // which is in the set, so a missing range check would return it instead of null.
    EXPECT_EQ(vesk::skip_back_over(text + 1, text, " "), nullptr);
    EXPECT_EQ(vesk::skip_back_until(text + 1, text, "a"), nullptr);
    EXPECT_EQ(vesk::skip_back_over("", nullptr, " "), nullptr);
}

// Trimming stops at the first byte to keep, seen from the end, so leading and inner blanks remain.
// 0x7F counts as one to keep, as in strcompress.
TEST(Strtruncate, RemovesTrailingBlanksControlsAndHighBytes) {
    struct {
        const char *text, *expected;
    } cases[] = {
        {"ab \t\r\n", "ab"}, {"   ", ""},           {"", ""},
        {" a b ", " a b"},   {"ab\xC3\xA9", "ab"}, {"x\x7F", "x\x7F"},
    };
    for (const auto &row : cases) {
        std::string buffer = row.text;
        vesk::strtruncate(&buffer[0]);
        EXPECT_STREQ(buffer.c_str(), row.expected) << row.text;
    }
}

// next_word acts like skip_word followed by skip_delimiters: in "ab  cd" the word ends at 2 and
// the blanks at 4. Running out of text gives the terminator's position, not null. With an empty
// set the whole text is one word.
TEST(Words, DelimitersWordsAndNextWord) {
    struct {
        const char *function;
        const char *text;
        const char *set;
        long expected;
    } cases[] = {
        {"delimiters", "  ab", " ", 2},
        {"delimiters", "ab", " ", 0},
        {"delimiters", "   ", " ", 3},
        {"delimiters", "  ab", "", 0},
        {"delimiters", ",; x", " ,;", 3},
        {"word", "ab cd", " ", 2},
        {"word", "abcd", " ", 4},
        {"word", "ab cd", "", 5},
        {"word", " ab", " ", 0},
        {"next", "ab  cd", " ", 4},
        {"next", "ab", " ", 2},
        {"next", "  cd", " ", 2},
        {"next", "a, b", ", ", 3},
    };
    for (const auto &row : cases) {
        const char *found = std::strcmp(row.function, "delimiters") == 0 ? vesk::skip_delimiters(row.text, row.set)
                            : std::strcmp(row.function, "word") == 0     ? vesk::skip_word(row.text, row.set)
                                                                         : vesk::next_word(row.text, row.set);
        EXPECT_EQ(offset(found, row.text), row.expected) << row.function << " \"" << row.text << "\"";
    }
}

TEST(Names, EqualButForTheCaseOfAsciiLetters) {
    struct {
        const char *first;
        const char *second;
        bool same;
    } cases[] = {
        {"LINES", "lines", true},   {"Image_Map", "IMAGE_map", true}, {"", "", true},
        {"LINE", "LINES", false},   {"LINES", "LINE", false},         {"A", "", false},
        // Only ASCII letters fold: the neighbours of the letter ranges, and bytes above 127
        // that a Latin-1 locale would fold, stay distinct.
        {"@", "`", false},          {"[", "{", false},                {"\xC9", "\xE9", false},
        {"N\xC9" "E", "n\xC9" "e", true},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(vesk::same_name_ignoring_case(row.first, row.second), row.same)
            << "\"" << row.first << "\" and \"" << row.second << "\"";
        EXPECT_EQ(vesk::same_name_ignoring_case(row.first, row.second, std::strlen(row.second)), row.same)
            << "\"" << row.first << "\" and \"" << row.second << "\" by length";
    }
}

TEST(Names, ByLengthTheWantedBytesNeedNoTerminator) {
    const char wanted[] = {'l', 'i', 'n', 'e', 's', 'X'};
    EXPECT_TRUE(vesk::same_name_ignoring_case("LINES", wanted, 5));
    EXPECT_FALSE(vesk::same_name_ignoring_case("LINES", wanted, 4));
    EXPECT_FALSE(vesk::same_name_ignoring_case("LINE", wanted, 5));
    EXPECT_TRUE(vesk::same_name_ignoring_case("", wanted, 0));
    // A zero byte among the wanted bytes is not the end of a name.
    EXPECT_FALSE(vesk::same_name_ignoring_case("A", "A\0B", 3));
}

// With a negative radix, a nonzero value prints as a minus and its two's-complement negation,
// whatever its top bit. The 32-bit pattern of -255 gives "-FF", and 1 in radix -2 negates to
// 4294967295, hence a minus and 32 ones. Zero gets no sign.
TEST(NumberText, RadixConversions) {
    struct {
        std::uint64_t value;
        int radix;
        bool wide;
        const char *expected;
    } cases[] = {
        {255, 16, false, "FF"},
        {0, 2, false, "0"},
        {0, 36, false, "0"},
        {5, 2, false, "101"},
        {35, 36, false, "Z"},
        {36, 36, false, "10"},
        {4294967295u, 2, false, "11111111111111111111111111111111"},
        {4294967295u, 10, false, "4294967295"},
        {static_cast<std::uint32_t>(-255), -16, false, "-FF"},
        {0, -16, false, "0"},
        {1, -2, false, "-11111111111111111111111111111111"},
        {static_cast<std::uint32_t>(INT32_MIN), -10, false, "-2147483648"},
        {UINT64_MAX, 36, true, "3W5E11264SGSF"},
        {UINT64_MAX, 16, true, "FFFFFFFFFFFFFFFF"},
        {UINT64_MAX, 2, true,
         "1111111111111111111111111111111111111111111111111111111111111111"},
        {4286578687u, 16, true, "FF7FFFFF"},
        {static_cast<std::uint64_t>(-255), -16, true, "-FF"},
        {static_cast<std::uint64_t>(INT64_MIN), -10, true, "-9223372036854775808"},
        {0, -36, true, "0"},
    };
    for (const auto &row : cases) {
        char *text = row.wide ? vesk::ulltostring(row.value, row.radix, nullptr)
                              : vesk::ultostring(static_cast<std::uint32_t>(row.value), row.radix, nullptr);
        ASSERT_NE(text, nullptr) << row.expected;
        EXPECT_STREQ(text, row.expected);
        std::free(text);

        char buffer[80];
        std::memset(buffer, 'Z', sizeof buffer);
        char *into = row.wide ? vesk::ulltostring(row.value, row.radix, buffer)
                              : vesk::ultostring(static_cast<std::uint32_t>(row.value), row.radix, buffer);
        EXPECT_EQ(into, buffer);
        EXPECT_STREQ(buffer, row.expected);
        // The terminator sits at index strlen, so this is the first byte outside the result: index
        // 3 for "FF".
        EXPECT_EQ(buffer[std::strlen(row.expected) + 1], 'Z') << "wrote past the result";
    }
}

// The size is the digits, a possible minus and the terminator: 19 + 1 + 1 = 21 for INT64_MIN in
// decimal. Checking the request itself catches spare room that the text would not reveal.
TEST(NumberText, AllocatesExactlyTheNeededSize) {
    struct {
        std::uint64_t value;
        int radix;
        bool wide;
        std::size_t size;
    } cases[] = {
        {255, 16, false, 3},
        {0, 2, false, 2},
        {static_cast<std::uint32_t>(-255), -16, false, 4},
        {4294967295u, 2, false, 33},
        {static_cast<std::uint64_t>(-255), -16, true, 4},
        {UINT64_MAX, 2, true, 65},
        {UINT64_MAX, 36, true, 14},
        {static_cast<std::uint64_t>(INT64_MIN), -10, true, 21},
    };
    for (const auto &row : cases) {
        char *text = row.wide ? vesk::ulltostring(row.value, row.radix, nullptr)
                              : vesk::ultostring(static_cast<std::uint32_t>(row.value), row.radix, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(alloc_fail::last_request_size(), row.size) << text;
        EXPECT_EQ(std::strlen(text) + 1, row.size) << text;
        std::free(text);
    }
}

// Magnitudes 2 to 36 are accepted with either sign. INT_MIN has no positive int counterpart, so a
// range check that negates the radix first would overflow on it.
TEST(NumberText, RadixOutOfRange) {
    for (int radix : {1, 0, -1, 37, -37, 100, INT_MIN, INT_MAX}) {
        char buffer[8] = "intact";
        long before = alloc_fail::live();
        errno = 0;
        EXPECT_EQ(vesk::ultostring(255, radix, nullptr), nullptr) << radix;
        EXPECT_EQ(errno, EINVAL) << radix;
        // Cleared again so that the EINVAL left by the first call cannot satisfy the second check.
        errno = 0;
        EXPECT_EQ(vesk::ulltostring(255, radix, buffer), nullptr) << radix;
        EXPECT_EQ(errno, EINVAL) << radix;
        EXPECT_STREQ(buffer, "intact");
        EXPECT_EQ(alloc_fail::live(), before);
    }
}

TEST(NumberText, OutOfMemoryGivesNull) {
    long before = alloc_fail::live();
    alloc_fail::fail_at(1);
    EXPECT_EQ(vesk::ulltostring(12345, 10, nullptr), nullptr);
    EXPECT_TRUE(alloc_fail::disarm());
    // Armed again, but this time the failure must stay unreached, which disarm() shows by
    // returning false.
    alloc_fail::fail_at(1);
    char buffer[8];
    EXPECT_STREQ(vesk::ultostring(12345, 10, buffer), "12345");
    EXPECT_FALSE(alloc_fail::disarm()) << "a caller buffer needs no allocation";
    EXPECT_EQ(alloc_fail::live(), before);
}

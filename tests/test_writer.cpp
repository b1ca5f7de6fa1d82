// Writing parameters, trees and values as PVL text.
#include <gtest/gtest.h>

#include <cfenv>
#include <clocale>
#include <cmath>
#include <random>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "alloc_fail.h"
#include "internal.h"
#include "test_text.h"

using test_text::written;
using test_text::written_value;

namespace {

// Tests keep just the outermost record of a tree or value in these pointers, after building it
// from raw pointers. A unique_ptr skips its deleter when it holds null, so a table row with a null
// record needs no special handling.
struct parameter_release {
    void operator()(KVAL_parameter *parameter) const { KVAL_free_parameter(parameter); }
};
struct value_release {
    void operator()(KVAL_value *value) const { KVAL_free_value(value); }
};
using parameter_ptr = std::unique_ptr<KVAL_parameter, parameter_release>;
using value_ptr = std::unique_ptr<KVAL_value, value_release>;

// Expected texts end each written line with this pair rather than a bare newline, so a reader of
// the output has to compare bytes, not text-mode lines.
const std::string CRLF = "\r\n";

// The leading line breaks end whatever partial statement stood on the line when the write failed.
// A missing value therefore shows as "NAME = ", two line ends, the comment and two more line ends.
std::string error_comment(const char *message) {
    return "\r\n\r\n/* KVAL data error: " + std::string(message) + " */\r\n\r\n";
}

// The base is stored directly so that bases the constructor refuses can be written too.
KVAL_value *integer(std::int64_t number, int base = 10, const char *units = nullptr) {
    // A long may be narrower than 64 bits on some platforms, so the constructor gets a zero and
    // the real number goes straight into the 64-bit datum. Rows such as INT64_MIN and 3000000000
    // depend on this.
    long seed = 0;
    KVAL_value *value = KVAL_new_value(KVAL_INTEGER, &seed, 10, units);
    value->datum.integer = number;
    value->base = base;
    return value;
}

KVAL_value *real(double number, const char *units = nullptr) {
    return KVAL_new_value(KVAL_REAL, &number, 0, units);
}

KVAL_value *string(int type, const char *text, const char *units = nullptr) {
    return KVAL_new_value(type, text, 0, units);
}

// Builds the null-terminated pointer array that arrays and aggregates use for their members, in
// argument order. Two members take three slots, the last left null by calloc. An empty list gives
// a null pointer instead of an array with only a terminator, so the empty-array and empty-group
// rows exercise that form.
template <typename Record>
Record **member_list(std::initializer_list<Record *> members) {
    if (members.size() == 0) return nullptr;
    auto **list = static_cast<Record **>(std::calloc(members.size() + 1, sizeof(Record *)));
    std::size_t slot = 0;
    for (Record *member : members) list[slot++] = member;
    return list;
}

// The value is constructed without content and its member list attached afterwards. The type picks
// the brackets in the output: KVAL_SET gives braces, KVAL_SEQUENCE and KVAL_ARRAY give
// parentheses.
KVAL_value *array(int type, std::initializer_list<KVAL_value *> members, const char *units = nullptr) {
    KVAL_value *value = KVAL_new_value(type, nullptr, 0, units);
    value->datum.list = member_list(members);
    return value;
}

KVAL_parameter *assignment(const char *name, KVAL_value *value, const char *comment = nullptr) {
    return KVAL_new_parameter(name, KVAL_ASSIGNMENT, value, comment, nullptr);
}

// Attaches a value behind the constructor's back, so a statement can carry one of type 0. It
// returns the same pointer, which lets it stand inside a table initializer.
KVAL_parameter *with_value(KVAL_parameter *parameter, KVAL_value *value) {
    parameter->value.value = value;
    return parameter;
}

// Constructs the parameter with no value, then stores the member list in it. With no members the
// list stays null, and the writer still produces both the opening and the closing statement.
KVAL_parameter *aggregate(int classification, const char *name, std::initializer_list<KVAL_parameter *> members,
                          const char *comment = nullptr) {
    KVAL_parameter *parameter = KVAL_new_parameter(name, classification, nullptr, comment, nullptr);
    parameter->value.parameters = member_list(members);
    return parameter;
}

// The name is what makes this group a root: the writer gives it no opening statement, closes it
// with END and keeps its members at its own depth instead of one level deeper. Changing the string
// would turn the expected texts into an ordinary group.
KVAL_parameter *root(std::initializer_list<KVAL_parameter *> members, const char *comment = nullptr) {
    return aggregate(KVAL_GROUP, "The Container", members, comment);
}

// Covers a decimal integer, quoted text, a real with units and an integer in base 16, where 255
// comes out as 16#FF#.
KVAL_parameter *image_group() {
    return aggregate(KVAL_GROUP, "IMAGE",
                     {assignment("LINES", integer(512)), assignment("NAME", string(KVAL_TEXT, "X Y")),
                      assignment("SCALE", real(3.5, "m")), assignment("CODE", integer(255, 16))});
}

// Must stay in step with example_lines, which holds its expected output line by line. The two-line
// comment on A yields two comment lines there, and the group has to remain the second member
// because tests reach it as parameters[1].
KVAL_parameter *example_tree() {
    return root({assignment("A", integer(1), "first\nsecond"), image_group(),
                 assignment("B", array(KVAL_SEQUENCE, {integer(1), string(KVAL_SYMBOL, "two")})),
                 KVAL_new_parameter("FLAG", KVAL_TOKEN, nullptr, nullptr, nullptr)});
}

// Lines of the example with the nesting level of each inside the tree.
const struct {
    int level;
    const char *text;
} example_lines[] = {
    {0, "/*first*/"},     {0, "/*second*/"},          {0, "A = 1"},
    {0, "GROUP = IMAGE"}, {1, "LINES = 512"},         {1, "NAME = \"X Y\""},
    {1, "SCALE = 3.50000 <m>"}, {1, "CODE = 16#FF#"}, {0, "END_GROUP = IMAGE"},
    {0, "B = (1, 'two')"}, {0, "FLAG"},               {0, "END"},
};

// Joins the expected lines from first to last, both included. The defaults cover the whole table
// and 3 to 8 cover just the group, so adding a line means adjusting these indices. Tabs are depth
// plus the line's own level: LINES at depth 2 gets three. A negative depth turns indentation off
// for nested lines too, instead of being added to their level.
std::string example_text(int depth, std::size_t first = 0, std::size_t last = 11) {
    std::string text;
    for (std::size_t line = first; line <= last; ++line) {
        int tabs = depth < 0 ? 0 : depth + example_lines[line].level;
        text += std::string(static_cast<std::size_t>(tabs), '\t') + example_lines[line].text + CRLF;
    }
    return text;
}

// Restores the real-number format however a test ends.
struct format_setting {
    // Saves the pointer, not the text it points to. Declared first in a test, it is destroyed
    // last, after any local string the format was pointing into.
    const char *saved = KVAL_real_number_format;
    ~format_setting() { KVAL_real_number_format = saved; }
};

}  // namespace

TEST(WriteTree, ExampleAtEveryKindOfDepth) {
    parameter_ptr tree(example_tree());
    for (int depth : {0, -1, 2}) {
        int result = -1;
        // Starting from an error code proves that a successful write resets KVAL_errno, rather
        // than merely leaving it alone. The result starts at -1 for the same reason.
        KVAL_errno = KVAL_EMPTY;
        EXPECT_EQ(written(tree.get(), depth, &result), example_text(depth)) << "depth " << depth;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    }
    // A group taken out of the tree is written as a tree of its own, starting at the depth given
    // and without an END statement.
    EXPECT_EQ(written(tree->value.parameters[1], 0), example_text(0, 3, 8));
}

TEST(WriteTree, AggregateShapes) {
    struct {
        const char *what;
        KVAL_parameter *parameter;
        int depth;
        std::string expected;
    } cases[] = {
        {"empty group", aggregate(KVAL_GROUP, "G", {}), 0, "GROUP = G\r\nEND_GROUP = G\r\n"},
        {"empty root", root({}), 1, "\tEND\r\n"},
        {"empty root with comment", root({}, "c"), 0, "/*c*/\r\nEND\r\n"},
        {"object with white space in its name",
         aggregate(KVAL_OBJECT, "My Obj", {assignment("X", integer(1))}), 0,
         "OBJECT = 'My Obj'\r\n\tX = 1\r\nEND_OBJECT = 'My Obj'\r\n"},
        {"group named like the root, inside the root",
         root({aggregate(KVAL_GROUP, "The Container", {assignment("X", integer(1))})}), 1,
         "\tGROUP = 'The Container'\r\n\t\tX = 1\r\n\tEND_GROUP = 'The Container'\r\n\tEND\r\n"},
        {"object named like the root", aggregate(KVAL_OBJECT, "The Container", {assignment("X", integer(1))}), 0,
         "X = 1\r\nEND\r\n"},
        {"nested groups at a negative depth",
         aggregate(KVAL_GROUP, "G", {aggregate(KVAL_OBJECT, "O", {assignment("X", integer(1))})}), -3,
         "GROUP = G\r\nOBJECT = O\r\nX = 1\r\nEND_OBJECT = O\r\nEND_GROUP = G\r\n"},
        {"closing statement alone", KVAL_new_parameter("G", KVAL_END_GROUP, nullptr, nullptr, nullptr), 0,
         "END_GROUP = G\r\n"},
        {"end statement alone", KVAL_new_parameter("whatever", KVAL_END, nullptr, nullptr, nullptr), 0,
         "END\r\n"},
        {"begin_ names are written in their short form",
         KVAL_new_parameter("BEGIN_OBJECT", 0, nullptr, nullptr, nullptr), 0,
         "OBJECT = BEGIN_OBJECT\r\nEND_OBJECT = BEGIN_OBJECT\r\n"},
    };
    for (auto &row : cases) {
        parameter_ptr owner(row.parameter);
        int result = -1;
        EXPECT_EQ(written(row.parameter, row.depth, &result), row.expected) << row.what;
        EXPECT_EQ(result, 0) << row.what;
    }
}

TEST(WriteTree, NamesAndComments) {
    struct {
        KVAL_parameter *parameter;
        std::string expected;
    } cases[] = {
        {KVAL_new_parameter("two words", KVAL_TOKEN, nullptr, nullptr, nullptr), "'two words'\r\n"},
        {KVAL_new_parameter("tab\there", KVAL_TOKEN, nullptr, nullptr, nullptr), "'tab\there'\r\n"},
        {KVAL_new_parameter("it's", KVAL_TOKEN, nullptr, nullptr, nullptr), "it's\r\n"},
        {KVAL_new_parameter("ODD=NAME", KVAL_TOKEN, nullptr, nullptr, nullptr), "'ODD=NAME'\r\n"},
        {assignment("my name", integer(7)), "'my name' = 7\r\n"},
        {assignment("A", integer(1), " one "), "/* one */\r\nA = 1\r\n"},
        {assignment("A", integer(1), ""), "/**/\r\nA = 1\r\n"},
        {assignment("A", integer(1), "last\n"), "/*last*/\r\n/**/\r\nA = 1\r\n"},
        {assignment("A", integer(1), "a /* b\n\nc"), "/*a /* b*/\r\n/**/\r\n/*c*/\r\nA = 1\r\n"},
    };
    for (auto &row : cases) {
        parameter_ptr owner(row.parameter);
        EXPECT_EQ(written(row.parameter, 0), row.expected) << row.parameter->name;
    }
    parameter_ptr commented(
        aggregate(KVAL_GROUP, "G", {assignment("A", integer(1), "inner\nlines")}, "outer"));
    EXPECT_EQ(written(commented.get(), 1),
              "\t/*outer*/\r\n\tGROUP = G\r\n\t\t/*inner*/\r\n\t\t/*lines*/\r\n\t\tA = 1\r\n\tEND_GROUP = G\r\n");
}

TEST(WriteTree, LongOutputKeepsItsOrder) {
    const int count = 3000;
    KVAL_parameter *group = aggregate(KVAL_GROUP, "MANY", {});
    // The list is allocated here because member_list needs its members spelled out in the source.
    // The group was made with no members, so its list pointer was null and nothing is lost by
    // overwriting it. The extra slot is the terminating null.
    group->value.parameters = static_cast<KVAL_parameter **>(std::calloc(count + 1, sizeof(KVAL_parameter *)));
    std::string expected = "GROUP = MANY\r\n";
    for (int index = 0; index < count; ++index) {
        std::string name = "PARAMETER_" + std::to_string(index);
        // Values run from -1000000 in steps of 7919, the second being -992081, so sign and length
        // vary and a lost or swapped block of output would show up.
        group->value.parameters[index] = assignment(name.c_str(), integer(index * 7919LL - 1000000));
        expected += "\t" + name + " = " + std::to_string(index * 7919LL - 1000000) + CRLF;
    }
    expected += "END_GROUP = MANY\r\n";
    parameter_ptr owner(group);
    EXPECT_EQ(written(group, 0), expected);
}

TEST(WriteTree, DeepTreesWriteUpToTheNestingLimit) {
    // Wraps one assignment from the inside out in the given number of groups, then in a root. The
    // root comes on top of that count, yet MAX_NESTING groups still pass.
    auto nest = [](int levels) {
        KVAL_parameter *inner = assignment("X", integer(1));
        for (int level = 0; level < levels; ++level) inner = aggregate(KVAL_GROUP, "G", {inner});
        return root({inner});
    };
    parameter_ptr deep(nest(kval_internal::MAX_NESTING));
    int result = -1;
    // Depth -1 suppresses tabs, so the closing lines are identical and the expected tail is a
    // plain repetition.
    std::string text = written(deep.get(), -1, &result);
    EXPECT_EQ(result, 0);
    std::string tail;
    for (int level = 0; level < kval_internal::MAX_NESTING; ++level) tail += "END_GROUP = G\r\n";
    tail += "END\r\n";
    // Guards the subtraction below: sizes are unsigned, and a text shorter than the tail would
    // wrap around and make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    parameter_ptr too_deep(nest(kval_internal::MAX_NESTING + 1));
    text = written(too_deep.get(), -1, &result);
    EXPECT_EQ(result, KVAL_ILLEGAL_SYNTAX);
    EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
    // The write must stop before it reaches the innermost statement, leaving at least one error
    // comment behind.
    EXPECT_EQ(text.find("X = 1"), std::string::npos);
    EXPECT_NE(text.find(error_comment("Illegal syntax.")), std::string::npos);
}

TEST(WriteValue, IntegerBases) {
    struct {
        std::int64_t integer;
        int base;
        const char *expected;
        int code;
    } cases[] = {
        {42, 10, "42", 0},
        {42, 0, "42", 0},
        {42, -10, "-42", 0},
        {-42, 10, "-42", 0},
        {-42, -10, "42", 0},
        {0, -10, "0", 0},
        {3000000000LL, 10, "3000000000", 0},
        {INT64_MAX, 10, "9223372036854775807", 0},
        {INT64_MIN, 10, "-9223372036854775808", 0},
        {INT64_MIN, -10, "", KVAL_NUMBER_OVERFLOW},
        {INT64_MIN, -16, "", KVAL_NUMBER_OVERFLOW},
        {255, 16, "16#FF#", 0},
        {255, -16, "-16#FF#", 0},
        {-255, 16, "-16#FF#", 0},
        {-255, -16, "16#FF#", 0},
        {5, 2, "2#101#", 0},
        {-1, 2, "-2#1#", 0},
        {0, 8, "8#0#", 0},
        {35, 36, "36#Z#", 0},
        {4286578687LL, 16, "16#FF7FFFFF#", 0},
        {INT64_MIN, 16, "-16#8000000000000000#", 0},
        {1, 1, "", KVAL_NUMBER_OVERFLOW},
        {1, -1, "", KVAL_NUMBER_OVERFLOW},
        {1, 37, "", KVAL_NUMBER_OVERFLOW},
        {1, -37, "", KVAL_NUMBER_OVERFLOW},
        {1, INT32_MIN, "", KVAL_NUMBER_OVERFLOW},
    };
    for (const auto &row : cases) {
        value_ptr value(integer(row.integer, row.base));
        int result = -1;
        EXPECT_EQ(written_value(value.get(), &result), row.expected) << row.integer << " base " << row.base;
        EXPECT_EQ(result, row.code) << row.integer << " base " << row.base;
        EXPECT_EQ(KVAL_errno, row.code);
    }
}

TEST(WriteValue, StringsRealsArraysAndUnits) {
    struct {
        KVAL_value *value;
        const char *expected;
    } cases[] = {
        {string(KVAL_TEXT, "X Y"), "\"X Y\""},
        {string(KVAL_TEXT, "50% done %s%n"), "\"50% done %s%n\""},
        {string(KVAL_TEXT, "say \\\"hi\\\" \\n"), "\"say \\\"hi\\\" \\n\""},
        {string(KVAL_SYMBOL, "two"), "'two'"},
        {string(KVAL_IDENTIFIER, "NULL"), "NULL"},
        {string(KVAL_DATE_TIME, "2020-01-01T12:00:00"), "2020-01-01T12:00:00"},
        {string(KVAL_STRING, "plain"), "plain"},
        {KVAL_new_value(KVAL_TEXT, nullptr, 0, nullptr), "\"\""},
        {KVAL_new_value(KVAL_SYMBOL, nullptr, 0, nullptr), "''"},
        {KVAL_new_value(KVAL_IDENTIFIER, nullptr, 0, "u"), " <u>"},
        {real(3.5), "3.50000"},
        {real(1e20), "1.00000E+20"},
        {real(0.0001), "0.000100000"},
        {real(-2.25, "m"), "-2.25000 <m>"},
        {integer(7, 10, "km/s"), "7 <km/s>"},
        {string(KVAL_SYMBOL, "a", "deg"), "'a' <deg>"},
        {array(KVAL_SET, {array(KVAL_SET, {integer(1), integer(2)}), integer(3)}), "{{1, 2}, 3}"},
        {array(KVAL_SEQUENCE, {integer(1), integer(2)}, "km"), "(1, 2) <km>"},
        {array(KVAL_SEQUENCE, {integer(1, 10, "m"), real(2.0, "s")}, "x"), "(1 <m>, 2.00000 <s>) <x>"},
        {array(KVAL_SET, {}), "{}"},
        {array(KVAL_SEQUENCE, {}), "()"},
        {array(KVAL_ARRAY, {string(KVAL_TEXT, "a")}), "(\"a\")"},
        {array(KVAL_SET, {array(KVAL_SEQUENCE, {array(KVAL_SET, {})})}), "{({})}"},
    };
    for (auto &row : cases) {
        value_ptr owner(row.value);
        int result = -1;
        KVAL_errno = KVAL_EMPTY;
        EXPECT_EQ(written_value(row.value, &result), row.expected);
        EXPECT_EQ(result, 0) << row.expected;
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    }
}

TEST(WriteValue, TypesOutsideTheFamiliesAreIntegers) {
    value_ptr value(integer(-9, 10));
    // The datum stays -9 while only the type changes. Writing int{KVAL_NUMERIC} makes the elements
    // of the braced list one type, which the loop needs to deduce it.
    for (int type : {int{KVAL_NUMERIC}, 0x002, 0x004, 0x007, 0x200}) {
        value->type = type;
        EXPECT_EQ(written_value(value.get()), "-9") << type;
    }
}

// Text written before the failure stays, and what would follow it, such as later members, units
// and closing statements, is left out. The failing statement adds one error comment and each
// enclosing aggregate another: a bad base in a group gives two, and three when that group is in a
// root. Arrays add none. A missing name is detected before the comment is written, so "c" does not
// appear.
TEST(WriteErrors, ParameterFailures) {
    const std::string bad_argument = error_comment("Bad function argument.");
    const std::string overflow = error_comment("Numeric value out of range (overflow).");
    struct {
        const char *what;
        KVAL_parameter *parameter;
        std::string expected;
        int code;
    } cases[] = {
        {"null parameter", nullptr, bad_argument, KVAL_BAD_ARGUMENT},
        {"no name", KVAL_new_parameter(nullptr, KVAL_ASSIGNMENT, integer(1), "c", nullptr), bad_argument,
         KVAL_BAD_ARGUMENT},
        {"null value", KVAL_new_parameter("NAME", KVAL_ASSIGNMENT, nullptr, nullptr, nullptr),
         "NAME = " + bad_argument, KVAL_BAD_ARGUMENT},
        {"empty value", with_value(KVAL_new_parameter("NAME", KVAL_ASSIGNMENT, nullptr, nullptr, nullptr),
                                   KVAL_new_value(0, nullptr, 0, nullptr)),
         "NAME = " + bad_argument, KVAL_BAD_ARGUMENT},
        {"bad base in a member", aggregate(KVAL_GROUP, "G", {assignment("N", integer(3, 37))}),
         "GROUP = G\r\n\tN = " + overflow + overflow, KVAL_NUMBER_OVERFLOW},
        {"bad base at nesting level 2", root({aggregate(KVAL_GROUP, "G", {assignment("N", integer(3, 1))})}),
         "GROUP = G\r\n\tN = " + overflow + overflow + overflow, KVAL_NUMBER_OVERFLOW},
        {"empty member of an array", assignment("S", array(KVAL_SET, {integer(1), KVAL_new_value(0, nullptr, 0, nullptr),
                                                                      integer(3)}, "m")),
         "S = {1, " + bad_argument, KVAL_BAD_ARGUMENT},
        {"unnamed member", root({assignment("A", integer(1)), KVAL_new_parameter(nullptr, KVAL_TOKEN, nullptr, nullptr,
                                                                                  nullptr),
                                 assignment("B", integer(2))}),
         "A = 1\r\n" + bad_argument + bad_argument, KVAL_BAD_ARGUMENT},
    };
    for (auto &row : cases) {
        // The row with the null parameter passes through here as well; its empty owner releases
        // nothing.
        parameter_ptr owner(row.parameter);
        int result = -1;
        EXPECT_EQ(written(row.parameter, 0, &result), row.expected) << row.what;
        EXPECT_EQ(result, row.code) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
    }
}

TEST(WriteErrors, OneCommentPerEnclosingCall) {
    parameter_ptr tree(root({assignment("A", integer(1)),
                             aggregate(KVAL_GROUP, "OUTER",
                                       {aggregate(KVAL_OBJECT, "INNER", {assignment("X", integer(1, 1)),
                                                                         assignment("Y", integer(2))})}),
                             assignment("B", integer(2))}));
    const std::string overflow = error_comment("Numeric value out of range (overflow).");
    int result = -1;
    // The four comments come from X, INNER, OUTER and the root, in that order as the error travels
    // outward. Y and the second B never appear.
    EXPECT_EQ(written(tree.get(), 0, &result),
              "A = 1\r\nGROUP = OUTER\r\n\tOBJECT = INNER\r\n\t\tX = " + overflow + overflow + overflow +
                  overflow);
    EXPECT_EQ(result, KVAL_NUMBER_OVERFLOW);
    // Handed the group itself, the failing statement sits one level nearer.
    EXPECT_EQ(written(tree->value.parameters[1], 0, &result),
              "GROUP = OUTER\r\n\tOBJECT = INNER\r\n\t\tX = " + overflow + overflow + overflow);
}

TEST(WriteErrors, ValueAloneWritesNoComment) {
    value_ptr empty(KVAL_new_value(0, nullptr, 0, nullptr));
    // Base 40 makes the second member fail. The expected text "(1, " shows that the bracket, first
    // member and separator are already out by then, while the rest, the closing bracket and the
    // units are not.
    value_ptr broken(array(KVAL_SEQUENCE, {integer(1), integer(2, 40), integer(3)}, "m"));
    struct {
        const KVAL_value *value;
        const char *expected;
        int code;
    } cases[] = {
        {nullptr, "", KVAL_BAD_ARGUMENT},
        {empty.get(), "", KVAL_BAD_ARGUMENT},
        {broken.get(), "(1, ", KVAL_NUMBER_OVERFLOW},
    };
    for (const auto &row : cases) {
        int result = -1;
        EXPECT_EQ(written_value(row.value, &result), row.expected);
        EXPECT_EQ(result, row.code);
        EXPECT_EQ(KVAL_errno, row.code);
    }
}

TEST(WriteValue, ArraysNestedBeyondTheLimitFail) {
    auto nest = [](int levels) {
        KVAL_value *inner = integer(1);
        // Each pass makes the previous array the single member of a new one, so the nesting depth
        // equals the number of passes.
        for (int level = 0; level < levels; ++level) inner = array(KVAL_SEQUENCE, {inner});
        return value_ptr(inner);
    };
    int result = -1;
    value_ptr deepest(nest(kval_internal::MAX_NESTING));
    std::string text = written_value(deepest.get(), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, std::string(kval_internal::MAX_NESTING, '(') + "1" +
                        std::string(kval_internal::MAX_NESTING, ')'));
    value_ptr too_deep(nest(kval_internal::MAX_NESTING + 1));
    text = written_value(too_deep.get(), &result);
    EXPECT_EQ(result, KVAL_ILLEGAL_SYNTAX);
    // Exactly MAX_NESTING brackets means the limit is tested before an array writes its opening
    // bracket, and no closing brackets follow once it fails.
    EXPECT_EQ(text, std::string(kval_internal::MAX_NESTING, '('));
}

// A format applies when it has exactly one floating-point conversion, optionally with literal
// text, %% pairs, the flags shown, a moderate width or precision and an l or L. Otherwise the
// default "%#G" is used, which prints 3.5 as 3.50000 with its six significant digits. Rejected are
// other conversions, a second conversion, star or positional arguments, h and ll, widths or
// precisions of 5000, the apostrophe flag, incomplete conversions and a null format.
TEST(RealFormat, SafeFormatsApplyUnsafeOnesFallBack) {
    format_setting restore;
    struct {
        const char *format;
        const char *expected;
    } cases[] = {
        {"%#G", "3.50000"},
        {"%.2f", "3.50"},
        {"%e", "3.500000e+00"},
        {"%10.3f", "     3.500"},
        {"%-8.1f|", "3.5     |"},
        {"%+g", "+3.5"},
        {"%a", "0x1.cp+1"},
        {"%lf", "3.500000"},
        {"%Lg", "3.5"},
        {"%%%g%%", "%3.5%"},
        {"value %g here", "value 3.5 here"},
        {"%s", "3.50000"},
        {"%n", "3.50000"},
        {"%d", "3.50000"},
        {"%f %f", "3.50000"},
        {"%*f", "3.50000"},
        {"%.*f", "3.50000"},
        {"%1$f", "3.50000"},
        {"%hf", "3.50000"},
        {"%llf", "3.50000"},
        {"%5000f", "3.50000"},
        {"%.5000f", "3.50000"},
        {"%'f", "3.50000"},
        {"no conversion", "3.50000"},
        {"", "3.50000"},
        {"%", "3.50000"},
        {"%5", "3.50000"},
        {nullptr, "3.50000"},
    };
    value_ptr value(real(3.5));
    for (const auto &row : cases) {
        KVAL_real_number_format = row.format;
        // The null format needs a substitute in the message because streaming a null character
        // pointer is undefined.
        EXPECT_EQ(written_value(value.get()), row.expected) << (row.format ? row.format : "(null)");
    }
}

TEST(RealFormat, ChangeAppliesToTheNextReal) {
    format_setting restore;
    parameter_ptr statement(assignment("R", array(KVAL_SEQUENCE, {real(1.5), real(0.25)})));
    EXPECT_EQ(written(statement.get()), "R = (1.50000, 0.250000)\r\n");
    // The same tree is written again without being rebuilt, so the format has to be read at write
    // time and not stored with the value.
    KVAL_real_number_format = "%.1e";
    EXPECT_EQ(written(statement.get()), "R = (1.5e+00, 2.5e-01)\r\n");
}

TEST(RealFormat, LongLiteralTextStaysInPlace) {
    format_setting restore;
    // The setting holds just a pointer into this string, which therefore has to outlive the write.
    // Its 20000 literal characters must land between the opening bracket and the second member,
    // which would fail if long reals took a different route to the stream than other text.
    std::string format = std::string(20000, 'x') + "%g";
    KVAL_real_number_format = format.c_str();
    parameter_ptr statement(assignment("R", array(KVAL_SEQUENCE, {real(1.5), integer(2)}, "u")));
    EXPECT_EQ(written(statement.get()), "R = (" + std::string(20000, 'x') + "1.5, 2) <u>\r\n");
}

namespace {

// An installed locale that writes a decimal comma (de_DE.UTF-8 is generated by the CI
// run), or null.
const char *const comma_locale_names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"};

locale_t new_comma_locale() {
    for (const char *name : comma_locale_names)
        if (locale_t comma = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr))) return comma;
    return static_cast<locale_t>(nullptr);
}

}  // namespace

TEST(RealFormat, CommaLocaleDoesNotChangeTheDecimalPoint) {
    locale_t comma = new_comma_locale();
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    std::string saved = std::setlocale(LC_ALL, nullptr);
    locale_t before = uselocale(comma);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the chosen locale has no decimal comma";

    value_ptr value(array(KVAL_SET, {real(3.5), real(1e20)}));
    EXPECT_EQ(written_value(value.get()), "{3.50000, 1.00000E+20}");
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), comma) << "the thread's locale was not restored";
    uselocale(before);
    freelocale(comma);

    // The process-wide setting as an application makes it.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
        EXPECT_EQ(written_value(value.get()), "{3.50000, 1.00000E+20}");
        std::setlocale(LC_ALL, saved.c_str());
    }
}

// The round-trip setting writes reals from every binade, the edges of the range and the
// decimals labels hold as the shortest text that reads back as the very same double, with a
// point or an exponent, and the same text whether the thread or the whole process has a
// decimal-comma locale; strict reading in either locale gives back the same bits.
TEST(RealFormat, RoundTripRealsAreTheSameInEveryLocale) {
    format_setting restore;
    KVAL_real_number_format = KVAL_ROUND_TRIP_REALS;
    const struct {
        double number;
        const char *text;
    } cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {11.20537656, "11.20537656"},
        {-142.8571429, "-142.8571429"},
        {123456.0, "123456.0"},
        {0.001, "0.001"},
        {1e-5, "1.0E-05"},
        {1e21, "1.0E+21"},
        {1e300, "1.0E+300"},
        {1.7976931348623157e308, "1.7976931348623157E+308"},
        {2.2250738585072014e-308, "2.2250738585072014E-308"},
        {2.225073858507201e-308, "2.225073858507201E-308"},
        {5e-324, "5.0E-324"},
        {-2.5e-310, "-2.5E-310"},
        {0.30000000000000004, "0.30000000000000004"},
        {9007199254740993.0, "9007199254740992.0"},
        {1.5e-200, "1.5E-200"},
        {-3.0e150, "-3.0E+150"},
    };
    auto check_every_case = [&](const char *where) {
        SCOPED_TRACE(where);
        for (const auto &entry : cases) {
            SCOPED_TRACE(entry.text);
            value_ptr value(real(entry.number));
            int result = -1;
            const std::string text = written_value(value.get(), &result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(text, entry.text);
            const int strict = KVAL_strict;
            KVAL_strict = 1;
            value_ptr back(KVAL_scan_value(text.c_str(), nullptr));
            KVAL_strict = strict;
            ASSERT_NE(back, nullptr) << KVAL_error_message(KVAL_errno);
            EXPECT_EQ(KVAL_errno, 0);
            ASSERT_EQ(back->type, KVAL_REAL);
            EXPECT_EQ(std::memcmp(&back->datum.real, &entry.number, sizeof(double)), 0);
        }
    };
    check_every_case("C locale");
    locale_t comma = new_comma_locale();
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
    locale_t before = uselocale(comma);
    check_every_case("decimal-comma locale of the thread");
    uselocale(before);
    freelocale(comma);
    std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char *name : comma_locale_names) {
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        check_every_case("decimal-comma locale of the process");
        break;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(WriteStream, StreamIsNeitherFlushedNorClosed) {
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // Static, so it outlives the stream that uses it, and at 65536 bytes far larger than the
    // example text, so a full buffer cannot cause a flush by itself. setvbuf has to come before
    // any other operation on the stream.
    static char buffer[1 << 16];
    ASSERT_EQ(std::setvbuf(stream, buffer, _IOFBF, sizeof buffer), 0);
    parameter_ptr tree(example_tree());
    EXPECT_EQ(KVAL_write_parameter(tree.get(), stream, 0), 0);
    struct stat status {};
    ASSERT_EQ(fstat(fileno(stream), &status), 0);
    // fstat sees only bytes handed to the system, so a size of 0 means the output is still in the
    // buffer.
    EXPECT_EQ(status.st_size, 0) << "the writer flushed the stream";
    EXPECT_GE(std::fputs("more", stream), 0) << "the stream is no longer usable";
    ASSERT_EQ(std::fflush(stream), 0);
    ASSERT_EQ(fstat(fileno(stream), &status), 0);
    // The extra 4 bytes are "more", written after the tree; they also show that the writer left
    // the stream open.
    EXPECT_EQ(static_cast<std::size_t>(status.st_size), example_text(0).size() + 4);
    std::fclose(stream);
}

TEST(WriteStream, NullStreamIsStandardOutput) {
    parameter_ptr statement(assignment("A", integer(1)));
    std::string path = test_text::temporary_file("standard_output", "");
    // Pending test output has to leave the buffer now, or it could end up in the wrong place when
    // stdout changes target.
    std::fflush(stdout);
    int saved = dup(fileno(stdout));
    ASSERT_GE(saved, 0);
    ASSERT_NE(std::freopen(path.c_str(), "wb", stdout), nullptr);
    // Results are kept in variables and checked after stdout is back, because a failure message
    // printed in between would go into the file being compared.
    int written_ok = KVAL_write_parameter(statement.get(), nullptr, 1);
    int value_ok = KVAL_write_value(statement->value.value, nullptr);
    int failed = KVAL_write_parameter(nullptr, nullptr, 0);
    // Has to precede dup2, so that buffered text reaches the file and not the restored descriptor.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    EXPECT_EQ(written_ok, 0);
    EXPECT_EQ(value_ok, 0);
    EXPECT_EQ(failed, KVAL_BAD_ARGUMENT);
    // The single "1" is the value written alone, with no line end, followed directly by the
    // comment for the null parameter.
    EXPECT_EQ(test_text::read_file(path), "\tA = 1\r\n1" + error_comment("Bad function argument."));
}

TEST(WriteStream, WritingNeedsNoMemory) {
    parameter_ptr tree(example_tree());
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    static char buffer[1 << 16];
    // With a buffer supplied, stdio has no need to allocate its own on the first write, which
    // would otherwise be blamed on the writer.
    ASSERT_EQ(std::setvbuf(stream, buffer, _IOFBF, sizeof buffer), 0);
    // Armed just around the write, after the tree and stream exist, and disarmed before the
    // checks, which may allocate themselves.
    alloc_fail::fail_at(1);
    int result = KVAL_write_parameter(tree.get(), stream, 0);
    bool refused = alloc_fail::disarm();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(refused) << "the writer asked for memory";
    std::rewind(stream);
    // One byte more than expected, so surplus output makes the text longer and the comparison
    // fails instead of being cut off unnoticed. The resize then trims it to what was read.
    std::string text(example_text(0).size() + 1, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), stream));
    std::fclose(stream);
    EXPECT_EQ(text, example_text(0));
}

namespace {

// Switches the thread to the C locale while formatting, so the reference has a decimal point
// whatever the surrounding locale, and puts the previous one back. Six significant digits with
// sign and exponent fit well within 64 bytes.
std::string printed_default(double number) {
    char text[64];
    locale_t previous = uselocale(kval_internal::c_locale());
    std::snprintf(text, sizeof text, "%#G", number);
    uselocale(previous);
    return text;
}

}  // namespace

// The default form of reals, compared with the C library's own "%#G" over every
// magnitude, short decimals, exact and near ties, and the edges of the fixed notation.
TEST(WriteValue, DefaultRealFormMatchesTheLibraryFormatting) {
    // The notation is chosen after rounding to six digits: 999999.4 stays fixed, while 999999.5
    // rounds up to 1.00000E+06. Values like 100001.5 and 100002.5 are exact ties in binary and
    // both round to the even neighbour, 100002.
    std::vector<double> numbers = {0.0, -0.0, 1.0, 0.5, 0.0001, 0.0000999999, 0.00009999995, 0.000099999949,
                                   99999.95, 99999.949999, 999999.4, 999999.5, 999999.6, 1e6, 123456.5,
                                   1234565.0, 100001.5, 100002.5, 12345.25, 12345.75, 1234.125, 0.0000125, 2.5e-5, 1.0000005, 0.30000000000000004,
                                   1e300, 5e-324, 1.7976931348623157e308};
    // A fixed seed starts the generator from the same state each run, so a failing number can be
    // met again.
    std::mt19937_64 random(20261222);
    for (int exponent = -7; exponent <= 8; ++exponent) {
        for (int i = 0; i < 3000; ++i) {
            double mantissa = std::uniform_real_distribution<double>(1.0, 10.0)(random);
            numbers.push_back(mantissa * std::pow(10.0, exponent));
            // Short decimals and halves at the seventh digit, as labels hold them.
            auto digits = static_cast<std::int64_t>(random() % 100000000);
            // The divisor follows the exponent: 12345678 becomes 1.2345678 at exponent 0, and at 8
            // the divisor is 0.1, giving ten times the digits.
            numbers.push_back(static_cast<double>(digits) / std::pow(10.0, 7 - exponent));
            // Forces the last digit to 5. A draw of 1234567 becomes 1234565, at exponent 0 the
            // decimal 0.1234565, halfway between two six-digit results, so the binary value
            // decides the rounding.
            numbers.push_back(static_cast<double>(digits / 10 * 10 + 5) / std::pow(10.0, 7 - exponent));
        }
    }
    for (double number : numbers) {
        for (double signed_number : {number, -number}) {
            value_ptr value(real(signed_number));
            // ASSERT ends the test at the first mismatch, where EXPECT could report many
            // thousands. The value is owned, so the early return still releases it.
            ASSERT_EQ(test_text::written_value(value.get()), printed_default(signed_number))
                << std::hexfloat << signed_number;
        }
    }
}

// Whether arithmetic follows the current rounding mode (it does not under valgrind,
// whose emulation always rounds to nearest while the C library's formatting follows
// the mode it is told).
static bool arithmetic_follows(int mode) {
    std::fesetround(mode);
    // volatile keeps the compiler from working out the sums in advance under its own rounding
    // mode.
    volatile double one = 1.0, tiny = 0x1p-60;
    // 2^-60 is too small to move 1.0 when rounding to nearest. Upward rounding raises the sum,
    // downward and toward-zero rounding lower the difference, so one of the two tests detects each
    // mode.
    bool follows = one + tiny != 1.0 || one - tiny != 1.0;
    std::fesetround(FE_TONEAREST);
    return follows;
}

TEST(WriteValue, DefaultRealFormFollowsTheRoundingMode) {
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        if (!arithmetic_follows(mode)) {
            std::printf("rounding mode %d is not followed by this machine's arithmetic: skipped\n", mode);
            continue;
        }
        // 1.234561 becomes 1.23457 upward but 1.23456 in the other two modes. The negated numbers
        // separate downward from toward-zero, which agree on positive ones: -1.234561 gives
        // -1.23457 downward and -1.23456 toward zero.
        for (double number : {1.234561, 1.234569, 0.5555555, 99999.91, 0.000123456789}) {
            for (double signed_number : {number, -number}) {
                // The value, its text and the reference are all produced under the same mode.
                std::fesetround(mode);
                value_ptr value(real(signed_number));
                std::string written = test_text::written_value(value.get());
                std::string expected = printed_default(signed_number);
                // Rounding to nearest returns before the check, so the test framework and the next
                // pass do not run under the altered mode.
                std::fesetround(FE_TONEAREST);
                EXPECT_EQ(written, expected) << mode << " " << signed_number;
            }
        }
    }
}

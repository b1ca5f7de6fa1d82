// The JSON form of trees and values: one row per rule of the mapping in kval_json.hpp.
#include "kval_json.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

namespace {

kval::json_options compact() {
    kval::json_options chosen;
    chosen.indent = 0;
    return chosen;
}

std::string json_of_label(const char *text, const kval::json_options &chosen = compact()) {
    kval::result label = kval::parse(text);
    EXPECT_TRUE(label.tree) << label.message;
    return kval::to_json(label.tree, chosen);
}

TEST(Json, MapsEachKindOfStatementAndValue) {
    struct Case {
        const char *label;
        const char *json;
    };
    const Case cases[] = {
        {"", "{}"},
        {"A = 1\nB = -2\nEND\n", R"({"A":1,"B":-2})"},
        {"H = 16#FF#\nN = -16#FF#\nM = 16#-FF#\nBITS = 2#1010#\n", R"({"H":255,"N":-255,"M":-255,"BITS":10})"},
        {"BIG = 9007199254740993\nLOW = -9223372036854775808\n",
         R"({"BIG":9007199254740993,"LOW":-9223372036854775808})"},
        {"R = 2.5\nW = 3.\nE = 1.0E-300\nT = 0.1\n", R"({"R":2.5,"W":3.0,"E":1e-300,"T":0.1})"},
        {"S = 'sym'\nI = NAME\nT = \"a text\"\nD = 2026-12-22T00:00:00\n",
         R"({"S":"sym","I":"NAME","T":"a text","D":"2026-12-22T00:00:00"})"},
        {"SEQ = (1, 2, 3)\nSET = {RED, GREEN}\nNEST = ((1, 2), (3))\nEMPTY = ()\n",
         R"({"SEQ":[1,2,3],"SET":["RED","GREEN"],"NEST":[[1,2],[3]],"EMPTY":[]})"},
        {"D = 12 <km>\nL = (1 <m>, 2)\n", R"({"D":{"value":12,"units":"km"},"L":[{"value":1,"units":"m"},2]})"},
        {"FLAG\nX = 1\n", R"({"FLAG":null,"X":1})"},
        {"OBJECT = IMAGE\n  LINES = 2\n  GROUP = G\n  END_GROUP = G\nEND_OBJECT = IMAGE\nEND\n",
         R"({"IMAGE":{"LINES":2,"G":{}}})"},
        // Repeated names: one key at the first one's place, the values in document order.
        {"A = 1\nB = 2\nA = 3\nOBJECT = A\n  X = 4\nEND_OBJECT = A\n", R"({"A":[1,3,{"X":4}],"B":2})"},
        // JSON keys compare exactly, so names that differ in case stay apart.
        {"Lines = 1\nLINES = 2\n", R"({"Lines":1,"LINES":2})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(json_of_label(c.label), c.json);
    }
}

TEST(Json, EscapesStringsIntoValidJson) {
    struct Case {
        std::string text;
        const char *json;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"tab\there\nline\r\x01\x1f\b\f", R"("tab\there\nline\r\u0001\u001f\b\f")"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"Latin-1 caf\xE9", R"("Latin-1 caf\u00e9")"},
        {"cut \xE2\x82", R"("cut \u00e2\u0082")"},
        {"overlong \xC0\xAF \xE0\x80\xAF", R"("overlong \u00c0\u00af \u00e0\u0080\u00af")"},
        {"surrogate \xED\xA0\x80", R"("surrogate \u00ed\u00a0\u0080")"},
        {"beyond \xF4\x90\x80\x80", R"("beyond \u00f4\u0090\u0080\u0080")"},
        {"del \x7F", "\"del \x7F\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        kval::value_ptr text = kval::new_string(c.text);
        ASSERT_TRUE(text);
        EXPECT_EQ(kval::to_json(text), c.json);
    }
    // Names are escaped the same way.
    kval::parameter_ptr root = kval::new_aggregate("The Container");
    ASSERT_TRUE(kval::add(root.get(), kval::new_assignment("A\"B", kval::new_integer(1))));
    EXPECT_EQ(kval::to_json(root, compact()), R"({"A\"B":1})");
}

TEST(Json, RealsReadBackToTheSameDouble) {
    const double reals[] = {0.1, 1.0 / 3.0, 2.5e-308, 4.9e-324, 1.7976931348623157e308, -0.0, 123456789012345680.0,
                            6.02214076e23};
    for (double real : reals) {
        SCOPED_TRACE(real);
        std::string json = kval::to_json(kval::new_real(real));
        EXPECT_NE(json.find_first_of(".e"), std::string::npos) << json;
        EXPECT_EQ(std::strtod(json.c_str(), nullptr), real) << json;
        EXPECT_EQ(std::signbit(std::strtod(json.c_str(), nullptr)), std::signbit(real)) << json;
    }
    EXPECT_EQ(kval::to_json(kval::new_real(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(kval::to_json(kval::new_real(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(Json, QuotesIntegersBeyondDoublePrecisionOnRequest) {
    kval::json_options chosen = compact();
    chosen.quote_large_integers = true;
    struct Case {
        std::int64_t number;
        int base;
        const char *json;
    };
    const Case cases[] = {
        {9007199254740992LL, 10, "9007199254740992"},
        {9007199254740993LL, 10, R"("9007199254740993")"},
        {-9007199254740993LL, 10, R"("-9007199254740993")"},
        {INT64_MIN, 10, R"("-9223372036854775808")"},
        {-255, 16, "-255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(kval::to_json(kval::new_integer(c.number, c.base), chosen), c.json);
    }
}

TEST(Json, IndentsNestedMembersAndKeepsPlainArraysOnOneLine) {
    const char label[] = "A = (1, 2)\nOBJECT = IMAGE\n  L = (1 <m>)\nEND_OBJECT = IMAGE\nEND\n";
    EXPECT_EQ(json_of_label(label, kval::json_options{}),
              "{\n"
              "  \"A\": [1, 2],\n"
              "  \"IMAGE\": {\n"
              "    \"L\": [\n"
              "      {\n"
              "        \"value\": 1,\n"
              "        \"units\": \"m\"\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}");
}

// Groups in groups, and sequences in sequences, nested depth deep around one integer.
kval::parameter_ptr nested_groups(long depth) {
    KVAL_parameter *inner = kval::new_assignment("X", kval::new_integer(1)).release();
    for (long level = 0; level < depth; ++level) inner = KVAL_new_parameter("G", KVAL_GROUP, inner, nullptr, nullptr);
    return kval::parameter_ptr(inner);
}
kval::value_ptr nested_sequences(long depth) {
    KVAL_value *inner = kval::new_integer(1).release();
    for (long level = 0; level < depth; ++level) inner = KVAL_new_value(KVAL_SEQUENCE, inner, 0, nullptr);
    return kval::value_ptr(inner);
}

// The widest indentation of a line of the text.
std::size_t widest_indentation(const std::string &text) {
    std::size_t widest = 0;
    for (std::size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
        std::size_t indented = text.find_first_not_of(' ', line) - line;
        if (indented > widest) widest = indented;
        if (text.find('\n', line) == std::string::npos) break;
    }
    return widest;
}

// Lines are indented level by level down to json_indent_levels, no further, so that each
// level of a tree nested without limit adds the same length: the text is linear in it.
TEST(Json, IndentationOfDeepTreesStopsGrowingSoTheTextStaysLinear) {
    struct Case {
        const char *what;
        std::function<std::string(long)> json_at_depth;
    };
    const Case cases[] = {
        {"groups", [](long depth) { return kval::to_json(nested_groups(depth), kval::json_options{}); }},
        {"sequences", [](long depth) { return kval::to_json(nested_sequences(depth), kval::json_options{}); }},
    };
    const long depth = 25000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(widest_indentation(c.json_at_depth(21)), widest_indentation(c.json_at_depth(20)) + 2);
        std::string once = c.json_at_depth(depth);
        std::size_t twice = c.json_at_depth(2 * depth).size();
        std::size_t four_times = c.json_at_depth(4 * depth).size();
        EXPECT_EQ(widest_indentation(once), 2 * kval::json_indent_levels);
        EXPECT_EQ(four_times - twice, 2 * (twice - once.size()));
        EXPECT_LT(four_times, 4 * depth * 2 * (2 * kval::json_indent_levels + 16));
    }
}

TEST(Json, GivesTheValueOfOtherParametersAndNullForNothing) {
    kval::parameter_ptr lines = kval::new_assignment("LINES", kval::new_integer(7));
    EXPECT_EQ(kval::to_json(lines), "7");
    EXPECT_EQ(kval::to_json(static_cast<const KVAL_parameter *>(nullptr)), "null");
    EXPECT_EQ(kval::to_json(static_cast<const KVAL_value *>(nullptr)), "null");
    kval::value_ptr empty(KVAL_new_value(0, nullptr, 0, nullptr));
    ASSERT_TRUE(empty);
    EXPECT_EQ(kval::to_json(empty), "null");
}

}  // namespace

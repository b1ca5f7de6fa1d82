// The views of the C++ layer: access by name, subscript and path, value_or, setting
// values in place, removing and detaching members, and the path of a parameter.
#include "kval.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "alloc_fail.h"
#include "test_text.h"

namespace {

const char LABEL[] =
    "PDS_VERSION_ID = PDS3\n"
    "LINES = 7\n"
    "OBJECT = IMAGE\n"
    "  LINES = 512\n"
    "  LINE_SAMPLES = 256\n"
    "  GROUP = DETAIL\n"
    "    LINES = 3\n"
    "  END_GROUP = DETAIL\n"
    "END_OBJECT = IMAGE\n"
    "GROUP = STATE\n"
    "  OBJECT = IMAGE\n"
    "    LINES = 9\n"
    "  END_OBJECT = IMAGE\n"
    "END_GROUP = STATE\n"
    "END\n";

kval::result parsed(const std::string &text) {
    kval::result got = kval::parse(text);
    EXPECT_TRUE(got.clean()) << got.message << " at " << got.line << ":" << got.column;
    return got;
}

// The view reached from the root by one subscript per name.
kval::node subscripted(const kval::result &label, const std::vector<std::string> &names) {
    kval::node at = label.root();
    for (const std::string &name : names) at = at[name];
    return at;
}

TEST(CppNode, SubscriptsNameDirectMembersAndAbsentOnesGiveEmptyViews) {
    kval::result label = parsed(LABEL);
    struct Case {
        std::vector<std::string> names;
        std::optional<std::int64_t> lines;
    };
    const Case cases[] = {
        {{"LINES"}, 7},  // the root's own member, not a deeper one found first
        {{"IMAGE", "LINES"}, 512},
        {{"image", "Lines"}, 512},  // names compare without regard to case
        {{"IMAGE", "DETAIL", "LINES"}, 3},
        {{"STATE", "IMAGE", "LINES"}, 9},
        {{"DETAIL", "LINES"}, std::nullopt},  // DETAIL is not a member of the root
        {{"NOPE", "X", "Y"}, std::nullopt},
        {{"LINES", "X"}, std::nullopt},  // a subscript of an assignment
        {{"IMAGE", "LINE"}, std::nullopt},  // a prefix is not the name
        {{"IMAGE", "LINES_"}, std::nullopt},
        {{"IMAGE", ""}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.names.back());
        kval::node found = subscripted(label, c.names);
        EXPECT_EQ(static_cast<bool>(found), c.lines.has_value());
        EXPECT_EQ(found.as_integer(), c.lines);
    }
    EXPECT_EQ(label["IMAGE"]["LINES"].get(), subscripted(label, {"IMAGE", "LINES"}).get());
}

TEST(CppNode, FindTakesTheSearchPathsBelowTheView) {
    kval::result label = parsed(LABEL);
    struct Case {
        const char *from;  // a member of the root, or "" for the root
        const char *path;
        std::optional<std::int64_t> lines;
    };
    const Case cases[] = {
        {"", "LINES", 7},
        {"", "IMAGE/LINES", 512},
        {"", "/STATE/IMAGE/LINES", 9},
        {"", "DETAIL/LINES", 3},
        {"STATE", "LINES", 9},
        {"STATE", "/LINES", std::nullopt},
        {"IMAGE", "DETAIL/LINES", 3},
        {"NOPE", "LINES", std::nullopt},  // the search of an empty view
        {"LINES", "LINES", std::nullopt},  // the search of an assignment
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.path);
        kval::node from = *c.from != '\0' ? label[c.from] : label.root();
        EXPECT_EQ(from.find(c.path).as_integer(), c.lines);
    }
}

TEST(CppNode, EmptyViewsFindNothingAndEditNothing) {
    kval::result failed = kval::read("/nonexistent/label.lbl");
    ASSERT_FALSE(failed);
    kval::node views[] = {kval::node(), failed["IMAGE"], failed.root()["IMAGE"]["LINES"], failed.root().find("A")};
    for (const kval::node &empty : views) {
        EXPECT_FALSE(empty);
        EXPECT_EQ(empty.name(), "");
        EXPECT_FALSE(empty.is_aggregate());
        EXPECT_TRUE(empty.members().empty());
        EXPECT_EQ(empty.value(), nullptr);
        EXPECT_EQ(empty.as_string(), std::nullopt);
        EXPECT_EQ(empty.value_or(5), 5);
        EXPECT_FALSE(empty.set(1));
        EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
        kval::value_ptr kept = kval::new_integer(1);
        EXPECT_FALSE(empty.set(std::move(kept)));
        EXPECT_TRUE(kept);
        kval::parameter_ptr member = kval::new_assignment("A", kval::new_integer(1));
        EXPECT_FALSE(empty.add(std::move(member)));
        EXPECT_TRUE(member);
        EXPECT_FALSE(empty.remove(kval::node()));
        EXPECT_FALSE(empty.detach(kval::node()));
    }
}

template <typename Fallback, typename = void>
struct has_value_or : std::false_type {};
template <typename Fallback>
struct has_value_or<Fallback,
                    std::void_t<decltype(kval::value_or(std::declval<const KVAL_value *>(), std::declval<Fallback>()))>>
    : std::true_type {};

// PVL has no truth values, and a character fallback would take integers for characters.
static_assert(!has_value_or<bool>::value && !has_value_or<char>::value && !has_value_or<char32_t>::value);
static_assert(has_value_or<std::uint8_t>::value && has_value_or<long double>::value);
static_assert(has_value_or<const char *>::value && has_value_or<std::string>::value);

TEST(CppNode, ValueOrGivesTheValueAsTheFallbacksTypeOrTheFallback) {
    kval::result label = parsed(
        "I = 42\nBIG = 2593763970\nNEG = -5\nNH = -16#FF#\nR = 2.5 <m>\nT = \"a text\"\nN = NAME\n"
        "L = (1, 2)\nFLAG\nGROUP = G\nEND_GROUP = G\n");
    static_assert(std::is_same_v<decltype(label["T"].value_or("-")), std::string_view>);
    static_assert(std::is_same_v<decltype(label["T"].value_or(std::string_view("-"))), std::string_view>);
    static_assert(std::is_same_v<decltype(label["T"].value_or(std::string("-"))), std::string>);
    static_assert(std::is_same_v<decltype(label["I"].value_or(0.0f)), float>);
    static_assert(std::is_same_v<decltype(label["I"].value_or(std::uint8_t{0})), std::uint8_t>);
    struct Case {
        const char *name;
        int as_int;            // fallback -1
        std::int64_t as_int64; // fallback -1
        unsigned as_byte;      // std::uint8_t, fallback 7
        double as_double;      // fallback -1.0
        const char *as_text;   // fallback "-"
    };
    const Case cases[] = {
        {"I", 42, 42, 42, 42.0, "-"},
        {"BIG", -1, 2593763970LL, 7, 2593763970.0, "-"},  // beyond int and a byte: the fallback
        {"NEG", -5, -5, 7, -5.0, "-"},                    // no unsigned value is negative
        {"NH", -255, -255, 7, -255.0, "-"},
        {"R", -1, -1, 7, 2.5, "-"},  // a real is no integer
        {"T", -1, -1, 7, -1.0, "a text"},
        {"N", -1, -1, 7, -1.0, "NAME"},
        {"L", -1, -1, 7, -1.0, "-"},
        {"FLAG", -1, -1, 7, -1.0, "-"},
        {"G", -1, -1, 7, -1.0, "-"},
        {"ABSENT", -1, -1, 7, -1.0, "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kval::node found = label[c.name];
        EXPECT_EQ(found.value_or(-1), c.as_int);
        EXPECT_EQ(found.value_or(std::int64_t{-1}), c.as_int64);
        EXPECT_EQ(found.value_or(std::uint8_t{7}), c.as_byte);
        EXPECT_EQ(found.value_or(-1.0), c.as_double);
        EXPECT_EQ(found.value_or("-"), c.as_text);
        EXPECT_EQ(found.value_or(std::string("-")), c.as_text);
        EXPECT_EQ(kval::value_or(found.get(), -1), c.as_int);
        EXPECT_EQ(kval::value_or(found.value(), std::string_view("-")), c.as_text);
    }
}

TEST(CppNode, SetReplacesTheValueInTheFormOfTheOldOne) {
    struct Case {
        const char *statement;
        std::function<bool(const kval::node &)> edit;
        const char *written;
    };
    const Case cases[] = {
        {"LINES = 512", [](const kval::node &at) { return at.set(1024); }, "LINES = 1024\r\n"},
        {"MASK = 16#FFF#", [](const kval::node &at) { return at.set(255); }, "MASK = 16#FF#\r\n"},
        {"MASK = -16#10#", [](const kval::node &at) { return at.set(-3); }, "MASK = -16#3#\r\n"},
        {"MASK = 16#FFF#", [](const kval::node &at) { return at.set(std::uint64_t{7}); }, "MASK = 16#7#\r\n"},
        {"SIZE = 5 <KB>", [](const kval::node &at) { return at.set(6); }, "SIZE = 6 <KB>\r\n"},
        {"T = Mars", [](const kval::node &at) { return at.set("Moon"); }, "T = Moon\r\n"},
        {"T = Mars", [](const kval::node &at) { return at.set("Moon Base"); }, "T = \"Moon Base\"\r\n"},
        {"T = 2027-01-02", [](const kval::node &at) { return at.set("2027-02-03"); }, "T = 2027-02-03\r\n"},
        {"T = 2027-01-02", [](const kval::node &at) { return at.set("soon"); }, "T = \"soon\"\r\n"},
        {"T = 2027-01-02", [](const kval::node &at) { return at.set("not yet"); }, "T = \"not yet\"\r\n"},
        {"S = 'sym'", [](const kval::node &at) { return at.set(std::string("abc")); }, "S = 'abc'\r\n"},
        {"X = \"one\"", [](const kval::node &at) { return at.set(std::string_view("two words")); },
         "X = \"two words\"\r\n"},
        {"X = 1.5", [](const kval::node &at) { return at.set("text"); }, "X = \"text\"\r\n"},
        {"X = (1, 2)", [](const kval::node &at) { return at.set(3); }, "X = 3\r\n"},
        {"FLAG", [](const kval::node &at) { return at.set(1); }, "FLAG = 1\r\n"},  // becomes an assignment
        // A value handed over replaces the whole value, units included.
        {"X = 5 <m>", [](const kval::node &at) { return at.set(kval::new_string("A", KVAL_IDENTIFIER)); },
         "X = A\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        kval::result label = parsed(std::string(c.statement) + "\nEND\n");
        kval::node at = label.root().members().empty() ? kval::node() : *label.root().members().begin();
        ASSERT_TRUE(at);
        EXPECT_TRUE(c.edit(at));
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
        EXPECT_EQ(kval::to_string(at.get()), c.written);
        kval::result again = kval::parse(kval::to_string(label.tree));
        EXPECT_TRUE(again.clean()) << again.message;
        EXPECT_EQ(kval::to_string(again.tree), kval::to_string(label.tree));
    }
}

TEST(CppNode, SetOfARealKeepsTheUnits) {
    kval::result label = parsed("E = 12 <ms>\nEND\n");
    ASSERT_TRUE(label["E"].set(2.5));
    EXPECT_EQ(label["E"].as_real(), 2.5);
    EXPECT_EQ(label["E"].units(), "ms");
}

TEST(CppNode, SetFailsWithoutChangingTheTree) {
    kval::result label = parsed("X = 5\nGROUP = G\nEND_GROUP = G\nEND\n");
    std::string before = kval::to_string(label.tree);
    struct Case {
        const char *what;
        std::function<bool()> edit;
        int code;
    };
    const Case cases[] = {
        {"an aggregate", [&] { return label["G"].set(1); }, KVAL_ILLEGAL_SYNTAX},
        {"an aggregate, a value handed over", [&] { return label["G"].set(kval::new_integer(1)); },
         KVAL_ILLEGAL_SYNTAX},
        {"no value", [&] {
             KVAL_errno = KVAL_NO_ERROR;
             return label["X"].set(kval::value_ptr());
         },
         KVAL_BAD_ARGUMENT},
        // The reason a constructor left is kept: here a radix out of range.
        {"no value made", [&] { return label["X"].set(kval::new_integer(1, 99)); }, KVAL_BAD_ARGUMENT},
        {"no value made, an aggregate", [&] { return label["G"].set(kval::new_integer(1, 99)); },
         KVAL_ILLEGAL_SYNTAX},
        {"beyond 64 bits", [&] { return label["X"].set(UINT64_MAX); }, KVAL_NUMBER_OVERFLOW},
        {"absent", [&] { return label["Y"].set("a"); }, KVAL_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.edit());
        EXPECT_EQ(KVAL_errno, c.code);
        EXPECT_EQ(kval::to_string(label.tree), before);
    }
    kval::value_ptr kept = kval::new_integer(1);
    EXPECT_FALSE(label["G"].set(std::move(kept)));
    EXPECT_TRUE(kept);  // still the caller's
}

// Under exhausted memory an edit either is made in full or fails with the old value in
// place; nothing leaks (alloc_fail::walk counts what stays allocated). Kinds that the
// writer must check are left out: it writes to a memory stream whose buffer the C library
// allocates out of the count's sight.
TEST(CppNode, SetIsWholeOrNothingWhenMemoryRunsOut) {
    kval::result label = parsed("T = \"Mars\" <km>\nMASK = 16#FFF#\nEND\n");
    struct Case {
        const char *name;
        std::function<bool(const kval::node &)> edit;
        int type;
        std::function<bool(const kval::node &)> holds;
    };
    const Case cases[] = {
        {"T", [](const kval::node &at) { return at.set(std::string("Moon Base")); }, KVAL_TEXT,
         [](const kval::node &at) { return at.as_string() == "Moon Base" && at.units() == "km"; }},
        {"MASK", [](const kval::node &at) { return at.set(255); }, KVAL_INTEGER,
         [](const kval::node &at) { return at.as_integer() == 255 && at.value()->base == 16; }},
        {"MASK", [](const kval::node &at) { return at.set(kval::new_real(0.5)); }, KVAL_REAL,
         [](const kval::node &at) { return at.as_real() == 0.5; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        long refused = alloc_fail::walk([&](long) {
            kval::parameter_ptr copy = kval::duplicate(label.tree.get());
            if (!copy) return;
            kval::node at = kval::node(copy)[c.name];
            const KVAL_value *old = at.value();
            int old_type = old->type;
            if (c.edit(at)) {
                EXPECT_EQ(at.value()->type, c.type);
                EXPECT_TRUE(c.holds(at));
            } else {
                EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
                EXPECT_EQ(at.value(), old);
                EXPECT_EQ(at.value()->type, old_type);
            }
        });
        EXPECT_GT(refused, 0);
    }
}

TEST(CppNode, RemoveAndDetachTakeMembersOutOfTheTree) {
    struct Case {
        const char *aggregate;  // a search path, or "" for the root
        const char *member;     // a search path from the root
        bool detach;
        int code;  // KVAL_NO_ERROR: taken out
        const char *left;
    };
    const char text[] = "A = 1\nGROUP = G\n  B = 2\n  GROUP = H\n    C = 3\n  END_GROUP = H\nEND_GROUP = G\nEND\n";
    const Case cases[] = {
        {"", "A", false, KVAL_NO_ERROR,
         "GROUP = G\r\n\tB = 2\r\n\tGROUP = H\r\n\t\tC = 3\r\n\tEND_GROUP = H\r\nEND_GROUP = G\r\nEND\r\n"},
        {"G", "B", true, KVAL_NO_ERROR,
         "A = 1\r\nGROUP = G\r\n\tGROUP = H\r\n\t\tC = 3\r\n\tEND_GROUP = H\r\nEND_GROUP = G\r\nEND\r\n"},
        // A member anywhere below the aggregate.
        {"", "C", true, KVAL_NO_ERROR,
         "A = 1\r\nGROUP = G\r\n\tB = 2\r\n\tGROUP = H\r\n\tEND_GROUP = H\r\nEND_GROUP = G\r\nEND\r\n"},
        {"", "H", false, KVAL_NO_ERROR, "A = 1\r\nGROUP = G\r\n\tB = 2\r\nEND_GROUP = G\r\nEND\r\n"},
        // Not below that aggregate, or no aggregate: the tree unchanged.
        {"H", "A", false, KVAL_EMPTY, nullptr},
        {"H", "B", true, KVAL_EMPTY, nullptr},
        {"A", "B", true, KVAL_ILLEGAL_SYNTAX, nullptr},
        {"", "NONE", false, KVAL_BAD_ARGUMENT, nullptr},
        {"NONE", "A", true, KVAL_BAD_ARGUMENT, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.aggregate) + (c.detach ? " detach " : " remove ") + c.member);
        kval::result label = parsed(text);
        std::string before = kval::to_string(label.tree);
        kval::node aggregate = *c.aggregate != '\0' ? label.root().find(c.aggregate) : label.root();
        kval::node member = label.root().find(c.member);
        bool taken = false;
        if (c.detach) {
            kval::parameter_ptr detached = aggregate.detach(member);
            taken = static_cast<bool>(detached);
            if (detached) {
                EXPECT_EQ(detached.get(), member.get());
                EXPECT_EQ(kval::path_of(label.tree.get(), detached.get()), std::nullopt);
                // The caller owns it now and may put it elsewhere.
                EXPECT_TRUE(label.root().add(std::move(detached)));
            }
        } else {
            taken = aggregate.remove(member);
        }
        EXPECT_EQ(taken, c.code == KVAL_NO_ERROR);
        EXPECT_EQ(KVAL_errno, c.code);
        if (!taken) {
            EXPECT_EQ(kval::to_string(label.tree), before);
            continue;
        }
        std::string left = c.left;
        if (c.detach) {
            // The detached member was added again at the end of the root.
            kval::node moved = *std::next(label.root().members().begin(), KVAL_count_parameters(label.tree.get()) - 1);
            left.insert(left.size() - 5, kval::to_string(moved.get()));
        }
        EXPECT_EQ(kval::to_string(label.tree), left);
    }
}

TEST(CppNode, PathsReadBackToTheirParameters) {
    kval::result label = parsed(LABEL);
    const std::vector<std::string> expected = {
        "/PDS_VERSION_ID", "/LINES", "/IMAGE", "/IMAGE/LINES", "/IMAGE/LINE_SAMPLES", "/IMAGE/DETAIL",
        "/IMAGE/DETAIL/LINES", "/STATE", "/STATE/IMAGE", "/STATE/IMAGE/LINES",
    };
    std::vector<std::string> seen;
    for (KVAL_parameter *at = nullptr;
         (at = KVAL_find_parameter(label.tree.get(), at, KVAL_FIND_ANY, nullptr, nullptr)) != nullptr;) {
        std::optional<std::string> path = kval::path_of(label.tree.get(), at);
        ASSERT_TRUE(path);
        seen.push_back(*path);
        EXPECT_EQ(kval::find_first(label.tree, *path), at) << *path;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(kval::path_of(label.tree.get(), label.tree.get()), "/");

    const char *saved = KVAL_parameter_path_delimiter;
    KVAL_parameter_path_delimiter = ".";
    KVAL_parameter *deep = kval::find_first(label.tree, "DETAIL.LINES");
    EXPECT_EQ(kval::path_of(label.tree.get(), deep), ".IMAGE.DETAIL.LINES");
    EXPECT_EQ(kval::find_first(label.tree, *kval::path_of(label.tree.get(), deep)), deep);
    KVAL_parameter_path_delimiter = "";
    EXPECT_EQ(kval::path_of(label.tree.get(), deep), "LINES");  // without a delimiter a path is a name
    KVAL_parameter_path_delimiter = saved;
}

TEST(CppNode, PathsOfWhatIsNotInTheTreeAreEmpty) {
    kval::result label = parsed(LABEL);
    kval::result other = parsed(LABEL);
    kval::parameter_ptr loose = kval::new_assignment("LINES", kval::new_integer(1));
    struct Case {
        const char *what;
        const KVAL_parameter *root, *parameter;
    };
    const Case cases[] = {
        {"another tree's", label.tree.get(), kval::find_first(other.tree, "LINES")},
        {"a loose record", label.tree.get(), loose.get()},
        {"null", label.tree.get(), nullptr},
        {"below an assignment", kval::find_first(label.tree, "LINES"), kval::find_first(label.tree, "LINES")},
        {"below null", nullptr, kval::find_first(label.tree, "LINES")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kval::path_of(c.root, c.parameter), std::nullopt);
    }
}

// No recursion: a tree of any depth has its paths found, within the stack of a thread.
TEST(CppNode, PathsOfDeepTreesAreFoundWithoutRecursion) {
    constexpr int depth = 100000;
    kval::parameter_ptr root = kval::new_aggregate("The Container");
    ASSERT_TRUE(root);
    KVAL_parameter *innermost = root.get();
    for (int level = 0; level < depth; ++level) {
        kval::parameter_ptr inner = kval::new_aggregate("G");
        KVAL_parameter *next = inner.get();
        ASSERT_TRUE(kval::add(innermost, std::move(inner)));
        innermost = next;
    }
    ASSERT_TRUE(kval::add(innermost, kval::new_assignment("X", kval::new_integer(1))));
    KVAL_parameter *x = kval::node(innermost)["X"].get();
    std::string expected;
    for (int level = 0; level < depth; ++level) expected += "/G";
    EXPECT_EQ(kval::path_of(root.get(), x), expected + "/X");
}

// Where two members of an aggregate share a name, the path names the first, as the
// search reads it.
TEST(CppNode, APathNamesTheFirstOfMembersThatShareTheName) {
    kval::result label = parsed("A = 1\nA = 2\nEND\n");
    KVAL_parameter *second = label.tree->value.parameters[1];
    EXPECT_EQ(kval::path_of(label.tree.get(), second), "/A");
    EXPECT_EQ(label["A"].value_or(0), 1);
}

// value_as refuses what T does not hold as it is; value_or gives the fallback there.
TEST(CppNode, ValueAsRefusesRatherThanTruncates) {
    kval::result label = parsed(
        "BIG = 3000000000\nNEG = -1\nTWO = 2.0\nF24 = 16777216\nF24_1 = 16777217\nD53 = 9007199254740992\n"
        "D53_1 = 9007199254740993\nD53_2 = 9007199254740994\nHUGE = 1E300\nT = \"3\"\nMIN = -2147483648\n");
    using o_int = std::optional<int>;
    using o_u32 = std::optional<std::uint32_t>;
    using o_i64 = std::optional<std::int64_t>;
    using o_float = std::optional<float>;
    using o_double = std::optional<double>;
    using o_text = std::optional<std::string>;
    struct Case {
        const char *name;
        o_int as_int;
        o_u32 as_u32;
        o_i64 as_i64;
        o_float as_float;
        o_double as_double;
        o_text as_text;
    };
    const Case cases[] = {
        {"BIG", {}, 3000000000u, 3000000000, 3e9f, 3e9, {}},  // 2^9 x 5859375: float holds it
        {"NEG", -1, {}, -1, -1.0f, -1.0, {}},
        {"TWO", {}, {}, {}, 2.0f, 2.0, {}},  // a real is no integer, whole or not
        {"F24", 16777216, 16777216u, 16777216, 16777216.0f, 16777216.0, {}},
        {"F24_1", 16777217, 16777217u, 16777217, {}, 16777217.0, {}},  // float holds it only rounded
        {"D53", {}, {}, 9007199254740992, 9007199254740992.0f, 9007199254740992.0, {}},
        {"D53_1", {}, {}, 9007199254740993, {}, {}, {}},
        {"D53_2", {}, {}, 9007199254740994, {}, 9007199254740994.0, {}},  // double holds it, float not
        {"HUGE", {}, {}, {}, {}, 1e300, {}},  // beyond float: no infinity made up
        {"T", {}, {}, {}, {}, {}, "3"},       // a text is never a number
        {"MIN", -2147483647 - 1, {}, -2147483648LL, -2147483648.0f, -2147483648.0, {}},
        {"ABSENT", {}, {}, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kval::node found = label[c.name];
        EXPECT_EQ(found.as<int>(), c.as_int);
        EXPECT_EQ(found.as<std::uint32_t>(), c.as_u32);
        EXPECT_EQ(found.as<std::int64_t>(), c.as_i64);
        EXPECT_EQ(found.as<float>(), c.as_float);
        EXPECT_EQ(found.as<double>(), c.as_double);
        EXPECT_EQ(found.as<std::string>(), c.as_text);
        EXPECT_EQ(kval::value_as<int>(found.get()), c.as_int);
        EXPECT_EQ(found.value_or(-7), c.as_int.value_or(-7));
        EXPECT_EQ(found.value_or(-7.0f), c.as_float.value_or(-7.0f));
        EXPECT_EQ(found.value_or(-7.0), c.as_double.value_or(-7.0));
    }
    static_assert(std::is_same_v<decltype(label["T"].as<std::string_view>()), std::optional<std::string_view>>);
}

// operator[] looks at direct members only, find at every depth, in document order.
TEST(CppNode, FindLooksAtEveryDepthWhereTheSubscriptLooksAtMembers) {
    kval::result label = parsed(LABEL);
    EXPECT_FALSE(label["DETAIL"]);
    EXPECT_EQ(label.find("DETAIL").name(), "DETAIL");
    EXPECT_EQ(label.find("DETAIL")["LINES"].value_or(0), 3);
    EXPECT_EQ(label["LINES"].value_or(0), 7);
    EXPECT_EQ(label.find("IMAGE/LINES").value_or(0), 512);
    EXPECT_FALSE(label.find("NO_SUCH"));
    if (!test_text::corpus_present()) GTEST_SKIP() << "the corpus of real labels is not there";
    const std::string path = std::string(KVAL_CORPUS_DIR) + "/gdal/autotest/gdrivers/data/pds/ESP_013951_1955_RED.LBL";
    kval::result product = kval::read(path);
    ASSERT_TRUE(product.tree);
    EXPECT_FALSE(product["IMAGE"]) << "IMAGE lies inside another object";
    kval::node image = product.find("IMAGE");
    ASSERT_TRUE(image);
    EXPECT_TRUE(image.is_aggregate());
    EXPECT_NE(kval::parent_of(product.tree, image.get()), product.tree.get());
    EXPECT_GT(image["LINES"].value_or(0), 0);
}

TEST(CppNode, MembersAreViews) {
    kval::result label = parsed(LABEL);
    std::vector<std::string> names;
    for (kval::node member : label.root().members()) names.emplace_back(member.name());
    EXPECT_EQ(names, (std::vector<std::string>{"PDS_VERSION_ID", "LINES", "IMAGE", "STATE"}));
    std::vector<int> lines;
    for (kval::node member : label["IMAGE"].members()) lines.push_back(member.value_or(-1));
    EXPECT_EQ(lines, (std::vector<int>{512, 256, -1}));  // DETAIL holds no value
    kval::node_range<KVAL_parameter> members = label.root().members();
    EXPECT_EQ(std::distance(members.begin(), members.end()), 4);
    EXPECT_EQ(*members.records().begin(), label.tree->value.parameters[0]);
    EXPECT_TRUE(kval::node().members().empty());
}

TEST(CppNode, ViewsOfAConstTreeAreConst) {
    kval::result label = parsed(LABEL);
    const KVAL_parameter *root = label.tree.get();
    kval::const_node view = root;
    static_assert(std::is_same_v<decltype(view["IMAGE"]), kval::const_node>);
    static_assert(std::is_same_v<decltype(view.find("LINES").get()), const KVAL_parameter *>);
    static_assert(std::is_same_v<decltype(*view.members().begin()), kval::const_node>);
    static_assert(std::is_convertible_v<kval::node, kval::const_node>);
    static_assert(!std::is_convertible_v<kval::const_node, kval::node>);
    EXPECT_EQ(view["STATE"]["IMAGE"]["LINES"].value_or(0), 9);
    kval::const_node from_mutable = label["IMAGE"];
    EXPECT_EQ(from_mutable["LINE_SAMPLES"].value_or(0), 256);
}

}  // namespace

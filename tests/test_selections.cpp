// Selection tables: typed values of named parameters copied into application storage.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "KVAL_selections.h"
#include "alloc_fail.h"
#include "test_trees.h"

namespace {

using test_trees::integer;
using test_trees::real;

// A marker with every bit set, which is compared but not read through. Storing it in
// KVAL_selections_error before a call turns listing mode on.
const KVAL_selection *const LISTING = reinterpret_cast<const KVAL_selection *>(~std::uintptr_t{0});

KVAL_value *text(int type, const char *string) { return KVAL_new_value(type, string, 0, nullptr); }

// The first member goes in when the array is created and the others are appended, so the list must
// hold at least one value. With a single member the loop does not run.
KVAL_value *array(int type, std::initializer_list<KVAL_value *> members) {
    auto it = members.begin();
    KVAL_value *made = KVAL_new_value(type, *it, 0, nullptr);
    for (++it; it != members.end(); ++it) KVAL_add_value(made, *it);
    return made;
}

KVAL_parameter *assign(const char *name, KVAL_value *value) {
    return KVAL_new_parameter(name, KVAL_ASSIGNMENT, value, nullptr, nullptr);
}

KVAL_parameter *aggregate(int classification, const char *name, std::initializer_list<KVAL_parameter *> members) {
    KVAL_parameter *made = KVAL_new_parameter(name, classification, nullptr, nullptr, nullptr);
    for (KVAL_parameter *member : members) KVAL_add_parameter(made, member);
    return made;
}

KVAL_parameter *root(std::initializer_list<KVAL_parameter *> members) {
    return aggregate(KVAL_GROUP, "The Container", members);
}

// None of the trees below holds this number, so a slot that still has it was not written.
constexpr int32_t UNTOUCHED = -777;

// KVAL_selections_error is global and keeps its value after a call. Clearing it before and after
// each test keeps listing mode or an old entry pointer from reaching the next one. The tree is
// freed here so that a test left early by a failed ASSERT still releases it.
struct Selections : ::testing::Test {
    KVAL_parameter *tree = nullptr;
    void SetUp() override { KVAL_selections_error = nullptr; }
    void TearDown() override {
        KVAL_free_parameter(tree);
        KVAL_selections_error = nullptr;
    }
};

TEST_F(Selections, EmptyTableTouchesNothing) {
    tree = root({assign("A", integer(1))});
    int32_t slot = UNTOUCHED;
    // The null name alone ends the table. The type, count and slot of this entry are usable, so a
    // walk that checked them instead would write 1 into the slot.
    KVAL_selection table[] = {{nullptr, KVAL_INTEGER, 1, &slot}};
    EXPECT_EQ(KVAL_selections(tree, table), KVAL_NO_ERROR);
    EXPECT_EQ(slot, UNTOUCHED);
    EXPECT_EQ(KVAL_selections_error, nullptr);
}

TEST_F(Selections, MissingTreeOrTableIsABadArgumentAndEndsListingMode) {
    tree = root({assign("A", integer(1))});
    KVAL_selection table[] = {{nullptr, 0, 0, nullptr}};
    // The first pass leaves out the tree and the second the table. Listing mode is switched on
    // again for each, since the call before has cleared it.
    for (int which = 0; which < 2; ++which) {
        KVAL_selections_error = LISTING;
        int code = which == 0 ? KVAL_selections(nullptr, table) : KVAL_selections(tree, nullptr);
        EXPECT_EQ(code, KVAL_BAD_ARGUMENT);
        EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
        EXPECT_EQ(KVAL_selections_error, nullptr);
    }
}

// Integer slots: which values of a parameter land in which of five slots.
struct integer_case {
    const char *what;
    // The number of slots the table entry offers, which can be smaller than the five that are
    // checked.
    int32_t count;
    // A function and not a ready value, because the tree that takes the value is freed after its
    // row.
    KVAL_value *(*make)();
    // Covers all five slots, so that a write past count is noticed too.
    int32_t expected[5];
};

// Values that do not fit the requested type leave no gap: from (1, A, 3) the integers go to slots
// 0 and 1. The count therefore limits stored values, not values looked at.
const integer_case INTEGER_CASES[] = {
    {"a single value goes to slot 0", 3, [] { return integer(42); },
     {42, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    {"values of another type take no slot", 5,
     [] { return array(KVAL_SEQUENCE, {integer(1), text(KVAL_SYMBOL, "A"), integer(3)}); },
     {1, 3, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    {"count limits the slots", 2, [] { return array(KVAL_SEQUENCE, {integer(1), integer(2), integer(3)}); },
     {1, 2, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    {"count 0 copies nothing", 0, [] { return integer(5); },
     {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    {"a real is not an integer", 5, [] { return array(KVAL_SET, {real(2.0), integer(9)}); },
     {9, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    {"nested arrays never match", 5,
     [] { return array(KVAL_SEQUENCE, {array(KVAL_SEQUENCE, {integer(1)}), array(KVAL_SET, {integer(2)})}); },
     {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    {"the 32-bit limits are copied", 5,
     [] { return array(KVAL_SEQUENCE, {integer(INT32_MAX), integer(INT32_MIN)}); },
     {INT32_MAX, INT32_MIN, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
    {"integers beyond 32 bits take no slot", 5,
     [] {
         // 2147483648 is one above INT32_MAX and -2147483649 is one below INT32_MIN. Cutting them
         // to 32 bits would store wrong numbers, so they are passed over, and 7 and -8 move up to
         // slots 0 and 1.
         return array(KVAL_SEQUENCE, {integer(INT64_C(2147483648)), integer(7), integer(INT64_C(-2147483649)),
                                      integer(INT64_C(2593763970)), integer(-8)});
     },
     {7, -8, UNTOUCHED, UNTOUCHED, UNTOUCHED}},
};

TEST_F(Selections, IntegerSlots) {
    for (const integer_case &c : INTEGER_CASES) {
        SCOPED_TRACE(c.what);
        tree = root({assign("VALUE", c.make())});
        int32_t slots[5] = {UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
        KVAL_selection table[] = {{"VALUE", KVAL_INTEGER, c.count, slots}, {nullptr, 0, 0, nullptr}};
        EXPECT_EQ(KVAL_selections(tree, table), KVAL_NO_ERROR);
        EXPECT_EQ(KVAL_selections_error, nullptr);
        for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(slots[slot], c.expected[slot]) << "slot " << slot;
        // The next row builds its own tree. Setting the pointer to null keeps TearDown from
        // freeing the last one a second time.
        KVAL_free_parameter(tree);
        tree = nullptr;
    }
}

TEST_F(Selections, RealsAndEveryStringKind) {
    tree = root({assign("SCALE", array(KVAL_SEQUENCE, {integer(1), real(2.5), real(-0.25)})),
                 assign("NAMES", array(KVAL_SEQUENCE, {text(KVAL_IDENTIFIER, "ID"), text(KVAL_SYMBOL, "SYM"),
                                                       text(KVAL_TEXT, "a text"), integer(3),
                                                       text(KVAL_DATE_TIME, "2001-01-01T00:00")}))});
    // SCALE is (1, 2.5, -0.25). The integer 1 is not converted to a real, so two slots are filled
    // and the third keeps its -1.
    double reals[3] = {-1, -1, -1};
    char *strings[5] = {};
    // KVAL_STRING matches each of the four string types in NAMES. The integer among them is
    // skipped, so five slots receive four strings and the last one stays null.
    KVAL_selection table[] = {{"SCALE", KVAL_REAL, 3, reals}, {"NAMES", KVAL_STRING, 5, strings}, {nullptr, 0, 0, nullptr}};
    ASSERT_EQ(KVAL_selections(tree, table), KVAL_NO_ERROR);
    EXPECT_EQ(reals[0], 2.5);
    EXPECT_EQ(reals[1], -0.25);
    EXPECT_EQ(reals[2], -1);
    // NAMES is the second member of the root, hence index 1. Its list still includes the integer
    // at index 3, which is why strings[3] is compared with names[4].
    const KVAL_value *const *names = tree->value.parameters[1]->value.value->datum.list;
    // On char pointers EXPECT_EQ compares addresses and not text. The stored strings belong to the
    // tree and are valid only while it lives.
    EXPECT_EQ(strings[0], names[0]->datum.string) << "a pointer into the tree, not a copy";
    EXPECT_EQ(strings[1], names[1]->datum.string);
    EXPECT_EQ(strings[2], names[2]->datum.string);
    EXPECT_EQ(strings[3], names[4]->datum.string);
    EXPECT_EQ(strings[4], nullptr);
}

TEST_F(Selections, FirstMatchInDepthFirstOrderWithoutRegardToCase) {
    tree = root({aggregate(KVAL_GROUP, "IMAGE", {assign("lines", integer(512))}), assign("LINES", integer(3)),
                 aggregate(KVAL_OBJECT, "OTHER", {assign("Lines", integer(9))})});
    int32_t first = UNTOUCHED, by_path = UNTOUCHED;
    KVAL_selection table[] = {{"LINES", KVAL_INTEGER, 1, &first}, {"OTHER/LINES", KVAL_INTEGER, 1, &by_path},
                              {nullptr, 0, 0, nullptr}};
    EXPECT_EQ(KVAL_selections(tree, table), KVAL_NO_ERROR);
    // The search goes down into IMAGE before it moves on to the next root member, so it meets 512
    // ahead of the 3 at the top level. The path in the second entry is what reaches the 9 in
    // OTHER.
    EXPECT_EQ(first, 512);
    EXPECT_EQ(by_path, 9);
}

TEST_F(Selections, AggregatesAndBareNamesGiveNothingAndAbsentNamesAreNoError) {
    tree = root({aggregate(KVAL_GROUP, "G", {assign("X", integer(1))}),
                 KVAL_new_parameter("FLAG", KVAL_TOKEN, nullptr, nullptr, nullptr)});
    int32_t g = UNTOUCHED, flag = UNTOUCHED, missing = UNTOUCHED;
    // G and FLAG are found but have no value of their own to copy. The integer inside G is not
    // used for G itself.
    KVAL_selection table[] = {{"G", KVAL_INTEGER, 1, &g}, {"FLAG", KVAL_INTEGER, 1, &flag},
                              {"MISSING", KVAL_INTEGER, 1, &missing}, {nullptr, 0, 0, nullptr}};
    EXPECT_EQ(KVAL_selections(tree, table), KVAL_NO_ERROR);
    EXPECT_EQ(g, UNTOUCHED);
    EXPECT_EQ(flag, UNTOUCHED);
    EXPECT_EQ(missing, UNTOUCHED);
}

TEST_F(Selections, AnUncopyableTypeFailsThatEntryAndTheWalkGoesOn) {
    tree = root({assign("N", array(KVAL_SEQUENCE, {integer(1), real(2.0), integer(3)})), assign("A", integer(4)),
                 assign("B", integer(5))});
    int32_t numeric[3] = {UNTOUCHED, UNTOUCHED, UNTOUCHED};
    int32_t after = UNTOUCHED, later = UNTOUCHED;
    int32_t limited[1] = {UNTOUCHED};
    // The failing entry stands between good ones to show that the walk continues. The later entry
    // for N asks for one integer and gets 1, and the absent name shares the slot of B, which must
    // keep its 5.
    KVAL_selection table[] = {{"A", KVAL_INTEGER, 1, &after},
                              {"N", KVAL_NUMERIC, 2, numeric},
                              {"B", KVAL_INTEGER, 1, &later},
                              {"N", KVAL_INTEGER, 1, limited},
                              {"NOT_THERE", KVAL_INTEGER, 1, &later},
                              {nullptr, 0, 0, nullptr}};
    KVAL_selections_error = LISTING;
    testing::internal::CaptureStderr();
    EXPECT_EQ(KVAL_selections(tree, table), KVAL_ILLEGAL_SYNTAX) << "later searches do not clear the code";
    std::string listing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
    // The same variable switches listing on and reports the first failing entry, so recording that
    // entry overwrites the marker.
    EXPECT_EQ(KVAL_selections_error, &table[1]);
    EXPECT_EQ(after, 4);
    EXPECT_EQ(later, 5);
    // The same parameter that failed as KVAL_NUMERIC is copied normally when asked for as
    // KVAL_INTEGER.
    EXPECT_EQ(limited[0], 1);
    for (int32_t slot : numeric) EXPECT_EQ(slot, UNTOUCHED);
    // The failing entry ends listing mode: what follows it is not listed.
    EXPECT_EQ(listing, "KVAL_selections: Found A\n\tinteger - 4\nKVAL_selections: Found N\n");
}

TEST_F(Selections, ListingModeShowsEachFoundParameterAndStoredValue) {
    tree = root({assign("EOL", integer(-1)),
                 assign("SCALE", array(KVAL_SEQUENCE, {real(2.5), real(1e20), integer(INT64_C(5000000000))})),
                 assign("BIG", array(KVAL_SEQUENCE, {integer(INT64_C(5000000000)), integer(6)})),
                 assign("FORMAT", text(KVAL_SYMBOL, "BYTE")), assign("NONE", integer(1))});
    int32_t eol = 0, none[1] = {UNTOUCHED}, big = 0;
    double scale[3] = {};
    char *format = nullptr;
    // Only stored values are listed. SCALE leaves out its integer, BIG leaves out 5000000000
    // because it exceeds 32 bits, and NONE has a count of 0, so its name appears without a value
    // line.
    KVAL_selection table[] = {{"EOL", KVAL_INTEGER, 1, &eol},     {"SCALE", KVAL_REAL, 3, scale},
                              {"BIG", KVAL_INTEGER, 1, &big},     {"FORMAT", KVAL_STRING, 1, &format},
                              {"NONE", KVAL_INTEGER, 0, none},    {nullptr, 0, 0, nullptr}};
    KVAL_selections_error = LISTING;
    testing::internal::CaptureStderr();
    EXPECT_EQ(KVAL_selections(tree, table), KVAL_NO_ERROR);
    std::string listing = testing::internal::GetCapturedStderr();
    // No entry failed, so listing mode is still on after the call.
    EXPECT_EQ(KVAL_selections_error, LISTING);
    EXPECT_EQ(listing,
              "KVAL_selections: Found EOL\n\tinteger - -1\n"
              "KVAL_selections: Found SCALE\n\treal - 2.5\n\treal - 1e+20\n"
              "KVAL_selections: Found BIG\n\tinteger - 6\n"
              "KVAL_selections: Found FORMAT\n\tstring - BYTE\n"
              "KVAL_selections: Found NONE\n");
    EXPECT_EQ(none[0], UNTOUCHED);
    EXPECT_EQ(big, 6);
}

TEST_F(Selections, TheListingIgnoresTheProcessLocale) {
    // This locale writes a decimal comma, so formatting that followed it would print 2,5. A failed
    // setlocale changes nothing, so skipping here needs no restoring.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "locale de_DE.UTF-8 not installed";
    tree = root({assign("SCALE", real(2.5))});
    double scale = 0;
    KVAL_selection table[] = {{"SCALE", KVAL_REAL, 1, &scale}, {nullptr, 0, 0, nullptr}};
    KVAL_selections_error = LISTING;
    testing::internal::CaptureStderr();
    int code = KVAL_selections(tree, table);
    std::string listing = testing::internal::GetCapturedStderr();
    // The locale belongs to the whole process and is put back before the checks, so that later
    // tests run under the C locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(code, KVAL_NO_ERROR);
    EXPECT_EQ(listing, "KVAL_selections: Found SCALE\n\treal - 2.5\n");
}

TEST_F(Selections, TheLastSearchDecidesTheResult) {
    int32_t slot = UNTOUCHED;
    KVAL_selection table[] = {{"A", KVAL_INTEGER, 1, &slot}, {nullptr, 0, 0, nullptr}};
    tree = root({});
    // The table has an entry to look for, but the root has no members, and the code of that search
    // becomes the result.
    EXPECT_EQ(KVAL_selections(tree, table), KVAL_EMPTY) << "a tree without members";
    KVAL_free_parameter(tree);
    // The root itself is now called A, like the entry, yet it is not taken as a match, because a
    // search needs an aggregate to look in. The first tree had to be freed before its pointer was
    // replaced.
    tree = assign("A", integer(1));
    EXPECT_EQ(KVAL_selections(tree, table), KVAL_ILLEGAL_SYNTAX) << "a tree that is no aggregate";
    // A search that fails is not charged to a table entry, so the pointer stays null even though
    // the call returned an error.
    EXPECT_EQ(KVAL_selections_error, nullptr);
    EXPECT_EQ(slot, UNTOUCHED);
}

TEST_F(Selections, ExhaustedMemoryInTheSearchLeavesNothingBehind) {
    tree = root({aggregate(KVAL_GROUP, "IMAGE", {assign("LINES", integer(512))})});
    // The slot and the table are made anew in each run, so a value from an earlier run cannot hide
    // a missing write. A run either reports exhausted memory and leaves the slot alone, or
    // succeeds in full.
    long refused = alloc_fail::walk([&](long) {
        int32_t slot = UNTOUCHED;
        KVAL_selection table[] = {{"IMAGE/LINES", KVAL_INTEGER, 1, &slot}, {nullptr, 0, 0, nullptr}};
        int code = KVAL_selections(tree, table);
        if (code == KVAL_OUT_OF_MEMORY) {
            EXPECT_EQ(slot, UNTOUCHED);
        } else {
            EXPECT_EQ(code, KVAL_NO_ERROR);
            EXPECT_EQ(slot, 512);
        }
    });
    // Guards against a walk in which no allocation was refused, since the out-of-memory branch
    // would then go untested.
    EXPECT_GE(refused, 1);
}

}  // namespace

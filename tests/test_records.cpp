// Constructing, duplicating, releasing, counting and indexing records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "alloc_fail.h"
#include "internal.h"
#include "test_trees.h"

namespace {

using test_trees::array;
using test_trees::expect_list_slots;
using test_trees::group;
using test_trees::integer;
using test_trees::walk_on_fresh;

// Stored in KVAL_errno before a call. Finding KVAL_NO_ERROR afterwards then proves that the call
// itself set the code, and finding this value proves that it left the code alone.
constexpr int UNTOUCHED = -77;

// The new parameter takes over the value, which is later released with it, while the name and the
// comment are copied. The data pointer is stored as it is.
KVAL_parameter *assignment(const char *name, KVAL_value *value, const char *comment = nullptr, void *data = nullptr) {
    return KVAL_new_parameter(name, KVAL_ASSIGNMENT, value, comment, data);
}

// Two nulls are equal through the pointer comparison; a null against a text is unequal and never
// reaches strcmp.
bool same_text(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// Texts and lists of the copy are equal to the source's but never the same storage.
void expect_distinct_text(const char *source, const char *copy, const std::string &where) {
    EXPECT_TRUE(same_text(source, copy)) << where;
    // A null source text has a null copy, so the pointers are rightly equal then and the storage
    // check applies to real texts alone.
    if (source != nullptr) {
        EXPECT_NE(source, copy) << where << ": shares the source's text";
    }
}

// Walks both trees in step, and the path in where grows with the depth, as in "tree/The
// Container/IMAGE/SUB/SEQ value/1". A failed ASSERT leaves just the current level, so the callers
// above go on with the remaining members.
void expect_deep_copy(const KVAL_value *source, const KVAL_value *copy, const std::string &where) {
    ASSERT_NE(copy, nullptr) << where;
    EXPECT_NE(copy, source) << where;
    EXPECT_EQ(copy->type, source->type) << where;
    EXPECT_EQ(copy->base, source->base) << where;
    expect_distinct_text(source->units, copy->units, where + " units");
    if (source->type & KVAL_ARRAY) {
        // A null list is how an array without members is stored, and the copy has to keep it null
        // rather than hold an allocated list with no entries.
        if (source->datum.list == nullptr) {
            EXPECT_EQ(copy->datum.list, nullptr) << where;
            return;
        }
        ASSERT_NE(copy->datum.list, nullptr) << where;
        EXPECT_NE(copy->datum.list, source->datum.list) << where;
        std::size_t count = 0;
        // The source's closing null sets the length. An early null in the copy fails the non-null
        // check one level down, and a copy with extra members fails the check for a null at count.
        for (; source->datum.list[count]; ++count)
            expect_deep_copy(source->datum.list[count], copy->datum.list[count], where + "/" + std::to_string(count));
        EXPECT_EQ(copy->datum.list[count], nullptr) << where;
        expect_list_slots(copy->datum.list, count, where);
    } else if (source->type & KVAL_STRING) {
        expect_distinct_text(source->datum.string, copy->datum.string, where + " string");
    } else {
        // Comparing the whole union covers integers, reals and records of type 0 without choosing
        // a member, and compares reals bit for bit.
        EXPECT_EQ(std::memcmp(&copy->datum, &source->datum, sizeof source->datum), 0) << where;
    }
}

// The parameter counterpart of the value walk, which it enters for the value of an assignment. The
// data pointer must be equal, not distinct: it belongs to the application, so a duplicate carries
// the same address and does not copy what it points to.
void expect_deep_copy(const KVAL_parameter *source, const KVAL_parameter *copy, const std::string &where) {
    ASSERT_NE(copy, nullptr) << where;
    EXPECT_NE(copy, source) << where;
    EXPECT_EQ(copy->classification, source->classification) << where;
    EXPECT_EQ(copy->data, source->data) << where;
    expect_distinct_text(source->name, copy->name, where + " name");
    expect_distinct_text(source->comment, copy->comment, where + " comment");
    // A null name cannot be appended to a std::string, so an unnamed record shows as "?" in the
    // path.
    std::string here = where + "/" + (source->name ? source->name : "?");
    // The classification decides which member of the value union is in use: a list of parameters
    // for aggregates, a single value for the rest.
    if (kval_internal::is_aggregate(source->classification)) {
        if (source->value.parameters == nullptr) {
            EXPECT_EQ(copy->value.parameters, nullptr) << here;
            return;
        }
        ASSERT_NE(copy->value.parameters, nullptr) << here;
        EXPECT_NE(copy->value.parameters, source->value.parameters) << here;
        std::size_t count = 0;
        for (; source->value.parameters[count]; ++count)
            expect_deep_copy(source->value.parameters[count], copy->value.parameters[count], here);
        EXPECT_EQ(copy->value.parameters[count], nullptr) << here;
        expect_list_slots(copy->value.parameters, count, here);
    } else if (source->value.value == nullptr) {
        // Tokens and closing statements such as END_GROUP have no value, and the copy must not
        // gain one.
        EXPECT_EQ(copy->value.value, nullptr) << here;
    } else {
        expect_deep_copy(source->value.value, copy->value.value, here + " value");
    }
}

// Its address alone matters: the tests check that the pointer is carried through and never look at
// the number.
int application_datum = 0;

// A label of some depth with every kind of record: comments, units, strings, reals, based
// integers, nested and empty arrays, empty aggregates, closing statements and a datum.
KVAL_parameter *sample_tree() {
    // The constructors take numbers by address and store the number itself, so these locals may go
    // away when the function returns although the tree lives on.
    double half = 0.5;
    long big = 5000000000L;
    long pattern = 0xFF7FFFFFL;
    // Builds (1, {0.5 <m>, 'x'}, {}), so a walk meets an array within an array, a member with
    // units and an array without a list. The allocation test for duplicates counts the storage of
    // exactly this value, so a change here changes its expected 10.
    KVAL_value *sequence = array(KVAL_SEQUENCE, {integer(1), array(KVAL_SET, {KVAL_new_value(KVAL_REAL, &half, 0, "m"),
                                                                          KVAL_new_value(KVAL_SYMBOL, "x", 0, nullptr)}),
                                                 KVAL_new_value(KVAL_SET, nullptr, 0, nullptr)});
    KVAL_parameter *sub = group("SUB", {assignment("SEQ", sequence, "/* nested */"), group("EMPTY", {})});
    KVAL_parameter *image = group("IMAGE", {assignment("LINES", integer(512, "pixels"), nullptr, &application_datum),
                                            assignment("NAME", KVAL_new_value(KVAL_TEXT, "Mars", 0, nullptr)),
                                            assignment("MASK", KVAL_new_value(KVAL_INTEGER, &pattern, -16, nullptr)),
                                            sub,
                                            KVAL_new_parameter("END_GROUP", 0, nullptr, nullptr, nullptr)});
    // The order of the members matters: tests reach IMAGE as member 1 of the root, NAME as member
    // 1 of IMAGE, and SEQ as member 0 of SUB, which is member 3 of IMAGE. Inserting a record
    // before any of these breaks those paths.
    return group("The Container", {assignment("BYTES", integer(big), "/* size */"), image,
                                   KVAL_new_parameter("B", 0, nullptr, nullptr, nullptr),
                                   KVAL_new_parameter("END", 0, nullptr, nullptr, nullptr)});
}

// Tells a table row which argument to build. The tables cannot hold the records themselves,
// because a successful constructor takes its argument over, so each run needs a new one.
enum class argument { none, number, parameter, untyped };

// Class 0 asks the constructor to derive the class, from the name if there is one and otherwise
// from the kind of record passed. "gRoUp" without a value thus becomes a KVAL_GROUP with no list,
// and a null name with an integer becomes a KVAL_ASSIGNMENT. An explicit class wins over the name,
// but it must still suit the value.
TEST(NewParameter, ClassificationAndValue) {
    struct {
        const char *what;
        const char *name;
        int classification;
        argument value;
        bool made;
        // Read only for rows that are made; refused rows carry 0 here as a filler.
        int result_classification;
        int code;
    } cases[] = {
        {"a plain name takes no value", "BAND_COUNT", 0, argument::number, false, 0, KVAL_ILLEGAL_SYNTAX},
        {"a plain name alone", "BAND_COUNT", 0, argument::none, true, KVAL_TOKEN, KVAL_NO_ERROR},
        {"an assignment", "BAND_COUNT", KVAL_ASSIGNMENT, argument::number, true, KVAL_ASSIGNMENT, KVAL_NO_ERROR},
        {"an unnamed assignment", nullptr, 0, argument::number, true, KVAL_ASSIGNMENT, KVAL_NO_ERROR},
        {"group by name, with a member", "group", 0, argument::parameter, true, KVAL_GROUP, KVAL_NO_ERROR},
        {"group by name, without members", "gRoUp", 0, argument::none, true, KVAL_GROUP, KVAL_NO_ERROR},
        {"object by its BEGIN_ name", "Begin_Object", 0, argument::parameter, true, KVAL_OBJECT, KVAL_NO_ERROR},
        {"END by name", "end", 0, argument::none, true, KVAL_END, KVAL_NO_ERROR},
        {"END_GROUP holds no members", "END_GROUP", 0, argument::parameter, false, 0, KVAL_ILLEGAL_SYNTAX},
        {"an unnamed group", nullptr, 0, argument::parameter, true, KVAL_GROUP, KVAL_NO_ERROR},
        {"an assignment holds no members", "X", KVAL_ASSIGNMENT, argument::parameter, false, 0,
         KVAL_ILLEGAL_SYNTAX},
        {"a group holds no value", "X", KVAL_GROUP, argument::number, false, 0, KVAL_ILLEGAL_SYNTAX},
        {"a token holds no value", "X", KVAL_TOKEN, argument::number, false, 0, KVAL_ILLEGAL_SYNTAX},
        {"a given class is not checked against the name", "GROUP", KVAL_ASSIGNMENT, argument::number, true,
         KVAL_ASSIGNMENT, KVAL_NO_ERROR},
        {"a record of code 0 is taken as a parameter", nullptr, 0, argument::untyped, false, 0,
         KVAL_ILLEGAL_SYNTAX},
        {"a class without a class bit", "X", 0x0003, argument::none, false, 0, KVAL_BAD_ARGUMENT},
        {"class bits above the low 16", "X", 0x10000, argument::none, false, 0, KVAL_BAD_ARGUMENT},
    };
    for (const auto &row : cases) {
        void *value = nullptr;
        if (row.value == argument::number) value = integer(5);
        if (row.value == argument::parameter) value = assignment("MEMBER", integer(1));
        if (row.value == argument::untyped) value = KVAL_new_value(0, nullptr, 0, nullptr);
        // Set after the argument is built, because building it runs constructors that write the
        // code themselves.
        KVAL_errno = UNTOUCHED;
        KVAL_parameter *made = KVAL_new_parameter(row.name, row.classification, value, "/* c */", &application_datum);
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
        if (!row.made) {
            EXPECT_EQ(made, nullptr) << row.what;
            // The value stays the caller's: releasing it here must be the only release.
            if (row.value == argument::parameter)
                KVAL_free_parameter(static_cast<KVAL_parameter *>(value));
            else
                KVAL_free_value(static_cast<KVAL_value *>(value));
            continue;
        }
        ASSERT_NE(made, nullptr) << row.what;
        EXPECT_EQ(made->classification, row.result_classification) << row.what;
        EXPECT_TRUE(same_text(made->name, row.name)) << row.what;
        if (row.name) {
            EXPECT_NE(made->name, row.name) << row.what;
        }
        EXPECT_STREQ(made->comment, "/* c */") << row.what;
        EXPECT_EQ(made->data, &application_datum) << row.what;
        if (kval_internal::is_aggregate(made->classification)) {
            if (value == nullptr) {
                EXPECT_EQ(made->value.parameters, nullptr) << row.what;
            } else {
                // An aggregate keeps its first member in a list closed by a null. Slot 0 must be
                // the very pointer passed in, since the member is taken over and not copied.
                ASSERT_NE(made->value.parameters, nullptr) << row.what;
                EXPECT_EQ(made->value.parameters[0], value) << row.what;
                EXPECT_EQ(made->value.parameters[1], nullptr) << row.what;
            }
        } else {
            // For a token both sides are null, so this also checks that no value was made up.
            EXPECT_EQ(made->value.value, value) << row.what;
        }
        // Releases the argument as well, so it must not be freed separately on this path.
        KVAL_free_parameter(made);
    }
}

// With no name, class or value the constructor makes an empty record. A comment or datum passed
// along is dropped and reported as KVAL_BAD_ARGUMENT, yet the record is still returned. A caller
// therefore cannot take a non-null result as proof of success, and must release the record even
// when the code is an error.
TEST(NewParameter, EmptyRecordRefusesWhatItCannotTake) {
    int datum = 0;
    struct {
        const char *comment;
        void *data;
        int code;
    } cases[] = {
        {nullptr, nullptr, KVAL_NO_ERROR},
        {"/* lost */", nullptr, KVAL_BAD_ARGUMENT},
        {nullptr, &datum, KVAL_BAD_ARGUMENT},
    };
    for (const auto &row : cases) {
        KVAL_errno = UNTOUCHED;
        KVAL_parameter *made = KVAL_new_parameter(nullptr, 0, nullptr, row.comment, row.data);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(KVAL_errno, row.code);
        EXPECT_EQ(made->classification, 0);
        EXPECT_EQ(made->name, nullptr);
        EXPECT_EQ(made->comment, nullptr);
        EXPECT_EQ(made->data, nullptr);
        EXPECT_EQ(made->value.value, nullptr);
        KVAL_free_parameter(made);
    }
}

// A base counts only for an integer with a datum: 0 becomes 10, magnitudes from 2 to 36 are kept
// with their sign, and the rest are refused. Without a datum even 99 passes unchecked and the
// stored base is 0. Reals and texts also store 0 whatever is passed.
TEST(NewValue, TypesDataAndBases) {
    long number = -42;
    long big = 5000000000L;
    double real = 1.5;
    struct {
        const char *what;
        int type;
        const void *datum;
        int base;
        bool made;
        int code;
        // The base the record must hold afterwards, which differs from the one passed when 0
        // stands for decimal or when the base is ignored.
        int result_base;
    } cases[] = {
        {"decimal by base 0", KVAL_INTEGER, &number, 0, true, KVAL_NO_ERROR, 10},
        {"base 1", KVAL_INTEGER, &number, 1, false, KVAL_BAD_ARGUMENT, 0},
        {"base -1", KVAL_INTEGER, &number, -1, false, KVAL_BAD_ARGUMENT, 0},
        {"base 37", KVAL_INTEGER, &number, 37, false, KVAL_BAD_ARGUMENT, 0},
        {"base -37", KVAL_INTEGER, &number, -37, false, KVAL_BAD_ARGUMENT, 0},
        {"base 2", KVAL_INTEGER, &number, 2, true, KVAL_NO_ERROR, 2},
        {"base -2", KVAL_INTEGER, &number, -2, true, KVAL_NO_ERROR, -2},
        {"base 36", KVAL_INTEGER, &number, 36, true, KVAL_NO_ERROR, 36},
        {"base -36", KVAL_INTEGER, &number, -36, true, KVAL_NO_ERROR, -36},
        {"beyond 32 bits", KVAL_INTEGER, &big, 10, true, KVAL_NO_ERROR, 10},
        {"no datum keeps base 0", KVAL_INTEGER, nullptr, 16, true, KVAL_NO_ERROR, 0},
        {"no datum, bad base unchecked", KVAL_INTEGER, nullptr, 99, true, KVAL_NO_ERROR, 0},
        {"a real ignores the base", KVAL_REAL, &real, 16, true, KVAL_NO_ERROR, 0},
        {"text", KVAL_TEXT, "Mars", 8, true, KVAL_NO_ERROR, 0},
        {"symbol", KVAL_SYMBOL, "x y", 0, true, KVAL_NO_ERROR, 0},
        {"date and time", KVAL_DATE_TIME, "2001-01-01T00:00", 0, true, KVAL_NO_ERROR, 0},
        {"the number mark alone ignores the datum", KVAL_NUMERIC, &number, 0, true, KVAL_NO_ERROR, 0},
        {"a set without a member", KVAL_SET, nullptr, 0, true, KVAL_NO_ERROR, 0},
        {"no type bit", 0x0400, &number, 0, false, KVAL_BAD_ARGUMENT, 0},
        {"type bits above the low 16", 0x10000, &number, 0, false, KVAL_BAD_ARGUMENT, 0},
        {"both string and array bit", KVAL_STRING | KVAL_ARRAY, "text", 0, false, KVAL_BAD_ARGUMENT, 0},
        {"text and set bits", KVAL_TEXT | KVAL_SET, nullptr, 0, false, KVAL_BAD_ARGUMENT, 0},
    };
    for (const auto &row : cases) {
        KVAL_errno = UNTOUCHED;
        KVAL_value *made = KVAL_new_value(row.type, row.datum, row.base, "km");
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
        if (!row.made) {
            EXPECT_EQ(made, nullptr) << row.what;
            // The data in this table are locals and literals that the constructor never owns, so a
            // refusal leaves nothing to release.
            continue;
        }
        ASSERT_NE(made, nullptr) << row.what;
        EXPECT_EQ(made->type, row.type) << row.what;
        EXPECT_EQ(made->base, row.result_base) << row.what;
        EXPECT_STREQ(made->units, "km") << row.what;
        if (row.type == KVAL_INTEGER) {
            // An integer made without a datum holds 0, as in the rows with base 16 and base 99.
            EXPECT_EQ(made->datum.integer, row.datum ? *static_cast<const long *>(row.datum) : 0) << row.what;
        } else if (row.type == KVAL_REAL) {
            EXPECT_EQ(made->datum.real, real) << row.what;
        } else if (row.type & KVAL_STRING) {
            EXPECT_STREQ(made->datum.string, static_cast<const char *>(row.datum)) << row.what;
            // The text must be a copy, because the record releases its own string later and could
            // not release a literal.
            EXPECT_NE(made->datum.string, row.datum) << row.what;
        } else {
            // Reached by the set without a member and by the bare number mark, whose datum must
            // stay zero even though a number was passed to it.
            EXPECT_EQ(made->datum.integer, 0) << row.what;
        }
        KVAL_free_value(made);
    }
}

// For an array type the datum is not data to read but a record to take over as the first member. A
// parameter or a value of type 0 is refused, and then the argument still belongs to the caller,
// who has to release it by its own kind.
TEST(NewValue, ArrayOwnsItsFirstMember) {
    struct {
        const char *what;
        argument member;
        int code;
    } cases[] = {
        {"a value", argument::number, KVAL_NO_ERROR},
        {"a parameter", argument::parameter, KVAL_ILLEGAL_SYNTAX},
        {"an empty value", argument::untyped, KVAL_ILLEGAL_SYNTAX},
    };
    for (const auto &row : cases) {
        // The casts give the branches of the conditional one common type, as a value pointer and a
        // parameter pointer do not convert to each other.
        void *member = row.member == argument::number      ? static_cast<void *>(integer(1))
                       : row.member == argument::parameter ? static_cast<void *>(assignment("P", integer(2)))
                                                           : static_cast<void *>(KVAL_new_value(0, nullptr, 0, nullptr));
        KVAL_value *made = KVAL_new_value(KVAL_SET, member, 0, nullptr);
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
        if (row.code != KVAL_NO_ERROR) {
            EXPECT_EQ(made, nullptr) << row.what;
            if (row.member == argument::parameter)
                KVAL_free_parameter(static_cast<KVAL_parameter *>(member));
            else
                KVAL_free_value(static_cast<KVAL_value *>(member));
            continue;
        }
        ASSERT_NE(made, nullptr);
        ASSERT_NE(made->datum.list, nullptr);
        // The list holds the member itself, followed by the closing null, so the release of the
        // set below also releases the member.
        EXPECT_EQ(made->datum.list[0], member);
        EXPECT_EQ(made->datum.list[1], nullptr);
        EXPECT_EQ(KVAL_count_values(made), 1);
        KVAL_free_value(made);
    }
}

// Type 0 makes an empty value on the same terms as the empty parameter: a datum, base or units is
// dropped with KVAL_BAD_ARGUMENT, but the record is still made and has to be released.
TEST(NewValue, EmptyRecordRefusesWhatItCannotTake) {
    long number = 3;
    struct {
        const void *datum;
        int base;
        const char *units;
        int code;
    } cases[] = {
        {nullptr, 0, nullptr, KVAL_NO_ERROR},
        {&number, 0, nullptr, KVAL_BAD_ARGUMENT},
        {nullptr, 10, nullptr, KVAL_BAD_ARGUMENT},
        {nullptr, 0, "m", KVAL_BAD_ARGUMENT},
    };
    for (const auto &row : cases) {
        KVAL_errno = UNTOUCHED;
        KVAL_value *made = KVAL_new_value(0, row.datum, row.base, row.units);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(KVAL_errno, row.code);
        EXPECT_EQ(made->type, 0);
        EXPECT_EQ(made->base, 0);
        EXPECT_EQ(made->units, nullptr);
        EXPECT_EQ(made->datum.integer, 0);
        KVAL_free_value(made);
    }
}

TEST(Duplicate, DeepCopyOutlivesTheSource) {
    KVAL_parameter *source = sample_tree();
    KVAL_errno = UNTOUCHED;
    KVAL_parameter *copy = KVAL_duplicate_parameter(source);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    expect_deep_copy(source, copy, "tree");
    // Made while the source is still alive, so that a full tree remains to compare the first copy
    // with once the source is gone.
    KVAL_parameter *second = KVAL_duplicate_parameter(source);
    KVAL_free_parameter(source);
    // The first copy is checked against the second; either would touch freed memory if
    // anything were shared with the released source.
    expect_deep_copy(second, copy, "after release");
    // Follows the root's member 1, IMAGE, to its member 1, NAME, and checks the text against a
    // literal instead of another copy.
    EXPECT_STREQ(copy->value.parameters[1]->value.parameters[1]->value.value->datum.string, "Mars");
    KVAL_free_parameter(second);
    KVAL_free_parameter(copy);
}

// Covers shapes that are easy to lose in a copy: a text type with a null string, a sequence with
// units but no list, and records of type or class 0. Each must come back as it was, with
// KVAL_NO_ERROR, rather than be refused or filled in.
TEST(Duplicate, SingleRecords) {
    double real = -2.25;
    long number = 255;
    KVAL_value *values[] = {
        KVAL_new_value(KVAL_INTEGER, &number, -16, "b"),
        KVAL_new_value(KVAL_REAL, &real, 0, nullptr),
        KVAL_new_value(KVAL_IDENTIFIER, "NAME", 0, nullptr),
        KVAL_new_value(KVAL_TEXT, nullptr, 0, nullptr),
        KVAL_new_value(KVAL_SEQUENCE, nullptr, 0, "deg"),
        KVAL_new_value(0, nullptr, 0, nullptr),
    };
    for (KVAL_value *value : values) {
        // Reset for every record, since otherwise the KVAL_NO_ERROR of the previous round would
        // satisfy the check.
        KVAL_errno = UNTOUCHED;
        KVAL_value *copy = KVAL_duplicate_value(value);
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << "type " << value->type;
        expect_deep_copy(value, copy, "type " + std::to_string(value->type));
        KVAL_free_value(copy);
        KVAL_free_value(value);
    }
    KVAL_parameter *parameters[] = {
        KVAL_new_parameter(nullptr, 0, nullptr, nullptr, nullptr),
        KVAL_new_parameter("END_OBJECT", 0, nullptr, "/* end */", &application_datum),
        group("EMPTY", {}),
    };
    for (KVAL_parameter *parameter : parameters) {
        KVAL_errno = UNTOUCHED;
        KVAL_parameter *copy = KVAL_duplicate_parameter(parameter);
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
        expect_deep_copy(parameter, copy, "single parameter");
        KVAL_free_parameter(copy);
        KVAL_free_parameter(parameter);
    }
}

// A null argument to a duplicate is refused rather than followed.
TEST(Duplicate, NullIsRefused) {
    KVAL_errno = UNTOUCHED;
    EXPECT_EQ(KVAL_duplicate_parameter(nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    KVAL_errno = UNTOUCHED;
    EXPECT_EQ(KVAL_duplicate_value(nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
}

// Releasing must not write KVAL_errno, so a caller can clean up after a failed call and still read
// why it failed.
TEST(Free, NullAndRecordsLeaveTheCodeAlone) {
    KVAL_errno = UNTOUCHED;
    KVAL_free_parameter(nullptr);
    KVAL_free_value(nullptr);
    EXPECT_EQ(KVAL_errno, UNTOUCHED);
    // Taken before the trees are built, so the final comparison covers all the storage that they
    // and their members use.
    long before = alloc_fail::live();
    KVAL_parameter *tree = sample_tree();
    KVAL_value *set = array(KVAL_SET, {integer(1), array(KVAL_SEQUENCE, {integer(2)})});
    // The constructors above have written the code, so it is set again just before the releases.
    KVAL_errno = UNTOUCHED;
    KVAL_free_parameter(tree);
    KVAL_free_value(set);
    EXPECT_EQ(KVAL_errno, UNTOUCHED);
    EXPECT_EQ(alloc_fail::live(), before) << "a release leaves nothing behind";
}

// The whole count takes in every descendant but not the aggregate itself: A, G, X, Y and B make 5,
// while one level gives A, G and B, which is 3. A null argument or a record that is not an
// aggregate gives -1.
TEST(Count, ParametersOneLevelAndWhole) {
    KVAL_parameter *root = group("The Container", {assignment("A", integer(1)),
                                                   group("G", {assignment("X", integer(2)), assignment("Y", integer(3))}),
                                                   assignment("B", integer(4))});
    // This tree and the next hold the same three records in a different order. Both count 3, but
    // the code follows the inner group visited last: KVAL_EMPTY when that is E, KVAL_NO_ERROR when
    // it is G. KVAL_EMPTY can thus accompany a correct count above zero, so the result has to be
    // read along with the code.
    KVAL_parameter *last_empty = group("R", {group("G", {assignment("X", integer(2))}), group("E", {})});
    KVAL_parameter *first_empty = group("R", {group("E", {}), group("G", {assignment("X", integer(2))})});
    KVAL_parameter *empty = group("E", {});
    KVAL_parameter *plain = assignment("P", integer(1));
    KVAL_parameter *closing = KVAL_new_parameter("END_GROUP", 0, nullptr, nullptr, nullptr);
    struct {
        const char *what;
        // A pointer to the function under test lets one table drive both the one-level and the
        // whole count.
        int (*count)(const KVAL_parameter *);
        const KVAL_parameter *aggregate;
        int result;
        int code;
    } cases[] = {
        {"members of the root", KVAL_count_parameters, root, 3, KVAL_NO_ERROR},
        {"whole root", KVAL_count_all_parameters, root, 5, KVAL_NO_ERROR},
        {"whole, last inner group empty", KVAL_count_all_parameters, last_empty, 3, KVAL_EMPTY},
        {"whole, first inner group empty", KVAL_count_all_parameters, first_empty, 3, KVAL_NO_ERROR},
        {"no members", KVAL_count_parameters, empty, 0, KVAL_EMPTY},
        {"whole, no members", KVAL_count_all_parameters, empty, 0, KVAL_EMPTY},
        {"an assignment", KVAL_count_parameters, plain, -1, KVAL_ILLEGAL_SYNTAX},
        {"END_GROUP", KVAL_count_parameters, closing, -1, KVAL_ILLEGAL_SYNTAX},
        {"whole, END_GROUP", KVAL_count_all_parameters, closing, -1, KVAL_ILLEGAL_SYNTAX},
        {"null", KVAL_count_parameters, nullptr, -1, KVAL_BAD_ARGUMENT},
        {"whole, null", KVAL_count_all_parameters, nullptr, -1, KVAL_BAD_ARGUMENT},
    };
    for (const auto &row : cases) {
        KVAL_errno = UNTOUCHED;
        EXPECT_EQ(row.count(row.aggregate), row.result) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
    }
    // Releasing the outermost records is enough, since each takes its members with it.
    for (KVAL_parameter *record : {root, last_empty, first_empty, empty, plain, closing}) KVAL_free_parameter(record);
}

// In the whole count an inner array counts as one besides its members: 1, (2, 3), 2, 3 and 4 make
// 5. A single value that is not an array counts as 1 but still sets KVAL_ILLEGAL_SYNTAX, the same
// code that comes with -1 for a value of type 0, so only the result tells these two apart.
TEST(Count, ValuesOneLevelAndWhole) {
    KVAL_value *set = array(KVAL_SET, {integer(1), array(KVAL_SEQUENCE, {integer(2), integer(3)}), integer(4)});
    KVAL_value *single = integer(7);
    KVAL_value *untyped = KVAL_new_value(0, nullptr, 0, nullptr);
    KVAL_value *empty = KVAL_new_value(KVAL_SET, nullptr, 0, nullptr);
    KVAL_value *text = KVAL_new_value(KVAL_TEXT, "t", 0, nullptr);
    struct {
        const char *what;
        int (*count)(const KVAL_value *);
        const KVAL_value *value;
        int result;
        int code;
    } cases[] = {
        {"members of {1, (2, 3), 4}", KVAL_count_values, set, 3, KVAL_NO_ERROR},
        {"whole {1, (2, 3), 4}", KVAL_count_all_values, set, 5, KVAL_NO_ERROR},
        {"a single integer", KVAL_count_values, single, 1, KVAL_ILLEGAL_SYNTAX},
        {"whole, a single text", KVAL_count_all_values, text, 1, KVAL_ILLEGAL_SYNTAX},
        {"an empty value", KVAL_count_values, untyped, -1, KVAL_ILLEGAL_SYNTAX},
        {"whole, an empty value", KVAL_count_all_values, untyped, -1, KVAL_ILLEGAL_SYNTAX},
        {"an empty set", KVAL_count_values, empty, 0, KVAL_EMPTY},
        {"whole, an empty set", KVAL_count_all_values, empty, 0, KVAL_EMPTY},
        {"null", KVAL_count_values, nullptr, -1, KVAL_BAD_ARGUMENT},
        {"whole, null", KVAL_count_all_values, nullptr, -1, KVAL_BAD_ARGUMENT},
    };
    for (const auto &row : cases) {
        KVAL_errno = UNTOUCHED;
        EXPECT_EQ(row.count(row.value), row.result) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
    }
    for (KVAL_value *record : {set, single, untyped, empty, text}) KVAL_free_value(record);
}

// An index is found by comparing pointers among the direct members, never by content or in deeper
// levels. KVAL_EMPTY reports both an aggregate without members and a record that is not among
// them, and the result is -1 in either case.
TEST(Index, ParametersAndValuesByIdentity) {
    KVAL_parameter *grandchild = assignment("X", integer(2));
    KVAL_parameter *inner = group("G", {grandchild});
    KVAL_parameter *first = assignment("A", integer(1));
    // Has the same name and value as first but is a separate record, so a search by content would
    // wrongly find it at 0.
    KVAL_parameter *twin = assignment("A", integer(1));
    KVAL_parameter *root = group("The Container", {first, inner});
    KVAL_parameter *empty = group("E", {});
    struct {
        const char *what;
        const KVAL_parameter *aggregate;
        const KVAL_parameter *parameter;
        int result;
        int code;
    } parameter_cases[] = {
        {"first member", root, first, 0, KVAL_NO_ERROR},
        {"second member", root, inner, 1, KVAL_NO_ERROR},
        {"a grandchild is not a member", root, grandchild, -1, KVAL_EMPTY},
        {"an equal record is not the member", root, twin, -1, KVAL_EMPTY},
        {"null parameter", root, nullptr, -1, KVAL_EMPTY},
        {"no members", empty, first, -1, KVAL_EMPTY},
        {"not an aggregate", first, first, -1, KVAL_ILLEGAL_SYNTAX},
        {"null aggregate", nullptr, first, -1, KVAL_BAD_ARGUMENT},
    };
    for (const auto &row : parameter_cases) {
        KVAL_errno = UNTOUCHED;
        EXPECT_EQ(KVAL_index_parameter(row.aggregate, row.parameter), row.result) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
    }

    // Sits two levels below set, inside sequence, to show that the search stops at the first
    // level.
    KVAL_value *deep = integer(3);
    KVAL_value *sequence = array(KVAL_SEQUENCE, {deep});
    KVAL_value *one = integer(1);
    KVAL_value *set = array(KVAL_SET, {one, sequence});
    KVAL_value *empty_set = KVAL_new_value(KVAL_SET, nullptr, 0, nullptr);
    struct {
        const char *what;
        const KVAL_value *array;
        const KVAL_value *value;
        int result;
        int code;
    } value_cases[] = {
        {"first member", set, one, 0, KVAL_NO_ERROR},
        {"second member", set, sequence, 1, KVAL_NO_ERROR},
        {"a member of a member", set, deep, -1, KVAL_EMPTY},
        {"null value", set, nullptr, -1, KVAL_EMPTY},
        {"no members", empty_set, one, -1, KVAL_EMPTY},
        {"not an array", one, one, -1, KVAL_ILLEGAL_SYNTAX},
        {"null array", nullptr, one, -1, KVAL_BAD_ARGUMENT},
    };
    for (const auto &row : value_cases) {
        KVAL_errno = UNTOUCHED;
        EXPECT_EQ(KVAL_index_value(row.array, row.value), row.result) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
    }
    // The root releases first, inner and grandchild; twin was never put into a tree and needs its
    // own release.
    for (KVAL_parameter *record : {root, twin, empty}) KVAL_free_parameter(record);
    KVAL_free_value(set);
    KVAL_free_value(empty_set);
}

// Every allocation of a construction fails in turn: null, KVAL_OUT_OF_MEMORY, the
// argument still the caller's (released here), nothing else left allocated.
TEST(AllocationFailure, Constructors) {
    struct {
        const char *what;
        const char *name;
        int classification;
        argument value;
        // The number of allocations a successful call makes. The group needs 4: the record, its
        // name, its comment and the member list. An assignment has no list and needs 3, and an
        // unnamed one needs 2.
        long allocations;
    } parameter_cases[] = {
        {"group with a member", "IMAGE", KVAL_GROUP, argument::parameter, 4},
        {"assignment", "LINES", KVAL_ASSIGNMENT, argument::number, 3},
        {"unnamed, derived", nullptr, 0, argument::number, 2},
    };
    for (const auto &row : parameter_cases) {
        // The argument is built anew for each attempt because no attempt leaves it usable: a
        // success takes it over and releases it with the parameter, and a failure releases it
        // directly.
        long refused = walk_on_fresh(
            [&] {
                return row.value == argument::parameter ? static_cast<void *>(assignment("M", integer(1)))
                                                        : static_cast<void *>(integer(2));
            },
            [&](void *value) {
                KVAL_parameter *made = KVAL_new_parameter(row.name, row.classification, value, "/* c */", nullptr);
                if (made != nullptr) {
                    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << row.what;
                    KVAL_free_parameter(made);
                    return;
                }
                EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << row.what;
                if (row.value == argument::parameter)
                    KVAL_free_parameter(static_cast<KVAL_parameter *>(value));
                else
                    KVAL_free_value(static_cast<KVAL_value *>(value));
            });
        // Ties the number of refused attempts to the expected allocations, so none is passed over.
        // A constructor that comes to allocate more or less needs a new number in its row.
        EXPECT_EQ(refused, row.allocations) << row.what;
    }

    long number = 9;
    struct {
        const char *what;
        int type;
        const void *datum;
        // The units "km" are copied in all three rows, so an integer needs 2 allocations, the
        // record and its units. A text adds its string, and a set adds its member list, which
        // gives 3 for each.
        long allocations;
    } value_cases[] = {
        {"integer", KVAL_INTEGER, &number, 2},
        {"text", KVAL_TEXT, "words", 3},
        {"set with a member", KVAL_SET, nullptr, 3},
    };
    for (const auto &row : value_cases) {
        // Just the set row needs a record to take over; for the other rows member is null and the
        // row's own datum is passed instead.
        long refused = walk_on_fresh([&] { return row.type == KVAL_SET ? integer(4) : nullptr; },
                                     [&](KVAL_value *member) {
                                         const void *datum = member ? member : row.datum;
                                         KVAL_value *made = KVAL_new_value(row.type, datum, 0, "km");
                                         if (made != nullptr) {
                                             EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << row.what;
                                             KVAL_free_value(made);
                                             return;
                                         }
                                         EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << row.what;
                                         // Member is null for the integer and the text, which
                                         // KVAL_free_value accepts, so one call serves all the
                                         // rows.
                                         KVAL_free_value(member);
                                     });
        EXPECT_EQ(refused, row.allocations) << row.what;
    }
}

TEST(AllocationFailure, Duplicates) {
    KVAL_parameter *source = sample_tree();
    // A copy taken before any allocation is refused, to show at the end that failed duplicates did
    // not alter the source.
    KVAL_parameter *reference = KVAL_duplicate_parameter(source);
    long before = alloc_fail::live();
    KVAL_parameter *measured = KVAL_duplicate_parameter(source);
    // The copy is still held, so the rise in live allocations is what a full duplicate needs.
    // Measuring it spares a fixed number that would have to follow every change to the sample
    // tree.
    long allocations = alloc_fail::live() - before;
    KVAL_free_parameter(measured);
    // Guards the comparison after the walk, which would prove nothing if the counter stood still
    // and both numbers were 0.
    ASSERT_GT(allocations, 30);

    long refused = alloc_fail::walk([&](long) {
        KVAL_errno = UNTOUCHED;
        // A null result must mean that the partly built copy is already released, because the
        // caller has no pointer left to release it with.
        KVAL_parameter *copy = KVAL_duplicate_parameter(source);
        if (copy == nullptr) {
            EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
            return;
        }
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
        KVAL_free_parameter(copy);
    });
    // Equality shows that a refusal at each of the measured allocations made the whole duplicate
    // fail, and none was skipped over to return an incomplete copy.
    EXPECT_EQ(refused, allocations);
    expect_deep_copy(source, reference, "source after the walk");

    // Goes from the root to IMAGE, SUB, SEQ and its value by position. The type check that follows
    // stops the test if the sample tree has been reordered.
    const KVAL_value *sequence = source->value.parameters[1]->value.parameters[3]->value.parameters[0]->value.value;
    ASSERT_EQ(sequence->type, KVAL_SEQUENCE);
    refused = alloc_fail::walk([&](long) {
        KVAL_value *copy = KVAL_duplicate_value(sequence);
        if (copy == nullptr) {
            EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
            return;
        }
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
        KVAL_free_value(copy);
    });
    // The sequence, its list, 1, the inner set, its list, 0.5 and its units, 'x' and its
    // text, and the empty set.
    EXPECT_EQ(refused, 10);
    KVAL_free_parameter(reference);
    KVAL_free_parameter(source);
}

}  // namespace

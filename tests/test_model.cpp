// Codes, messages, special names and list storage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "alloc_fail.h"
#include "internal.h"

using namespace kval_internal;

TEST(Messages, LookupFollowsTheCodeRule) {
    struct {
        int code;
        const char *message;
    } cases[] = {
        {0, "(No error)"},
        {1, "Out of memory."},
        {9, "Empty statement or list."},
        {15, "Sized (variable) records file."},
        {16, "Illegal error code!"},
        {17, "Label cut at the read limit."},
        {18, "Cannot be written so that it reads back the same."},
        {19, "Illegal error code!"},
        {1000, "Illegal error code!"},
        {-1, "Illegal error code!"},
    };
    for (const auto &row : cases) {
        EXPECT_STREQ(message_for(row.code), row.message) << row.code;
        EXPECT_STREQ(KVAL_error_message(row.code), row.message) << row.code;
    }
}

TEST(Repairs, ListIsEmptiedAndKeepsOrderAndSurvivesExhaustedMemory) {
    begin_repairs(nullptr);
    std::size_t count = 99;
    ASSERT_NE(KVAL_repairs(&count), nullptr);
    EXPECT_EQ(count, 0u);
    for (unsigned long at = 0; at < 20; ++at) note_repair(KVAL_RESERVED_CHARACTER, at * 3);
    const KVAL_repair *list = KVAL_repairs(&count);
    ASSERT_EQ(count, 20u);
    for (unsigned long at = 0; at < 20; ++at) EXPECT_EQ(list[at].offset, at * 3);
    EXPECT_EQ(list[19].code, KVAL_RESERVED_CHARACTER);
    begin_repairs(nullptr);
    EXPECT_EQ((KVAL_repairs(&count), count), 0u);
    // Once growing the list fails, the entries made so far stay and the new one is dropped.
    bool refused = false;
    for (int made = 0; !refused && made < 1000; ++made) {
        alloc_fail::fail_at(1);
        note_repair(KVAL_EMPTY, static_cast<unsigned long>(made));
        refused = alloc_fail::disarm();
        list = KVAL_repairs(&count);
        ASSERT_EQ(count, static_cast<std::size_t>(refused ? made : made + 1));
        if (count > 0) {
            EXPECT_EQ(list[count - 1].offset, count - 1);
        }
    }
    EXPECT_TRUE(refused);
    begin_repairs(nullptr);
}

// A look-ahead meets repairs again that the next statement notes once more; text scanned
// again after a mark forgets what was noted since.
TEST(Repairs, StayInTextOrderWithoutRepeatsAndRewindToAMark) {
    begin_repairs(nullptr);
    note_repair(KVAL_EMPTY, 5);
    note_repair(KVAL_RESERVED_CHARACTER, 9);
    note_repair(KVAL_EMPTY, 5);                 // seen already
    note_repair(KVAL_MISSING_UNITS_END, 7);     // noted late, placed by its offset
    note_repair(KVAL_RESERVED_CHARACTER, 9);    // seen already
    note_repair(KVAL_NUMBER_OVERFLOW, 9);       // same place, another repair
    std::size_t mark = repair_mark();
    note_repair(KVAL_ILLEGAL_SYNTAX, 12);
    rewind_repairs(mark);
    const KVAL_repair expected[] = {{KVAL_EMPTY, 5},
                                    {KVAL_MISSING_UNITS_END, 7},
                                    {KVAL_RESERVED_CHARACTER, 9},
                                    {KVAL_NUMBER_OVERFLOW, 9}};
    std::size_t count = 0;
    const KVAL_repair *list = KVAL_repairs(&count);
    ASSERT_EQ(count, std::size(expected));
    for (std::size_t at = 0; at < count; ++at) {
        EXPECT_EQ(list[at].code, expected[at].code) << at;
        EXPECT_EQ(list[at].offset, expected[at].offset) << at;
    }
    begin_repairs(nullptr);
}

// Writing a tree tries how its texts, names and units read back; the list of the last
// read is the caller's and stays as it was, whatever the tree holds.
TEST(Repairs, WritingLeavesTheListOfTheLastRead) {
    const char *text = "A = 1\nU = \xb5m\n'F' = 'x\\'\nN = 99999999999999999999 <a\xb5>\nEND\n";
    KVAL_parameter *root = KVAL_scan_aggregate(text, nullptr);
    ASSERT_NE(root, nullptr);
    std::size_t count = 0;
    const KVAL_repair *list = KVAL_repairs(&count);
    const std::vector<KVAL_repair> before(list, list + count);
    ASSERT_GE(before.size(), 2u);
    for (int round = 0; round < 3; ++round) {
        char *buffer = nullptr;
        std::size_t size = 0;
        FILE *stream = open_memstream(&buffer, &size);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(KVAL_write_parameter(root, stream, 0), 0);
        std::fclose(stream);
        std::free(buffer);
    }
    list = KVAL_repairs(&count);
    ASSERT_EQ(count, before.size());
    for (std::size_t at = 0; at < count; ++at) {
        EXPECT_EQ(list[at].code, before[at].code) << at;
        EXPECT_EQ(list[at].offset, before[at].offset) << at;
    }
    KVAL_free_parameter(root);
}

TEST(Settings, Defaults) {
    EXPECT_EQ(KVAL_strict, 0);
    EXPECT_EQ(KVAL_verbatim_strings, 0);
    EXPECT_STREQ(KVAL_real_number_format, "%#G");
    EXPECT_STREQ(KVAL_parameter_path_delimiter, "/");
}

TEST(SpecialNames, ClassifyIgnoresCase) {
    struct {
        const char *name;
        int code;
    } cases[] = {
        {"object", KVAL_OBJECT},          {"Begin_Object", KVAL_OBJECT}, {"END_OBJECT", KVAL_END_OBJECT},
        {"group", KVAL_GROUP},            {"BEGIN_GROUP", KVAL_GROUP},   {"end_group", KVAL_END_GROUP},
        {"End", KVAL_END},                {"ENDX", KVAL_TOKEN},          {"GROUPS", KVAL_TOKEN},
        {"", KVAL_TOKEN},
    };
    for (const auto &row : cases) EXPECT_EQ(classify_name(row.name), row.code) << row.name;
}

TEST(SpecialNames, WriterTakesTheFirstRowOfACode) {
    EXPECT_STREQ(special_name_for(KVAL_OBJECT), "OBJECT");
    EXPECT_STREQ(special_name_for(KVAL_GROUP), "GROUP");
    EXPECT_STREQ(special_name_for(KVAL_END_GROUP), "END_GROUP");
    EXPECT_STREQ(special_name_for(KVAL_END), "END");
    EXPECT_EQ(special_name_for(KVAL_ASSIGNMENT), nullptr);
}

TEST(Codes, RecordKindAndAggregateTests) {
    EXPECT_TRUE(is_parameter_code(0x6000));
    EXPECT_FALSE(is_value_code(0x6000));
    EXPECT_TRUE(is_value_code(0x0048));
    EXPECT_FALSE(is_parameter_code(0x0048));
    EXPECT_FALSE(is_parameter_code(0) || is_value_code(0));
    EXPECT_TRUE(is_aggregate(KVAL_GROUP));
    EXPECT_TRUE(is_aggregate(KVAL_OBJECT));
    EXPECT_FALSE(is_aggregate(KVAL_END_GROUP));
    EXPECT_FALSE(is_aggregate(KVAL_END_OBJECT));
    EXPECT_EQ(KVAL_DATE_TIME & KVAL_TEXT, KVAL_TEXT);
    EXPECT_EQ(KVAL_DATE_TIME & KVAL_SYMBOL, KVAL_SYMBOL);
}

TEST(ListStorage, EnlargeFollowsTheCapacitySteps) {
    KVAL_value **list = nullptr;
    std::size_t capacity = 0;
    ASSERT_EQ(enlarge_list(list, capacity), 0);
    EXPECT_EQ(capacity, 16u);
    for (int slot = 0; slot <= 16; ++slot) EXPECT_EQ(list[slot], nullptr);
    std::size_t expected_after_call[] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160,
                                         176, 192, 208, 224, 240, 256, 512, 768, 1024, 2048, 3072};
    for (int call = 2; call <= 21; ++call) {
        ASSERT_EQ(enlarge_list(list, capacity), 0);
        EXPECT_EQ(capacity, expected_after_call[call]) << "call " << call;
        EXPECT_EQ(list[capacity], nullptr);
    }
    std::free(list);
}

TEST(ListStorage, StepDependsOnTheOldCapacityAlone) {
    struct {
        std::size_t old_capacity, new_capacity;
    } cases[] = {{255, 271}, {256, 512}, {1023, 1279}, {1024, 2048}};
    for (const auto &row : cases) {
        auto **list = static_cast<KVAL_value **>(std::calloc(row.old_capacity + 1, sizeof(KVAL_value *)));
        std::size_t capacity = row.old_capacity;
        ASSERT_EQ(enlarge_list(list, capacity), 0);
        EXPECT_EQ(capacity, row.new_capacity);
        std::free(list);
    }
}

TEST(ListStorage, EnlargeFailureLeavesTheListValid) {
    KVAL_value **list = nullptr;
    std::size_t capacity = 0;
    alloc_fail::fail_at(1);
    EXPECT_EQ(enlarge_list(list, capacity), KVAL_OUT_OF_MEMORY);
    EXPECT_TRUE(alloc_fail::disarm());
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(capacity, 0u);
    ASSERT_EQ(enlarge_list(list, capacity), 0);
    KVAL_value **before = list;
    KVAL_errno = 0;
    alloc_fail::fail_at(1);
    EXPECT_EQ(enlarge_list(list, capacity), KVAL_OUT_OF_MEMORY);
    alloc_fail::disarm();
    EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
    EXPECT_EQ(list, before);
    EXPECT_EQ(capacity, 16u);
    std::free(list);
}

TEST(ListStorage, ReduceTrimsOrReleases) {
    KVAL_value **list = nullptr;
    EXPECT_EQ(reduce_list(list), 0);
    EXPECT_EQ(list, nullptr);

    std::size_t capacity = 0;
    ASSERT_EQ(enlarge_list(list, capacity), 0);
    EXPECT_EQ(reduce_list(list), 0);
    EXPECT_EQ(list, nullptr) << "a list holding only its terminator is released";

    ASSERT_EQ(enlarge_list(list, capacity), 0);
    KVAL_value member{};
    list[0] = &member;
    KVAL_errno = 0;
    alloc_fail::fail_at(1);
    EXPECT_EQ(reduce_list(list), 1);
    alloc_fail::disarm();
    EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], &member);
    EXPECT_EQ(reduce_list(list), 0);
    EXPECT_EQ(list[0], &member);
    EXPECT_EQ(list[1], nullptr);
    std::free(list);
}

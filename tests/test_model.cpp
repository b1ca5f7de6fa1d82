// Codes, messages, special names and list storage.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "alloc_fail.h"
#include "internal.h"
#include "member_list.h"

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

// The whole name has to match, whatever its case: "ENDX" and "GROUPS" start with a special name
// yet stay plain tokens, as does the empty name.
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

// Reading maps both OBJECT and BEGIN_OBJECT to one code, so the way back is ambiguous and the
// order of the rows decides which spelling is written. A code without a special name gives null.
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
    // A date-time code holds all the bits of both text and symbol, so a mask test for either one
    // also accepts dates. Code that must tell them apart has to compare the full code.
    EXPECT_EQ(KVAL_DATE_TIME & KVAL_TEXT, KVAL_TEXT);
    EXPECT_EQ(KVAL_DATE_TIME & KVAL_SYMBOL, KVAL_SYMBOL);
}

// The room of a growable array after each push: its local room, then 16 entries more at a
// time up to 256, 256 more up to 1024, and twice as much from there; the entries stay in
// order wherever they live, and the block goes with the array.
TEST(ListStorage, ArrayRoomGrowsInStepsThenDoubles) {
    std::vector<std::size_t> local_rooms, heap_rooms;
    const long before = alloc_fail::live();
    {
        growable_array<int, 4> local_first;
        growable_array<int> heap_only;
        EXPECT_EQ(local_first.capacity, 4u);
        EXPECT_EQ(heap_only.capacity, 0u);
        for (int entry = 0; entry < 3000; ++entry) {
            ASSERT_TRUE(local_first.push(entry));
            ASSERT_TRUE(heap_only.push(entry));
            if (local_rooms.empty() || local_rooms.back() != local_first.capacity)
                local_rooms.push_back(local_first.capacity);
            if (heap_rooms.empty() || heap_rooms.back() != heap_only.capacity) heap_rooms.push_back(heap_only.capacity);
        }
        for (int entry = 0; entry < 3000; ++entry) {
            ASSERT_EQ(local_first[entry], entry);
            ASSERT_EQ(heap_only[entry], entry);
        }
        EXPECT_EQ(local_first.top(), 2999);
    }
    EXPECT_EQ(alloc_fail::live(), before);
    std::vector<std::size_t> expected_heap;
    for (std::size_t room = 16; room <= 256; room += 16) expected_heap.push_back(room);
    for (std::size_t room : {512u, 768u, 1024u, 2048u, 4096u}) expected_heap.push_back(room);
    EXPECT_EQ(heap_rooms, expected_heap);
    std::vector<std::size_t> expected_local;
    for (std::size_t room = 4; room < 256; room += 16) expected_local.push_back(room);
    for (std::size_t room : {260u, 516u, 772u, 1028u, 2056u, 4112u}) expected_local.push_back(room);
    EXPECT_EQ(local_rooms, expected_local);
}

// A refused allocation changes nothing: not the room, the count nor the entries, whether
// they are in the local room or on the heap.
TEST(ListStorage, RefusedGrowthLeavesTheArrayAsItWas) {
    growable_array<int, 2> array;
    for (std::size_t filled : {2u, 18u}) {
        while (array.size < filled) ASSERT_TRUE(array.push(static_cast<int>(array.size)));
        const int *entries = array.entries;
        const std::size_t capacity = array.capacity;
        for (int operation = 0; operation < 3; ++operation) {
            alloc_fail::fail_at(1);
            bool done = operation == 0 ? array.push(99) : operation == 1 ? array.insert(0, 99) : array.reserve(filled + 1);
            EXPECT_TRUE(alloc_fail::disarm()) << operation;
            EXPECT_FALSE(done) << operation;
            EXPECT_EQ(array.entries, entries) << operation;
            EXPECT_EQ(array.capacity, capacity) << operation;
            ASSERT_EQ(array.size, filled) << operation;
            for (std::size_t at = 0; at < filled; ++at) EXPECT_EQ(array[at], static_cast<int>(at)) << operation;
        }
    }
}

TEST(ListStorage, InsertAndEraseKeepTheOtherEntriesInOrder) {
    struct {
        bool insert;
        std::size_t at;
        int entry;
        const char *after;
    } steps[] = {
        {true, 0, 2, "2"}, {true, 0, 1, "12"}, {true, 2, 4, "124"}, {true, 2, 3, "1234"},
        {false, 0, 0, "234"}, {false, 2, 0, "23"}, {false, 1, 0, "2"}, {false, 0, 0, ""},
    };
    growable_array<int> array;
    for (const auto &step : steps) {
        if (step.insert)
            ASSERT_TRUE(array.insert(step.at, step.entry));
        else
            array.erase(step.at);
        std::string shown;
        for (std::size_t at = 0; at < array.size; ++at) shown += std::to_string(array[at]);
        EXPECT_EQ(shown, step.after);
    }
}

// Handed over, the entries come in a block of exactly the slots asked for, from the local
// room or from the heap, and the array is empty again in its local room; refused, the
// array keeps them.
TEST(ListStorage, HandOverGivesABlockOfExactSize) {
    for (std::size_t count : {3u, 9u}) {
        growable_array<int, 4> array;
        for (std::size_t entry = 0; entry < count; ++entry) ASSERT_TRUE(array.push(static_cast<int>(entry)));
        alloc_fail::fail_at(1);
        EXPECT_EQ(array.hand_over(count + 1), nullptr);
        EXPECT_TRUE(alloc_fail::disarm());
        ASSERT_EQ(array.size, count);
        int *block = array.hand_over(count + 1);
        ASSERT_NE(block, nullptr) << count;
        EXPECT_EQ(alloc_fail::last_request_size(), (count + 1) * sizeof(int)) << count;
        for (std::size_t entry = 0; entry < count; ++entry) EXPECT_EQ(block[entry], static_cast<int>(entry));
        EXPECT_EQ(array.size, 0u);
        EXPECT_EQ(array.capacity, 4u);
        EXPECT_EQ(array.entries, array.local);
        std::free(block);
    }
}

// A list as the tree keeps it holds exactly its members and the terminator: an append
// grows it by one slot, taking a member out trims it, and taking the last one out
// releases it. Refused, an append leaves the list as it was, a trim leaves it whole.
TEST(ListStorage, KeptListsHaveExactlyTheirMembers) {
    KVAL_value first{}, second{}, third{};
    KVAL_value **list = nullptr;
    EXPECT_TRUE(make_empty_list(list, 0));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(members_in(list), 0u);
    for (KVAL_value *member : {&first, &second, &third}) {
        std::size_t count = members_in(list);
        ASSERT_TRUE(append_member(list, count, member));
        EXPECT_EQ(alloc_fail::last_request_size(), (count + 2) * sizeof(KVAL_value *));
    }
    KVAL_value **before = list;
    alloc_fail::fail_at(1);
    EXPECT_FALSE(append_member(list, 3, &first));
    EXPECT_TRUE(alloc_fail::disarm());
    EXPECT_EQ(list, before);
    EXPECT_EQ(members_in(list), 3u);

    ASSERT_TRUE(take_out_member(list, 1));
    EXPECT_EQ(alloc_fail::last_request_size(), 3 * sizeof(KVAL_value *));
    ASSERT_EQ(members_in(list), 2u);
    EXPECT_EQ(list[0], &first);
    EXPECT_EQ(list[1], &third);
    alloc_fail::fail_at(1);
    EXPECT_FALSE(take_out_member(list, 0));
    EXPECT_TRUE(alloc_fail::disarm());
    ASSERT_EQ(members_in(list), 1u);
    EXPECT_EQ(list[0], &third);
    const long live = alloc_fail::live();
    EXPECT_TRUE(take_out_member(list, 0));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(alloc_fail::live(), live - 1);

    ASSERT_TRUE(make_empty_list(list, 3));
    for (int slot = 0; slot <= 3; ++slot) EXPECT_EQ(list[slot], nullptr);
    EXPECT_EQ(alloc_fail::last_request_size(), 4 * sizeof(KVAL_value *));
    std::free(list);
}

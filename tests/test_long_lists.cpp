// Long member lists built by appends, mixed with removals, detaching and edits by hand:
// after every step the list holds exactly the members expected, in order, behind them
// its terminator, and every count agrees; released, nothing is left allocated.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KVAL.h"
#include "alloc_fail.h"
#include "test_trees.h"

namespace {

using test_trees::assignment;
using test_trees::integer;

struct parameter_kind {
    using record = KVAL_parameter;
    static record *container() { return KVAL_new_parameter("G", KVAL_GROUP, nullptr, nullptr, nullptr); }
    static record *member(long number) { return assignment("X", number); }
    static record **&list(record *container) { return container->value.parameters; }
    static record *add(record *container, record *member) { return KVAL_add_parameter(container, member); }
    static record *remove(record *container, record *member) { return KVAL_remove_parameter(container, member); }
    static int count(const record *container) { return KVAL_count_parameters(container); }
    static int count_all(const record *container) { return KVAL_count_all_parameters(container); }
    static record *duplicate(const record *container) { return KVAL_duplicate_parameter(container); }
    static void release(record *record) { KVAL_free_parameter(record); }
};
struct value_kind {
    using record = KVAL_value;
    static record *container() { return KVAL_new_value(KVAL_SEQUENCE, nullptr, 0, nullptr); }
    static record *member(long number) { return integer(number); }
    static record **&list(record *container) { return container->datum.list; }
    static record *add(record *container, record *member) { return KVAL_add_value(container, member); }
    static record *remove(record *container, record *member) { return KVAL_remove_value(container, member); }
    static int count(const record *container) { return KVAL_count_values(container); }
    static int count_all(const record *container) { return KVAL_count_all_values(container); }
    static record *duplicate(const record *container) { return KVAL_duplicate_value(container); }
    static void release(record *record) { KVAL_free_value(record); }
};

// One step on the list: through the library, or by hand as an application may edit it
// (blocks from realloc, the record contract kept).
enum class step {
    append,        // count members appended by the library
    remove,        // the member at index removed by the library
    insert,        // a member put in at index by hand: the block one slot longer
    hand_append,   // a member put at the end by hand: the block one slot longer
    drop_last,     // the last member released by hand and its slot cleared, the block as it was
    replace,       // the member at index released and replaced by hand
    rebuild,       // the first count members moved by hand to a new exact block, the rest released
    reallocate,    // the block moved by hand to one of exactly its members and terminator
    duplicate,     // the container replaced by its deep copy
};

struct move {
    step what;
    int number;  // a count or an index
};

template <typename Kind>
class list_under_test {
public:
    using record = typename Kind::record;

    list_under_test() : container_(Kind::container()) {}
    ~list_under_test() { Kind::release(container_); }
    list_under_test(const list_under_test &) = delete;
    list_under_test &operator=(const list_under_test &) = delete;

    void take(const move &now) {
        switch (now.what) {
        case step::append: append(now.number); break;
        case step::remove: remove(static_cast<std::size_t>(now.number)); break;
        case step::insert: insert(static_cast<std::size_t>(now.number)); break;
        case step::hand_append: insert(expected_.size()); break;
        case step::drop_last: drop_last(); break;
        case step::replace: replace(static_cast<std::size_t>(now.number)); break;
        case step::rebuild: rebuild(static_cast<std::size_t>(now.number)); break;
        case step::reallocate: reallocate(); break;
        case step::duplicate: duplicate(); break;
        }
    }

    // The list as the library's readers see it, against the members expected.
    void expect_as_built(const std::string &where) const {
        record **list = Kind::list(container_);
        if (expected_.empty()) {
            EXPECT_TRUE(list == nullptr || list[0] == nullptr) << where;
        } else {
            ASSERT_NE(list, nullptr) << where;
            for (std::size_t index = 0; index < expected_.size(); ++index)
                ASSERT_EQ(list[index], expected_[index]) << where << ", member " << index;
            EXPECT_EQ(list[expected_.size()], nullptr) << where << ": terminator";
        }
        EXPECT_EQ(Kind::count(container_), static_cast<int>(expected_.size())) << where;
        EXPECT_EQ(Kind::count_all(container_), static_cast<int>(expected_.size())) << where;
    }

private:
    record *fresh() { return Kind::member(next_number_++); }

    void append(int count) {
        for (int made = 0; made < count; ++made) {
            record *member = fresh();
            ASSERT_EQ(Kind::add(container_, member), container_);
            expected_.push_back(member);
        }
    }
    void remove(std::size_t index) {
        ASSERT_EQ(Kind::remove(container_, expected_[index]), container_);
        expected_.erase(expected_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    void insert(std::size_t index) {
        record **&list = Kind::list(container_);
        std::size_t count = expected_.size();
        list = static_cast<record **>(std::realloc(list, (count + 2) * sizeof(record *)));
        ASSERT_NE(list, nullptr);
        std::memmove(list + index + 1, list + index, (count + 1 - index) * sizeof(record *));
        list[index] = fresh();
        expected_.insert(expected_.begin() + static_cast<std::ptrdiff_t>(index), list[index]);
    }
    void drop_last() {
        record **list = Kind::list(container_);
        Kind::release(expected_.back());
        list[expected_.size() - 1] = nullptr;
        expected_.pop_back();
    }
    void replace(std::size_t index) {
        record **list = Kind::list(container_);
        Kind::release(list[index]);
        list[index] = fresh();
        expected_[index] = list[index];
    }
    void rebuild(std::size_t kept) {
        record **&list = Kind::list(container_);
        auto *made = static_cast<record **>(std::malloc((kept + 1) * sizeof(record *)));
        ASSERT_NE(made, nullptr);
        std::memcpy(made, list, kept * sizeof(record *));
        made[kept] = nullptr;
        for (std::size_t index = kept; index < expected_.size(); ++index) Kind::release(list[index]);
        std::free(list);
        list = made;
        expected_.resize(kept);
    }
    void reallocate() {
        record **&list = Kind::list(container_);
        list = static_cast<record **>(std::realloc(list, (expected_.size() + 1) * sizeof(record *)));
        ASSERT_NE(list, nullptr);
    }
    void duplicate() {
        record *copy = Kind::duplicate(container_);
        ASSERT_NE(copy, nullptr);
        Kind::release(container_);
        container_ = copy;
        for (std::size_t index = 0; index < expected_.size(); ++index) expected_[index] = Kind::list(copy)[index];
    }

    record *container_;
    std::vector<record *> expected_;
    long next_number_ = 0;
};

// Long enough that appends keep the list with room to spare, and through each edit at
// the front, the middle and the end, an append after every one.
const move STEPS[] = {
    {step::append, 300},    {step::remove, 299},   {step::append, 3},       {step::remove, 0},
    {step::append, 2},      {step::remove, 150},   {step::append, 1},       {step::insert, 0},
    {step::append, 1},      {step::insert, 77},    {step::append, 1},       {step::hand_append, 0},
    {step::append, 1},      {step::drop_last, 0},  {step::append, 1},       {step::drop_last, 0},
    {step::drop_last, 0},   {step::append, 40},    {step::replace, 0},      {step::append, 1},
    {step::replace, 200},   {step::append, 1},     {step::rebuild, 100},    {step::append, 1},
    {step::rebuild, 10},    {step::append, 100},   {step::reallocate, 0},   {step::append, 1},
    {step::duplicate, 0},   {step::append, 1000},  {step::remove, 1100},    {step::append, 1},
    {step::rebuild, 0},     {step::append, 70},
};

template <typename Kind>
void take_steps() {
    list_under_test<Kind> built;
    for (std::size_t at = 0; at < std::size(STEPS); ++at) {
        built.take(STEPS[at]);
        built.expect_as_built("after step " + std::to_string(at));
        if (testing::Test::HasFatalFailure()) return;
    }
}

template <typename Kind>
void take_steps_and_release() {
    long before = alloc_fail::live();
    take_steps<Kind>();
    EXPECT_EQ(alloc_fail::live(), before) << "left allocated";
}

TEST(LongLists, ParametersThroughAppendsRemovalsAndEditsByHand) { take_steps_and_release<parameter_kind>(); }
TEST(LongLists, ValuesThroughAppendsRemovalsAndEditsByHand) { take_steps_and_release<value_kind>(); }

// What an append knows of a list lives in the list: threads building lists of their own
// at once (the thread sanitizer's build watches them) each see theirs as built.
TEST(LongLists, ThreadsBuildingListsAtOnce) {
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread)
        threads.emplace_back([thread] {
            for (int round = 0; round < 4; ++round) {
                if ((thread + round) % 2 == 0) {
                    take_steps<parameter_kind>();
                } else {
                    take_steps<value_kind>();
                }
            }
        });
    for (std::thread &thread : threads) thread.join();
}

// Every allocation of an append to lists of many lengths refused in turn: a refused append
// leaves the list as it was, a granted one has the member at the end.
template <typename Kind>
void refuse_appends() {
    using record = typename Kind::record;
    for (int members : {62, 63, 64, 65, 66, 90, 97, 150}) {
        record *added = nullptr;
        test_trees::walk_on_fresh(
            [&] {
                record *container = Kind::container();
                for (int index = 0; index < members; ++index) Kind::add(container, Kind::member(index));
                added = Kind::member(-1);
                return container;
            },
            [&](record *container) {
                record **before = Kind::list(container);
                if (Kind::add(container, added) == nullptr) {
                    EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << members;
                    EXPECT_EQ(Kind::list(container), before) << members;
                    EXPECT_EQ(Kind::count(container), members) << members;
                    Kind::release(added);
                } else {
                    EXPECT_EQ(Kind::count(container), members + 1) << members;
                    EXPECT_EQ(Kind::list(container)[members], added) << members;
                }
                Kind::release(container);
            });
    }
}

TEST(LongLists, RefusedAllocationsOfParameterAppends) { refuse_appends<parameter_kind>(); }
TEST(LongLists, RefusedAllocationsOfValueAppends) { refuse_appends<value_kind>(); }

// A list the reader made at its exact size grows by appends like any other.
TEST(LongLists, AppendsToAListTheReaderMade) {
    std::string text;
    for (int index = 0; index < 100; ++index) text += "N" + std::to_string(index) + " = " + std::to_string(index) + "\n";
    KVAL_parameter *root = KVAL_scan_aggregate((text + "END\n").c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    int read = KVAL_count_parameters(root);
    ASSERT_GE(read, 100);
    std::vector<KVAL_parameter *> added;
    for (int index = 0; index < 200; ++index) {
        added.push_back(assignment("M", index));
        ASSERT_EQ(KVAL_add_parameter(root, added.back()), root);
    }
    ASSERT_EQ(KVAL_count_parameters(root), read + 200);
    for (int index = 0; index < 200; ++index) EXPECT_EQ(root->value.parameters[read + index], added[index]);
    KVAL_free_parameter(root);
}

}  // namespace

// Appending, removing and detaching members of aggregates and arrays.
#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "alloc_fail.h"
#include "internal.h"
#include "test_trees.h"

namespace {

using test_trees::array;
using test_trees::assignment;
using test_trees::expect_list_slots;
using test_trees::group;
using test_trees::integer;
using test_trees::walk_on_fresh;

// The list holds exactly these members and its terminator, with no spare slot.
template <typename Record>
void expect_exact_list(Record **list, std::initializer_list<Record *> members) {
    // The ASSERT leaves this helper only, so the calling test goes on, but a null list is never
    // indexed below.
    ASSERT_NE(list, nullptr);
    std::size_t index = 0;
    for (Record *member : members) {
        EXPECT_EQ(list[index], member) << "member " << index;
        // A list that ends too early has already failed the comparison above. Stopping here keeps
        // the loop from reading past the terminator.
        if (list[index] == nullptr) return;
        ++index;
    }
    EXPECT_EQ(list[index], nullptr) << "terminator after " << index << " members";
    // The count passed excludes the terminator: a list of one member is passed as 1 and takes two
    // slots.
    expect_list_slots(list, members.size(), "list slots");
}

// Put into KVAL_errno before a call, so that a call which leaves the code alone cannot pass on a
// value left there by an earlier one. It differs from the codes the tests expect, KVAL_NO_ERROR
// included.
constexpr int UNTOUCHED = -77;

// An empty group has a null list, so this append has to create the list rather than grow one. The
// result is {lines, nullptr}.
TEST(AddParameter, FirstMemberMakesAListOfTwoSlots) {
    KVAL_parameter *root = group("ROOT", {});
    KVAL_parameter *lines = assignment("LINES", 512);
    KVAL_errno = UNTOUCHED;
    EXPECT_EQ(KVAL_add_parameter(root, lines), root);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    // The list must hold the very record that was passed in. The group owns it from now on, so
    // freeing the root is enough.
    expect_exact_list(root->value.parameters, {lines});
    EXPECT_EQ(KVAL_count_parameters(root), 1);
    KVAL_free_parameter(root);
}

TEST(AddParameter, AppendsInCallOrderAndTakesAnyParameterRecord) {
    KVAL_parameter *root = group("ROOT", {});
    // Besides an assignment and a group, the closing statements END_GROUP and END are accepted as
    // members, although neither can take members itself.
    KVAL_parameter *members[] = {
        assignment("A", 1),
        group("INNER", {assignment("B", 2)}),
        KVAL_new_parameter("END_GROUP", 0, nullptr, nullptr, nullptr),
        KVAL_new_parameter("END", 0, nullptr, nullptr, nullptr),
    };
    for (KVAL_parameter *member : members) {
        KVAL_errno = UNTOUCHED;
        ASSERT_EQ(KVAL_add_parameter(root, member), root);
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    }
    expect_exact_list(root->value.parameters, {members[0], members[1], members[2], members[3]});
    // The count goes down into nested groups but leaves out the root: four direct members plus B
    // inside INNER make 5.
    EXPECT_EQ(KVAL_count_all_parameters(root), 5);
    KVAL_free_parameter(root);
}

// A refused append must leave the list pointer, the number of live allocations and the ownership
// of both records as they were. Each row has one faulty argument, and the row's text is printed
// with a failure.
TEST(AddParameter, RefusalsChangeNothing) {
    KVAL_parameter *member = assignment("M", 1);
    KVAL_parameter *empty_group = group("EMPTY", {});
    KVAL_parameter *full_group = group("FULL", {member});
    KVAL_parameter *closing = KVAL_new_parameter("END_GROUP", 0, nullptr, nullptr, nullptr);
    KVAL_parameter *plain = assignment("X", 3);
    KVAL_parameter *blank = KVAL_new_parameter(nullptr, 0, nullptr, nullptr, nullptr);
    KVAL_value *number = integer(5);
    // The same record under the other pointer type. The call has to tell from the record itself
    // that it is not a parameter, and the record is still freed once, as a value, through number.
    auto *value_as_parameter = reinterpret_cast<KVAL_parameter *>(number);
    struct {
        const char *what;
        KVAL_parameter *aggregate;
        KVAL_parameter *parameter;
        int code;
    } cases[] = {
        {"null parameter", full_group, nullptr, KVAL_BAD_ARGUMENT},
        {"value record as parameter", full_group, value_as_parameter, KVAL_ILLEGAL_SYNTAX},
        {"value record into an empty group", empty_group, value_as_parameter, KVAL_ILLEGAL_SYNTAX},
        {"empty parameter", full_group, blank, KVAL_ILLEGAL_SYNTAX},
        {"null aggregate", nullptr, plain, KVAL_BAD_ARGUMENT},
        {"into END_GROUP", closing, plain, KVAL_ILLEGAL_SYNTAX},
        {"into an assignment", plain, closing, KVAL_ILLEGAL_SYNTAX},
    };
    for (const auto &row : cases) {
        // Comparing the pointer as well as the contents also catches a list that was reallocated
        // and then refused. A null aggregate has no list to compare.
        KVAL_parameter **list_before = row.aggregate ? row.aggregate->value.parameters : nullptr;
        // Taken directly before the call, so a difference afterwards can only come from memory
        // which the refused call kept or released.
        long live_before = alloc_fail::live();
        KVAL_errno = UNTOUCHED;
        EXPECT_EQ(KVAL_add_parameter(row.aggregate, row.parameter), nullptr) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
        EXPECT_EQ(alloc_fail::live(), live_before) << row.what;
        if (row.aggregate) {
            EXPECT_EQ(row.aggregate->value.parameters, list_before) << row.what;
        }
    }
    expect_exact_list(full_group->value.parameters, {member});
    EXPECT_EQ(empty_group->value.parameters, nullptr);
    // Nothing was attached, so the test still owns these records one by one. The exception is
    // member, which goes with full_group because it was placed there at the start.
    for (KVAL_parameter *record : {empty_group, full_group, closing, plain, blank}) KVAL_free_parameter(record);
    KVAL_free_value(number);
}

// Runs the append while allocations are refused, once for a group without a list and once for a
// list that has to grow. In both cases the old list must survive and the new member must stay with
// the caller.
TEST(AddParameter, FailedResizeKeepsTheOldList) {
    for (int members : {0, 2}) {
        // Shared by the two lambdas: the first sets it anew with each tree, the second appends it
        // to that same tree.
        KVAL_parameter *added = nullptr;
        long refused = walk_on_fresh(
            [&] {
                KVAL_parameter *root = group("ROOT", {});
                for (int index = 0; index < members; ++index) KVAL_add_parameter(root, assignment("OLD", index));
                added = assignment("NEW", 9);
                return root;
            },
            [&](KVAL_parameter *root) {
                KVAL_parameter **list_before = root->value.parameters;
                KVAL_errno = UNTOUCHED;
                // Both outcomes are expected during the walk, since a round may or may not refuse
                // the allocation. Each branch checks the state that belongs to its outcome.
                if (KVAL_add_parameter(root, added) == nullptr) {
                    EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
                    EXPECT_EQ(root->value.parameters, list_before);
                    EXPECT_EQ(KVAL_count_parameters(root), members);
                    // After a failure the parameter belongs to no tree and would leak if only the
                    // root were freed. After a success it must not be freed here, because the root
                    // releases it.
                    KVAL_free_parameter(added);
                } else {
                    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
                    EXPECT_EQ(KVAL_count_parameters(root), members + 1);
                    // With two old members, slots 0 and 1 hold them and slot 2 holds the new one,
                    // so the old count is also the index of the appended record.
                    EXPECT_EQ(root->value.parameters[members], added);
                }
                KVAL_free_parameter(root);
            });
        // One refusal means that the append needs a single allocation, whether it creates the list
        // or enlarges it. A second allocation would add another point of failure and change this
        // number.
        EXPECT_EQ(refused, 1) << members << " members before";
    }
}

TEST(AddValue, FirstMemberOfAnEmptySet) {
    KVAL_value *set = KVAL_new_value(KVAL_SET, nullptr, 0, nullptr);
    // Makes sure that the set starts without a list, so that the append below really covers the
    // creation of one.
    ASSERT_EQ(set->datum.list, nullptr);
    KVAL_value *one = integer(1);
    KVAL_errno = UNTOUCHED;
    EXPECT_EQ(KVAL_add_value(set, one), set);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    expect_exact_list(set->datum.list, {one});
    EXPECT_EQ(KVAL_count_values(set), 1);
    KVAL_free_value(set);
}

TEST(AddValue, AppendsInCallOrder) {
    KVAL_value *sequence = KVAL_new_value(KVAL_SEQUENCE, nullptr, 0, nullptr);
    KVAL_value *members[] = {integer(1), KVAL_new_value(KVAL_TEXT, "two", 0, nullptr),
                             array(KVAL_SET, {integer(3)})};
    for (KVAL_value *member : members) ASSERT_EQ(KVAL_add_value(sequence, member), sequence);
    expect_exact_list(sequence->datum.list, {members[0], members[1], members[2]});
    // Arrays count as values themselves: 1, "two", the inner set and the 3 inside it give 4, while
    // the outer sequence is left out.
    EXPECT_EQ(KVAL_count_all_values(sequence), 4);
    KVAL_free_value(sequence);
}

// The counterpart of the parameter test. Neither a typed single value nor a value without a type
// accepts members, and an untyped value cannot become a member either.
TEST(AddValue, RefusalsChangeNothing) {
    KVAL_value *single = integer(7);
    KVAL_value *untyped = KVAL_new_value(0, nullptr, 0, nullptr);
    KVAL_value *set = array(KVAL_SET, {integer(1)});
    KVAL_value *member = integer(2);
    KVAL_parameter *statement = assignment("P", 1);
    auto *parameter_as_value = reinterpret_cast<KVAL_value *>(statement);
    struct {
        const char *what;
        KVAL_value *array;
        KVAL_value *value;
        int code;
    } cases[] = {
        {"null value", set, nullptr, KVAL_BAD_ARGUMENT},
        {"parameter record as value", set, parameter_as_value, KVAL_ILLEGAL_SYNTAX},
        {"empty value as member", set, untyped, KVAL_ILLEGAL_SYNTAX},
        {"null array", nullptr, member, KVAL_BAD_ARGUMENT},
        {"into a single integer", single, member, KVAL_ILLEGAL_SYNTAX},
        {"into an empty value", untyped, member, KVAL_ILLEGAL_SYNTAX},
    };
    for (const auto &row : cases) {
        long live_before = alloc_fail::live();
        // The 0 for a null array is only a filler, because the comparison after the call is
        // skipped for that row.
        int64_t datum_before = row.array ? row.array->datum.integer : 0;
        KVAL_errno = UNTOUCHED;
        EXPECT_EQ(KVAL_add_value(row.array, row.value), nullptr) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
        EXPECT_EQ(alloc_fail::live(), live_before) << row.what;
        if (row.array) {
            EXPECT_EQ(row.array->datum.integer, datum_before) << row.what;
        }
    }
    EXPECT_EQ(KVAL_count_values(set), 1);
    EXPECT_EQ(single->datum.integer, 7);
    // The refused member and the untyped value were never taken over by the set, so each is
    // released separately. The statement was only viewed as a value and is freed as the parameter
    // it is.
    for (KVAL_value *record : {single, untyped, set, member}) KVAL_free_value(record);
    KVAL_free_parameter(statement);
}

// The same walk as for parameters, with a sequence of no members and one of three. After a refusal
// the caller still owns the added value and the sequence keeps its former list pointer.
TEST(AddValue, FailedResizeKeepsTheOldList) {
    for (int members : {0, 3}) {
        KVAL_value *added = nullptr;
        long refused = walk_on_fresh(
            [&] {
                KVAL_value *sequence = KVAL_new_value(KVAL_SEQUENCE, nullptr, 0, nullptr);
                for (int index = 0; index < members; ++index) KVAL_add_value(sequence, integer(index));
                added = KVAL_new_value(KVAL_IDENTIFIER, "NEW", 0, nullptr);
                return sequence;
            },
            [&](KVAL_value *sequence) {
                KVAL_value **list_before = sequence->datum.list;
                KVAL_errno = UNTOUCHED;
                if (KVAL_add_value(sequence, added) == nullptr) {
                    EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
                    EXPECT_EQ(sequence->datum.list, list_before);
                    EXPECT_EQ(KVAL_count_values(sequence), members);
                    KVAL_free_value(added);
                } else {
                    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
                    EXPECT_EQ(sequence->datum.list[members], added);
                }
                KVAL_free_value(sequence);
            });
        EXPECT_EQ(refused, 1) << members << " members before";
    }
}

// The root holds A, a group G (holding H, which holds X and Y) and B.
struct nested_tree {
    // Freeing the root releases all of these records, and the struct has no destructor, so each
    // test must do it. Removing a parameter releases what lies below it too: once g is removed, g,
    // h, x and y must not be used.
    KVAL_parameter *a, *x, *y, *h, *g, *b, *root;
    nested_tree() {
        a = assignment("A", 1);
        x = assignment("X", 2);
        y = assignment("Y", 3);
        h = group("H", {x, y});
        g = group("G", {h});
        b = assignment("B", 4);
        root = group("ROOT", {a, g, b});
    }
};

// The search starts at the root and finds x inside G and H. The result is the aggregate passed in,
// not the group that held the parameter, and only the list of H changes.
TEST(RemoveParameter, TwoLevelsDownThroughTheRoot) {
    nested_tree tree;
    KVAL_errno = UNTOUCHED;
    EXPECT_EQ(KVAL_remove_parameter(tree.root, tree.x), tree.root);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    expect_exact_list(tree.h->value.parameters, {tree.y});
    expect_exact_list(tree.root->value.parameters, {tree.a, tree.g, tree.b});
    KVAL_free_parameter(tree.root);
}

TEST(RemoveParameter, OnlyMemberLeavesANullList) {
    nested_tree tree;
    EXPECT_EQ(KVAL_remove_parameter(tree.root, tree.h), tree.root);
    // Has to be checked before the members are counted, because counting sets the code too, as the
    // KVAL_EMPTY below shows.
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(tree.g->value.parameters, nullptr);
    EXPECT_EQ(KVAL_count_parameters(tree.g), 0);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    // Of the six parameters A, G, H, X, Y and B, removing H takes X and Y along. A, G and B
    // remain, and G stays in the tree although it is now empty.
    EXPECT_EQ(KVAL_count_all_parameters(tree.root), 3);
    KVAL_free_parameter(tree.root);
}

TEST(RemoveParameter, MiddleOfThreeKeepsTheOrder) {
    nested_tree tree;
    EXPECT_EQ(KVAL_remove_parameter(tree.root, tree.g), tree.root);
    expect_exact_list(tree.root->value.parameters, {tree.a, tree.b});
    KVAL_free_parameter(tree.root);
}

TEST(RemoveParameter, FailuresLeaveTheTreeUnchanged) {
    nested_tree tree;
    KVAL_parameter *stranger = assignment("X", 2);
    KVAL_parameter *empty_group = group("EMPTY", {});
    KVAL_parameter *closing = KVAL_new_parameter("END_OBJECT", 0, nullptr, nullptr, nullptr);
    struct {
        const char *what;
        KVAL_parameter *aggregate;
        KVAL_parameter *parameter;
        int code;
    } cases[] = {
        {"null aggregate", nullptr, tree.x, KVAL_BAD_ARGUMENT},
        {"null parameter", tree.root, nullptr, KVAL_BAD_ARGUMENT},
        {"from an assignment", tree.a, tree.x, KVAL_ILLEGAL_SYNTAX},
        {"from END_OBJECT", closing, tree.x, KVAL_ILLEGAL_SYNTAX},
        {"from a group without members", empty_group, tree.x, KVAL_EMPTY},
        {"a record of the same name not in the tree", tree.root, stranger, KVAL_EMPTY},
        {"the root from itself", tree.root, tree.root, KVAL_EMPTY},
        {"a member of a sibling group", tree.h, tree.a, KVAL_EMPTY},
    };
    // Detaching refuses in the same cases, with the same codes.
    for (auto take_out : {KVAL_remove_parameter, KVAL_detach_parameter}) {
        for (const auto &row : cases) {
            KVAL_errno = UNTOUCHED;
            EXPECT_EQ(take_out(row.aggregate, row.parameter), nullptr) << row.what;
            EXPECT_EQ(KVAL_errno, row.code) << row.what;
        }
    }
    expect_exact_list(tree.root->value.parameters, {tree.a, tree.g, tree.b});
    expect_exact_list(tree.g->value.parameters, {tree.h});
    expect_exact_list(tree.h->value.parameters, {tree.x, tree.y});
    for (KVAL_parameter *record : {tree.root, stranger, empty_group, closing}) KVAL_free_parameter(record);
}

// A failed trim still removes and releases the parameter; the larger list stays valid.
TEST(RemoveParameter, FailedShrinkReportsButRemoves) {
    struct {
        const char *what;
        // A pointer to a member, because the tree is rebuilt during the walk: the row names the
        // field, and the record is looked up in the current tree.
        KVAL_parameter *nested_tree::*target;
        // Parameters left of the six: removing G takes G, H, X and Y and leaves 2, removing X
        // leaves 5, and removing H takes X and Y with it and leaves 3.
        int left;
        // Allocations that can be refused. Shortening a list takes one, while a list that loses
        // its only member is released without any.
        long trims;
    } cases[] = {
        {"middle of the root", &nested_tree::g, 2, 1},
        {"two levels down", &nested_tree::x, 5, 1},
        {"only member (released, not resized)", &nested_tree::h, 3, 0},
    };
    for (const auto &row : cases) {
        long refused = walk_on_fresh([] { return new nested_tree; },
                                     [&](nested_tree *tree) {
                                         KVAL_parameter *result = KVAL_remove_parameter(tree->root, tree->*row.target);
                                         if (result == nullptr)
                                             EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << row.what;
                                         else
                                             EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << row.what;
                                         // Checked for both outcomes, since a null result here
                                         // means that only the trim failed. It comes after the
                                         // checks of the code because counting may overwrite
                                         // KVAL_errno.
                                         EXPECT_EQ(KVAL_count_all_parameters(tree->root), row.left) << row.what;
                                         EXPECT_EQ(KVAL_index_parameter(tree->root, tree->a), 0) << row.what;
                                         KVAL_free_parameter(tree->root);
                                         // Deletes only the struct of pointers. The records were
                                         // released with the root in the line before.
                                         delete tree;
                                     });
        EXPECT_EQ(refused, row.trims) << row.what;
    }
}

// A detached parameter keeps its members and belongs to the caller, who may add it
// elsewhere; the tree goes on without it.
TEST(DetachParameter, TakesOutWithoutReleasing) {
    nested_tree tree;
    KVAL_errno = UNTOUCHED;
    EXPECT_EQ(KVAL_detach_parameter(tree.root, tree.h), tree.h);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(tree.g->value.parameters, nullptr);
    expect_exact_list(tree.h->value.parameters, {tree.x, tree.y});
    EXPECT_EQ(KVAL_count_all_parameters(tree.root), 3);

    EXPECT_EQ(KVAL_detach_parameter(tree.h, tree.y), tree.y);
    expect_exact_list(tree.h->value.parameters, {tree.x});
    EXPECT_EQ(KVAL_add_parameter(tree.root, tree.h), tree.root);
    expect_exact_list(tree.root->value.parameters, {tree.a, tree.g, tree.b, tree.h});
    EXPECT_EQ(KVAL_detach_parameter(tree.root, tree.y), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    KVAL_free_parameter(tree.y);
    KVAL_free_parameter(tree.root);
}

// A failed trim still takes the parameter out, whole and the caller's.
TEST(DetachParameter, FailedShrinkReportsButDetaches) {
    int short_of_memory = 0;
    long refused = walk_on_fresh([] { return new nested_tree; },
                                 [&](nested_tree *tree) {
                                     KVAL_errno = UNTOUCHED;
                                     EXPECT_EQ(KVAL_detach_parameter(tree->root, tree->x), tree->x);
                                     if (KVAL_errno == KVAL_OUT_OF_MEMORY)
                                         ++short_of_memory;
                                     else
                                         EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
                                     EXPECT_EQ(KVAL_count_all_parameters(tree->root), 5);
                                     EXPECT_EQ(KVAL_index_parameter(tree->h, tree->y), 0);
                                     EXPECT_EQ(KVAL_count_parameters(tree->x), -1);
                                     KVAL_free_parameter(tree->x);
                                     KVAL_free_parameter(tree->root);
                                     delete tree;
                                 });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(short_of_memory, 1);
}

TEST(RemoveValue, FromANestedSequence) {
    KVAL_value *two = integer(2);
    KVAL_value *three = integer(3);
    KVAL_value *inner = array(KVAL_SEQUENCE, {two, three});
    KVAL_value *one = integer(1);
    KVAL_value *set = array(KVAL_SET, {one, inner});
    KVAL_errno = UNTOUCHED;
    EXPECT_EQ(KVAL_remove_value(set, three), set);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    expect_exact_list(inner->datum.list, {two});
    expect_exact_list(set->datum.list, {one, inner});

    // Takes the last member of the inner sequence. The sequence then has a null list but remains a
    // member of the set, as the last check of this test shows.
    EXPECT_EQ(KVAL_remove_value(set, two), set);
    EXPECT_EQ(inner->datum.list, nullptr);
    EXPECT_EQ(KVAL_remove_value(set, one), set);
    expect_exact_list(set->datum.list, {inner});
    KVAL_free_value(set);
}

// single and one both hold 1 but are different records, so the search by address does not find
// single in the set.
TEST(RemoveValue, Failures) {
    KVAL_value *one = integer(1);
    KVAL_value *set = array(KVAL_SET, {one, array(KVAL_SEQUENCE, {integer(2)})});
    KVAL_value *empty_set = KVAL_new_value(KVAL_SET, nullptr, 0, nullptr);
    KVAL_value *single = integer(1);
    struct {
        const char *what;
        KVAL_value *array;
        KVAL_value *value;
        int code;
    } cases[] = {
        {"null array", nullptr, one, KVAL_BAD_ARGUMENT},
        {"null value", set, nullptr, KVAL_BAD_ARGUMENT},
        {"from a single value", single, one, KVAL_ILLEGAL_SYNTAX},
        {"from an array without members", empty_set, one, KVAL_EMPTY},
        {"an equal value not in the array", set, single, KVAL_EMPTY},
        {"the array from itself", set, set, KVAL_EMPTY},
    };
    for (const auto &row : cases) {
        KVAL_errno = UNTOUCHED;
        EXPECT_EQ(KVAL_remove_value(row.array, row.value), nullptr) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
    }
    // The set is as it was: one, the inner sequence and its 2 make three values.
    EXPECT_EQ(KVAL_count_all_values(set), 3);
    for (KVAL_value *record : {set, empty_set, single}) KVAL_free_value(record);
}

TEST(RemoveValue, FailedShrinkReportsButRemoves) {
    struct nested {
        KVAL_value *first, *inner_first, *set;
    };
    // The target lies either directly in the set or in the nested sequence. Both lists have two
    // members, so each removal shortens a list to one and needs one resize.
    for (bool from_inner : {false, true}) {
        long refused = walk_on_fresh(
            [] {
                auto *made = new nested;
                made->first = integer(1);
                made->inner_first = integer(2);
                made->set = array(KVAL_SET, {made->first, array(KVAL_SEQUENCE, {made->inner_first, integer(3)})});
                return made;
            },
            [&](nested *tree) {
                KVAL_value *target = from_inner ? tree->inner_first : tree->first;
                KVAL_value *result = KVAL_remove_value(tree->set, target);
                EXPECT_EQ(KVAL_errno, result ? KVAL_NO_ERROR : KVAL_OUT_OF_MEMORY);
                // Four values before the call, namely first, the sequence, inner_first and the 3.
                // One is gone in either case, even when the call returned null because the trim
                // failed.
                EXPECT_EQ(KVAL_count_all_values(tree->set), 3);
                KVAL_free_value(tree->set);
                delete tree;
            });
        EXPECT_EQ(refused, 1) << (from_inner ? "inner" : "outer");
    }
}

}  // namespace

// Continuing searches stay right when the tree changes between calls, when a search moves
// to another aggregate, when aggregates nest deeper than a search keeps track of, and on
// hand-made member lists that hold no member.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KVAL.h"

namespace {

KVAL_parameter *token(const char *name) { return KVAL_new_parameter(name, KVAL_TOKEN, nullptr, nullptr, nullptr); }

// Members are appended in list order and belong to the aggregate from then on, so freeing the
// outermost aggregate is enough.
KVAL_parameter *group(const char *name, std::vector<KVAL_parameter *> members) {
    KVAL_parameter *aggregate = KVAL_new_parameter(name, KVAL_GROUP, nullptr, nullptr, nullptr);
    for (KVAL_parameter *member : members) EXPECT_EQ(KVAL_add_parameter(aggregate, member), aggregate);
    return aggregate;
}

// Mode 2 receives its specification by value in the pointer argument. The bits are widened to
// pointer size before the cast, and the result is not an address to read from.
const void *bits(int classification) { return reinterpret_cast<const void *>(static_cast<std::uintptr_t>(classification)); }

// Root: A, G (B, C, D), E.
struct small_tree {
    // Initialisers run in declaration order, so the tokens must be declared before g, and g before
    // root.
    KVAL_parameter *a = token("A"), *b = token("B"), *c = token("C"), *d = token("D"), *e = token("E");
    KVAL_parameter *g = group("G", {b, c, d});
    KVAL_parameter *root = group("The Container", {a, g, e});
    // Releases what is still attached to the root. A record taken out with KVAL_remove_parameter
    // is already released and must not be freed again by a test.
    ~small_tree() { KVAL_free_parameter(root); }
};

TEST(ContinuingSearch, FollowsTheTreeAsEditedBetweenCalls) {
    small_tree tree;
    KVAL_parameter *parent = nullptr;
    ASSERT_EQ(KVAL_find_parameter(tree.root, tree.b, 0, nullptr, &parent), tree.c);
    // C moves to the front of G once B is gone; continuing after it still gives D.
    ASSERT_EQ(KVAL_remove_parameter(tree.g, tree.b), tree.g);
    // G is now (C, D), with C moved from index 1 to index 0. Going on from the old index would
    // step past D and give E.
    EXPECT_EQ(KVAL_find_parameter(tree.root, tree.c, 0, nullptr, &parent), tree.d);
    EXPECT_EQ(parent, tree.g);
    // A member appended to G after the last match is met in its place.
    ASSERT_EQ(KVAL_find_parameter(tree.root, tree.c, 0, nullptr, &parent), tree.d);
    KVAL_parameter *f = token("F");
    ASSERT_EQ(KVAL_add_parameter(tree.g, f), tree.g);
    // D was the last member when it was matched. F now follows it in G, so the search must look at
    // the list again before it climbs to the root.
    EXPECT_EQ(KVAL_find_parameter(tree.root, tree.d, 0, nullptr, &parent), f);
    EXPECT_EQ(parent, tree.g);
    EXPECT_EQ(KVAL_find_parameter(tree.root, f, 0, nullptr, &parent), tree.e);
    EXPECT_EQ(parent, tree.root);
    // After C is removed (and released), a record that is not in the tree is no start.
    ASSERT_EQ(KVAL_find_parameter(tree.root, tree.a, 1, "C", &parent), tree.c);
    // The copy has to be taken while C still exists. It has the same name as C but another
    // address, and a start is recognised by its address, so the search below fails with
    // KVAL_EMPTY.
    KVAL_parameter *c_copy = KVAL_duplicate_parameter(tree.c);
    ASSERT_EQ(KVAL_remove_parameter(tree.g, tree.c), tree.g);
    EXPECT_EQ(KVAL_find_parameter(tree.root, c_copy, 1, "C", &parent), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    KVAL_free_parameter(c_copy);
}

TEST(ContinuingSearch, AnotherAggregateOrAnotherModeFromTheSameStart) {
    small_tree tree;
    KVAL_parameter *parent = nullptr;
    ASSERT_EQ(KVAL_find_parameter(tree.root, tree.b, 0, nullptr, &parent), tree.c);
    EXPECT_EQ(KVAL_find_parameter(tree.g, tree.c, 0, nullptr, &parent), tree.d);
    EXPECT_EQ(parent, tree.g);
    // D ends G, and a search confined to G must not climb on to E. Running out of matches gives
    // null with KVAL_NO_ERROR, unlike an unknown start, which gives KVAL_EMPTY.
    EXPECT_EQ(KVAL_find_parameter(tree.g, tree.d, 0, nullptr, &parent), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    ASSERT_EQ(KVAL_find_parameter(tree.root, nullptr, 2, bits(KVAL_GROUP), &parent), tree.g);
    // By name, the search passes B, C and D inside G before it reaches E. From the same start,
    // mode 0 gives B, because the members of an aggregate come directly after it.
    EXPECT_EQ(KVAL_find_parameter(tree.root, tree.g, 1, "e", &parent), tree.e);
    EXPECT_EQ(KVAL_find_parameter(tree.root, tree.g, 0, nullptr, &parent), tree.b);
    EXPECT_EQ(KVAL_find_parameter(tree.root, tree.e, 0, nullptr, &parent), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
}

// 150 groups, each inside the one before, each holding a LINES token before the next group.
TEST(ContinuingSearch, NestingDeeperThanTheRememberedChain) {
    const int levels = 150;
    std::vector<KVAL_parameter *> groups, lines;
    KVAL_parameter *root = group("The Container", {});
    KVAL_parameter *outer = root;
    for (int level = 0; level < levels; ++level) {
        // The token goes in before the next group is added, so it is at index 0 of its group and
        // comes before the deeper levels in depth-first order.
        KVAL_parameter *inner = group(("G" + std::to_string(level)).c_str(), {token("LINES")});
        lines.push_back(inner->value.parameters[0]);
        ASSERT_EQ(KVAL_add_parameter(outer, inner), outer);
        groups.push_back(inner);
        outer = inner;
    }
    for (unsigned int mode : {0u, 1u, 2u}) {
        const void *spec = mode == 1 ? static_cast<const void *>("lines") : bits(mode == 2 ? KVAL_TOKEN : 0);
        std::vector<KVAL_parameter *> found, parents;
        KVAL_parameter *parent = nullptr;
        // Each match is the start of the next call, so one wrong step shows in the rest of the
        // list.
        for (KVAL_parameter *match = KVAL_find_parameter(root, nullptr, mode, spec, &parent); match;
             match = KVAL_find_parameter(root, match, mode, spec, &parent)) {
            found.push_back(match);
            parents.push_back(parent);
        }
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
        std::vector<KVAL_parameter *> expected, expected_parents;
        // Mode 0 meets 300 records: G0 under the root, its LINES under G0, then G1 under G0, and
        // so on. Modes 1 and 2 meet just the 150 tokens.
        for (int level = 0; level < levels; ++level) {
            if (mode == 0) {
                expected.push_back(groups[level]);
                expected_parents.push_back(level == 0 ? root : groups[level - 1]);
            }
            expected.push_back(lines[level]);
            expected_parents.push_back(groups[level]);
        }
        EXPECT_EQ(found, expected) << "mode " << mode;
        EXPECT_EQ(parents, expected_parents) << "mode " << mode;
    }
    KVAL_free_parameter(root);
}

// Members swapped by hand between calls (no list released, so the kept chain is not
// dropped): the continuing search notices as it climbs, or as it follows the chain for a
// path, and gives what a search from scratch gives.
TEST(ContinuingSearch, MembersReplacedByHandBetweenCalls) {
    for (const char *path : {"X", "G/X"}) {
        KVAL_parameter *x1 = token("X"), *x2 = token("X"), *x3 = token("X");
        KVAL_parameter *g1 = group("G", {x1}), *g2 = group("G", {x2}), *g3 = group("G", {x3});
        KVAL_parameter *root = group("The Container", {g1, g2});
        KVAL_parameter *parent = nullptr;
        ASSERT_EQ(KVAL_find_parameter(root, nullptr, 1, path, &parent), x1) << path;
        // g1 gives its place to g3; x1 is no longer in the tree.
        root->value.parameters[0] = g3;
        EXPECT_EQ(KVAL_find_parameter(root, x1, 1, path, &parent), nullptr) << path;
        EXPECT_EQ(KVAL_errno, KVAL_EMPTY) << path;
        ASSERT_EQ(KVAL_find_parameter(root, nullptr, 1, path, &parent), x3) << path;
        // x3 moves into g2's list in front of x2, which slides back by hand.
        root->value.parameters[0] = g1;
        ASSERT_EQ(KVAL_add_parameter(g2, x3), g2);
        g2->value.parameters[0] = x3;
        g2->value.parameters[1] = x2;
        g3->value.parameters[0] = token("Y");
        EXPECT_EQ(KVAL_find_parameter(root, x3, 1, path, &parent), x2) << path;
        EXPECT_EQ(parent, g2) << path;
        KVAL_free_parameter(root);
        KVAL_free_parameter(g3);
    }
}

TEST(ContinuingSearch, MemberListsHoldingNoMember) {
    KVAL_parameter *empty = KVAL_new_parameter("EMPTY", KVAL_GROUP, nullptr, nullptr, nullptr);
    // One zeroed pointer makes a list whose first entry is already the terminator. This differs
    // from an aggregate whose list pointer is itself null.
    empty->value.parameters = static_cast<KVAL_parameter **>(std::calloc(1, sizeof(KVAL_parameter *)));
    ASSERT_NE(empty->value.parameters, nullptr);
    KVAL_parameter *a = token("A");
    KVAL_parameter *root = group("The Container", {empty, a});
    KVAL_parameter *parent = nullptr;
    EXPECT_EQ(KVAL_find_parameter(root, nullptr, 0, nullptr, &parent), empty);
    EXPECT_EQ(KVAL_find_parameter(root, empty, 0, nullptr, &parent), a);
    EXPECT_EQ(parent, root);
    EXPECT_EQ(KVAL_find_parameter(empty, nullptr, 0, nullptr, &parent), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    // A is a member of the root and not of this aggregate, so it is no valid start here, and the
    // code differs from the plain end of a search above.
    EXPECT_EQ(KVAL_find_parameter(empty, a, 0, nullptr, &parent), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    KVAL_free_parameter(root);
}

}  // namespace

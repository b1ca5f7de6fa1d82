// Trees nested a million levels deep, built through the interface: counting, copying,
// searching, removing and releasing them work in bounded stack, and the writer refuses
// them with its nesting code.
#include <gtest/gtest.h>

#include <string>

#include "kval_json.hpp"
#include "test_text.h"
#include "test_trees.h"

namespace {

using test_trees::assignment;
using test_trees::integer;

constexpr int DEPTH = 1000000;

// Groups named G, each the only member of the next, around the assignment X = 1.
struct deep_parameters {
    KVAL_parameter *root = nullptr;
    KVAL_parameter *innermost = nullptr;  // the group holding X
    KVAL_parameter *second = nullptr;     // the group holding that one
    KVAL_parameter *leaf = nullptr;

    explicit deep_parameters(int depth = DEPTH) {
        leaf = assignment("X", 1);
        KVAL_parameter *inner = leaf;
        for (int level = 0; level < depth; ++level) {
            inner = KVAL_new_parameter("G", KVAL_GROUP, inner, nullptr, nullptr);
            if (level == 0) innermost = inner;
            if (level == 1) second = inner;
        }
        root = inner;
    }
    int count() const { return KVAL_count_all_parameters(root); }
    ~deep_parameters() { KVAL_free_parameter(root); }
    deep_parameters(const deep_parameters &) = delete;
    deep_parameters &operator=(const deep_parameters &) = delete;
};

// Sequences, each the only member of the next, around the integer 1.
struct deep_values {
    KVAL_value *top = nullptr;
    KVAL_value *innermost = nullptr;  // the sequence holding the integer
    KVAL_value *leaf = nullptr;

    explicit deep_values(int depth = DEPTH) {
        leaf = integer(1);
        KVAL_value *inner = leaf;
        for (int level = 0; level < depth; ++level) {
            inner = KVAL_new_value(KVAL_SEQUENCE, inner, 0, nullptr);
            if (level == 0) innermost = inner;
        }
        top = inner;
    }
    // Hands the tree over, for a parameter to own.
    KVAL_value *release() {
        KVAL_value *owned = top;
        top = nullptr;
        return owned;
    }
    int count() const { return KVAL_count_all_values(top); }
    ~deep_values() { KVAL_free_value(top); }
    deep_values(const deep_values &) = delete;
    deep_values &operator=(const deep_values &) = delete;
};

TEST(DeepParameters, CountAndCopy) {
    deep_parameters tree;
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(KVAL_count_all_parameters(tree.root), DEPTH);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);

    KVAL_errno = KVAL_EMPTY;
    KVAL_parameter *copy = KVAL_duplicate_parameter(tree.root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(KVAL_count_all_parameters(copy), DEPTH);
    KVAL_parameter *holder = nullptr;
    KVAL_parameter *copied_leaf = KVAL_find_parameter(copy, nullptr, KVAL_FIND_PATH, "X", &holder);
    ASSERT_NE(copied_leaf, nullptr);
    EXPECT_NE(copied_leaf, tree.leaf);
    ASSERT_NE(copied_leaf->value.value, nullptr);
    EXPECT_EQ(copied_leaf->value.value->datum.integer, 1);
    ASSERT_NE(holder, nullptr);
    EXPECT_STREQ(holder->name, "G");
    EXPECT_EQ(holder->value.parameters[1], nullptr);
    KVAL_free_parameter(copy);
}

TEST(DeepParameters, Search) {
    deep_parameters tree;
    struct {
        const char *what;
        unsigned int mode;
        const void *spec;
        KVAL_parameter *found, *parent;
    } cases[] = {
        {"by name", KVAL_FIND_PATH, "X", tree.leaf, tree.innermost},
        {"by a relative path", KVAL_FIND_PATH, "G/X", tree.leaf, tree.innermost},
        {"that very record", KVAL_FIND_RECORD, tree.innermost, tree.innermost, tree.second},
    };
    for (const auto &row : cases) {
        KVAL_parameter *parent = nullptr;
        EXPECT_EQ(KVAL_find_parameter(tree.root, nullptr, row.mode, row.spec, &parent), row.found) << row.what;
        EXPECT_EQ(parent, row.parent) << row.what;
        // Nothing follows the deepest record.
        EXPECT_EQ(KVAL_find_parameter(tree.root, tree.leaf, row.mode, row.spec, nullptr), nullptr) << row.what;
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << row.what;
    }
    // A full run of continuing searches meets every record once.
    int met = 0;
    KVAL_parameter *last = nullptr;
    for (KVAL_parameter *found = KVAL_find_parameter(tree.root, nullptr, KVAL_FIND_ANY, nullptr, nullptr);
         found != nullptr; found = KVAL_find_parameter(tree.root, found, KVAL_FIND_ANY, nullptr, nullptr)) {
        ++met;
        last = found;
    }
    EXPECT_EQ(met, DEPTH);
    EXPECT_EQ(last, tree.leaf);
}

TEST(DeepParameters, RemoveAndDetach) {
    deep_parameters tree;
    KVAL_parameter *stranger = assignment("X", 1);
    EXPECT_EQ(KVAL_remove_parameter(tree.root, stranger), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    EXPECT_EQ(KVAL_detach_parameter(tree.root, stranger), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    KVAL_free_parameter(stranger);

    EXPECT_EQ(KVAL_remove_parameter(tree.root, tree.leaf), tree.root);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(tree.innermost->value.parameters, nullptr);
    EXPECT_EQ(KVAL_detach_parameter(tree.root, tree.innermost), tree.innermost);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(tree.second->value.parameters, nullptr);
    KVAL_free_parameter(tree.innermost);
    EXPECT_EQ(KVAL_count_all_parameters(tree.root), DEPTH - 2);
}

TEST(DeepParameters, WriterRefusesWithTheNestingCode) {
    deep_parameters tree;
    int result = -1;
    std::string text = test_text::written(tree.root, 0, &result);
    EXPECT_EQ(result, KVAL_ILLEGAL_SYNTAX);
    EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
    EXPECT_EQ(text.find("X = 1"), std::string::npos);
}

TEST(DeepValues, CountAndCopy) {
    deep_values tree;
    ASSERT_NE(tree.top, nullptr);
    EXPECT_EQ(KVAL_count_all_values(tree.top), DEPTH);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);

    KVAL_value *copy = KVAL_duplicate_value(tree.top);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(KVAL_count_all_values(copy), DEPTH);
    KVAL_value *holder = nullptr;
    const long one = 1;
    KVAL_value *copied_leaf = KVAL_find_value(copy, nullptr, KVAL_INTEGER, &one, &holder);
    ASSERT_NE(copied_leaf, nullptr);
    EXPECT_NE(copied_leaf, tree.leaf);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->type, KVAL_SEQUENCE);
    EXPECT_EQ(holder->datum.list[1], nullptr);
    KVAL_free_value(copy);
}

TEST(DeepValues, SearchAndRemove) {
    deep_values tree;
    const long one = 1;
    KVAL_value *parent = nullptr;
    EXPECT_EQ(KVAL_find_value(tree.top, nullptr, KVAL_INTEGER, &one, &parent), tree.leaf);
    EXPECT_EQ(parent, tree.innermost);
    EXPECT_EQ(KVAL_find_value(tree.top, tree.leaf, KVAL_INTEGER, &one, nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(KVAL_find_value(tree.top, nullptr, KVAL_SEQUENCE, tree.innermost, nullptr), tree.innermost);

    KVAL_value *stranger = integer(1);
    EXPECT_EQ(KVAL_remove_value(tree.top, stranger), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    KVAL_free_value(stranger);
    EXPECT_EQ(KVAL_remove_value(tree.top, tree.leaf), tree.top);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    EXPECT_EQ(tree.innermost->datum.list, nullptr);
    EXPECT_EQ(KVAL_count_all_values(tree.top), DEPTH - 1);
}

TEST(DeepValues, WriterRefusesWithTheNestingCode) {
    deep_values tree;
    int result = -1;
    test_text::written_value(tree.top, &result);
    EXPECT_EQ(result, KVAL_ILLEGAL_SYNTAX);
    EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
}

// A parameter owning such a value is copied and released with it.
TEST(DeepValues, HeldByAnAssignment) {
    deep_values values;
    KVAL_parameter *owner = KVAL_new_parameter("V", KVAL_ASSIGNMENT, values.release(), nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    KVAL_parameter *copy = KVAL_duplicate_parameter(owner);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->value.value, nullptr);
    EXPECT_NE(copy->value.value, owner->value.value);
    EXPECT_EQ(KVAL_count_all_values(copy->value.value), DEPTH);
    int result = -1;
    test_text::written(copy, 0, &result);
    EXPECT_EQ(result, KVAL_ILLEGAL_SYNTAX);
    KVAL_free_parameter(copy);
    KVAL_free_parameter(owner);
}

// Past the few dozen levels a walk holds in itself, its chain of levels grows on the heap.
// When that fails, each operation fails with the memory code, leaves the tree as it was
// and leaks nothing (the walk checks that).
constexpr int BEYOND_THE_WALKS_OWN_LEVELS = 100;

// Runs the operation on fresh trees with allocation 1, 2, ... refused in turn.
template <typename Tree>
void refuse_each_allocation(bool (*operation)(Tree &)) {
    long refused = test_trees::walk_on_fresh([] { return new Tree(BEYOND_THE_WALKS_OWN_LEVELS); },
                                             [&](Tree *tree) {
                                                 KVAL_errno = KVAL_NO_ERROR;
                                                 if (!operation(*tree)) {
                                                     EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
                                                     EXPECT_EQ(tree->count(), BEYOND_THE_WALKS_OWN_LEVELS);
                                                 }
                                                 delete tree;
                                             });
    EXPECT_GT(refused, 0);
}

TEST(DeepTrees, AWalkWithoutMemoryFailsWithTheMemoryCode) {
    const int whole = BEYOND_THE_WALKS_OWN_LEVELS;
    struct {
        const char *what;
        // Returns whether the operation succeeded; on failure it must leave the tree whole.
        bool (*parameters)(deep_parameters &);
        bool (*values)(deep_values &);
    } cases[] = {
        {"count",
         [](deep_parameters &tree) { return KVAL_count_all_parameters(tree.root) == whole; },
         [](deep_values &tree) { return KVAL_count_all_values(tree.top) == whole; }},
        {"copy",
         [](deep_parameters &tree) {
             KVAL_parameter *copy = KVAL_duplicate_parameter(tree.root);
             bool whole_copy = copy != nullptr && KVAL_count_all_parameters(copy) == whole;
             KVAL_free_parameter(copy);
             return whole_copy;
         },
         [](deep_values &tree) {
             KVAL_value *copy = KVAL_duplicate_value(tree.top);
             bool whole_copy = copy != nullptr && KVAL_count_all_values(copy) == whole;
             KVAL_free_value(copy);
             return whole_copy;
         }},
        {"remove",
         [](deep_parameters &tree) { return KVAL_remove_parameter(tree.root, tree.leaf) != nullptr; },
         [](deep_values &tree) { return KVAL_remove_value(tree.top, tree.leaf) != nullptr; }},
        {"detach",
         [](deep_parameters &tree) {
             if (KVAL_detach_parameter(tree.root, tree.leaf) == nullptr) return false;
             KVAL_free_parameter(tree.leaf);
             return true;
         },
         nullptr},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        refuse_each_allocation(row.parameters);
        if (row.values != nullptr) refuse_each_allocation(row.values);
    }
}

// The JSON of a tree is written without recursion: each level one more bracket.
TEST(DeepTrees, JsonOfEveryLevel) {
    kval::json_options compact;
    compact.indent = 0;
    deep_parameters groups;
    std::string json = kval::to_json(groups.root, compact);
    std::string levels;
    for (int level = 1; level < DEPTH; ++level) levels += "{\"G\":";
    EXPECT_EQ(json, levels + "{\"X\":1}" + std::string(DEPTH - 1, '}'));
    deep_values sequences;
    json = kval::to_json(sequences.top, compact);
    EXPECT_EQ(json, std::string(DEPTH, '[') + "1" + std::string(DEPTH, ']'));
}

}  // namespace

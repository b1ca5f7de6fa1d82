// Finding parameters and values, alone and in runs of continuing calls.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fail.h"
#include "internal.h"
#include "test_trees.h"

namespace {

using test_trees::aggregate;
using test_trees::array;
using test_trees::assignment;
using test_trees::group;
using test_trees::integer;
using test_trees::real;

// Mode 2 takes its class mask in the pointer value itself, so the integer is carried in the
// pointer bits and no storage stands behind it. bits(0) is thus a null pointer, which mode 2 reads
// as an empty mask, not as a missing argument.
const void *bits(int classification) { return reinterpret_cast<const void *>(static_cast<std::uintptr_t>(classification)); }

KVAL_value *string(int type, const char *text) { return KVAL_new_value(type, text, 0, nullptr); }

// The root holds A = 1, then GROUP = IMAGE holding LINES = 512 and GROUP = SUB
// (holding LINES = 3), then B = 2.
struct example_tree {
    // Members are initialised in the order they are declared, so leaves must stand before the
    // groups that take them. In pre-order the tree reads A, IMAGE, LINES = 512, SUB, LINES = 3, B,
    // which is the order the tables below rely on.
    KVAL_parameter *a = assignment("A", 1);
    KVAL_parameter *image_lines = assignment("LINES", 512);
    KVAL_parameter *sub_lines = assignment("LINES", 3);
    KVAL_parameter *sub = group("SUB", {sub_lines});
    KVAL_parameter *image = group("IMAGE", {image_lines, sub});
    KVAL_parameter *b = assignment("B", 2);
    KVAL_parameter *root = group("The Container", {a, image, b});
    // Freeing the root releases the whole tree, so the other pointers are borrowed and must not be
    // freed on their own.
    ~example_tree() { KVAL_free_parameter(root); }
};

// Stands in a parent argument to show that it was not written.
KVAL_parameter unwritten_record{};
// The address belongs to no tree and is not null, so a search that wrongly stores a null parent
// shows up just as one that stores a real parent.
KVAL_parameter *const UNWRITTEN = &unwritten_record;

// One row is one call and its three visible results: the returned record, the parent and the error
// code. A null result with code 0 means the search ran to the end without a match, which differs
// from a failure.
struct search_case {
    const char *what;
    const KVAL_parameter *start;
    unsigned int mode;
    const void *spec;
    const KVAL_parameter *found;
    const KVAL_parameter *parent;  // expected parent; UNWRITTEN when none is found
    int code;
};

void expect_search(KVAL_parameter *root, const search_case &row) {
    KVAL_parameter *parent = UNWRITTEN;
    // The value -1 is none of the expected codes, so a row expecting 0 also proves that a
    // successful call, or one that finds nothing, sets the code itself and does not just leave it
    // alone.
    KVAL_errno = -1;
    EXPECT_EQ(KVAL_find_parameter(root, row.start, row.mode, row.spec, &parent), row.found) << row.what;
    EXPECT_EQ(KVAL_errno, row.code) << row.what;
    EXPECT_EQ(parent, row.parent) << row.what;
}

// Names compare without regard to case. A leading delimiter ties the path to the root's direct
// members, while a path without one may begin at any depth. The start is itself excluded, so
// passing the last match as the next start moves on to the following one.
TEST(FindParameter, ByPathName) {
    example_tree tree;
    // The rows pair a first search with its continuation. For LINES, the first call gives the 512
    // record, that record as start gives the one in SUB, and that one as start gives null with
    // code 0. "/B" from a start deep inside IMAGE must still climb back to the root's level to
    // find B.
    search_case cases[] = {
        {"LINES", nullptr, 1, "LINES", tree.image_lines, tree.image, 0},
        {"LINES after IMAGE's", tree.image_lines, 1, "LINES", tree.sub_lines, tree.sub, 0},
        {"LINES after SUB's", tree.sub_lines, 1, "LINES", nullptr, UNWRITTEN, 0},
        {"lines", nullptr, 1, "lines", tree.image_lines, tree.image, 0},
        {"lines after IMAGE's", tree.image_lines, 1, "lines", tree.sub_lines, tree.sub, 0},
        {"/LINES", nullptr, 1, "/LINES", nullptr, UNWRITTEN, 0},
        {"/IMAGE/LINES", nullptr, 1, "/IMAGE/LINES", tree.image_lines, tree.image, 0},
        {"/IMAGE/LINES after it", tree.image_lines, 1, "/IMAGE/LINES", nullptr, UNWRITTEN, 0},
        {"SUB/LINES", nullptr, 1, "SUB/LINES", tree.sub_lines, tree.sub, 0},
        {"image/sub/lines", nullptr, 1, "image/sub/lines", tree.sub_lines, tree.sub, 0},
        {"IMAGE/LINES", nullptr, 1, "IMAGE/LINES", tree.image_lines, tree.image, 0},
        {"IMAGE/LINES after it", tree.image_lines, 1, "IMAGE/LINES", nullptr, UNWRITTEN, 0},
        {"IMAGE", nullptr, 1, "IMAGE", tree.image, tree.root, 0},
        {"/IMAGE", nullptr, 1, "/IMAGE", tree.image, tree.root, 0},
        {"/SUB is no member of the root", nullptr, 1, "/SUB", nullptr, UNWRITTEN, 0},
        {"B after A", tree.a, 1, "B", tree.b, tree.root, 0},
        {"/B after a start inside IMAGE", tree.sub_lines, 1, "/B", tree.b, tree.root, 0},
        {"/IMAGE after a start inside it", tree.image_lines, 1, "/IMAGE", nullptr, UNWRITTEN, 0},
        {"a path longer than the tree", nullptr, 1, "IMAGE/SUB/LINES/X", nullptr, UNWRITTEN, 0},
        {"a path through an assignment", nullptr, 1, "A/LINES", nullptr, UNWRITTEN, 0},
        {"an empty name matches no name", nullptr, 1, "", nullptr, UNWRITTEN, 0},
        {"the delimiter alone", nullptr, 1, "/", nullptr, UNWRITTEN, 0},
        {"a trailing delimiter", nullptr, 1, "IMAGE/", nullptr, UNWRITTEN, 0},
    };
    for (const auto &row : cases) expect_search(tree.root, row);
}

TEST(FindParameter, OtherModes) {
    example_tree tree;
    int marker = 0;
    // One record gets a datum of its own so that mode 4 has a unique match; the remaining records
    // keep null, which the null datum rows depend on.
    tree.sub_lines->data = &marker;
    // Mode 0 takes the next record, 2 tests class bits, 3 looks for a given record and 4 compares
    // the application datum. A mask matches when all its bits are set, so KVAL_OBJECT does not
    // match these groups although KVAL_AGGREGATE does. In mode 4 null is an ordinary value to look
    // for: after SUB it skips the marked LINES and yields B.
    search_case cases[] = {
        {"next from the beginning", nullptr, 0, nullptr, tree.a, tree.root, 0},
        {"next after IMAGE is its first member", tree.image, 0, nullptr, tree.image_lines, tree.image, 0},
        {"next after SUB", tree.sub, 0, nullptr, tree.sub_lines, tree.sub, 0},
        {"next after SUB's LINES climbs out", tree.sub_lines, 0, nullptr, tree.b, tree.root, 0},
        {"next after the last", tree.b, 0, nullptr, nullptr, UNWRITTEN, 0},
        {"aggregates", nullptr, 2, bits(KVAL_AGGREGATE), tree.image, tree.root, 0},
        {"aggregates after IMAGE", tree.image, 2, bits(KVAL_AGGREGATE), tree.sub, tree.image, 0},
        {"aggregates after SUB", tree.sub, 2, bits(KVAL_AGGREGATE), nullptr, UNWRITTEN, 0},
        {"every bit of the mask", nullptr, 2, bits(KVAL_OBJECT), nullptr, UNWRITTEN, 0},
        {"mask 0 matches everything", tree.a, 2, bits(0), tree.image, tree.root, 0},
        {"identity of a deep parameter", nullptr, 3, tree.sub_lines, tree.sub_lines, tree.sub, 0},
        {"identity of SUB", nullptr, 3, tree.sub, tree.sub, tree.image, 0},
        {"identity of IMAGE", nullptr, 3, tree.image, tree.image, tree.root, 0},
        {"identity of the root itself", nullptr, 3, tree.root, nullptr, UNWRITTEN, 0},
        {"application datum", nullptr, 4, &marker, tree.sub_lines, tree.sub, 0},
        {"null datum", nullptr, 4, nullptr, tree.a, tree.root, 0},
        {"null datum after IMAGE's LINES", tree.image_lines, 4, nullptr, tree.sub, tree.image, 0},
        {"null datum after SUB", tree.sub, 4, nullptr, tree.b, tree.root, 0},
    };
    for (const auto &row : cases) expect_search(tree.root, row);
}

// A failing call returns null, sets a code other than 0 and leaves the caller's parent untouched,
// so a caller must read KVAL_errno to tell failure from the end of a run.
TEST(FindParameter, Failures) {
    example_tree tree;
    KVAL_parameter *empty = group("EMPTY", {});
    KVAL_parameter *closing = KVAL_new_parameter("END_GROUP", 0, nullptr, nullptr, nullptr);
    // It has the same name and value as IMAGE's LINES but is another record, so a start is
    // accepted by identity and not because it looks alike.
    KVAL_parameter *stranger = assignment("LINES", 512);
    // KVAL_EMPTY covers two situations: an aggregate with no members, and a start that is not
    // below the searched aggregate. The last row shows that belonging to the larger tree is not
    // enough, since B lies outside IMAGE, and the root does not count as lying below itself.
    struct {
        const char *what;
        KVAL_parameter *aggregate;
        const KVAL_parameter *start;
        unsigned int mode;
        const void *spec;
        int code;
    } cases[] = {
        {"null aggregate", nullptr, nullptr, 0, nullptr, KVAL_BAD_ARGUMENT},
        {"mode 5", tree.root, nullptr, 5, "LINES", KVAL_BAD_ARGUMENT},
        {"mode 1 without a path", tree.root, nullptr, 1, nullptr, KVAL_BAD_ARGUMENT},
        {"mode 3 without a record", tree.root, nullptr, 3, nullptr, KVAL_BAD_ARGUMENT},
        {"an assignment as the root", tree.a, nullptr, 0, nullptr, KVAL_ILLEGAL_SYNTAX},
        {"END_GROUP as the root", closing, nullptr, 0, nullptr, KVAL_ILLEGAL_SYNTAX},
        {"a root without members", empty, nullptr, 0, nullptr, KVAL_EMPTY},
        {"a start not in the tree, mode 0", tree.root, stranger, 0, nullptr, KVAL_EMPTY},
        {"a start not in the tree, by name", tree.root, stranger, 1, "LINES", KVAL_EMPTY},
        {"a start not in the tree, absolute", tree.root, stranger, 1, "/IMAGE/LINES", KVAL_EMPTY},
        {"a start not in the tree, by class", tree.root, stranger, 2, bits(KVAL_AGGREGATE), KVAL_EMPTY},
        {"the root as its own start", tree.root, tree.root, 0, nullptr, KVAL_EMPTY},
        {"a start outside the searched group", tree.image, tree.b, 0, nullptr, KVAL_EMPTY},
    };
    for (const auto &row : cases) {
        KVAL_parameter *parent = UNWRITTEN;
        EXPECT_EQ(KVAL_find_parameter(row.aggregate, row.start, row.mode, row.spec, &parent), nullptr) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
        EXPECT_EQ(parent, UNWRITTEN) << row.what;
    }
    EXPECT_EQ(KVAL_find_parameter(tree.root, nullptr, 0, nullptr, nullptr), tree.a) << "the parent is optional";
    // These three were never added to the tree, so the destructor of the example tree does not
    // reach them.
    for (KVAL_parameter *record : {empty, closing, stranger}) KVAL_free_parameter(record);
}

// The root holds an aggregate A whose members are an aggregate X (holding an aggregate
// A that holds B) and then B.
TEST(FindParameter, RelativePathLooksDirectlyBelowFirst) {
    KVAL_parameter *deep_b = assignment("B", 1);
    KVAL_parameter *inner_a = group("A", {deep_b});
    KVAL_parameter *x = group("X", {inner_a});
    KVAL_parameter *near_b = assignment("B", 2);
    KVAL_parameter *outer_a = group("A", {x, near_b});
    KVAL_parameter *root = group("The Container", {outer_a});
    // Pre-order is A, X, inner A, deep B, near B. For A/B the outer A matches first and its direct
    // members are looked at before anything deeper, so near B wins although deep B comes earlier.
    // Continuing from near B then finds nothing, as deep B lies behind it. Starting at X, the
    // outer A has been passed already but its remaining members still count.
    search_case cases[] = {
        {"A/B finds the direct member first", nullptr, 1, "A/B", near_b, outer_a, 0},
        {"A/B after it ends the run", near_b, 1, "A/B", nullptr, UNWRITTEN, 0},
        {"X/A/B", nullptr, 1, "X/A/B", deep_b, inner_a, 0},
        {"B in pre-order", nullptr, 1, "B", deep_b, inner_a, 0},
        {"B after the deep one", deep_b, 1, "B", near_b, outer_a, 0},
        {"A/B continuing after X looks on directly below A", x, 1, "A/B", near_b, outer_a, 0},
    };
    for (const auto &row : cases) expect_search(root, row);
    KVAL_free_parameter(root);
}

// Only the first character of the setting delimits; an empty or null setting has none.
TEST(FindParameter, PathDelimiterSetting) {
    // The three records make the delimiter visible in the result: "IMAGE/LINES" leads to the
    // nested record when the slash splits it, and to the record with that literal name when it
    // does not.
    KVAL_parameter *lines = assignment("LINES", 1);
    KVAL_parameter *image = group("IMAGE", {lines});
    KVAL_parameter *slashed = assignment("IMAGE/LINES", 2);
    KVAL_parameter *coloned = assignment("IMAGE:LINES", 3);
    KVAL_parameter *root = group("The Container", {image, slashed, coloned});
    // With ".:" the dot splits and the colon is an ordinary character, so "IMAGE:LINES" is one
    // name. With no delimiter "/IMAGE" is also one name, slash included, and matches nothing. An
    // empty name, alone or after a final delimiter, matches nothing under any setting in the
    // table.
    struct {
        const char *setting;
        const char *path;
        KVAL_parameter *found;
    } cases[] = {
        {"/", "IMAGE/LINES", lines},
        {"", "IMAGE/LINES", slashed},
        {nullptr, "IMAGE/LINES", slashed},
        {"", "/IMAGE", nullptr},
        {"", "", nullptr},
        {nullptr, "", nullptr},
        {".:", "IMAGE.LINES", lines},
        {".:", ".IMAGE.LINES", lines},
        {".:", "IMAGE:LINES", coloned},
        {".:", "IMAGE/LINES", slashed},
        {".:", ".", nullptr},
        {".:", "IMAGE.", nullptr},
    };
    // The delimiter is global state shared with the other tests, so it is put back after the loop.
    // The checks in the loop are EXPECT, not ASSERT, so a failed row cannot leave the function
    // before that.
    const char *saved = KVAL_parameter_path_delimiter;
    for (const auto &row : cases) {
        KVAL_parameter_path_delimiter = row.setting;
        // A std::string cannot be built from a null pointer, so the null setting is spelled out
        // for the message.
        std::string what = std::string(row.setting ? row.setting : "(null)") + " " + row.path;
        EXPECT_EQ(KVAL_find_parameter(root, nullptr, 1, row.path, nullptr), row.found) << what;
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << what;
    }
    KVAL_parameter_path_delimiter = saved;
    KVAL_free_parameter(root);
}

TEST(FindParameter, PathCopyIsTheOnlyAllocation) {
    example_tree tree;
    // Each search begins after A and has a match there, for example IMAGE for the null datum and B
    // for mode 3. A null result can therefore only come from a refused allocation. Even the single
    // name "LINES" costs one allocation, though it contains no delimiter.
    struct {
        unsigned int mode;
        const void *spec;
        long allocations;
    } cases[] = {
        {1, "image/sub/lines", 1}, {1, "LINES", 1}, {0, nullptr, 0}, {2, bits(KVAL_AGGREGATE), 0},
        {3, tree.b, 0},           {4, nullptr, 0},
    };
    for (const auto &row : cases) {
        // The body has to accept both outcomes, because the walk makes allocations fail. A refused
        // one must give the out-of-memory code and an untouched parent; otherwise the match and
        // its parent must be complete.
        long refused = alloc_fail::walk([&](long) {
            KVAL_parameter *parent = UNWRITTEN;
            KVAL_parameter *found = KVAL_find_parameter(tree.root, tree.a, row.mode, row.spec, &parent);
            if (found == nullptr) {
                EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
                EXPECT_EQ(parent, UNWRITTEN);
            } else {
                EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
                EXPECT_NE(parent, UNWRITTEN);
            }
        });
        EXPECT_EQ(refused, row.allocations) << "mode " << row.mode;
    }
}

// A pseudo-random tree of some depth, with repeated names, every kind of statement and
// a few application data, and its parameters in pre-order with their parents.
class generated_tree {
  public:
    // The tree is completed before it is walked, because the recorded pairs have to describe the
    // final order of members. Nothing may be added afterwards, or the list would no longer match
    // the tree.
    explicit generated_tree(unsigned seed) : state_(seed) {
        root = group("The Container", {});
        fill(root, 0);
        walk(root);
    }
    ~generated_tree() { KVAL_free_parameter(root); }

    KVAL_parameter *root;
    std::vector<std::pair<KVAL_parameter *, KVAL_parameter *>> preorder;  // found, parent
    // Only the addresses of these two serve as application data; their contents are never read.
    static int first_datum, second_datum;

  private:
    // A linear congruential step with unsigned wraparound, so a seed gives the same tree on each
    // run. The low bits of such a generator repeat quickly, hence the shift. Seed 1 first becomes
    // 1103527590, whose upper part is 16838, so next(4) gives 2 and the root gets 8 members.
    unsigned next(unsigned range) {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 16) % range;
    }

    // The root gets 6 to 9 members so that the tree has some size, while deeper aggregates get 0
    // to 4 and may stay empty. Empty aggregates matter because a search must step over them and
    // climb on.
    void fill(KVAL_parameter *into, int depth) {
        // The spellings "LINES" and "lines" both occur so that runs by name must fold case, and
        // the null entry produces records without a name, which no path may match.
        static const char *const names[] = {"A", "b", "LINES", "lines", "IMAGE", nullptr};
        static void *const data[] = {nullptr, &first_datum, &second_datum};
        unsigned members = depth == 0 ? 6 + next(4) : next(5);
        for (unsigned index = 0; index < members; ++index) {
            const char *name = names[next(6)];
            void *datum = data[next(3)];
            KVAL_parameter *member;
            // Above depth 5, three of the five draws fall to the default branch and build an
            // aggregate. At depth 5 only 0 and 1 can be drawn, so no further aggregate is made and
            // the recursion ends.
            switch (depth < 5 ? next(5) : next(2)) {
                case 0:
                    member = KVAL_new_parameter(name, KVAL_ASSIGNMENT, integer(index), nullptr, datum);
                    break;
                case 1:
                    // A null name is replaced here for end marks and tokens alike, which is why a
                    // later run by the name END_GROUP can have matches of both classes.
                    member = KVAL_new_parameter(name ? name : "END_GROUP", next(2) ? KVAL_END_GROUP : KVAL_TOKEN,
                                                nullptr, nullptr, datum);
                    break;
                default:
                    member = KVAL_new_parameter(name, next(2) ? KVAL_GROUP : KVAL_OBJECT, nullptr, nullptr, datum);
                    fill(member, depth + 1);
            }
            ASSERT_NE(member, nullptr);
            // Adding returns the aggregate itself on success, and from then on the member is
            // released with the tree.
            ASSERT_EQ(KVAL_add_parameter(into, member), into);
        }
    }

    // Records an aggregate before its members and goes down at once, which is pre-order. The
    // expected results come from this plain recursion and not from the search under test.
    void walk(KVAL_parameter *aggregate) {
        // An aggregate without members has no list at all, so the loop below, which runs to a null
        // terminator, must not be entered.
        if (aggregate->value.parameters == nullptr) return;
        for (KVAL_parameter **member = aggregate->value.parameters; *member; ++member) {
            preorder.emplace_back(*member, aggregate);
            if (kval_internal::is_aggregate((*member)->classification)) walk(*member);
        }
    }

    unsigned state_;
};
int generated_tree::first_datum = 0;
int generated_tree::second_datum = 0;

using matches_list = std::vector<std::pair<KVAL_parameter *, KVAL_parameter *>>;

// Feeds each match back as the next start and collects matches with their parents until the search
// returns null. The limit is the number of records in the tree: a search that stops advancing ends
// after limit + 1 entries and then fails the comparison, where it would otherwise loop forever.
matches_list continuing_run(KVAL_parameter *root, unsigned int mode, const void *spec, std::size_t limit) {
    matches_list run;
    const KVAL_parameter *start = nullptr;
    while (run.size() <= limit) {
        KVAL_parameter *parent = UNWRITTEN;
        KVAL_parameter *found = KVAL_find_parameter(root, start, mode, spec, &parent);
        if (found == nullptr) {
            // A run may end only because no match is left; an error code here would mean that a
            // record the search had just returned was refused as a start.
            EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
            EXPECT_EQ(parent, UNWRITTEN);
            break;
        }
        run.emplace_back(found, parent);
        start = found;
    }
    return run;
}

// A separate case-blind comparison for the expected side, so the library's own is not used to
// judge itself. A null name equals nothing.
bool same_name(const char *name, const char *wanted) {
    if (name == nullptr) return false;
    std::string a(name), b(wanted);
    for (auto *text : {&a, &b})
        for (char &c : *text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return a == b;
}

// For several seeds, each kind of search is run to its end and compared with the pre-order list
// filtered by a simple predicate. Equality of the two lists covers missing matches, duplicates,
// wrong order and wrong parents at once.
TEST(FindParameter, ContinuingRunsReturnEveryMatchOnceInPreOrder) {
    for (unsigned seed : {1u, 7u, 2024u, 31337u}) {
        generated_tree tree(seed);
        // Guards against a seed that yields a tree too small to prove much.
        ASSERT_GT(tree.preorder.size(), 20u) << "seed " << seed;
        std::size_t limit = tree.preorder.size();
        // The predicate receives the record and its parent, because absolute paths depend on where
        // a record hangs as well as on its name.
        auto expect_run = [&](const std::string &what, unsigned int mode, const void *spec, auto selected) {
            matches_list expected;
            for (const auto &entry : tree.preorder)
                if (selected(entry.first, entry.second)) expected.push_back(entry);
            EXPECT_EQ(continuing_run(tree.root, mode, spec, limit), expected) << what << ", seed " << seed;
        };
        expect_run("mode 0", 0, nullptr, [](KVAL_parameter *, KVAL_parameter *) { return true; });
        for (int mask : std::initializer_list<int>{0, KVAL_AGGREGATE, KVAL_GROUP, KVAL_OBJECT, KVAL_END_MARK, KVAL_ASSIGNMENT, KVAL_TOKEN})
            expect_run("mode 2 mask " + std::to_string(mask), 2, bits(mask),
                       [mask](KVAL_parameter *found, KVAL_parameter *) {
                           return (found->classification & mask) == mask;
                       });
        for (void *datum : {static_cast<void *>(nullptr), static_cast<void *>(&generated_tree::first_datum),
                            static_cast<void *>(&generated_tree::second_datum)})
            expect_run("mode 4", 4, datum, [datum](KVAL_parameter *found, KVAL_parameter *) {
                return found->data == datum;
            });
        // NONE is not among the generated names, so its expected run is empty and the first call
        // must already end without an error.
        for (const char *name : {"A", "lines", "IMAGE", "b", "END_GROUP", "NONE"})
            expect_run(std::string("name ") + name, 1, name, [name](KVAL_parameter *found, KVAL_parameter *) {
                return same_name(found->name, name);
            });
        expect_run("/LINES", 1, "/LINES", [&](KVAL_parameter *found, KVAL_parameter *parent) {
            return parent == tree.root && same_name(found->name, "LINES");
        });
        // The parent must be named IMAGE and be a direct member of the root, since an IMAGE
        // further down does not satisfy an absolute path.
        expect_run("/IMAGE/A", 1, "/IMAGE/A", [&](KVAL_parameter *found, KVAL_parameter *parent) {
            return same_name(found->name, "A") && same_name(parent->name, "IMAGE") &&
                   KVAL_index_parameter(tree.root, parent) >= 0;
        });
        // Searching by identity must find each record from the beginning and report its parent.
        // With the record as its own start it must find nothing, without an error, because the
        // start is excluded.
        for (const auto &entry : tree.preorder) {
            KVAL_parameter *parent = UNWRITTEN;
            ASSERT_EQ(KVAL_find_parameter(tree.root, nullptr, 3, entry.first, &parent), entry.first);
            EXPECT_EQ(parent, entry.second);
            EXPECT_EQ(KVAL_find_parameter(tree.root, entry.first, 3, entry.first, nullptr), nullptr);
            EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
        }
    }
}

// The sequence (1, 'a', (2, b), 2).
struct example_sequence {
    // As in the example tree, the inner values are declared before the arrays that take them.
    // Pre-order is 1, a, the inner sequence, 2, b, 2, so the inner 2 comes before the outer one.
    KVAL_value *one = integer(1);
    KVAL_value *a = string(KVAL_SYMBOL, "a");
    KVAL_value *inner_two = integer(2);
    KVAL_value *b = string(KVAL_IDENTIFIER, "b");
    KVAL_value *inner = array(KVAL_SEQUENCE, {inner_two, b});
    KVAL_value *two = integer(2);
    KVAL_value *outer = array(KVAL_SEQUENCE, {one, a, inner, two});
    ~example_sequence() { KVAL_free_value(outer); }
};

KVAL_value unwritten_value{};
// Plays the part of UNWRITTEN for values: the address of a value that is in no array.
KVAL_value *const NO_VALUE_PARENT = &unwritten_value;

TEST(FindValue, ByTypeAndContent) {
    example_sequence values;
    long wanted_two = 2;
    long wanted_one = 1;
    double wanted_real = 2.0;
    // The type decides how the specification is read: a pointer to a long or double, a text, or
    // the array itself for identity. Null accepts any content. KVAL_STRING also takes the
    // identifier b, while asking for an identifier does not take the symbol a. Content given with
    // the general KVAL_NUMERIC matches nothing, and the real 2.0 does not match the integer 2.
    struct {
        const char *what;
        const KVAL_value *start;
        int type;
        const void *spec;
        const KVAL_value *found;
        const KVAL_value *parent;
    } cases[] = {
        {"integer 2", nullptr, KVAL_INTEGER, &wanted_two, values.inner_two, values.inner},
        {"integer 2 after the inner one", values.inner_two, KVAL_INTEGER, &wanted_two, values.two, values.outer},
        {"integer 2 after the last", values.two, KVAL_INTEGER, &wanted_two, nullptr, NO_VALUE_PARENT},
        {"integer 1", nullptr, KVAL_INTEGER, &wanted_one, values.one, values.outer},
        {"string B", nullptr, KVAL_STRING, "B", values.b, values.inner},
        {"symbol A", nullptr, KVAL_SYMBOL, "A", values.a, values.outer},
        {"identifier A", nullptr, KVAL_IDENTIFIER, "A", nullptr, NO_VALUE_PARENT},
        {"text of any content", nullptr, KVAL_TEXT, nullptr, nullptr, NO_VALUE_PARENT},
        {"any array", nullptr, KVAL_ARRAY, nullptr, values.inner, values.outer},
        {"an array by identity", nullptr, KVAL_SEQUENCE, values.inner, values.inner, values.outer},
        {"a set", nullptr, KVAL_SET, nullptr, nullptr, NO_VALUE_PARENT},
        {"next value after the inner sequence", values.inner, 0, nullptr, values.inner_two, values.inner},
        {"next value after b climbs out", values.b, 0, nullptr, values.two, values.outer},
        {"any number", nullptr, KVAL_NUMERIC, nullptr, values.one, values.outer},
        {"any number after 1", values.one, KVAL_NUMERIC, nullptr, values.inner_two, values.inner},
        {"a number with content", nullptr, KVAL_NUMERIC, &wanted_two, nullptr, NO_VALUE_PARENT},
        {"a real equal to an integer", nullptr, KVAL_REAL, &wanted_real, nullptr, NO_VALUE_PARENT},
    };
    for (const auto &row : cases) {
        KVAL_value *parent = NO_VALUE_PARENT;
        KVAL_errno = -1;
        EXPECT_EQ(KVAL_find_value(values.outer, row.start, row.type, row.spec, &parent), row.found) << row.what;
        EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << row.what;
        EXPECT_EQ(parent, row.parent) << row.what;
    }
}

TEST(FindValue, ComparesTheWholeDatum) {
    long big = 5000000000L;
    double half = 0.5;
    KVAL_value *large = integer(big);
    // Holds what is left of 5000000000 in 32 bits, 5000000000 - 4294967296 = 705032704.
    KVAL_value *wrapped = integer(static_cast<long>(static_cast<int32_t>(big)));
    KVAL_value *number = real(0.5);
    KVAL_value *text = string(KVAL_TEXT, "Mixed Case");
    // The shortened number comes first on purpose: a search comparing just the low 32 bits would
    // stop there and never reach the large one.
    KVAL_value *set = array(KVAL_SET, {wrapped, large, number, text});
    EXPECT_EQ(KVAL_find_value(set, nullptr, KVAL_INTEGER, &big, nullptr), large);
    EXPECT_EQ(KVAL_find_value(set, nullptr, KVAL_REAL, &half, nullptr), number);
    EXPECT_EQ(KVAL_find_value(set, nullptr, KVAL_TEXT, "mIXED cASE", nullptr), text);
    // Text is compared over its full length apart from case, so neither a prefix nor a text with
    // an added blank matches.
    EXPECT_EQ(KVAL_find_value(set, nullptr, KVAL_TEXT, "Mixed", nullptr), nullptr);
    EXPECT_EQ(KVAL_find_value(set, nullptr, KVAL_STRING, "Mixed Case ", nullptr), nullptr);
    KVAL_free_value(set);
}

TEST(FindValue, Failures) {
    example_sequence values;
    KVAL_value *single = integer(3);
    KVAL_value *empty = KVAL_new_value(KVAL_SET, nullptr, 0, nullptr);
    // The calls use type 0 and no content, which would accept the very next value, so a null
    // result has to come from the array or the start. The codes are those of the parameter search
    // in the same situations.
    struct {
        const char *what;
        KVAL_value *array;
        const KVAL_value *start;
        int code;
    } cases[] = {
        {"null array", nullptr, nullptr, KVAL_BAD_ARGUMENT},
        {"a single value", single, nullptr, KVAL_ILLEGAL_SYNTAX},
        {"an array without members", empty, nullptr, KVAL_EMPTY},
        {"a start not in the array", values.outer, single, KVAL_EMPTY},
        {"the array as its own start", values.outer, values.outer, KVAL_EMPTY},
    };
    for (const auto &row : cases) {
        KVAL_value *parent = NO_VALUE_PARENT;
        EXPECT_EQ(KVAL_find_value(row.array, row.start, 0, nullptr, &parent), nullptr) << row.what;
        EXPECT_EQ(KVAL_errno, row.code) << row.what;
        EXPECT_EQ(parent, NO_VALUE_PARENT) << row.what;
    }
    KVAL_free_value(single);
    KVAL_free_value(empty);
}

// Nested sets and sequences of small integers, strings and reals, and the values in pre-order.
struct generated_values {
    // Same order as in generated_tree: build everything first, then record the pre-order list that
    // the expected runs are drawn from.
    explicit generated_values(unsigned seed) : state(seed) {
        root = KVAL_new_value(KVAL_SEQUENCE, nullptr, 0, nullptr);
        fill(root, 0);
        walk(root);
    }
    ~generated_values() { KVAL_free_value(root); }

    unsigned next(unsigned range) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % range;
    }

    void fill(KVAL_value *into, int depth) {
        unsigned members = depth == 0 ? 6 + next(4) : next(5);
        for (unsigned index = 0; index < members; ++index) {
            KVAL_value *member;
            // Below depth 5 two of the five draws make a nested array; at depth 5 only 0 to 2
            // remain, so the nesting ends there.
            switch (depth < 5 ? next(5) : next(3)) {
                case 0: member = integer(static_cast<long>(next(3))); break;
                // The compiler may choose which of the two draws happens first, so type and text
                // can differ between builds. The expectations are read from the finished tree and
                // hold either way.
                case 1: member = string(next(2) ? KVAL_IDENTIFIER : KVAL_TEXT, next(2) ? "x" : "Y"); break;
                // Both numbers are exact in binary, so comparing with == is reliable. The real 1.0
                // also checks that a search for the integer 1 passes over it.
                case 2: member = real(next(2) ? 1.0 : 0.25); break;
                default:
                    member = KVAL_new_value(next(2) ? KVAL_SET : KVAL_SEQUENCE, nullptr, 0, nullptr);
                    fill(member, depth + 1);
            }
            ASSERT_EQ(KVAL_add_value(into, member), into);
        }
    }

    void walk(KVAL_value *array) {
        // An array without members has a null list, as with the parameters, and must be left
        // before the loop reads it.
        if (array->datum.list == nullptr) return;
        for (KVAL_value **member = array->datum.list; *member; ++member) {
            preorder.emplace_back(*member, array);
            if ((*member)->type & KVAL_ARRAY) walk(*member);
        }
    }

    unsigned state;
    KVAL_value *root;
    std::vector<std::pair<KVAL_value *, KVAL_value *>> preorder;
};

TEST(FindValue, ContinuingRunsReturnEveryMatchOnceInPreOrder) {
    long one = 1;
    double quarter = 0.25;
    for (unsigned seed : {3u, 11u, 4096u}) {
        generated_values values(seed);
        ASSERT_GT(values.preorder.size(), 15u) << "seed " << seed;
        auto expect_run = [&](const char *what, int type, const void *spec, auto selected) {
            std::vector<std::pair<KVAL_value *, KVAL_value *>> expected, run;
            for (const auto &entry : values.preorder)
                if (selected(entry.first)) expected.push_back(entry);
            const KVAL_value *start = nullptr;
            // The bound stops a search that no longer advances: the run then becomes one longer
            // than the list of values and cannot equal the expected one.
            while (run.size() <= values.preorder.size()) {
                KVAL_value *parent = nullptr;
                KVAL_value *found = KVAL_find_value(values.root, start, type, spec, &parent);
                if (found == nullptr) break;
                run.emplace_back(found, parent);
                start = found;
            }
            // Checks the code left by the last call of the loop, which in a proper run is the one
            // that found nothing.
            EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR) << what << ", seed " << seed;
            EXPECT_EQ(run, expected) << what << ", seed " << seed;
        };
        expect_run("every value", 0, nullptr, [](KVAL_value *) { return true; });
        expect_run("arrays", KVAL_ARRAY, nullptr, [](KVAL_value *v) { return (v->type & KVAL_ARRAY) != 0; });
        expect_run("sets", KVAL_SET, nullptr, [](KVAL_value *v) { return v->type == KVAL_SET; });
        expect_run("integer 1", KVAL_INTEGER, &one, [](KVAL_value *v) {
            return v->type == KVAL_INTEGER && v->datum.integer == 1;
        });
        expect_run("real 0.25", KVAL_REAL, &quarter, [](KVAL_value *v) {
            return v->type == KVAL_REAL && v->datum.real == 0.25;
        });
        // The generator stores an upper-case Y, so a lower-case request needs case folding, and
        // KVAL_STRING has to gather identifiers and texts in one run.
        expect_run("string y", KVAL_STRING, "y", [](KVAL_value *v) {
            return (v->type & KVAL_STRING) && std::string(v->datum.string) == "Y";
        });
    }
}

}  // namespace

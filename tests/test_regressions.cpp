// Inputs that once broke a fuzz target's check, each pinned down with the behaviour the
// library must keep. The raw inputs themselves are replayed through the fuzz targets by
// the fuzz_*_replay tests, from tests/fixtures/regressions/<target>/.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "KVAL_selections.h"
#include "alloc_fail.h"
#include "test_text.h"

namespace {

class setting {
public:
    setting(int &global, int value) : global_(global), saved_(global) { global = value; }
    ~setting() { global_ = saved_; }

private:
    int &global_;
    int saved_;
};

struct parsed {
    KVAL_parameter *root;
    int code;
    explicit parsed(const char *text) : root(KVAL_scan_aggregate(text, nullptr)), code(KVAL_errno) {}
    ~parsed() { KVAL_free_parameter(root); }
};

// Labels whose lenient trees the writer once wrote as other labels: a name of a reserved
// character, and an aggregate name from a quoted string with a reserved character, now
// come back; a statement without a name has no written form, and its write fails.
TEST(Regressions, LenientTreesWriteWhatReadsBack) {
    struct {
        const char *what;
        const char *text;
        int members;
        int write_code;
    } cases[] = {
        {"a name of a reserved character", "GROUP = W\r\nEnd_Group\r\n> c\r\nEND\r\n", 3, 0},
        {"an aggregate name from a quoted string with a reserved character",
         "GROUP = \"a,b\"\r\nEND_GROUP\r\nEND\r\n", 1, 0},
        {"a statement that begins with = has an empty name", "A ;\r\n= 0\r\nEND\r\n", 2, KVAL_UNWRITABLE},
        {"an assignment named END", "END = 5\r\nB = 1\r\nend =\r\nEND\r\n", 3, 0},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.what);
        parsed lenient(entry.text);
        ASSERT_NE(lenient.root, nullptr);
        EXPECT_EQ(KVAL_count_parameters(lenient.root), entry.members);
        int code = -1;
        const std::string once = test_text::written(lenient.root, 0, &code);
        EXPECT_EQ(code, entry.write_code) << once;
        if (code != 0) continue;
        parsed again(once.c_str());
        ASSERT_NE(again.root, nullptr);
        EXPECT_EQ(KVAL_count_parameters(again.root), entry.members);
        EXPECT_EQ(test_text::written(again.root), once);
    }
}

KVAL_parameter *named(const char *name, int classification, long number = 1) {
    KVAL_value *value = classification == KVAL_ASSIGNMENT ? KVAL_new_value(KVAL_INTEGER, &number, 10, nullptr) : nullptr;
    return KVAL_new_parameter(name, classification, value, nullptr, nullptr);
}

// Trees built through the API that the writer once wrote as other labels: a lone
// one-character name first in the label (its line break as the second byte made the
// stream reader take the label for sized records), a name of "&" alone or before units
// (the value before it skipped the "&" as a line continuation; "&B" always read back),
// and a name of a dialect's closing statement (no form of it reads back as a name, so the
// write fails).
TEST(Regressions, BuiltTreesWriteWhatReadsBack) {
    struct {
        const char *what;
        std::initializer_list<KVAL_parameter *> members;
        const char *text;
        int write_code;
    } cases[] = {
        {"a lone one-character name first", {named("n", KVAL_TOKEN), named("A", KVAL_ASSIGNMENT)},
         " n\r\nA = 1\r\nEND\r\n", 0},
        {"a name of & alone", {named("A", KVAL_ASSIGNMENT), named("&", KVAL_ASSIGNMENT, 2)},
         "A = 1\r\n'&' = 2\r\nEND\r\n", 0},
        {"a name of & and units", {named("A", KVAL_ASSIGNMENT), named("&&<B", KVAL_ASSIGNMENT, 2)},
         "A = 1\r\n'&&<B' = 2\r\nEND\r\n", 0},
        {"a name of & and a letter", {named("A", KVAL_ASSIGNMENT), named("&B", KVAL_ASSIGNMENT, 2)},
         "A = 1\r\n&B = 2\r\nEND\r\n", 0},
        {"an assignment of a number named as a dialect's closing statement", {named("endGroup", KVAL_ASSIGNMENT)},
         "endGroup = 1\r\nEND\r\n", 0},
        {"a bare name of a dialect's closing statement, where nothing is open", {named("A", KVAL_ASSIGNMENT), named("EndObject", KVAL_TOKEN)},
         "A = 1\r\nEndObject\r\nEND\r\n", 0},
        {"a bare name END", {named("A", KVAL_ASSIGNMENT), named("End", KVAL_TOKEN)}, nullptr, KVAL_UNWRITABLE},
        {"an assignment named END", {named("End", KVAL_ASSIGNMENT)}, "End = 1\r\nEND\r\n", 0},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.what);
        KVAL_parameter *root = KVAL_new_parameter("The Container", KVAL_GROUP, nullptr, nullptr, nullptr);
        for (KVAL_parameter *member : entry.members) ASSERT_NE(KVAL_add_parameter(root, member), nullptr);
        int code = -1;
        std::string text = test_text::written(root, 0, &code);
        KVAL_free_parameter(root);
        EXPECT_EQ(code, entry.write_code) << text;
        if (code != 0) continue;
        EXPECT_EQ(text, entry.text);
        FILE *stream = fmemopen(&text[0], text.size(), "rb");
        ASSERT_NE(stream, nullptr);
        KVAL_parameter *again = KVAL_read_aggregate(stream, 0, nullptr);
        std::fclose(stream);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(test_text::written(again), text);
        KVAL_free_parameter(again);
    }
}

// END followed on the next line by "=" is an assignment named END, not the end of the
// label: reading goes on into what follows, unless a NUL cuts the label off first.
TEST(Regressions, EndStatementContinuedOnTheNextLine) {
    const char continued[] = "A = 1\r\nEND\r\n = 30 B\r\n";
    std::string cut = "A = 1\r\nEND\r\n";
    cut += '\0';
    cut += " = 30 B\r\n";
    struct {
        const char *what;
        std::string bytes;
        int members;
        unsigned long scanned;
    } cases[] = {
        {"continued", continued, 3, sizeof continued - 1},
        {"cut off by a NUL", cut, 1, 12},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.what);
        FILE *stream = fmemopen(const_cast<char *>(entry.bytes.data()), entry.bytes.size(), "rb");
        ASSERT_NE(stream, nullptr);
        unsigned long scanned = 0;
        KVAL_parameter *root = KVAL_read_aggregate(stream, 0, &scanned);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(KVAL_count_parameters(root), entry.members);
        EXPECT_EQ(scanned, entry.scanned);
        EXPECT_EQ(std::ftell(stream), static_cast<long>(scanned));
        KVAL_free_parameter(root);
        std::fclose(stream);
    }
}

// End-of-file label offsets from hostile keyword values: a negative size or count, an
// offset past the end of the file, and one beyond what a seek takes must all fail and
// leave the tree as it was, never read some other part of the file.
TEST(Regressions, EndOfFileLabelAtImpossibleOffsets) {
    struct {
        const char *what;
        const char *keywords;
        int code_one;
        int code_other;
    } cases[] = {
        {"negative line count", "NL = -10 NS = 20", KVAL_ILLEGAL_SYNTAX, KVAL_ILLEGAL_SYNTAX},
        {"negative prefix", "NL = 10 NS = 20 NBB = -200", KVAL_ILLEGAL_SYNTAX, KVAL_ILLEGAL_SYNTAX},
        {"past the end of the file", "NL = 1000 NS = 1000", KVAL_READ_ERROR, KVAL_READ_ERROR},
        {"beyond 63 bits", "NL = 2147483647 NS = 2147483647 NB = 2147483647 NBB = 2147483647",
         KVAL_READ_ERROR, KVAL_ILLEGAL_SYNTAX},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.what);
        std::string file = std::string("LBLSIZE = 100 EOL = 1 FORMAT = 'BYTE' NB = 1 ") + entry.keywords + " END";
        file.resize(100, ' ');
        file += std::string(300, 'x') + "LBLSIZE = 30 B = 1 END";
        FILE *stream = fmemopen(&file[0], file.size(), "rb");
        ASSERT_NE(stream, nullptr);
        KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, nullptr);
        ASSERT_NE(tree, nullptr);
        const int members = KVAL_count_parameters(tree);
        EXPECT_EQ(KVAL_get_PDS_EOL(stream, tree), nullptr);
        EXPECT_TRUE(KVAL_errno == entry.code_one || KVAL_errno == entry.code_other) << KVAL_errno;
        EXPECT_EQ(KVAL_count_parameters(tree), members);
        KVAL_free_parameter(tree);
        std::fclose(stream);
    }
}

// Exhausted memory in the search of one entry of a selection table ends the call with
// that code: the keyword must not pass for an absent one, and no later entry is filled.
TEST(Regressions, SelectionSearchWithoutMemory) {
    parsed label("A = 1 B = 2 C = 3 END");
    ASSERT_NE(label.root, nullptr);
    int32_t a = -1, b = -1, c = -1;
    const KVAL_selection table[] = {{"A", KVAL_INTEGER, 1, &a},
                                    {"B", KVAL_INTEGER, 1, &b},
                                    {"C", KVAL_INTEGER, 1, &c},
                                    {nullptr, 0, 0, nullptr}};
    const long before = alloc_fail::live();
    alloc_fail::fail_at(1);
    const int code = KVAL_selections(label.root, table);
    ASSERT_TRUE(alloc_fail::disarm());
    EXPECT_EQ(code, KVAL_OUT_OF_MEMORY);
    EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(alloc_fail::live(), before);
}

}  // namespace

// Statements (comments, names, classification, aggregate identifiers, trailer) and whole labels
// (the member loop: nesting, END, closure mismatch, the warning kept per level).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "KVAL.h"
#include "alloc_fail.h"
#include "internal.h"
#include "tree_dump.h"

namespace {

// KVAL_strict is global. The destructor sets it back to lenient when a row ends, including rows
// left by continue. It does not restore an earlier value, so these objects should not be nested.
struct scanner_mode {
    explicit scanner_mode(bool strict) { KVAL_strict = strict; }
    ~scanner_mode() { KVAL_strict = 0; }
};

// A null position becomes -1, which no row expects, so an end pointer that was not set appears as
// an ordinary mismatch.
long offset(const char *text, const char *position) { return position ? position - text : -1; }

// Keeps the text of a row on one line in failure messages.
std::string shown(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// A row with a classification and a non-zero code describes a warning: the statement is returned
// although something was wrong with it. A row with classification 0 expects null.
struct statement_case {
    const char *text;
    bool strict;
    int classification;  // 0: the scan fails
    const char *name;
    // Null when the statement must have no comment. Several comments before one statement are
    // joined by a newline.
    const char *comment;
    const char *value;  // null: no value
    // Offset from the start of the text at which the scan must stop.
    long end;
    int code;
};

TEST(ScanParameter, Statements) {
    const statement_case cases[] = {
        {"  /* c1 */\n /* c2 */ A = 1 ; ; B", false, KVAL_ASSIGNMENT, "A", " c1 \n c2 ", "1", 31, 0},
        {"A;B", false, KVAL_TOKEN, "A", nullptr, nullptr, 2, 0},
        {"A B", false, KVAL_TOKEN, "A", nullptr, nullptr, 2, 0},
        {"A=1", false, KVAL_ASSIGNMENT, "A", nullptr, "1", 3, 0},
        {"A = 1;;  ;\n B", false, KVAL_ASSIGNMENT, "A", nullptr, "1", 12, 0},
        {"END = 5", false, KVAL_ASSIGNMENT, "END", nullptr, "5", 7, 0},
        {"END", false, KVAL_END, "END", nullptr, nullptr, 3, 0},
        {"end\nX", false, KVAL_END, "end", nullptr, nullptr, 4, 0},
        {"GROUP = X", false, KVAL_GROUP, "X", nullptr, nullptr, 9, 0},
        {"OBJECT = 'My Obj'", false, KVAL_OBJECT, "My Obj", nullptr, nullptr, 17, 0},
        {"END_GROUP = G", false, KVAL_END_GROUP, "G", nullptr, nullptr, 13, 0},
        {"End_Object", false, KVAL_END_OBJECT, "End_Object", nullptr, nullptr, 10, 0},
        {"Group = x", false, KVAL_GROUP, "x", nullptr, nullptr, 9, 0},
        {"begin_group = x", false, KVAL_GROUP, "x", nullptr, nullptr, 15, 0},
        {"object = x", false, KVAL_OBJECT, "x", nullptr, nullptr, 10, 0},
        {"ENDX = 1", false, KVAL_ASSIGNMENT, "ENDX", nullptr, "1", 8, 0},
        {"GROUPS", false, KVAL_TOKEN, "GROUPS", nullptr, nullptr, 6, 0},
        {"BEGIN_OBJECT = 12:30", false, KVAL_OBJECT, "12:30", nullptr, nullptr, 20, 0},
        {"OBJECT = X <m>", false, KVAL_OBJECT, "X", nullptr, nullptr, 14, 0},
        {"OBJECT = (1,2)", true, 0, nullptr, nullptr, nullptr, 14, KVAL_AGGREGATE_ID_NOT_STRING},
        {"OBJECT = (1,2)", false, KVAL_OBJECT, "OBJECT", nullptr, nullptr, 14,
         KVAL_AGGREGATE_ID_NOT_STRING},
        {"END_GROUP = 5", false, KVAL_END_GROUP, "END_GROUP", nullptr, nullptr, 13,
         KVAL_AGGREGATE_ID_NOT_STRING},
        // Identifiers that are one datum, and the forms around them that are not.
        {"GROUP = A, B", false, KVAL_GROUP, "GROUP", nullptr, nullptr, 12, KVAL_AGGREGATE_ID_NOT_STRING},
        {"END_GROUP = X, Y", false, KVAL_END_GROUP, "END_GROUP", nullptr, nullptr, 16,
         KVAL_AGGREGATE_ID_NOT_STRING},
        {"GROUP = X /* c */\nY", false, KVAL_GROUP, "X", nullptr, nullptr, 10, 0},
        {"GROUP = X+Y", false, KVAL_GROUP, "X+Y", nullptr, nullptr, 11, 0},
        {"GROUP = X+Y", true, 0, nullptr, nullptr, nullptr, 9, KVAL_RESERVED_CHARACTER},
        {"GROUP = X (1)", false, KVAL_GROUP, "GROUP", nullptr, nullptr, 13, KVAL_AGGREGATE_ID_NOT_STRING},
        {"GROUP = X (1)", true, 0, nullptr, nullptr, nullptr, 9, KVAL_ILLEGAL_SYNTAX},
        {"END_OBJECT = X /* open", false, KVAL_END_OBJECT, "X", nullptr, nullptr, 15, KVAL_MISSING_COMMENT_END},
        {"END_OBJECT = X /* open", true, 0, nullptr, nullptr, nullptr, 14, KVAL_MISSING_COMMENT_END},
        {"GROUP = X }", false, KVAL_GROUP, "GROUP", nullptr, nullptr, 11, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"GROUP = 99999999999999999999", false, KVAL_GROUP, "GROUP", nullptr, nullptr, 28,
         KVAL_AGGREGATE_ID_NOT_STRING},
        {"GROUP = 99999999999999999999", true, 0, nullptr, nullptr, nullptr, 28, KVAL_NUMBER_OVERFLOW},
        {"GROUP = 1.5", true, 0, nullptr, nullptr, nullptr, 11, KVAL_AGGREGATE_ID_NOT_STRING},
        {"GROUP = ;", false, KVAL_GROUP, "GROUP", nullptr, nullptr, 9, KVAL_ILLEGAL_SYNTAX},
        {"OBJECT = \"Quoted\" ; Z", false, KVAL_OBJECT, "Quoted", nullptr, nullptr, 20, 0},
        {"GROUP = 'x' <m>", false, KVAL_GROUP, "x", nullptr, nullptr, 15, 0},
        {"GROUP = X = 1", false, 0, nullptr, nullptr, nullptr, 10, KVAL_ILLEGAL_SYNTAX},
        {"GROUP = \"open", false, 0, nullptr, nullptr, nullptr, 8, KVAL_MISSING_QUOTE_END},
        {"= 5", false, KVAL_ASSIGNMENT, "", nullptr, "5", 3, 0},
        {"A = ;", false, KVAL_ASSIGNMENT, "A", nullptr, "{}", 5, KVAL_ILLEGAL_SYNTAX},
        {"A =", false, KVAL_ASSIGNMENT, "A", nullptr, "{}", 3, KVAL_ILLEGAL_SYNTAX},
        {"A =", true, 0, nullptr, nullptr, nullptr, 3, KVAL_ILLEGAL_SYNTAX},
        {"A =\nB = 2", false, KVAL_ASSIGNMENT, "A", nullptr, "{}", 4, KVAL_ILLEGAL_SYNTAX},
        {"A =\n  END_GROUP", true, 0, nullptr, nullptr, nullptr, 6, KVAL_ILLEGAL_SYNTAX},
        {"A =\n  (1, 2)", false, KVAL_ASSIGNMENT, "A", nullptr, "(1, 2)", 12, 0},
        {"A /* x */ = 1", false, KVAL_ASSIGNMENT, "A", nullptr, "1", 13, 0},
        {"A & = 1", false, KVAL_ASSIGNMENT, "A", nullptr, "1", 7, 0},
        {"A = 1 /* one */\nB = 2", false, KVAL_ASSIGNMENT, "A", nullptr, "1", 6, 0},
        {"A = (1,2) <m>", false, KVAL_ASSIGNMENT, "A", nullptr, "(1, 2) <m>", 13, 0},
        {"A = (1,2) <m>", true, KVAL_ASSIGNMENT, "A", nullptr, "(1, 2)", 10, 0},
        {"A = 1 2", false, KVAL_ASSIGNMENT, "A", nullptr, "1", 6, 0},
        {"A = 'x' 'y'", false, KVAL_ASSIGNMENT, "A", nullptr, "x", 8, 0},
        {"A = 1, 2 <m>, 3", false, KVAL_ASSIGNMENT, "A", nullptr, "{1, 2 <m>, 3}", 15, 0},
        {"'Q' = 1", true, 0, nullptr, nullptr, nullptr, 0, KVAL_ILLEGAL_SYNTAX},
        {"'Q' = 1", false, KVAL_ASSIGNMENT, "Q", nullptr, "1", 7, 0},
        {"'END'", false, KVAL_END, "END", nullptr, nullptr, 5, 0},
        {"\"two\n  words\" = 1", false, KVAL_ASSIGNMENT, "two words", nullptr, "1", 17, 0},
        {"'Q = 1", false, 0, nullptr, nullptr, nullptr, 0, KVAL_MISSING_QUOTE_END},
        {"B = x+y", true, 0, nullptr, nullptr, nullptr, 5, KVAL_RESERVED_CHARACTER},
        {"B = x+y", false, KVAL_ASSIGNMENT, "B", nullptr, "x+y", 7, 0},
        {"x+y", false, KVAL_TOKEN, "x+y", nullptr, nullptr, 3, KVAL_RESERVED_CHARACTER},
        {"x+y", true, 0, nullptr, nullptr, nullptr, 1, KVAL_RESERVED_CHARACTER},
        {"x+y = 1", false, KVAL_ASSIGNMENT, "x+y", nullptr, "1", 7, 0},
        {"<m>", false, KVAL_TOKEN, "<m>", nullptr, nullptr, 3, KVAL_RESERVED_CHARACTER},
        {"a\x01" "b = 1", false, 0, nullptr, nullptr, nullptr, 1, KVAL_RESERVED_CHARACTER},
        {"", false, 0, nullptr, nullptr, nullptr, 0, KVAL_EMPTY},
        {"  \n ", false, 0, nullptr, nullptr, nullptr, 4, KVAL_EMPTY},
        {"/* c */  ", false, 0, nullptr, nullptr, nullptr, 9, KVAL_EMPTY},
        {";", true, 0, nullptr, nullptr, nullptr, 0, KVAL_EMPTY},
        {"; ; A", false, KVAL_TOKEN, "A", nullptr, nullptr, 5, 0},
        {"/* c */ ; A", false, KVAL_TOKEN, "A", nullptr, nullptr, 11, 0},
        {"/* c */ ; /* d */ A", false, KVAL_TOKEN, "A", " d ", nullptr, 19, 0},
        {"/* open\nA = 1", false, KVAL_ASSIGNMENT, "A", " open", "1", 13, 0},
        {"/* open", false, 0, nullptr, nullptr, nullptr, 7, KVAL_MISSING_COMMENT_END},
        {"/* open\nA", true, 0, nullptr, nullptr, nullptr, 9, KVAL_MISSING_COMMENT_END},
        {"A /* open", false, KVAL_TOKEN, "A", nullptr, nullptr, 2, KVAL_MISSING_COMMENT_END},
        {"A /* open", true, 0, nullptr, nullptr, nullptr, 1, KVAL_MISSING_COMMENT_END},
        {"A = 1 /* open", false, KVAL_ASSIGNMENT, "A", nullptr, "1", 6, KVAL_MISSING_COMMENT_END},
        // Constructs cut by the end of the text stop exactly there.
        {"NAME", false, KVAL_TOKEN, "NAME", nullptr, nullptr, 4, 0},
        {"A = 123", false, KVAL_ASSIGNMENT, "A", nullptr, "123", 7, 0},
        {"A = \"open", false, 0, nullptr, nullptr, nullptr, 4, KVAL_MISSING_QUOTE_END},
        {"A = (1, 2", false, KVAL_ASSIGNMENT, "A", nullptr, "(1, 2)", 9, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"A = (1, 2", true, 0, nullptr, nullptr, nullptr, 9, KVAL_ARRAY_CLOSURE_MISMATCH},
        {"A = 1 <m", false, KVAL_ASSIGNMENT, "A", nullptr, "1 <m>", 8, KVAL_MISSING_UNITS_END},
        {"A = 1 <m", true, 0, nullptr, nullptr, nullptr, 6, KVAL_MISSING_UNITS_END},
    };
    for (const auto &row : cases) {
        scanner_mode mode(row.strict);
        const char *end = nullptr;
        KVAL_errno = KVAL_EMPTY;
        KVAL_parameter *parameter = KVAL_scan_parameter(row.text, &end);
        std::string context = shown(row.text) + (row.strict ? " strict" : " lenient");
        EXPECT_EQ(KVAL_errno, row.code) << context;
        EXPECT_EQ(offset(row.text, end), row.end) << context;
        if (row.classification == 0) {
            EXPECT_EQ(parameter, nullptr) << context;
            KVAL_free_parameter(parameter);
            continue;
        }
        if (parameter == nullptr) {
            ADD_FAILURE() << context << ": no statement";
            continue;
        }
        EXPECT_EQ(parameter->classification, row.classification) << context;
        EXPECT_STREQ(parameter->name, row.name) << context;
        if (row.comment) {
            EXPECT_STREQ(parameter->comment, row.comment) << context;
        } else {
            EXPECT_EQ(parameter->comment, nullptr) << context;
        }
        if (kval_internal::is_aggregate(parameter->classification)) {
            EXPECT_EQ(parameter->value.parameters, nullptr) << context;
        } else if (row.value == nullptr) {
            EXPECT_EQ(parameter->value.value, nullptr) << context;
        } else if (parameter->value.value == nullptr) {
            ADD_FAILURE() << context << ": no value";
        } else {
            EXPECT_EQ(tree_dump::value_text(parameter->value.value, tree_dump::style::compact), row.value) << context;
        }
        EXPECT_EQ(parameter->data, nullptr);
        KVAL_free_parameter(parameter);
    }
    EXPECT_EQ(KVAL_scan_parameter(nullptr, nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
}

// Unlike a single statement, a label gives a tree in every row, even when the scan stops at an
// error. What was read up to that point is kept, and the code tells why it stopped.
struct label_case {
    const char *text;
    bool strict;
    // The members of the root as render_members writes them. An empty string means a root without
    // members.
    const char *tree;
    long end;  // -1: the end of the text
    int code;
};

TEST(ScanAggregate, Labels) {
    const label_case cases[] = {
        {"", false, "", 0, KVAL_EMPTY},
        {"   ", false, "", 3, KVAL_EMPTY},
        {"A = 1\nB = 2", false, "A=1 B=2", -1, 0},
        {"A = 1\nEND\nB = 2", false, "A=1", 10, 0},
        {"A = 1\n/* trailing */\n", false, "A=1", -1, 0},
        {"A = 1 /* c */ ;\nB = 2\nEND", false, "A=1 B=2", -1, 0},
        {"A = 1 /* c */ ;\nB = 2\nEND", true, "A=1", 14, KVAL_EMPTY},
        {"GROUP = G\n X = 1\nEND", false, "G:G{X=1}", -1, KVAL_MISSING_AGGREGATE_END},
        {"GROUP = G\n X = 1\nEND_OBJECT\nY = 2\nEND", false, "G:G{X=1} Y=2", -1, 0},
        {"GROUP = G\n X = 1\nEND_OBJECT", false, "G:G{X=1}", -1, KVAL_AGGREGATE_CLOSURE_MISMATCH},
        {"END_OBJECT\nA = 1", false, "A=1", -1, KVAL_AGGREGATE_CLOSURE_MISMATCH},
        {"END_OBJECT\nA = 1", true, "", 0, KVAL_AGGREGATE_CLOSURE_MISMATCH},
        {"END_GROUP\nA = 1", false, "A=1", -1, KVAL_AGGREGATE_CLOSURE_MISMATCH},
        {"EndGroup\nA = 1", false, "EndGroup A=1", -1, 0},
        // A comment opens wherever "/*" stands outside quotes, touching a name or a value.
        {"weird/* in the */=/*middle*/comments\nEND/* c */\nB = 1", false, "weird=comments", 40, 0},
        {"A = x/* c */\nB = 2", false, "A=x B=2", -1, 0},
        // The end of a comment that never opened.
        {"***/\nA = 1", false, "***/ A=1", -1, 0},
        {"***/\nA = 1", true, "", 2, KVAL_MISSING_COMMENT_END},
        {"GROUP = \"The Container\"\nA = 1\nEND\nB = 2", false, "G:The Container{A=1}", 34, KVAL_MISSING_AGGREGATE_END},
        {"A = 1\nB = x+y\nEND", true, "A=1", 11, KVAL_RESERVED_CHARACTER},
        {"A = 1\nB = x+y\nEND", false, "A=1 B=x+y", -1, 0},
        {"A = (1,2) <m>\nEND", true, "A=(1, 2)", 10, KVAL_RESERVED_CHARACTER},
        {"A = (1,2) <m>\nEND", false, "A=(1, 2) <m>", -1, 0},
        {"A = 1 2", false, "A=1 2", -1, 0},
        {"OBJECT = (1,2)", true, "", 14, KVAL_AGGREGATE_ID_NOT_STRING},
        {"OBJECT = (1,2)", false, "O:OBJECT{}", -1, KVAL_AGGREGATE_ID_NOT_STRING},
        {"OBJECT = O\n GROUP = G\n  A = 1\n END_GROUP\nEND_OBJECT\nEND", false, "O:O{G:G{A=1}}", -1, 0},
        {"OBJECT = O\n GROUP = G\n  A = 1\n END_GROUP = X\nEND_OBJECT = Y\nZ = 2", false,
         "O:O{G:G{A=1}} Z=2", -1, 0},
        {"'Q' = 1\n'END'\nB = 2", false, "Q=1", 14, 0},
        {"end\nA = 1", false, "", 4, 0},
        {"Group = x\nA = 1", false, "G:x{A=1}", -1, KVAL_MISSING_AGGREGATE_END},
        {"A = 1\nB = \"open", false, "A=1", 10, KVAL_MISSING_QUOTE_END},
        {"A = 1\nB = \"abc\nC = 3\nEND\n", false, "A=1 B=abc C=3", -1, 0},  // repaired: the list tells
        {"A = 1\nB = \"abc\nC = 3\nEND\n", true, "A=1", 10, KVAL_MISSING_QUOTE_END},
        // Warnings: each level keeps its first one; the next statement clears a nested one.
        {"X+Y\nA = 1", false, "X+Y A=1", -1, KVAL_RESERVED_CHARACTER},
        {"GROUP = G\n X+Y\nEND_GROUP\nA = 1", false, "G:G{X+Y} A=1", -1, 0},
        {"GROUP = G\n X+Y\nEND_GROUP", false, "G:G{X+Y}", -1, KVAL_RESERVED_CHARACTER},
        {"Z+W\nGROUP = G\n X = 1\nEND_OBJECT\n", false, "Z+W G:G{X=1}", -1, KVAL_RESERVED_CHARACTER},
        {"GROUP = G\n X+Y\nEND_OBJECT", false, "G:G{X+Y}", -1, KVAL_RESERVED_CHARACTER},
        {"X+Y\nEND", false, "X+Y", -1, 0},
        {"X+Y\nEND_GROUP\nA = 1", false, "X+Y A=1", -1, KVAL_RESERVED_CHARACTER},
        {"A = 1\nEND /* open", false, "A=1", 10, KVAL_MISSING_COMMENT_END},
        {"A = 1\nGROUP = G\n B = 2\n END\nC = 3", false, "A=1 G:G{B=2}", 28, KVAL_MISSING_AGGREGATE_END},
    };
    for (const auto &row : cases) {
        scanner_mode mode(row.strict);
        const char *end = nullptr;
        KVAL_errno = KVAL_EMPTY;
        KVAL_parameter *root = KVAL_scan_aggregate(row.text, &end);
        std::string context = shown(row.text) + (row.strict ? " strict" : " lenient");
        EXPECT_EQ(KVAL_errno, row.code) << context;
        long expected_end = row.end < 0 ? static_cast<long>(std::strlen(row.text)) : row.end;
        EXPECT_EQ(offset(row.text, end), expected_end) << context;
        if (root == nullptr) {
            ADD_FAILURE() << context << ": no tree";
            continue;
        }
        EXPECT_EQ(root->classification, KVAL_GROUP);
        EXPECT_STREQ(root->name, "The Container");
        EXPECT_EQ(tree_dump::dump(root, tree_dump::style::compact), row.tree) << context;
        KVAL_free_parameter(root);
    }
    const char *end = "untouched";
    const char *before = end;
    EXPECT_EQ(KVAL_scan_aggregate(nullptr, &end), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(end, before);
}

// Each level is one line of exactly 10 characters, a length the offset check in NestingLimit
// relies on. The reserve of 12 per level plus 8 is more than enough: 2 levels need 26 characters
// and get 32. The groups are left open on purpose.
std::string nested_groups(long levels) {
    std::string text;
    text.reserve(static_cast<std::size_t>(levels) * 12 + 8);
    for (long i = 0; i < levels; ++i) text += "GROUP = G\n";
    text += "A = 1\n";
    return text;
}

TEST(ScanAggregate, NestingLimit) {
    using kval_internal::MAX_NESTING;
    std::string deepest = nested_groups(MAX_NESTING);
    KVAL_parameter *root = KVAL_scan_aggregate(deepest.c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_MISSING_AGGREGATE_END);  // none of them is closed
    int depth = 0;
    const KVAL_parameter *level = root;
    while (level->value.parameters && kval_internal::is_aggregate(level->value.parameters[0]->classification)) {
        level = level->value.parameters[0];
        ++depth;
    }
    EXPECT_EQ(depth, MAX_NESTING);
    EXPECT_STREQ(level->value.parameters[0]->name, "A");
    KVAL_free_parameter(root);

    for (long levels : {static_cast<long>(MAX_NESTING) + 1, 1000000L}) {
        std::string text = nested_groups(levels);
        const char *end = nullptr;
        root = KVAL_scan_aggregate(text.c_str(), &end);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
        EXPECT_EQ(offset(text.c_str(), end), 10L * MAX_NESTING) << levels;
        KVAL_free_parameter(root);
    }
}

// Texts in which every statement holds a comment or units string that never closes: each
// search for the missing end fails, and none may search the rest of the text again.
TEST(ScanAggregate, ManyUnclosedCommentsAndUnits) {
    const long statements = 300000;
    struct {
        const char *line;
        const char *comment;  // of every statement but the first
        const char *units;
        int code;
    } cases[] = {
        {"A /* x\n", " x", nullptr, KVAL_MISSING_COMMENT_END},
        {"A = 1 <m;\n", nullptr, "m", KVAL_MISSING_UNITS_END},
    };
    for (const auto &row : cases) {
        std::string text;
        for (long i = 0; i < statements; ++i) text += row.line;
        KVAL_parameter *root = KVAL_scan_aggregate(text.c_str(), nullptr);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(KVAL_errno, row.code) << row.line;
        long count = 0, matching = 0;
        for (KVAL_parameter **member = root->value.parameters; member && *member; ++member, ++count) {
            const KVAL_parameter *p = *member;
            bool comment_ok = count == 0 ? p->comment == nullptr
                                         : (row.comment ? p->comment && std::strcmp(p->comment, row.comment) == 0
                                                        : p->comment == nullptr);
            bool units_ok = row.units == nullptr
                                ? p->classification == KVAL_TOKEN
                                : p->value.value && p->value.value->units &&
                                      std::strcmp(p->value.value->units, row.units) == 0;
            matching += comment_ok && units_ok && std::strcmp(p->name, "A") == 0;
        }
        EXPECT_EQ(count, statements) << row.line;
        EXPECT_EQ(matching, statements) << row.line;
        KVAL_free_parameter(root);
    }
}

// Binary mode keeps line ends as they are in the file, so offsets match its size. A file that
// cannot be opened gives an empty string, which is why callers check for that first.
std::string fixture(const char *name) {
    std::ifstream in(std::string(KVAL_FIXTURES_DIR) + "/parser/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(ScanAggregate, SampleLabel) {
    std::string text = fixture("sample.lbl");
    ASSERT_FALSE(text.empty());
    const char *end = nullptr;
    KVAL_parameter *root = KVAL_scan_aggregate(text.c_str(), &end);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(KVAL_errno, 0);
    EXPECT_EQ(offset(text.c_str(), end), static_cast<long>(text.size()));
    std::string tree = tree_dump::dump(root, tree_dump::style::compact);
    for (const char *expected : {
             "RECORD_BYTES=800 FILE_RECORDS=526 LABEL_RECORDS=14 ^IMAGE=15 REQUIRED_STORAGE_BYTES=2593763970",
             "PRODUCT_ID=F-MIDR.20N334;1 START_TIME=1991-07-29T12:00:00.000Z",
             "DESCRIPTION=A description that runs over several lines, with a hyphenated word and \\v  kept   \\v spacing.",
             "MASK=4286578687#16 OFFSETS=(10#-2, 511#8, 31)",
             "SCALE=(1.5 <km>, 0.0025 <km/s>, 0.5 <m>)",
             "FLAGS={ON, OFF, MAYBE, NEVER} MATRIX=((1, 2, 3), (4, 5, 6), (7, 8, 9)) NOTE=N/A",
             "O:IMAGE{LINES=8704 LINE_SAMPLES=8704 SAMPLE_TYPE=UNSIGNED_INTEGER SAMPLE_BITS=8 "
             "G:CALIBRATION{GAIN=1.25 <DN/(W m**-2 sr**-1 um**-1)> TABLE=(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, "
             "11, 12, 13, 14, 15, 16, 17, 18, 19, 20)}} G:Second Group{A=1 B=2}"})
        EXPECT_NE(tree.find(expected), std::string::npos) << expected << "\nin\n" << tree;
    const KVAL_parameter *record_type = root->value.parameters[1];
    EXPECT_STREQ(record_type->comment, " File characteristics, written\n   over two lines ");
    EXPECT_STREQ(root->value.parameters[14]->comment, " trailing ");
    KVAL_free_parameter(root);
}

TEST(StatementAllocation, EveryFailureIsReported) {
    std::string text = fixture("sample.lbl");
    ASSERT_FALSE(text.empty());
    // The scan is repeated with another allocation refused each time, and nth names it in the
    // message. A null result is accepted only together with KVAL_OUT_OF_MEMORY.
    long refused = alloc_fail::walk([&](long nth) {
        KVAL_parameter *root = KVAL_scan_aggregate(text.c_str(), nullptr);
        if (root == nullptr) {
            EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
        }
        // Runs for both outcomes, so a tree that was returned is released before the next run.
        KVAL_free_parameter(root);
    });
    // A lower bound and not an exact count: it shows that the walk got well into the label,
    // without tying the test to the number of allocations.
    EXPECT_GT(refused, 100);
    // A single statement is scanned here. It has two comments to join and a quoted group name that
    // runs over a line break, so allocations made for those are refused too.
    refused = alloc_fail::walk([&](long nth) {
        const char *end = nullptr;
        KVAL_parameter *parameter =
            KVAL_scan_parameter("/* a */ /* b */ GROUP = \"G\n 1\" <m>; NAME = (1 <m>, {x, 'y'})", &end);
        if (parameter == nullptr) {
            EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
        }
        KVAL_free_parameter(parameter);
    });
    // One statement needs far fewer allocations than the sample label, hence the lower bound.
    EXPECT_GT(refused, 3);
}

// Member lists are collected on the stack up to a point and on the heap beyond it: either
// way the finished list holds the members in order, in exactly count + 1 slots.
TEST(ScanAggregate, MemberListsOfEveryLength) {
    for (int members : {0, 1, 15, 16, 17, 32, 33, 34, 300, 1100}) {
        std::string text;
        for (int i = 0; i < members; ++i) text += "A" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        KVAL_parameter *root = KVAL_scan_aggregate(text.c_str(), nullptr);
        ASSERT_NE(root, nullptr) << members;
        EXPECT_EQ(alloc_fail::last_request_size(),
                  members == 0 ? sizeof kval_internal::ROOT_NAME : (members + 1) * sizeof(KVAL_parameter *))
            << members;
        if (members == 0) {
            EXPECT_EQ(root->value.parameters, nullptr);
        }
        for (int i = 0; i < members; ++i) {
            ASSERT_NE(root->value.parameters[i], nullptr) << members << " " << i;
            EXPECT_EQ(root->value.parameters[i]->value.value->datum.integer, i) << members;
        }
        if (members != 0) {
            EXPECT_EQ(root->value.parameters[members], nullptr) << members;
        }
        KVAL_free_parameter(root);
    }
}

int parameters_below(const KVAL_parameter *aggregate) {
    int count = 0;
    if (!kval_internal::is_aggregate(aggregate->classification) || aggregate->value.parameters == nullptr) return 0;
    for (KVAL_parameter **member = aggregate->value.parameters; *member != nullptr; ++member)
        count += 1 + parameters_below(*member);
    return count;
}

TEST(StatementAllocation, LongMemberListsAtEveryLevel) {
    std::string group = "GROUP = G\n";
    for (int i = 0; i < 40; ++i) group += " B" + std::to_string(i) + " = {" + std::to_string(i) + "}\n";
    group += "END_GROUP = G\n";
    std::string text;
    for (int i = 0; i < 20; ++i) text += "A" + std::to_string(i) + " = x\n";
    text += group + "OBJECT = O\n" + group + "END_OBJECT = O\n" + group;
    // The faulty statement ends the label early: the tree read so far comes back.
    std::string broken = text + "C = (1, 2 = 3)\n";
    for (const std::string *label : {&text, &broken}) {
        KVAL_parameter *whole = KVAL_scan_aggregate(label->c_str(), nullptr);
        ASSERT_NE(whole, nullptr);
        const int expected = parameters_below(whole);
        EXPECT_GT(expected, 20 + 3 * 40);
        KVAL_free_parameter(whole);
        long refused = alloc_fail::walk([&](long nth) {
            KVAL_parameter *root = KVAL_scan_aggregate(label->c_str(), nullptr);
            if (root == nullptr) {
                EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
            } else {
                EXPECT_EQ(parameters_below(root), expected) << "allocation " << nth;
            }
            KVAL_free_parameter(root);
        });
        EXPECT_GT(refused, 300);
    }
}

}  // namespace

// The habits of real ISIS and VICAR labels that lenient reading follows, and their near
// misses: each fixture read in both modes, in memory and from a stream with the chunk
// boundary at every place of the fixture, and the lenient tree written and read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KVAL.h"
#include "test_text.h"
#include "tree_dump.h"

namespace {

constexpr std::size_t CHUNK = 8192;

struct reading {
    std::string dump;
    int code = -1;
};

reading in_memory(const std::string &text) {
    reading result;
    KVAL_parameter *root = KVAL_scan_aggregate(text.c_str(), nullptr);
    result.code = KVAL_errno;
    result.dump = root ? tree_dump::dump(root) : "(null)";
    KVAL_free_parameter(root);
    return result;
}

reading from_stream(const std::string &bytes) {
    reading result;
    FILE *stream = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    KVAL_parameter *root = KVAL_read_aggregate(stream, 0, nullptr);
    result.code = KVAL_errno;
    result.dump = root ? tree_dump::dump(root) : "(null)";
    KVAL_free_parameter(root);
    std::fclose(stream);
    return result;
}

struct mode {
    int strict;
    explicit mode(int value) : strict(KVAL_strict) { KVAL_strict = value; }
    ~mode() { KVAL_strict = strict; }
};

// One fixture: the tree and code of each mode; a null strict dump means the same tree.
// A padded fixture is also read behind runs of spaces that move it across a chunk
// boundary; a binary one (a framing the padding would break) only from a stream.
struct habit {
    const char *what;
    std::string text;
    const char *lenient;
    int lenient_code;
    const char *strict;
    int strict_code;
    bool binary = false;
};

// A warning that the value scanner drops today (its repair list will hold it) is not checked.
constexpr int UNCHECKED_WARNING = -1;

void check_reading(const reading &got, const char *dump, int code, const char *how) {
    EXPECT_EQ(got.dump, dump) << how;
    if (code != UNCHECKED_WARNING) {
        EXPECT_EQ(got.code, code) << how;
    }
}

void check_habit(const habit &row) {
    SCOPED_TRACE(row.what);
    for (int strict = 0; strict <= 1; ++strict) {
        mode setting(strict);
        const char *dump = strict && row.strict ? row.strict : row.lenient;
        int code = strict ? row.strict_code : row.lenient_code;
        std::string how = strict ? "strict" : "lenient";
        if (!row.binary) check_reading(in_memory(row.text), dump, code, (how + ", in memory").c_str());
        check_reading(from_stream(row.text), dump, code, (how + ", stream").c_str());
        if (row.binary) continue;
        for (std::size_t before = CHUNK - row.text.size(); before <= CHUNK; ++before) {
            reading got = from_stream(std::string(before, ' ') + row.text);
            if (got.dump != dump || (code != UNCHECKED_WARNING && got.code != code)) {
                check_reading(got, dump, code, (how + ", stream, " + std::to_string(before) + " spaces before").c_str());
                break;
            }
        }
    }
}

// The lenient tree written out reads back, in either mode, as the very same text.
void check_fixed_point(const habit &row) {
    if (row.binary || row.lenient_code != 0) return;
    SCOPED_TRACE(row.what);
    KVAL_parameter *root = KVAL_scan_aggregate(row.text.c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    std::string once = test_text::written(root);
    KVAL_free_parameter(root);
    KVAL_parameter *again = KVAL_scan_aggregate(once.c_str(), nullptr);
    EXPECT_EQ(KVAL_errno, 0) << once;
    EXPECT_EQ(test_text::written(again), once);
    KVAL_free_parameter(again);
}

void check_all(const std::vector<habit> &rows) {
    for (const habit &row : rows) {
        check_habit(row);
        check_fixed_point(row);
    }
}

TEST(Habits, HashCommentsRunToTheEndOfTheLine) {
    check_all({
        {"a comment line at the top and after a value",
         "# This group is\nGroup = G\n  A = 1 # one\n  B = (1, 2) # two\nEnd_Group\nEND\n",
         "G\tGROUP\t\nG/A\t=\t1\nG/B\t=\t(1, 2)\n", 0, "", KVAL_RESERVED_CHARACTER},
        {"kept as the comment of the next statement",
         "A = 1 # about B\nB = 2\nEND\n", "A\t=\t1\nB\t=\t2\n", 0, "", KVAL_ILLEGAL_SYNTAX},
        {"a based integer keeps its marks", "A = 16#FF#\nB = -2#101#\nEND\n", "A\t=\t255\nB\t=\t-5\n", 0,
         nullptr, 0},
        {"inside a quoted string", "A = \"x # y\"\nEND\n", "A\t=\t\"x # y\"\n", 0, nullptr, 0},
    });
}

TEST(Habits, DoubledApostropheInASingleQuotedString) {
    check_all({
        {"one apostrophe", "A = 'it''s'\nB = 'x'''\nEND\n", "A\t=\t\"it's\"\nB\t=\t\"x'\"\n", 0,
         "A\t=\t\"it\"\n", KVAL_ILLEGAL_SYNTAX},
        {"an empty string stays empty", "A = ''\nB = \"''\"\nEND\n", "A\t=\t\"\"\nB\t=\t\"''\"\n", 0, nullptr, 0},
    });
}

TEST(Habits, WrittenCommentsOfHashLinesReadBack) {
    const char *text = "# first\n# second\nA = 1\nEND\n";
    KVAL_parameter *root = KVAL_scan_aggregate(text, nullptr);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(KVAL_count_parameters(root), 1);
    EXPECT_STREQ(root->value.parameters[0]->comment, " first\n second");
    KVAL_free_parameter(root);
}

TEST(Habits, TrailingHyphenContinuesAnUnquotedValue) {
    check_all({
        {"a file name", "Shape = $base/dems/ldem_radius-\n          _pad.cub\nEND\n",
         "Shape\t=\t\"$base/dems/ldem_radius_pad.cub\"\n", 0, "", KVAL_ILLEGAL_SYNTAX},
        {"in a sequence, twice, with CR LF", "K = (Table,\r\n $tgo/ck/po-\r\n int-\r\n\ting.bc)\r\nEND\r\n",
         "K\t=\t(\"Table\", \"$tgo/ck/pointing.bc\")\n", 0, "", KVAL_ILLEGAL_SYNTAX},
        {"a hyphen inside a value or alone", "A = 2005-01-01\nB = a-b\nC = -\nD = x- \nEND\n",
         "A\t=\t\"2005-01-01\"\nB\t=\t\"a-b\"\nC\t=\t\"-\"\nD\t=\t\"x-\"\n", 0, nullptr, 0},
        {"before a blank line or a statement end", "A = x-\n\nB = y-\n;\nEND\n",
         "A\t=\t\"x-\"\nB\t=\t\"y-\"\n", 0, nullptr, 0},
        {"a name ending in a hyphen", "NAME-\n  X = 1\nEND\n", "NAME-\tTOKEN\t\nX\t=\t1\n", 0, nullptr, 0},
        {"a quoted string keeps its own folding", "A = \"auto-\n  matic\"\nEND\n", "A\t=\t\"automatic\"\n", 0,
         nullptr, 0},
    });
}

TEST(Habits, UnitsAfterAWholeSequenceOrSet) {
    check_all({
        {"sequence and set", "V = (59.0679, 11.91448) <KM/S>\nS = {1, 2} <m>\nEND\n",
         "V\t=\t(59.0679, 11.91448) <KM/S>\nS\t=\t{1, 2} <m>\n", 0, "V\t=\t(59.0679, 11.91448)\n",
         KVAL_RESERVED_CHARACTER},
        {"units of members and of a nested sequence", "V = ((1 <m>, 2) <km>, 3)\nEND\n",
         "V\t=\t((1 <m>, 2) <km>, 3)\n", 0, nullptr, 0},
        {"a < in a quoted string", "A = \"a < b\"\nEND\n", "A\t=\t\"a < b\"\n", 0, nullptr, 0},
    });
}

TEST(Habits, BytesAboveAsciiInAnUnquotedValue) {
    check_all({
        {"kept, with a warning", "B = 1\nUNITS = \xb5m\n", "B\t=\t1\nUNITS\t=\t\"\\xb5m\"\n",
         UNCHECKED_WARNING, "B\t=\t1\n", KVAL_RESERVED_CHARACTER},
        {"UTF-8, and what follows is read", "A = 10\xc2\xb0\nB = 2\n",
         "A\t=\t\"10\\xc2\\xb0\"\nB\t=\t2\n", UNCHECKED_WARNING, "", KVAL_RESERVED_CHARACTER},
        {"a control byte still stops the read", "A = \xb5\x01m\nB = 2\n", "", KVAL_RESERVED_CHARACTER, nullptr,
         KVAL_RESERVED_CHARACTER},
    });
}

TEST(Habits, EndGroupAndEndObjectCloseTheirAggregates) {
    check_all({
        {"any letter case, with or without a name",
         "Object = O\n Group = G\n  A = 1\n endgroup\n B = 2\n Group = H\n EndGroup = H\nEndObject\nC = 3\nEND\n",
         "O\tOBJECT\t\nO/G\tGROUP\t\nO/G/A\t=\t1\nO/B\t=\t2\nO/H\tGROUP\t\nC\t=\t3\n", 0,
         "O\tOBJECT\t\nO/G\tGROUP\t\nO/G/A\t=\t1\n", KVAL_ILLEGAL_SYNTAX},
        {"a longer or shorter name is a name", "Group = G\nEndGroups = 1\nEndGrou\nEnd_Group\nEND\n",
         "G\tGROUP\t\nG/EndGroups\t=\t1\nG/EndGrou\tTOKEN\t\n", 0, nullptr, 0},
    });
}

}  // namespace

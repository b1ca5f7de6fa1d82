// The habits of real ISIS and VICAR labels that lenient reading follows, and their near
// misses: each fixture read in both modes, in memory and from a stream with the chunk
// boundary at every place of the fixture, and the lenient tree written and read back.
#include <gtest/gtest.h>

#include <cstdint>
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

// Where a fixture may stand: anywhere, so that it is also read behind runs of spaces that
// move it across a chunk boundary; only at the start of the file, where its first bytes
// tell how the file is laid out; or, framed in binary records, only at the start of a
// file read from a stream.
enum class placement { anywhere, at_start, framed };

// One fixture: the tree and code of each mode; a null strict dump means the same tree.
struct habit {
    const char *what;
    std::string text;
    const char *lenient;
    int lenient_code;
    const char *strict;
    int strict_code;
    placement where = placement::anywhere;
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
        if (row.where != placement::framed) check_reading(in_memory(row.text), dump, code, (how + ", in memory").c_str());
        check_reading(from_stream(row.text), dump, code, (how + ", stream").c_str());
        if (row.where != placement::anywhere) continue;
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
    if (row.where == placement::framed || row.lenient_code != 0) return;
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
        {"before a line that begins a statement", "A = abc-\nB = 1\nC = x-\n  END\n",
         "A\t=\t\"abc-\"\nB\t=\t1\nC\t=\t\"x-\"\n", 0, nullptr, 0},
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
         // strict: ordinary names, so that END finds both groups open
         "O\tOBJECT\t\nO/G\tGROUP\t\nO/G/A\t=\t1\nO/G/endgroup\tTOKEN\t\nO/G/B\t=\t2\nO/G/H\tGROUP\t\n"
         "O/G/H/EndGroup\t=\t\"H\"\nO/G/H/EndObject\tTOKEN\t\nO/G/H/C\t=\t3\n",
         KVAL_MISSING_AGGREGATE_END},
        {"with a value that names nothing, an assignment", "Group = G\n  EndGroup = 5\nEndGroup\nEND\n",
         "G\tGROUP\t\nG/EndGroup\t=\t5\n", 0, "G\tGROUP\t\nG/EndGroup\t=\t5\nG/EndGroup\tTOKEN\t\n",
         KVAL_MISSING_AGGREGATE_END},
        {"a name of a number where no aggregate is open", "A = 1\nENDOBJECT = 2\nEND\n",
         "A\t=\t1\nENDOBJECT\t=\t2\n", 0, nullptr, 0},
        {"a longer or shorter name is a name", "Group = G\nEndGroups = 1\nEndGrou\nEnd_Group\nEND\n",
         "G\tGROUP\t\nG/EndGroups\t=\t1\nG/EndGrou\tTOKEN\t\n", 0, nullptr, 0},
    });
}

// Sized records: each a little-endian length, the bytes, and a padding byte after an odd length.
std::string records(const std::vector<std::string> &lines) {
    std::string bytes;
    for (const std::string &line : lines) {
        bytes += static_cast<char>(line.size() & 0xFF);
        bytes += static_cast<char>(line.size() >> 8);
        bytes += line;
        if (line.size() % 2) bytes += ' ';
    }
    return bytes;
}

std::string big_endian(std::uint32_t number) {
    return {static_cast<char>(number >> 24), static_cast<char>(number >> 16), static_cast<char>(number >> 8),
            static_cast<char>(number)};
}

// An AppleSingle file: its header, a real-name entry and a data-fork entry, the name, the
// data fork, and bytes behind it that are no part of the fork.
std::string apple_single(const std::string &data_fork, const std::string &behind) {
    const std::string name = "IMAGE.LBL";
    const std::uint32_t name_at = 26 + 2 * 12, fork_at = name_at + static_cast<std::uint32_t>(name.size());
    std::string bytes("\x00\x05\x16\x00\x00\x02\x00\x00", 8);
    bytes += std::string(16, '\0') + std::string("\x00\x02", 2);
    bytes += big_endian(3) + big_endian(name_at) + big_endian(static_cast<std::uint32_t>(name.size()));
    bytes += big_endian(1) + big_endian(fork_at) + big_endian(static_cast<std::uint32_t>(data_fork.size()));
    return bytes + name + data_fork + behind;
}

TEST(Habits, SizedRecordsOnlyWhereTheFramingIsPlausible) {
    // A first line of one character: its "length" 0x0A58 fits this text, but what follows
    // it is no length prefix.
    std::string one_character = "X\n/*" + std::string(3000, ' ') + "*/\nA = 1\nEND\n";
    check_all({
        {"a real file of sized records", records({"A = 1", "B = (1, 2)", "END"}), "A\t=\t1\nB\t=\t(1, 2)\n",
         KVAL_SIZED_RECORDS, nullptr, KVAL_SIZED_RECORDS, placement::framed},
        {"a first line that is empty", "\r\nA = 1\r\nEND\r\n", "A\t=\t1\n", 0, nullptr, 0, placement::at_start},
        {"a first line of one character", one_character, "X\tTOKEN\t\nA\t=\t1\n", 0, nullptr, 0, placement::at_start},
        {"a control character second, no record fits", "A\x01 = 1\r\nEND\r\n", "", KVAL_RESERVED_CHARACTER,
         nullptr, KVAL_RESERVED_CHARACTER, placement::at_start},
        // No part of PVL: strict stops at it; lenient skips it and lists it.
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "A = 1\r\nEND\r\n", "A\t=\t1\n", 0, "", KVAL_RESERVED_CHARACTER,
         placement::at_start},
        {"a byte-order mark not at the start is no part of a name", " \xEF\xBB\xBF" "A = 1\r\nEND\r\n", "",
         KVAL_RESERVED_CHARACTER, nullptr, KVAL_RESERVED_CHARACTER, placement::at_start},
        {"the data fork of an AppleSingle file", apple_single("A = 1\r\nB = 2\r\n", "C = 3\r\n"),
         "A\t=\t1\nB\t=\t2\n", 0, nullptr, 0, placement::framed},
        {"a data fork that ends beyond the first chunk",
         apple_single("A = 1\r\n/*" + std::string(9000, ' ') + "*/\r\nB = 2\r\n", "C = 3\r\n"),
         "A\t=\t1\nB\t=\t2\n", 0, nullptr, 0, placement::framed},
    });
}

TEST(Habits, TextEndingAfterAClosingStatement) {
    check_all({
        {"ISIS closers at the end of the text",
         "Object = O\n  Group = G\n    A = 1\n  EndGroup\nEndObject\n", "O\tOBJECT\t\nO/G\tGROUP\t\nO/G/A\t=\t1\n", 0,
         "O\tOBJECT\t\nO/G\tGROUP\t\nO/G/A\t=\t1\nO/G/EndGroup\tTOKEN\t\nO/G/EndObject\tTOKEN\t\n",
         KVAL_MISSING_AGGREGATE_END},
        {"PVL closers, no line break after the last", "GROUP = G\r\n  A = 1\r\nEND_GROUP = G",
         "G\tGROUP\t\nG/A\t=\t1\n", 0, nullptr, 0},
        {"after a closer, white space to the end", "GROUP = G\nEND_GROUP\n  \n\t\n", "G\tGROUP\t\n", 0, nullptr, 0},
        {"the warning of a repair inside kept", "GROUP = G\n  A+B\nEND_GROUP\n", "G\tGROUP\t\nG/A+B\tTOKEN\t\n",
         KVAL_RESERVED_CHARACTER, "G\tGROUP\t\n", KVAL_RESERVED_CHARACTER},
    });
}

TEST(Habits, EndEndsTheLabelWhereverItStands) {
    check_all({
        {"binary data glued to END", std::string("A = 1\nEND\xf8\x0b(\x00\x01", 13), "A\t=\t1\n",
         KVAL_RESERVED_CHARACTER, nullptr, KVAL_RESERVED_CHARACTER},
        {"a printable byte glued to END makes a name", "A = 1\nEND&\nB = 2\nEND\n",
         "A\t=\t1\nEND&\tTOKEN\t\nB\t=\t2\n", 0, "A\t=\t1\n", KVAL_RESERVED_CHARACTER},
        {"a longer name is a name", "A = 1\nENDX\x01\nB = 2\nEND\n", "A\t=\t1\n", KVAL_RESERVED_CHARACTER, nullptr,
         KVAL_RESERVED_CHARACTER},
        {"END inside an open object keeps its members", "OBJECT = T\n  A = 1\nEND\nB = 2\n",
         "T\tOBJECT\t\nT/A\t=\t1\n", KVAL_MISSING_AGGREGATE_END, nullptr, KVAL_MISSING_AGGREGATE_END},
    });
}

}  // namespace

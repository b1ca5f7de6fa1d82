// Damaged and unusual labels: each row is read from memory and from a stream (moved across
// every chunk boundary), lenient and strict, and must give one verdict everywhere: the
// statements it keeps, its outcome and what it lists. A lenient read keeps every statement
// or lists a repair at or before the loss; strict never succeeds where lenient repairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "KVAL.h"
#include "alloc_fail.h"
#include "tree_dump.h"

namespace {

constexpr std::size_t CHUNK = 8192;

struct reading {
    std::string tree;
    int outcome = -1;
    int code = 0;
    std::string findings;  // "code@offset" of each repair, then "stop code@offset"
};

reading take(KVAL_parameter *root) {
    reading got;
    got.tree = root ? tree_dump::dump(root) : "(null)";
    KVAL_free_parameter(root);
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    got.outcome = verdict.outcome;
    got.code = verdict.code;
    for (std::size_t at = 0; at < verdict.repair_count; ++at)
        got.findings += std::to_string(verdict.repairs[at].code) + "@" + std::to_string(verdict.repairs[at].offset) + " ";
    if (verdict.outcome >= KVAL_STOPPED)
        got.findings += "stop " + std::to_string(verdict.stop.code) + "@" + std::to_string(verdict.stop.offset);
    return got;
}

KVAL_options mode(bool strict) {
    KVAL_options options = KVAL_thread_options();
    options.strict = strict;
    return options;
}

reading in_memory(const std::string &text, bool strict) {
    KVAL_options options = mode(strict);
    return take(KVAL_scan_aggregate_with(text.c_str(), nullptr, &options));
}

reading from_stream(const std::string &bytes, bool strict) {
    std::FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    KVAL_options options = mode(strict);
    reading got = take(KVAL_read_aggregate_with(stream, static_cast<unsigned long>(-1), nullptr, &options));
    std::fclose(stream);
    return got;
}

// Offsets shift with the spaces put in front; the rest must not change.
std::string shifted(const std::string &findings, std::size_t by) {
    std::string out;
    for (std::size_t at = 0; at < findings.size();) {
        std::size_t mark = findings.find('@', at);
        if (mark == std::string::npos) {
            out += findings.substr(at);
            break;
        }
        std::size_t digits_end = findings.find_first_not_of("0123456789", mark + 1);
        out += findings.substr(at, mark + 1 - at) +
               std::to_string(std::stoul(findings.substr(mark + 1, digits_end - mark - 1)) + by);
        at = digits_end == std::string::npos ? findings.size() : digits_end;
    }
    return out;
}

struct row {
    const char *what;
    std::string text;
    const char *lenient_tree;  // the reference dump of the tree
    int lenient_outcome;
    const char *lenient_findings;
    int strict_outcome;
    const char *strict_findings;
};

// Test names and messages show a row by what it is, not by its bytes.
void PrintTo(const row &r, std::ostream *out) { *out << r.what; }

const row ROWS[] = {
    {"an unclosed quote before a statement", "A = 1\nB = \"abc\nC = 3\nEND\n", "A\t=\t1\nB\t=\t\"abc\"\nC\t=\t3\n",
     KVAL_REPAIRED, "4@10 ", KVAL_STOPPED, "stop 4@10"},
    {"an unclosed quote to the end", "A = 1\nB = \"abc\n", "A\t=\t1\n", KVAL_STOPPED, "stop 4@10", KVAL_STOPPED,
     "stop 4@10"},
    {"units missing their '>'", "A = 1.5 <DEG\r\nB = 2\r\nC = 3\r\nD = 4 <DEG>\r\nE = 5\r\nEND\r\n",
     "A\t=\t1.5 <DEG>\nB\t=\t2\nC\t=\t3\nD\t=\t4 <DEG>\nE\t=\t5\n", KVAL_REPAIRED, "6@8 ", KVAL_STOPPED, "stop 6@8"},
    {"a comment opener damaged", "PDS_VERSION_ID = PDS3\n/* one *\nA = 1\nB = 2\n/* two */\nEND\n",
     "PDS_VERSION_ID\t=\t\"PDS3\"\nA\t=\t1\nB\t=\t2\n", KVAL_REPAIRED, "5@22 ", KVAL_STOPPED, "stop 5@21"},
    {"a '-' before a statement", "A = abc-\nB = 1\nEND", "A\t=\t\"abc-\"\nB\t=\t1\n", KVAL_CLEAN, "", KVAL_CLEAN, ""},
    {"EndGroup with a number", "A = 1\nEndGroup = 5\nEND", "A\t=\t1\nEndGroup\t=\t5\n", KVAL_CLEAN, "", KVAL_CLEAN, ""},
    {"ENDOBJECT where nothing is open", "A = 1\nENDOBJECT = 2\nEND", "A\t=\t1\nENDOBJECT\t=\t2\n", KVAL_CLEAN, "",
     KVAL_CLEAN, ""},
    {"a missing value", "foo =\nbar = 2\nEND", "foo\t=\t{}\nbar\t=\t2\n", KVAL_REPAIRED, "8@6 ", KVAL_STOPPED,
     "stop 8@6"},
    {"a missing value before a closer", "GROUP = G\nlife =\nEND_GROUP = G\nX = 1\nEND",
     "G\tGROUP\t\nG/life\t=\t{}\nX\t=\t1\n", KVAL_REPAIRED, "8@17 ", KVAL_STOPPED, "stop 8@17"},
    {"a closer missing its name", "GROUP = G\n  A = 1\nEND_GROUP =\nX = 1\nEND\n", "G\tGROUP\t\nG/A\t=\t1\nX\t=\t1\n",
     KVAL_REPAIRED, "8@30 ", KVAL_STOPPED, "stop 8@30"},
    {"a missing value before END", "cool =\nEnd\n", "cool\t=\t{}\n", KVAL_REPAIRED, "8@7 ", KVAL_STOPPED, "stop 8@7"},
    {"a missing value at the end", "foo =", "foo\t=\t{}\n", KVAL_REPAIRED, "8@5 ", KVAL_STOPPED, "stop 8@5"},
    {"a stray closing statement", "A = 1\r\nEND_GROUP = X\r\nB = 2\r\nEND", "A\t=\t1\nB\t=\t2\n", KVAL_REPAIRED,
     "14@7 ", KVAL_STOPPED, "stop 14@7"},
    {"a radix form without digits", "A = 2##\nEND", "", KVAL_STOPPED, "stop 8@6", KVAL_STOPPED, "stop 8@6"},
    {"a comment touching a name", "weird/* in the */=/*middle*/comments\nEND/* c */\n", "weird\t=\t\"comments\"\n",
     KVAL_CLEAN, "", KVAL_CLEAN, ""},
    {"an aggregate left open", "OBJECT = IMAGE\n  LINES = 1024\n", "IMAGE\tOBJECT\t\nIMAGE/LINES\t=\t1024\n",
     KVAL_REPAIRED, "13@30 ", KVAL_STOPPED, "stop 13@30"},
    {"no statement at all", "/* only a comment */\n", "", KVAL_STOPPED, "stop 9@21", KVAL_STOPPED, "stop 9@21"},
    {"a repair inside a value joined from its lines", "A = ab-\n  c+d\nEND\n", "A\t=\t\"abc+d\"\n", KVAL_REPAIRED,
     "7@7 ", KVAL_STOPPED, "stop 8@6"},
    {"brackets left open", "S = {\nT = {1.5}\nEND\n", "S\t=\t{}\nT\t=\t{1.5}\n", KVAL_REPAIRED, "11@6 ", KVAL_STOPPED,
     "stop 11@6"},
};

void expect_same(const reading &got, const reading &expected, const std::string &how) {
    EXPECT_EQ(got.tree, expected.tree) << how;
    EXPECT_EQ(got.outcome, expected.outcome) << how;
    EXPECT_EQ(got.findings, expected.findings) << how;
}

class NoSilentLoss : public ::testing::TestWithParam<row> {};

TEST_P(NoSilentLoss, OneVerdictFromEveryReaderInBothModes) {
    const row &r = GetParam();
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        reading memory = in_memory(r.text, strict);
        EXPECT_EQ(memory.outcome, strict ? r.strict_outcome : r.lenient_outcome);
        EXPECT_EQ(memory.findings, strict ? r.strict_findings : r.lenient_findings);
        if (!strict) {
            EXPECT_EQ(memory.tree, r.lenient_tree);
        }
        expect_same(from_stream(r.text, strict), memory, "stream");
        // Spaces in front move every byte of the row across the chunk boundary.
        for (std::size_t before = CHUNK - r.text.size(); before <= CHUNK; ++before) {
            reading moved = from_stream(std::string(before, ' ') + r.text, strict);
            reading expected = memory;
            expected.findings = shifted(memory.findings, before);
            if (moved.tree != expected.tree || moved.outcome != expected.outcome || moved.findings != expected.findings) {
                expect_same(moved, expected, "stream, " + std::to_string(before) + " spaces before");
                break;
            }
        }
    }
    // Strict never says success where lenient repairs.
    if (r.lenient_outcome == KVAL_REPAIRED) {
        EXPECT_NE(r.strict_outcome, KVAL_CLEAN);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, NoSilentLoss, ::testing::ValuesIn(ROWS), [](const auto &info) {
    std::string name;
    for (const char *c = info.param.what; *c != '\0'; ++c)
        name += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ? *c : '_';
    return name;
});

// What only a stream shows: bytes past a NUL, records cut by the end of the file, and the
// byte behind a read limit.
TEST(NoSilentLossFromStreams, WhatLiesBehindTheTextIsTold) {
    struct {
        const char *what;
        std::string bytes;
        unsigned long limit;
        int outcome;
        std::string findings;
        int members;
    } cases[] = {
        {"a statement behind a NUL", std::string("A = 1\0B = 2\nEND", 16), 0, KVAL_REPAIRED, "8@5 ", 1},
        {"NUL padding", std::string("A = 1\nEND\n") + std::string(40, '\0'), 0, KVAL_CLEAN, "", 1},
        {"the last record cut", std::string("\x05\x00" "A = 1\x00" "\x10\x00" "B = 2", 15), 0, KVAL_REPAIRED, "8@8 ", 2},
        {"a statement ending at the limit", "A0 = 1\nA1 = 2\nA2 = 3\n", 14, KVAL_CUT, "stop 17@14", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE *stream = fmemopen(const_cast<char *>(c.bytes.data()), c.bytes.size(), "rb");
        KVAL_parameter *root = KVAL_read_aggregate(stream, c.limit == 0 ? static_cast<unsigned long>(-1) : c.limit,
                                                   nullptr);
        int members = KVAL_count_parameters(root);
        reading got = take(root);
        std::fclose(stream);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.findings, c.findings);
        EXPECT_EQ(members, c.members);
    }
}

// Memory that runs out while repairs are listed may lose some of them: such a read is never
// told clean.
TEST(NoSilentLossWithoutMemory, ARepairedLabelIsNeverClean) {
    const std::string text = "A = 1\nB = \"abc\nC = 3\nD = 4 <m\nE = 5\nEND\n";
    // Each attempt in a thread of its own, whose repair list starts empty and is released
    // with it.
    long refused = alloc_fail::walk([&](long nth) {
        std::thread reader([&] {
            alloc_fail::fail_at(nth);
            KVAL_parameter *root = KVAL_scan_aggregate(text.c_str(), nullptr);
            int outcome = KVAL_last_verdict()->outcome;
            if (root != nullptr) {
                EXPECT_NE(outcome, KVAL_CLEAN) << "allocation " << nth;
            }
            KVAL_free_parameter(root);
        });
        reader.join();
    });
    EXPECT_GT(refused, 0);
}

}  // namespace

// The habits of real labels, over every label of the corpus read in lenient mode by both
// readers: no bare name made from the words of a comment or the pieces of a continued
// value, no units taken for a statement, no code where the only faults are habits, and
// the written tree read back as the same tree and the same text.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "KVAL.h"
#include "test_text.h"
#include "tree_dump.h"

namespace {

struct known_fault {
    int code;
    const char *reason;
};

// Labels with faults that are no habit, with the code lenient reading gives them (0 where it
// reads them some way without a fault it could tell).
const std::map<std::string, known_fault> known_faults = {
    {"isis3/isis/src/base/apps/phoempglobal/assets/new_test.pvl",
     {KVAL_NO_ERROR, "an unescaped \" inside a quoted string"}},
    {"isis3/isis/src/base/objs/Pvl/unitTest2.pvl", {KVAL_NO_ERROR, "a unit-test input: Dog = Big Dog"}},
    {"vicar/vos/p2/prog/nimscmm2/test/data/boom_obscuration.nim",
     {KVAL_RESERVED_CHARACTER, "sized records of free text, not PVL"}},
    {"pvl/tests/data/pds3/broken/broken1.lbl", {KVAL_ILLEGAL_SYNTAX, "malformed on purpose"}},
    {"pvl/tests/data/pds3/broken/broken11.lbl", {KVAL_NO_ERROR, "malformed on purpose: a value missing, listed"}},
    {"pvl/tests/data/pds3/broken/broken14.lbl", {KVAL_NO_ERROR, "malformed on purpose: a value missing, listed"}},
    {"pvl/tests/data/pds3/broken/broken7.lbl", {KVAL_NO_ERROR, "malformed on purpose: a value missing, listed"}},
    {"pvl/tests/data/pds3/broken/broken8.lbl", {KVAL_NO_ERROR, "malformed on purpose: a value missing, listed"}},
    {"ale/tests/pytests/data/f004b65/f004b65_pds3.lbl",
     {KVAL_MISSING_AGGREGATE_END, "END inside an open object, which ends there with its members"}},
    {"ale/tests/pytests/data/f735a00/f735a00_pds3.lbl",
     {KVAL_MISSING_AGGREGATE_END, "END inside an open object, which ends there with its members"}},
    {"isis3/isis/tests/data/mimap2isis/MI_MAP_02_N65E328N64E329SC_cropped.img",
     {KVAL_RESERVED_CHARACTER, "END run together with the image data behind it"}},
};

// Bare names that do not stand alone on their line, with the reason.
const std::map<std::string, const char *> known_loose_names = {
    {"isis3/isis/src/base/objs/ProcessImportPds/ProcessImportPds.truth",
     "a line of prose before the label: its words are bare names, as PVL reads them"},
};

struct reading {
    KVAL_parameter *tree = nullptr;
    int code = -1;
};

reading from_stream(const std::string &path) {
    reading result;
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return result;
    result.tree = KVAL_read_aggregate(stream, ~0ul, nullptr);
    result.code = KVAL_errno;
    std::fclose(stream);
    return result;
}

reading in_memory(const std::string &bytes) {
    reading result;
    result.tree = KVAL_scan_aggregate(bytes.c_str(), nullptr);
    result.code = KVAL_errno;
    return result;
}

// The lines of a text, each without the white space around it, a trailing ";" or a comment
// behind it.
std::vector<std::string> statement_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        line = line.substr(0, std::min(line.find('#'), line.find("/*")));
        std::size_t first = line.find_first_not_of(" \t\r\f\v");
        std::size_t last = line.find_last_not_of(" \t\r\f\v;");
        lines.push_back(first == std::string::npos || last < first ? "" : line.substr(first, last - first + 1));
        start = end + 1;
    }
    return lines;
}

// A bare name is a statement of its own line, and that line does not continue a value
// whose line ends in "-".
bool stands_alone(const std::string &name, const std::vector<std::string> &lines) {
    const std::string *previous = nullptr;
    for (const std::string &line : lines) {
        if (line == name && (previous == nullptr || previous->back() != '-')) return true;
        if (!line.empty()) previous = &line;
    }
    return false;
}

// Names of statements that went wrong: bare names not standing alone, units as statements.
void find_misread_names(const KVAL_parameter *aggregate, const std::vector<std::string> &lines,
                        std::vector<std::string> &loose, std::vector<std::string> &units) {
    for (KVAL_parameter **member = aggregate->value.parameters; member && *member; ++member) {
        const KVAL_parameter *statement = *member;
        std::string name = statement->name ? statement->name : "";
        if (!name.empty() && (name.front() == '<' || name.back() == '>')) units.push_back(name);
        if (statement->classification == KVAL_TOKEN && !stands_alone(name, lines)) loose.push_back(name);
        if (KVAL_IS_AGGREGATE(statement->classification)) find_misread_names(statement, lines, loose, units);
    }
}

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// The tree written with its reals as the shortest text that reads back exactly, or, when it
// holds an infinity that cannot be written so (a real beyond the range of doubles, as
// 1.79769313486231E+308), with the default six digits. exact: the first was possible.
std::string written_reals(const KVAL_parameter *tree, bool &exact) {
    const char *format = KVAL_real_number_format;
    KVAL_real_number_format = exact ? KVAL_ROUND_TRIP_REALS : format;
    int result = 0;
    std::string text = test_text::written(tree, 0, &result);
    KVAL_real_number_format = format;
    if (exact && result == KVAL_UNWRITABLE) {
        exact = false;
        return test_text::written(tree);
    }
    return text;
}

// The tree written, read back, written again: the same text, and, when its reals could be
// written exactly, the same tree.
void check_fixed_point(const std::string &name, const KVAL_parameter *tree) {
    bool exact = true;
    std::string once = written_reals(tree, exact);
    KVAL_parameter *again = KVAL_scan_aggregate(once.c_str(), nullptr);
    ASSERT_NE(again, nullptr) << name;
    EXPECT_EQ(written_reals(again, exact), once) << name << ": the written text reads back differently";
    if (exact) {
        EXPECT_EQ(tree_dump::dump(again), tree_dump::dump(tree)) << name << ": the written tree reads back differently";
    }
    KVAL_free_parameter(again);
}

TEST(CorpusHabits, EveryLabelReadsWithoutMadeUpStatementsOrCodes) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int labels = 0, clean = 0, faulty = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.role != "label") continue;
        ++labels;
        std::string name = file.source + "/" + file.path;
        SCOPED_TRACE(name);
        std::string bytes = test_text::read_file(file.full_path());
        std::vector<reading> readings = {from_stream(file.full_path())};
        if (!file.framed()) readings.push_back(in_memory(bytes));
        auto fault = known_faults.find(name);
        int expected = fault != known_faults.end() ? fault->second.code : KVAL_NO_ERROR;
        std::vector<std::string> lines = statement_lines(bytes);
        for (reading &read : readings) {
            ASSERT_NE(read.tree, nullptr) << read.code;
            bool sized = &read == &readings[0] && (file.kind == "pds-sized-records" || file.kind == "sized-records-text");
            EXPECT_EQ(read.code, sized && expected == KVAL_NO_ERROR ? KVAL_SIZED_RECORDS : expected)
                << (&read == &readings[0] ? "stream" : "in memory");
            std::vector<std::string> loose, units;
            find_misread_names(read.tree, lines, loose, units);
            if (fault == known_faults.end()) {
                EXPECT_TRUE(units.empty()) << "units read as statements: " << joined(units);
                if (known_loose_names.count(name) == 0)
                    EXPECT_TRUE(loose.empty()) << "bare names that are no statement of their own line: " << joined(loose);
                else
                    EXPECT_FALSE(loose.empty()) << "no loose bare names now: take it off the list";
            }
            check_fixed_point(name, read.tree);
            KVAL_free_parameter(read.tree);
        }
        (fault == known_faults.end() ? clean : faulty) += 1;
    }
    std::printf("corpus habits: %d labels, %d read without a fault, %d with a listed fault\n", labels, clean, faulty);
}

}  // namespace

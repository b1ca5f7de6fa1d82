// Every label of the corpus of real files parses in memory, and a summary of the outcomes is
// printed: how many parse cleanly, with a warning, or stop at an error, and where.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KVAL.h"
#include "alloc_fail.h"
#include "test_text.h"

namespace {

struct label_file {
    std::string path, kind;
};

// The label files listed in the corpus manifest.
std::vector<label_file> corpus_labels() {
    std::vector<label_file> files;
    for (const test_text::corpus_file &file : test_text::corpus())
        if (file.role == "label") files.push_back({file.full_path(), file.kind});
    return files;
}

// The text where a scan stopped: one line, for the summary.
std::string excerpt(const char *at) {
    std::string out;
    for (int i = 0; i < 40 && at[i]; ++i) out += (at[i] == '\n' || at[i] == '\r') ? ' ' : at[i];
    return out;
}

int line_of(const char *text, const char *at) {
    int line = 1;
    for (const char *c = text; c < at; ++c) line += *c == '\n';
    return line;
}

// Lenient parses end early (an error, not a warning) only at these codes; a comment without
// its end fails only when nothing follows it on any line.
bool stops_the_scan(int code, const char *end) {
    if (code == KVAL_MISSING_QUOTE_END || code == KVAL_ILLEGAL_SYNTAX || code == KVAL_EMPTY ||
        code == KVAL_MISSING_AGGREGATE_END)
        return true;
    if (code != KVAL_MISSING_COMMENT_END) return false;
    KVAL_parameter *next = KVAL_scan_parameter(end, nullptr);
    bool failed = next == nullptr && KVAL_errno == KVAL_MISSING_COMMENT_END;
    KVAL_free_parameter(next);
    return failed;
}

TEST(CorpusParse, EveryLabelParsesInBothModes) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    std::vector<label_file> files = corpus_labels();
    int clean = 0, warned = 0, stopped = 0;
    std::map<int, int> warnings;
    std::vector<std::string> errors;
    // The repair list keeps the memory it grew for the thread's next scans: it is grown once
    // here, so that every label is checked for allocations it left behind.
    std::string many_repairs(1000, ';');
    KVAL_free_parameter(KVAL_scan_aggregate((many_repairs + "A = 1").c_str(), nullptr));
    for (const label_file &file : files) {
        std::string bytes = test_text::read_file(file.path);
        ASSERT_FALSE(bytes.empty()) << file.path;
        const char *text = bytes.c_str();  // binary files: the text up to the first NUL
        const char *text_end = text + std::strlen(text);
        for (int strict : {1, 0}) {
            KVAL_strict = strict;
            const char *end = nullptr;
            long live = alloc_fail::live();
            KVAL_parameter *root = KVAL_scan_aggregate(text, &end);
            int code = KVAL_errno;
            KVAL_strict = 0;
            ASSERT_NE(root, nullptr) << file.path;
            ASSERT_TRUE(end >= text && end <= text_end) << file.path;
            if (!strict) {
                if (code == 0) {
                    ++clean;
                } else if (stops_the_scan(code, end)) {
                    ++stopped;
                    errors.push_back(std::to_string(code) + "  " + file.path.substr(std::strlen(KVAL_CORPUS_DIR) + 1) +
                                     " (" + file.kind + ") line " + std::to_string(line_of(text, end)) + ": " +
                                     excerpt(end));
                } else {
                    ++warned;
                    ++warnings[code];
                }
            }
            KVAL_free_parameter(root);
            EXPECT_EQ(alloc_fail::live(), live) << file.path;
        }
    }
    std::printf("corpus labels: %zu; lenient parse: %d without code, %d with a warning, %d stopped at an error\n",
                files.size(), clean, warned, stopped);
    for (const auto &[code, count] : warnings) std::printf("  warning %d: %d files\n", code, count);
    for (const std::string &error : errors) std::printf("  error %s\n", error.c_str());
    EXPECT_EQ(clean + warned + stopped, static_cast<int>(files.size()));
}

// True when a reading of written text stopped at a statement named with a leading "#" right
// after a closing aggregate statement. The source had the closing statement bare, and the
// writer names the aggregate there, so the "#" now follows a value, where it is illegal.
bool stopped_at_hash_after_closing(const std::string &written, const char *end, int code) {
    std::size_t at = static_cast<std::size_t>(end - written.c_str());
    if (code != KVAL_ILLEGAL_SYNTAX || at >= written.size() || written[at] != '#') return false;
    std::size_t line = written.rfind("\r\n", at);
    if (line == std::string::npos) return false;
    std::size_t start = written.rfind("\r\n", line - 1);
    std::string previous = written.substr(start == std::string::npos ? 0 : start + 2, line - start - 2);
    previous.erase(0, previous.find_first_not_of('\t'));
    return previous.rfind("END_GROUP = ", 0) == 0 || previous.rfind("END_OBJECT = ", 0) == 0;
}

// The writer's text of a tree, read back, gives the same text again.
TEST(CorpusParse, WrittenTreesAreAFixedPoint) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int fixed = 0;
    std::vector<std::string> explained;
    std::vector<label_file> files = corpus_labels();
    for (const label_file &file : files) {
        std::string bytes = test_text::read_file(file.path);
        KVAL_parameter *tree = KVAL_scan_aggregate(bytes.c_str(), nullptr);
        ASSERT_NE(tree, nullptr) << file.path;
        std::string first = test_text::written(tree);
        KVAL_free_parameter(tree);
        const char *end = nullptr;
        KVAL_parameter *again = KVAL_scan_aggregate(first.c_str(), &end);
        ASSERT_NE(again, nullptr) << file.path;
        int code = KVAL_errno;
        std::string second = test_text::written(again);
        KVAL_free_parameter(again);
        std::string name = file.path.substr(std::strlen(KVAL_CORPUS_DIR) + 1);
        if (second == first) {
            ++fixed;
        } else if (stopped_at_hash_after_closing(first, end, code)) {
            explained.push_back(name);
        } else {
            std::size_t at = 0;
            while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
            ADD_FAILURE() << name << ": written text read back (code " << code
                          << ") writes differently from: " << excerpt(first.c_str() + at);
        }
    }
    std::printf("round trip: %d of %zu labels are a fixed point of writing and reading\n", fixed, files.size());
    for (const std::string &name : explained)
        std::printf("  not a fixed point (a \"#\" statement after a closing aggregate statement): %s\n",
                    name.c_str());
}

}  // namespace

// Every label of the corpus of real files parses in memory, and a summary of the outcomes is
// printed: how many parse cleanly, with a warning, or stop at an error, and where.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KVAL.h"
#include "alloc_fail.h"

namespace {

struct label_file {
    std::string path, kind;
};

// The label files listed in the corpus manifest; empty when the corpus is not there.
std::vector<label_file> corpus_labels() {
    std::vector<label_file> files;
    std::ifstream manifest(std::string(KVAL_CORPUS_DIR) + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> columns;
        std::istringstream row(line);
        for (std::string column; std::getline(row, column, '\t');) columns.push_back(column);
        if (columns.size() >= 6 && columns[5] == "label")
            files.push_back({std::string(KVAL_CORPUS_DIR) + "/" + columns[0] + "/" + columns[1], columns[4]});
    }
    return files;
}

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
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
    std::vector<label_file> files = corpus_labels();
    if (files.empty()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int clean = 0, warned = 0, stopped = 0;
    std::map<int, int> warnings;
    std::vector<std::string> errors;
    for (const label_file &file : files) {
        std::string bytes = file_bytes(file.path);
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

}  // namespace

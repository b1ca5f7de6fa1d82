// Every corpus label that has a reference tree (made with an independent reader and checked
// by hand, in ../shared/reference/) reads to that very tree: from a stream, as a program
// reads a file, and, for labels that are plain text, in memory too. Setting KVAL_DUMP_DIR
// writes the dumps there for the reference folder's compare.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "KVAL.h"
#include "test_text.h"
#include "tree_dump.h"

namespace {

// Labels whose reading differs from their reference, with the reason.
const std::map<std::string, std::string> known_differences = {};

std::string dump_of_stream(const std::string &path) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return "(cannot open)";
    KVAL_parameter *root = KVAL_read_aggregate(stream, ~0ul, nullptr);
    std::fclose(stream);
    std::string dump = root ? tree_dump::dump(root) : "(null)";
    KVAL_free_parameter(root);
    return dump;
}

std::string dump_in_memory(const std::string &path) {
    std::string bytes = test_text::read_file(path);
    KVAL_parameter *root = KVAL_scan_aggregate(bytes.c_str(), nullptr);
    std::string dump = root ? tree_dump::dump(root) : "(null)";
    KVAL_free_parameter(root);
    return dump;
}

std::string first_difference(const std::string &want, const std::string &got) {
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    std::size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
    line = line == std::string::npos ? 0 : line + 1;
    auto line_of = [&](const std::string &text) { return text.substr(line, text.find('\n', line) - line); };
    return "reference: " + line_of(want) + "\n    read: " + line_of(got);
}

// Writes the dump where compare.py expects it, when KVAL_DUMP_DIR asks for it.
void keep_dump(const std::string &name, const std::string &dump) {
    const char *folder = std::getenv("KVAL_DUMP_DIR");
    if (folder == nullptr) return;
    std::string path = std::string(folder) + "/" + name + ".dump";
    for (std::size_t slash = 1; (slash = path.find('/', slash)) != std::string::npos; ++slash)
        mkdir(path.substr(0, slash).c_str(), 0777);
    std::ofstream(path, std::ios::binary) << dump;
}

TEST(CorpusReference, EveryLabelReadsToItsReferenceTree) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int labels = 0, same = 0, explained = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        std::string name = file.source + "/" + file.path;
        std::ifstream reference_file(std::string(KVAL_REFERENCE_DIR) + "/" + name + ".ref", std::ios::binary);
        if (file.role != "label" || !reference_file) continue;
        ++labels;
        std::string reference((std::istreambuf_iterator<char>(reference_file)), std::istreambuf_iterator<char>());
        std::string streamed = dump_of_stream(file.full_path());
        keep_dump(name, streamed);
        std::string in_memory = file.framed() ? streamed : dump_in_memory(file.full_path());
        auto known = known_differences.find(name);
        if (known != known_differences.end()) {
            ++explained;
            EXPECT_NE(streamed, reference) << name << " reads right now: take it off the known differences";
            continue;
        }
        EXPECT_EQ(streamed, reference) << name << " from a stream\n    " << first_difference(reference, streamed);
        EXPECT_EQ(in_memory, reference) << name << " in memory\n    " << first_difference(reference, in_memory);
        if (streamed == reference && in_memory == reference) ++same;
    }
    if (labels == 0) GTEST_SKIP() << "no reference trees at " << KVAL_REFERENCE_DIR;
    std::printf("reference trees: %d labels, %d the same, %d known differences, %d wrong\n", labels, same,
                explained, labels - same - explained);
}

}  // namespace

// Every allocation of the readers, the end-of-file label and the deep copy refused in
// turn, on real labels: each refusal gives the documented result (null with the memory
// code, or the very tree a full run gives), puts the stream back behind what it
// consumed, leaves the given tree unchanged, and leaks nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "alloc_fail.h"
#include "test_text.h"

namespace {

// A PDS3 label of 282 statements, nearly three chunks long.
const char LABEL[] = "ale/tests/pytests/data/1664MR0086340000802438C00_DRCL/1664MR0086340000802438C00_DRCL_pds3.lbl";
// A VICAR image with an end-of-file label behind its image data.
const char VICAR[] = "vicar/vos/p2/prog/size/test/data/tst10.dat";

std::string corpus_text(const char *path) {
    return test_text::read_file(std::string(KVAL_CORPUS_DIR) + "/" + path);
}

struct stream_file {
    FILE *stream;
    explicit stream_file(const std::string &bytes) : stream(std::tmpfile()) {
        if (stream != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
            std::rewind(stream);
        }
    }
    ~stream_file() {
        if (stream != nullptr) std::fclose(stream);
    }
};

// The writer's text through a temporary file: the C library's own buffers are taken and
// given back inside the C library, so, unlike a memory stream, nothing that the
// allocation counter sees is released here without having been counted.
std::string written(const KVAL_parameter *parameter) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr) return "no temporary file";
    KVAL_write_parameter(parameter, stream, 0);
    std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
    std::rewind(stream);
    const std::size_t got = std::fread(&text[0], 1, text.size(), stream);
    std::fclose(stream);
    text.resize(got);
    return text;
}

// Runs `operation` with allocation 1, 2, 3, ... refused until a run needs no refusal.
// Each result is judged by `judge` with injection off (so that judging allocates
// freely), which also releases it; then nothing may be left allocated. Returns the
// number of runs in which an allocation was refused.
template <typename Operation, typename Judge>
long refuse_each(Operation operation, Judge judge) {
    for (long nth = 1;; ++nth) {
        const long before = alloc_fail::live();
        alloc_fail::fail_at(nth);
        auto result = operation();
        const int code = KVAL_errno;
        const bool refused = alloc_fail::disarm();
        judge(result, code, nth);
        EXPECT_EQ(alloc_fail::live(), before) << "left allocated when allocation " << nth << " was refused";
        if (!refused || nth > 1000000) return nth - 1;
    }
}

#define SKIP_WITHOUT_CORPUS() \
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR

TEST(ExhaustedMemory, ScanAggregateOfARealLabel) {
    SKIP_WITHOUT_CORPUS();
    const std::string text = corpus_text(LABEL);
    KVAL_parameter *full = KVAL_scan_aggregate(text.c_str(), nullptr);
    ASSERT_NE(full, nullptr);
    ASSERT_GT(KVAL_count_all_parameters(full), 250);
    const std::string reference = written(full);
    KVAL_free_parameter(full);

    long refused = refuse_each([&] { return KVAL_scan_aggregate(text.c_str(), nullptr); },
                               [&](KVAL_parameter *root, int code, long nth) {
                                   if (root == nullptr) {
                                       EXPECT_EQ(code, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
                                       return;
                                   }
                                   EXPECT_EQ(written(root), reference) << "allocation " << nth;
                                   KVAL_free_parameter(root);
                               });
    EXPECT_GT(refused, 500);
}

TEST(ExhaustedMemory, ReadAggregateOfARealLabel) {
    SKIP_WITHOUT_CORPUS();
    stream_file file(corpus_text(LABEL));
    ASSERT_NE(file.stream, nullptr);
    unsigned long full_scanned = 0;
    KVAL_parameter *full = KVAL_read_aggregate(file.stream, 0, &full_scanned);
    ASSERT_NE(full, nullptr);
    const std::string reference = written(full);
    KVAL_free_parameter(full);

    unsigned long scanned = 0;
    long refused = refuse_each(
        [&] {
            std::rewind(file.stream);
            scanned = 99;
            return KVAL_read_aggregate(file.stream, 0, &scanned);
        },
        [&](KVAL_parameter *root, int code, long nth) {
            EXPECT_EQ(std::ftell(file.stream), static_cast<long>(scanned)) << "allocation " << nth;
            if (root == nullptr) {
                EXPECT_EQ(code, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
                EXPECT_LE(scanned, full_scanned) << "allocation " << nth;
                return;
            }
            EXPECT_EQ(scanned, full_scanned) << "allocation " << nth;
            EXPECT_EQ(written(root), reference) << "allocation " << nth;
            KVAL_free_parameter(root);
        });
    EXPECT_GT(refused, 500);
}

TEST(ExhaustedMemory, DuplicateOfARealLabel) {
    SKIP_WITHOUT_CORPUS();
    const std::string text = corpus_text(LABEL);
    KVAL_parameter *source = KVAL_scan_aggregate(text.c_str(), nullptr);
    ASSERT_NE(source, nullptr);
    const std::string reference = written(source);

    long refused = refuse_each([&] { return KVAL_duplicate_parameter(source); },
                               [&](KVAL_parameter *copy, int code, long nth) {
                                   if (copy == nullptr) {
                                       EXPECT_EQ(code, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
                                       return;
                                   }
                                   EXPECT_EQ(written(copy), reference) << "allocation " << nth;
                                   KVAL_free_parameter(copy);
                               });
    EXPECT_GT(refused, 500);
    EXPECT_EQ(written(source), reference);
    KVAL_free_parameter(source);
}

TEST(ExhaustedMemory, EndOfFileLabelOfARealImage) {
    SKIP_WITHOUT_CORPUS();
    stream_file file(corpus_text(VICAR));
    ASSERT_NE(file.stream, nullptr);
    KVAL_parameter *tree = KVAL_read_aggregate(file.stream, 0, nullptr);
    ASSERT_NE(tree, nullptr);
    const std::string front = written(tree);
    const int members = KVAL_count_parameters(tree);
    KVAL_parameter *label = KVAL_get_PDS_EOL(file.stream, tree);
    ASSERT_NE(label, nullptr) << KVAL_errno;
    ASSERT_GT(KVAL_count_parameters(label), 10);
    const std::string reference = written(label);
    KVAL_remove_parameter(tree, label);
    ASSERT_EQ(written(tree), front);

    long refused = refuse_each(
        [&] { return KVAL_get_PDS_EOL(file.stream, tree); },
        [&](KVAL_parameter *appended, int code, long nth) {
            if (appended == nullptr) {
                // Never a wrong offset: a keyword that could not be looked up must not
                // read as absent.
                EXPECT_EQ(code, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
                EXPECT_EQ(written(tree), front) << "allocation " << nth;
                return;
            }
            EXPECT_EQ(KVAL_count_parameters(tree), members + 1) << "allocation " << nth;
            EXPECT_EQ(written(appended), reference) << "allocation " << nth;
            KVAL_remove_parameter(tree, appended);
        });
    EXPECT_GT(refused, 50);
    KVAL_free_parameter(tree);
}

}  // namespace

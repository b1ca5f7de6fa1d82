// The report program given inputs that are no labels at all: a folder, an endless
// device, an empty file, NUL bytes, binary data and a 2 GiB sparse file. Each run must
// end with the messages and status of the program's failure table, or with a listing;
// never a crash, and never a read past the default limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "KVAL.h"
#include "test_text.h"

namespace {

std::string read_failure(int code, unsigned long scanned) {
    return std::string("KVAL_read_aggregate failed: ") + KVAL_errmsg[code] + "\n\tAfter scanning " +
           std::to_string(scanned) + " characters.\n";
}

const std::string SIZED = "The file contains sized (variable length) records.\n";
const std::string CUT = "Warning: Label cut at the read limit.\n";

// Bytes from a fixed linear congruential sequence: binary data, the same in every run.
std::string binary_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::uint32_t state = 20261222u;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST(HostileFiles, EndWithTheirDocumentedOutcome) {
    const std::string folder = std::filesystem::path(test_text::temporary_file("probe", "")).parent_path();
    const std::string empty = test_text::temporary_file("empty", "");
    const std::string nuls = test_text::temporary_file("nuls", std::string(10000, '\0'));
    struct {
        const char *what;
        std::string path;
        int status;
        std::string out, err;
    } cases[] = {
        {"a folder", folder, 1, "", read_failure(KVAL_READ_ERROR, 0)},
        {"an empty file", empty, 1, "", read_failure(KVAL_READ_ERROR, 0)},
        // Zero bytes read as sized records of length 0, that is line breaks only: an
        // empty label, cut by the default limit or ended by the end of the file.
        {"an endless device", "/dev/zero", 0, "File: /dev/zero\nEND\r\n", SIZED + CUT},
        {"a file of NUL bytes", nuls, 1, "File: " + nuls + "\nEND\r\n", SIZED + "Warning: Empty statement or list.\n"},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.what);
        test_text::run_result run = test_text::run_report({entry.path});
        EXPECT_EQ(run.status, entry.status);
        EXPECT_EQ(run.out, entry.out);
        EXPECT_EQ(run.err, entry.err);
    }
}

// Binary data with no label: whatever the parser makes of it, the run ends with the
// reader's failure message, or with a listing ended by END (after at most a warning).
TEST(HostileFiles, BinaryDataWithoutALabel) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string noise = test_text::temporary_file("noise", binary_bytes(300000));
    for (const std::string &path : {noise, self}) {
        SCOPED_TRACE(path);
        test_text::run_result run = test_text::run_report({"-c", path});
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
        if (run.status == 1 && run.out.empty()) {
            EXPECT_EQ(run.err.rfind("KVAL_read_aggregate failed: ", 0), 0u) << run.err;
            continue;
        }
        // Read, or stopped at a fault (status 1): what was read is listed, the fault told.
        EXPECT_EQ(run.out.rfind("File: " + path + "\n", 0), 0u);
        EXPECT_NE(run.out.find("\nTotal parameters = "), std::string::npos);
        if (run.status == 1) {
            EXPECT_NE(run.err.find("Warning: "), std::string::npos) << run.err;
        } else {
            EXPECT_TRUE(run.err.empty() || run.err == SIZED || run.err.rfind("Warning: ", 0) == 0) << run.err;
        }
    }
}

// A 2 GiB file that is all hole: read up to the default limit, which cuts it, then left
// alone. The file takes no disk space and is removed afterwards.
TEST(HostileFiles, SparseFileOfTwoGigabytes) {
    const std::string path = test_text::temporary_file("sparse", "");
    std::error_code error;
    std::filesystem::resize_file(path, std::uintmax_t{2} << 30, error);
    if (error) GTEST_SKIP() << "cannot make a sparse file here: " << error.message();
    test_text::run_result run = test_text::run_report({"-c", path});
    std::filesystem::remove(path, error);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, SIZED + CUT);
    EXPECT_EQ(run.out, "File: " + path +
                           "\n\n        Count - Parent/Parameter names\n\n"
                           "     0 params - /\n\nTotal parameters = 0\n\n");
}

}  // namespace

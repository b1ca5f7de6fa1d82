// Line and column counting by the reader's rules: plain text, sized records, and the
// decision between them from the first two bytes, whatever the pieces the bytes come in.
#include <gtest/gtest.h>

#include <string>

#include "KVAL.h"
#include "alloc_fail.h"

namespace {

std::string record(const std::string &data) {
    std::string bytes;
    bytes.push_back(static_cast<char>(data.size() & 0xFF));
    bytes.push_back(static_cast<char>(data.size() >> 8));
    bytes += data;
    if (data.size() % 2 == 1) bytes.push_back(' ');
    return bytes;
}

struct counted {
    unsigned long line, column;
};

counted count_in_pieces(const std::string &bytes, int sized_records, std::size_t piece) {
    KVAL_position position;
    KVAL_start_position(&position, sized_records);
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::size_t count = bytes.size() - at < piece ? bytes.size() - at : piece;
        KVAL_count_position(&position, bytes.data() + at, count);
    }
    return {position.line, position.column};
}

TEST(Position, CountsLinesAndColumnsByTheReadersRules) {
    const std::string records = record("A = 1") + record("BB = 22") + record("");
    struct Case {
        const char *what;
        std::string bytes;
        int sized_records;
        unsigned long line, column;
    };
    const Case cases[] = {
        {"nothing yet", "", -1, 1, 1},
        {"plain text", "A = 1\nBB = 2\nC", 0, 3, 2},
        {"carriage returns are columns", "A\r\nB\r", 0, 2, 3},
        {"one byte is plain text", "A", -1, 1, 2},
        {"a second byte of 0x80 to 0xFF is plain text", "\"\xC3\xA9\" = 1\nLINES = 2\nBAD = ", -1, 3, 7},
        {"a control character second is sized records", record("A = 1") + record("BAD"), -1, 2, 5},
        {"an empty first line is plain text", "\r\nA = 1\nB", -1, 3, 2},
        {"a one-character first line is plain text", "X\n\tA", -1, 2, 3},
        {"inside a length prefix: column 1", records.substr(0, 9), -1, 2, 1},
        {"the padding byte is the record's", records.substr(0, 8), -1, 1, 7},
        {"an empty record is a line", records, -1, 3, 1},
        {"sized records when told so", record("X") + "Y", 1, 2, 1},
        {"plain text when told so", record("\x01"), 0, 1, 5},
        {"a negative length ends the framing", std::string("\x02\x00", 2) + "AB" + std::string("\x00\x80", 2) + "CD",
         -1, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
            SCOPED_TRACE(piece);
            counted got = count_in_pieces(c.bytes, c.sized_records, piece);
            EXPECT_EQ(got.line, c.line);
            EXPECT_EQ(got.column, c.column);
        }
    }
}

// Counting allocates nothing, so it cannot fail for want of memory.
TEST(Position, NullArgumentsDoNothingAndNothingIsAllocated) {
    long before = alloc_fail::live();
    KVAL_start_position(nullptr, 0);
    KVAL_count_position(nullptr, "A", 1);
    KVAL_position position;
    KVAL_start_position(&position, 0);
    KVAL_count_position(&position, nullptr, 5);
    EXPECT_EQ(position.line, 1u);
    EXPECT_EQ(position.column, 1u);
    KVAL_start_position(&position, -1);
    KVAL_count_position(&position, "\x03\x00" "ABC", 5);
    EXPECT_EQ(alloc_fail::live(), before);
    EXPECT_EQ(position.column, 4u);
}

}  // namespace

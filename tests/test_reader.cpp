// Reading labels from streams: the window and its refills, sized records, the limit,
// the put-back, failures, and agreement with the in-memory reader on the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "alloc_fail.h"
#include "internal.h"
#include "record_framer.h"
#include "test_text.h"
#include "test_trees.h"
#include "tree_dump.h"

namespace {

constexpr std::size_t CHUNK = 8192;

FILE *file_holding(const std::string &bytes) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

// A stream that hands out given bytes, then forever repeats one byte (or ends, or fails),
// counting what it handed out. It cannot be repositioned, like a pipe.
struct generated_input {
    std::string bytes;
    int tail = -1;           // byte repeated after bytes, -1: the input ends
    bool fail_after = false; // after bytes, reads fail instead of ending
    std::size_t delivered = 0;
    std::size_t most_in_use = 0;  // heap bytes in use, the most seen at any read
};

ssize_t generated_read(void *cookie, char *buffer, std::size_t size) {
    auto *input = static_cast<generated_input *>(cookie);
    std::size_t in_use = mallinfo2().uordblks;
    if (in_use > input->most_in_use) input->most_in_use = in_use;
    std::size_t given = 0;
    while (given < size) {
        if (input->delivered < input->bytes.size()) {
            std::size_t part = std::min(size - given, input->bytes.size() - input->delivered);
            std::memcpy(buffer + given, input->bytes.data() + input->delivered, part);
            given += part;
            input->delivered += part;
        } else if (input->fail_after) {
            if (given > 0) break;
            return -1;
        } else if (input->tail >= 0) {
            std::memset(buffer + given, input->tail, size - given);
            input->delivered += size - given;
            given = size;
        } else {
            break;
        }
    }
    return static_cast<ssize_t>(given);
}

FILE *generated_stream(generated_input &input) {
    cookie_io_functions_t functions{};
    functions.read = generated_read;
    return fopencookie(&input, "r", functions);
}

struct strictness {
    int saved = KVAL_strict;
    explicit strictness(int strict) { KVAL_strict = strict; }
    ~strictness() { KVAL_strict = saved; }
};

struct outcome {
    std::string tree;
    int code = -1;
    unsigned long scanned = 0;
    long long after = -1;
    bool null_tree = true;
    std::string repairs;  // "code@offset" for each entry of the repair list
};

// The repair list, its offsets moved back by shift (text put in front of the label).
std::string repair_list(unsigned long shift = 0) {
    std::size_t count = 0;
    const KVAL_repair *list = KVAL_repairs(&count);
    std::string out;
    for (std::size_t at = 0; at < count; ++at) {
        if (list[at].code == KVAL_SIZED_RECORDS) continue;  // a notice, not a repair
        out += std::to_string(list[at].code) + "@" + std::to_string(list[at].offset - shift) + " ";
    }
    return out;
}

outcome read_from(FILE *stream, unsigned long limit = 0) {
    outcome result;
    unsigned long scanned = 12345;
    KVAL_parameter *tree = KVAL_read_aggregate(stream, limit, &scanned);
    result.code = KVAL_errno;
    result.repairs = repair_list();
    result.scanned = scanned;
    result.null_tree = tree == nullptr;
    result.tree = tree_dump::dump(tree, tree_dump::style::exact);
    result.after = ftello(stream);
    KVAL_free_parameter(tree);
    return result;
}

outcome read_text(const std::string &bytes, unsigned long limit = 0) {
    FILE *stream = file_holding(bytes);
    if (stream == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    outcome result = read_from(stream, limit);
    std::fclose(stream);
    return result;
}

// What the in-memory reader makes of the text, up to its first NUL.
outcome scan_text(const std::string &text) {
    outcome result;
    std::string label(text.c_str());
    const char *end = nullptr;
    KVAL_parameter *tree = KVAL_scan_aggregate(label.c_str(), &end);
    result.code = KVAL_errno;
    result.repairs = repair_list();
    result.null_tree = tree == nullptr;
    result.tree = tree_dump::dump(tree, tree_dump::style::exact);
    result.scanned = end ? static_cast<unsigned long>(end - label.c_str()) : 0;
    KVAL_free_parameter(tree);
    return result;
}

std::string record(const std::string &text) {
    std::string bytes;
    bytes += static_cast<char>(text.size() & 0xFF);
    bytes += static_cast<char>((text.size() >> 8) & 0xFF);
    bytes += text;
    if (text.size() % 2) bytes += '\0';
    return bytes;
}

std::string records_of(const std::vector<std::string> &lines) {
    std::string bytes;
    for (const std::string &line : lines) bytes += record(line);
    return bytes;
}

// The whole input converted at once, as the reader must see it whatever its chunks:
// each length becomes a line break, each padding byte a space; a negative length ends
// the text one byte into its prefix; an input whose records are not plausible (by the
// library's rule; whole: the input is all of the file) is plain text.
std::string converted(std::string bytes, bool whole = true) {
    const std::size_t size = bytes.size();
    if (!kval_internal::layout_of(reinterpret_cast<const unsigned char *>(bytes.data()), size, whole).sized_records)
        return bytes;
    std::size_t cursor = 0;
    for (;;) {
        if (cursor + 1 >= size) {
            if (cursor + 1 == size) bytes[cursor] = '\r';
            break;
        }
        long length = static_cast<unsigned char>(bytes[cursor]) + 256L * static_cast<signed char>(bytes[cursor + 1]);
        if (length < 0) {
            bytes[cursor] = '\r';
            bytes[cursor + 1] = '\0';
            break;
        }
        bytes[cursor] = '\r';
        bytes[cursor + 1] = '\n';
        cursor += 2 + static_cast<std::size_t>(length);
        if (length % 2) {
            if (cursor < size) bytes[cursor] = ' ';
            ++cursor;
        }
    }
    return bytes;
}

// Every construct whose scan looks ahead: names and values split anywhere, comments
// before and inside statements, quoted strings over lines, lists, units, based integers.
// Valid in strict mode.
const std::vector<std::string> &strict_lines() {
    static const std::vector<std::string> lines = {
        "/* leading comment",
        "   over two lines */",
        "PDS_VERSION_ID = PDS3",
        "RECORD_TYPE    = FIXED_LENGTH /* after the value */",
        "NAME",
        "  = VALUE",
        "SPLIT /* between */ = & 12",
        "TEXT = \"a quoted string",
        "        that runs over lines -",
        "        and joins\"",
        "SYMBOL = 'sym bol'",
        "LIST = (1, 2,",
        "        (3, 4), {5, 6} )",
        "UNITS = 5.5 <km>",
        "MEMBER_UNITS = (1 <m>, 2 <s>)",
        "BASED = 16#FF7FFFFF#",
        "NEGATIVE_BASED = -2#101#",
        "DATE = 2004-01-01T12:00:00",
        "GROUP = IMAGE_GROUP",
        "  OBJECT = IMAGE",
        "    LINES = 1024",
        "    SAMPLE_BITS = 8 <bits>",
        "  END_OBJECT = IMAGE",
        "END_GROUP = IMAGE_GROUP",
        "LAST = ( \"x\" ,",
        "         'y' )",
        "END",
    };
    return lines;
}

// Faults that the lenient parser repairs, placed after every closing "*/" and ">".
const std::vector<std::string> &lenient_lines() {
    static const std::vector<std::string> lines = {
        "A = 1 /* closed */",
        "RESERVED = x+y",
        "NAME+PLUS",
        "MISMATCH = (1 2)",
        "OPEN_SET = {1, 2",
        "NO_COMMA = (1 (2))",
        "EMPTY ; ; B = 2",
        "'QUOTED' = 3",
        "OBJECT = (1, 2)",
        "END_OBJECT",
        "UNITS = 5 <km;",
        "C = 3 /* open comment",
        "D = 4",
        "END",
    };
    return lines;
}

// Labels that strict mode rejects, each at a fault whose scan searches to the end of the
// text or looks past the fault.
const std::vector<std::string> &unclosed_units_lines() {
    static const std::vector<std::string> lines = {"A = (1, 2", "  , 3)", "UNITS = 5 <km;", "C = 1", "END"};
    return lines;
}
const std::vector<std::string> &unclosed_comment_lines() {
    static const std::vector<std::string> lines = {"A = 1 <m>", "B = 2 /* never closed", "C = 1", "END"};
    return lines;
}
// An opened units string or comment that the parser closes far behind, at a mark that
// belongs to a later statement.
const std::vector<std::string> &far_units_lines() {
    static const std::vector<std::string> lines = {"A = (1, 2", "  , 3)", "UNITS = 5 <km;", "C = 1", "D = 2 <m>", "END"};
    return lines;
}
const std::vector<std::string> &far_comment_lines() {
    static const std::vector<std::string> lines = {"A = 1 <m>", "B = (1, /* in a list", " 2)",
                                                   "C = 1 /* closed here */", "D = 2", "END"};
    return lines;
}
const std::vector<std::string> &unclosed_quote_lines() {
    static const std::vector<std::string> lines = {"A = 1 /* c */", "B = \"never closed", "C = 1", "END"};
    return lines;
}
// The habits of ISIS and VICAR labels, each of whose scans looks past what it keeps: a
// value broken after a "-" at its line end, "#" comments, a doubled apostrophe, units
// after a list, the closer EndObject, a byte from 0x80 up in a value.
const std::vector<std::string> &habit_lines() {
    static const std::vector<std::string> lines = {
        "Object = IsisCube",
        "  Group = Dimensions",
        "    Samples = 1024 # after a value",
        "    Name = abcdefgh-",
        "           ijklmnop-",
        "           qrstuvwx",
        "  End_Group",
        "  # a comment line",
        "  LABEL = 'it''s doubled'",
        "  CENTER = (1.0, 2.0) <km>",
        "  UNIT = \xb5m",
        "  DASH = -",
        "EndObject",
        "End",
    };
    return lines;
}

std::string join_lines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

// Statements that fill text up to the given size exactly (at least 16 bytes).
std::string filler(std::size_t size) {
    std::string text;
    int index = 0;
    while (size - text.size() > 40) {
        char line[32];
        std::snprintf(line, sizeof line, "F%04d = %d\r\n", index, index);
        text += line;
        ++index;
    }
    std::size_t left = size - text.size();
    text += "Z = " + std::string(left - 6, 'z') + "\r\n";
    return text;
}

const char DATA_BEHIND[] = "DATA\x01\x02\x03 image bytes";

}  // namespace

TEST(ReadAggregate, StopsAfterEndAndPutsTheStreamBack) {
    outcome read = read_text(std::string("A = 1\r\nEND\r\n") + DATA_BEHIND);
    EXPECT_EQ(read.code, KVAL_NO_ERROR);
    EXPECT_EQ(read.tree, scan_text("A = 1\r\n").tree);
    EXPECT_EQ(read.scanned, 12u);
    EXPECT_EQ(read.after, 12);

    // White space behind END is consumed with it.
    outcome spaced = read_text(std::string("A = 1\r\nEND\r\n  \r\n") + DATA_BEHIND);
    EXPECT_EQ(spaced.scanned, 16u);
    EXPECT_EQ(spaced.after, 16);

    // A stream over memory is put back the same way.
    std::string bytes = std::string("A = 1\r\nEND\r\n") + DATA_BEHIND;
    FILE *memory = fmemopen(&bytes[0], bytes.size(), "r");
    ASSERT_NE(memory, nullptr);
    outcome in_memory = read_from(memory);
    int next = std::fgetc(memory);
    std::fclose(memory);
    EXPECT_EQ(in_memory.tree, read.tree);
    EXPECT_EQ(in_memory.after, 12);
    EXPECT_EQ(next, 'D');
}

TEST(ReadAggregate, ReadsFromTheCurrentPositionOfTheStream) {
    std::string bytes = std::string("JUNK") + "A = 1\r\nEND\r\n" + DATA_BEHIND;
    FILE *stream = file_holding(bytes);
    ASSERT_NE(stream, nullptr);
    std::fseek(stream, 4, SEEK_SET);
    outcome read = read_from(stream);
    std::fclose(stream);
    EXPECT_EQ(read.tree, scan_text("A = 1").tree);
    EXPECT_EQ(read.scanned, 12u);
    EXPECT_EQ(read.after, 16);
}

TEST(ReadAggregate, EndOfTextRules) {
    struct {
        const char *name;
        std::string bytes;
        int code;
        long long after;  // -1: at the end of the input
    } cases[] = {
        {"NUL padding ends the label", std::string("A = 1\r\n") + std::string(64, '\0'), KVAL_NO_ERROR, 7},
        {"NUL inside a statement", std::string("A = 1\r\nB = 2", 12) + std::string("\0 = 3\r\n", 7),
         KVAL_NO_ERROR, 12},
        {"end right after the last statement", "A = 1\r\nB = 2 ;\r\n", KVAL_NO_ERROR, -1},
        {"comments after the last statement", "A = 1\r\n/* trailing */\r\n", KVAL_NO_ERROR, -1},
        {"group never closed", "GROUP = G\r\nX = 1\r\n", KVAL_MISSING_AGGREGATE_END, -1},
        {"end right after closing statements", "OBJECT = O\r\nGROUP = G\r\nX = 1\r\nEND_GROUP\r\nEnd_Object",
         KVAL_NO_ERROR, -1},
        {"end after a closed group inside an open object", "OBJECT = O\r\nGROUP = G\r\nEND_GROUP\r\n",
         KVAL_MISSING_AGGREGATE_END, -1},
        {"comments after a closing statement", "GROUP = G\r\nEND_GROUP\r\n/* trailing */\r\n", KVAL_NO_ERROR, -1},
        {"END inside an open group", "GROUP = G\r\nX = 1\r\nEND\r\nY = 2\r\n", KVAL_MISSING_AGGREGATE_END, 23},
        {"a stray END_GROUP is skipped", "A = 1\r\nEND_GROUP = X\r\nB = 2\r\n", KVAL_AGGREGATE_CLOSURE_MISMATCH, -1},
        {"a stray END_OBJECT is skipped", "A = 1\r\nEND_OBJECT = X\r\nB = 2\r\n", KVAL_AGGREGATE_CLOSURE_MISMATCH,
         -1},
        {"an earlier warning wins over the stray closer", "A+B\r\nEND_OBJECT = X\r\nB = 2\r\n",
         KVAL_RESERVED_CHARACTER, -1},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        outcome read = read_text(row.bytes);
        ASSERT_FALSE(read.null_tree);
        EXPECT_EQ(read.code, row.code);
        long long after = row.after < 0 ? static_cast<long long>(row.bytes.size()) : row.after;
        EXPECT_EQ(read.after, after);
        EXPECT_EQ(read.scanned, static_cast<unsigned long>(after));
        // The in-memory reader builds the same tree from the same text.
        EXPECT_EQ(read.tree, scan_text(row.bytes).tree);
    }
    // What the END inside the group leaves: the group with X, nothing of Y.
    outcome inner = read_text("GROUP = G\r\nX = 1\r\nEND\r\nY = 2\r\n");
    EXPECT_EQ(inner.tree, scan_text("GROUP = G\r\nX = 1\r\nEND_GROUP\r\n").tree);
}

TEST(ReadAggregate, FailuresBeforeAnyText) {
    unsigned long scanned = 99;
    EXPECT_EQ(KVAL_read_aggregate(nullptr, 0, &scanned), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(scanned, 0u);

    outcome empty = read_text("");
    EXPECT_TRUE(empty.null_tree);
    EXPECT_EQ(empty.code, KVAL_READ_ERROR);
    EXPECT_EQ(empty.scanned, 0u);
    EXPECT_EQ(empty.after, 0);

    generated_input broken;
    broken.fail_after = true;
    FILE *stream = generated_stream(broken);
    ASSERT_NE(stream, nullptr);
    outcome failed = read_from(stream);
    std::fclose(stream);
    EXPECT_TRUE(failed.null_tree);
    EXPECT_EQ(failed.code, KVAL_READ_ERROR);
    EXPECT_EQ(failed.scanned, 0u);
}

TEST(ReadAggregate, ReadErrorAfterTheFirstChunkReleasesTheTree) {
    generated_input broken;
    broken.bytes = filler(CHUNK) + "LONG_NAME = 1\r\n";
    broken.bytes.resize(CHUNK + 4);
    broken.fail_after = true;
    FILE *stream = generated_stream(broken);
    ASSERT_NE(stream, nullptr);
    long before = alloc_fail::live();
    outcome failed = read_from(stream);
    std::fclose(stream);
    EXPECT_TRUE(failed.null_tree);
    EXPECT_EQ(failed.code, KVAL_READ_ERROR);
    EXPECT_EQ(alloc_fail::live(), before);
    // The stream stands right after the last complete statement.
    EXPECT_EQ(failed.scanned, CHUNK);
}

// Where the in-memory scan of each statement of the text stops (the first entry, 0, is
// the start), and where the first byte after it that is not white space or a comment lies:
// up to that byte the statement might still go on.
struct statement_end {
    std::size_t stop, certain;
};
std::vector<statement_end> statement_ends(const std::string &text) {
    const char *start = text.c_str();
    std::vector<statement_end> ends{{0, 0}};
    const char *cursor = start;
    while (*cursor != '\0') {
        const char *end = cursor;
        KVAL_free_parameter(KVAL_scan_parameter(cursor, &end));
        if (end == cursor) break;
        const char *next = KVAL_skip_white_space_and_comments(end);
        ends.push_back({static_cast<std::size_t>(end - start), static_cast<std::size_t>(next - start)});
        cursor = end;
    }
    return ends;
}

// The repairs of text in memory cut where a read was cut: where the cut text ends inside
// an aggregate, the text in memory lists it left open, which the cut read cannot know.
std::string repairs_of_cut_text(const std::string &repairs, std::size_t cut) {
    std::string left_open = "13@" + std::to_string(cut) + " ";
    if (repairs.size() < left_open.size() ||
        repairs.compare(repairs.size() - left_open.size(), left_open.size(), left_open) != 0)
        return repairs;
    return repairs.substr(0, repairs.size() - left_open.size());
}

// A label cut by the limit gives KVAL_READ_LIMIT: every statement whose end lies within
// the limit is kept, the one the limit may have cut is not, and the stream is put back
// before it. END needs one byte after it to be told from a longer name. A statement whose
// line ends at the limit is whole when the byte behind the limit begins a name.
TEST(ReadAggregate, LimitAtEveryByteOfALabel) {
    const std::string inputs[] = {
        "A = 1\r\nGROUP = G\r\n  B+C = \"two\"\r\nEND_GROUP\r\nD = (1, 2) /* c */\r\nEND\r\nDATA",
        records_of({"A = 1", "OBJECT = O", "  B+C = 'two'", "END_OBJECT", "D = {1, 2}", "END", "DATA"}),
    };
    for (const std::string &bytes : inputs) {
        std::string text = converted(bytes);
        std::vector<statement_end> ends = statement_ends(text);
        std::size_t end_name = text.rfind("END") + 3;
        outcome whole = read_text(bytes);
        for (unsigned long limit = 1; limit <= bytes.size(); ++limit) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            outcome read = read_text(bytes, limit);
            ASSERT_FALSE(read.null_tree);
            if (limit > end_name) {
                EXPECT_EQ(read.tree, whole.tree);
                EXPECT_EQ(read.code, whole.code);
                EXPECT_EQ(read.scanned, std::min<unsigned long>(whole.scanned, limit));
            } else {
                std::size_t kept = 0;
                std::size_t last = text.find_last_not_of(" \t\r\n", limit - 1);
                bool line_ended = last != std::string::npos && text.find('\n', last) < limit;
                bool name_behind = std::isalpha(static_cast<unsigned char>(text[limit])) != 0;
                for (const statement_end &end : ends)
                    if (end.certain < limit || (end.stop == limit && line_ended && name_behind)) kept = end.stop;
                outcome reference = scan_text(text.substr(0, kept));
                EXPECT_EQ(read.code, KVAL_READ_LIMIT);
                EXPECT_EQ(read.tree, reference.tree);
                EXPECT_EQ(read.repairs, repairs_of_cut_text(reference.repairs, kept));
                EXPECT_EQ(read.scanned, kept);
            }
            EXPECT_EQ(read.after, static_cast<long long>(read.scanned));
        }
    }
}

TEST(ReadAggregate, LimitCutsTheInput) {
    // 300 bytes whose statement at byte 90 runs past byte 100: it is not kept, and the
    // stream that cannot go back loses no byte it need not have read.
    std::string label = filler(90) + "CUT = 1234567890123\r\n";
    label += filler(300 - label.size());
    ASSERT_EQ(label.size(), 300u);
    generated_input input;
    input.bytes = label;
    FILE *stream = generated_stream(input);
    ASSERT_NE(stream, nullptr);
    setvbuf(stream, nullptr, _IONBF, 0);
    outcome limited = read_from(stream, 100);
    std::fclose(stream);
    EXPECT_LE(input.delivered, 101u);
    EXPECT_EQ(limited.code, KVAL_READ_LIMIT);
    EXPECT_EQ(limited.tree, scan_text(label.substr(0, 90)).tree);
    EXPECT_EQ(limited.scanned, 90u);

    // A label that ends just at the limit is whole.
    for (const char *exact : {"A = 1\r\nB = 2", "A = 1\r\nB = 2\r\n", "A = 1\r\nEND"}) {
        SCOPED_TRACE(exact);
        std::string bytes = exact;
        outcome read = read_text(bytes, bytes.size());
        EXPECT_EQ(read.code, read_text(bytes).code);
        EXPECT_EQ(read.tree, scan_text(bytes).tree);
        EXPECT_EQ(read.scanned, bytes.size());
    }

    // Nor does a mark that opens nothing there (inside a quoted string) make the statement
    // that holds it look past the limit, when the input goes on behind it.
    for (const char *held : {"S = \"a /* b\"", "S = \"a < b\"", "T = 'a /* b'"}) {
        SCOPED_TRACE(held);
        std::string bytes = std::string("A = 1\r\n") + held + "\r\nB = 2\r\nEND\r\n";
        for (int strict : {0, 1}) {
            strictness mode(strict);
            outcome read = read_text(bytes + DATA_BEHIND, bytes.size());
            outcome reference = scan_text(bytes);
            EXPECT_EQ(read.code, reference.code) << "strict " << strict;
            EXPECT_EQ(read.tree, reference.tree) << "strict " << strict;
            EXPECT_EQ(read.scanned, bytes.size()) << "strict " << strict;
        }
    }

    // Limit 0 is the default, 0x40000; every limit from 0xFFFFFFFF up is no limit.
    std::string large = filler(0x40000 + 5000) + "END\r\n";
    outcome by_default = read_text(large, 0);
    outcome explicit_default = read_text(large, 0x40000);
    EXPECT_EQ(by_default.code, KVAL_READ_LIMIT);
    EXPECT_EQ(by_default.tree, explicit_default.tree);
    EXPECT_EQ(by_default.scanned, explicit_default.scanned);
    EXPECT_LE(by_default.scanned, 0x40000u);
    EXPECT_EQ(by_default.tree, scan_text(large.substr(0, by_default.scanned)).tree);
    for (unsigned long unlimited : {0xFFFFFFFFul, ~0ul}) {
        outcome whole = read_text(large, unlimited);
        EXPECT_EQ(whole.code, KVAL_NO_ERROR);
        EXPECT_EQ(whole.scanned, large.size());
        EXPECT_EQ(whole.tree, scan_text(large).tree);
    }
}

TEST(ReadAggregate, LongStatementsAreReadWhole) {
    std::string long_string(20000, 'q');
    for (std::size_t offset : {std::size_t{0}, CHUNK - 10, 2 * CHUNK + 3}) {
        SCOPED_TRACE(offset);
        std::string label = std::string(offset, ' ') + "S = \"" + long_string + "\"\r\nT = 1\r\nEND\r\n";
        for (int strict : {0, 1}) {
            strictness mode(strict);
            outcome read = read_text(label);
            EXPECT_EQ(read.code, KVAL_NO_ERROR);
            EXPECT_EQ(read.scanned, label.size());
            EXPECT_NE(read.tree.find(long_string), std::string::npos);
            EXPECT_EQ(read.tree, scan_text(label).tree);
        }
    }
}

// The statement before a long one; its value ends at the ";", so that its scan does not
// look into the long one.
const std::string LONG_STATEMENT_BEFORE = "A = 1;\r\n";

// A statement of the given kind and size, between two short ones: its middle repeats unit.
std::string label_around(std::size_t size, const std::string &head, const std::string &unit,
                         const std::string &tail) {
    std::string statement = head;
    while (statement.size() + tail.size() < size) statement += unit;
    statement.resize(size - tail.size(), unit[0]);
    return LONG_STATEMENT_BEFORE + statement + tail + "\r\nB = 2\r\nEND\r\n";
}

struct long_statement {
    const char *kind;
    std::string head, unit, tail;
};

const long_statement long_statements[] = {
    {"name", "", "N", " = 1"},
    {"sequence", "S = (", "1, ", "1)"},
    {"units", "U = 5 <", "m", ">"},
    {"comment", "/*", "c", "*/\r\nC = 3"},
    {"string", "T = \"", "x", "\""},
};

TEST(ReadAggregate, StatementsLongerThanAMebibyteReadLikeInMemory) {
    for (const auto &row : long_statements) {
        SCOPED_TRACE(row.kind);
        std::string label = label_around((std::size_t{1} << 20) + 1, row.head, row.unit, row.tail);
        for (int strict : {0, 1}) {
            strictness mode(strict);
            outcome read = read_text(label, ~0ul);
            outcome reference = scan_text(label);
            EXPECT_EQ(read.code, KVAL_NO_ERROR) << "strict " << strict;
            EXPECT_EQ(read.code, reference.code) << "strict " << strict;
            EXPECT_EQ(read.scanned, label.size()) << "strict " << strict;
            EXPECT_EQ(read.tree, reference.tree) << "strict " << strict;
            EXPECT_EQ(read.repairs, reference.repairs) << "strict " << strict;
        }
    }
}

TEST(ReadAggregate, NoLimitReadsAStatementOfAnyLength) {
    // Without a limit nothing is cut: a statement past the 2 MiB that reads once held is
    // read whole. With a limit below it the read is cut there, the statement not kept.
    for (const auto &row : long_statements) {
        SCOPED_TRACE(row.kind);
        std::string label = label_around((std::size_t{2} << 20) + 1, row.head, row.unit, row.tail);
        outcome read = read_text(label, ~0ul);
        outcome reference = scan_text(label);
        EXPECT_EQ(read.code, KVAL_NO_ERROR);
        EXPECT_EQ(read.tree, reference.tree);
        EXPECT_EQ(read.scanned, label.size());
        outcome limited = read_text(label, 1ul << 20);
        EXPECT_EQ(limited.code, KVAL_READ_LIMIT);
        EXPECT_EQ(limited.tree, scan_text(LONG_STATEMENT_BEFORE).tree);
        EXPECT_EQ(limited.scanned, LONG_STATEMENT_BEFORE.size());
    }
}

TEST(ReadAggregate, ConstructsCutByTheChunkEndStrictToo) {
    // The first chunk ends right after the first part; the whole label is valid.
    struct {
        const char *name;
        std::string cut, rest;
    } cases[] = {
        {"white space after a list element", "SEQUENCE = (1, 2" + std::string(19, ' '), "\r\n , 3)"},
        {"comment after a name", "NAME /* a comment ", "cut by the chunk end */ = 1"},
        {"based integer after its #", "BASED = 16#", "FF#"},
        {"units", "UNITS = 5 <k", "m>"},
        {"units after a comment", "UNITS = 5 /* c */ ", "<m>"},
        {"= on the next line", "NAME" + std::string(20, ' '), "\r\n = 1"},
        {"comment opening split", "NAME /", "* c */ = 1"},
        {"comment closing split", "NAME /* c *", "/ = 1"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        std::string label = filler(CHUNK - row.cut.size()) + row.cut + row.rest + "\r\nEND\r\n";
        for (int strict : {0, 1}) {
            strictness mode(strict);
            outcome read = read_text(label + DATA_BEHIND);
            EXPECT_EQ(read.code, KVAL_NO_ERROR) << "strict " << strict;
            EXPECT_EQ(read.scanned, label.size()) << "strict " << strict;
            EXPECT_EQ(read.tree, scan_text(label).tree) << "strict " << strict;
        }
    }
}

TEST(ReadAggregate, PipesReadCorrectlyWithoutPutBack) {
    std::string label = filler(3 * CHUNK) + join_lines(strict_lines());
    std::string bytes = label + DATA_BEHIND;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(ends[0]);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t wrote = write(ends[1], bytes.data() + done, std::min<std::size_t>(1000, bytes.size() - done));
            if (wrote <= 0) _exit(1);
            done += static_cast<std::size_t>(wrote);
        }
        _exit(0);
    }
    close(ends[1]);
    FILE *stream = fdopen(ends[0], "r");
    ASSERT_NE(stream, nullptr);
    unsigned long scanned = 0;
    KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, &scanned);
    int code = KVAL_errno;
    std::string shape = tree_dump::dump(tree, tree_dump::style::exact);
    KVAL_free_parameter(tree);
    std::fclose(stream);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(code, KVAL_NO_ERROR);
    EXPECT_EQ(scanned, label.size());
    EXPECT_EQ(shape, scan_text(label).tree);
}

TEST(ReadAggregate, MemoryStaysNearOneChunkPlusTheLongestStatement) {
    // A 2 MB label of short statements, with no limit: while it is read, the heap holds
    // the growing tree and little more.
    if (test_trees::address_sanitizer)
        GTEST_SKIP() << "the address sanitizer's allocator keeps no heap statistics";
    generated_input input;
    input.bytes = filler(2 << 20) + "END\r\n";
    FILE *stream = generated_stream(input);
    ASSERT_NE(stream, nullptr);
    std::size_t before = mallinfo2().uordblks;
    KVAL_parameter *tree = KVAL_read_aggregate(stream, ~0ul, nullptr);
    std::size_t with_tree = mallinfo2().uordblks;
    std::fclose(stream);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_NO_ERROR);
    KVAL_free_parameter(tree);
    // Under valgrind the allocator is replaced and the statistics stay at 0.
    if (with_tree == 0) GTEST_SKIP() << "this allocator keeps no heap statistics";
    ASSERT_GT(with_tree, before);
    auto most = static_cast<long long>(input.most_in_use), tree_size = static_cast<long long>(with_tree - before);
    EXPECT_LT(most - static_cast<long long>(before), tree_size + static_cast<long long>(4 * CHUNK));
}

TEST(ReadAggregate, BrokenStatementEndsAtItsFault) {
    // An open quote followed by megabytes of input: without a limit the read takes all of
    // it and stops at the quote, holding the statements before it; with one it stops there.
    generated_input input;
    input.bytes = "A = 1\r\nB = \"never closed " + std::string(std::size_t{3} << 20, 'x');
    FILE *stream = generated_stream(input);
    ASSERT_NE(stream, nullptr);
    outcome read = read_from(stream, ~0ul);
    std::fclose(stream);
    EXPECT_FALSE(read.null_tree);
    EXPECT_EQ(read.code, KVAL_MISSING_QUOTE_END);
    EXPECT_EQ(read.tree, scan_text("A = 1\r\n").tree);
    EXPECT_EQ(read.scanned, 11u);  // the stream stands at the quote
    EXPECT_EQ(input.delivered, input.bytes.size());

    generated_input endless;
    endless.bytes = "A = 1\r\nB = \"never closed ";
    endless.tail = 'x';
    stream = generated_stream(endless);
    ASSERT_NE(stream, nullptr);
    outcome limited = read_from(stream, 1ul << 20);
    std::fclose(stream);
    EXPECT_EQ(limited.code, KVAL_READ_LIMIT);
    EXPECT_EQ(limited.tree, scan_text("A = 1\r\n").tree);
    EXPECT_LE(endless.delivered, (std::size_t{1} << 20) + 2 * CHUNK);  // the stream's own buffer reads ahead
}

TEST(ReadAggregate, DeepNestingIsRefused) {
    std::string label;
    for (int level = 0; level < 300; ++level) label += "GROUP = G\r\n";
    label += "END\r\n";
    outcome read = read_text(label);
    EXPECT_FALSE(read.null_tree);
    EXPECT_EQ(read.code, KVAL_ILLEGAL_SYNTAX);
    outcome reference = scan_text(label);
    EXPECT_EQ(read.tree, reference.tree);
    EXPECT_EQ(read.scanned, reference.scanned);
    EXPECT_EQ(read.scanned, 11u * kval_internal::MAX_NESTING);
}

TEST(SizedRecords, TheFourteenByteExample) {
    const unsigned char bytes[] = {0x05, 0x00, 0x41, 0x20, 0x3D, 0x20, 0x31,
                                   0x00, 0x03, 0x00, 0x45, 0x4E, 0x44, 0x00};
    std::string file(reinterpret_cast<const char *>(bytes), sizeof bytes);
    EXPECT_EQ(converted(file), std::string("\r\nA = 1 \r\nEND "));
    outcome read = read_text(file);
    EXPECT_EQ(read.code, KVAL_SIZED_RECORDS);
    EXPECT_EQ(read.tree, scan_text("A = 1").tree);
    EXPECT_EQ(read.scanned, 14u);
    EXPECT_EQ(read.after, 14);
}

TEST(SizedRecords, DetectionAndBrokenFraming) {
    struct {
        const char *name;
        std::string bytes;
        int code;
        bool sized;  // the repair list holds the sized-records notice
    } cases[] = {
        // A plain text that begins with a line break or a one-character line: its first
        // "length" runs past the input, or what follows it is no length.
        {"plain text after an empty line", "\r\nA = 1\r\nEND\r\n", KVAL_NO_ERROR, false},
        {"plain text after a one-character line", "X\n" + filler(3000) + "A = 1\nEND\n", KVAL_NO_ERROR, false},
        // A negative first length: not a file of sized records.
        {"second byte from 0x80", "A\xC3\xA9 = 1\r\nEND\r\n", KVAL_RESERVED_CHARACTER, false},
        // A later negative length ends the label where it stands.
        {"negative length later", record("A = 1") + "\x10\xF0" + "B = 2" + record("END"), KVAL_SIZED_RECORDS, true},
        {"length beyond the input", records_of({"A = 1", "C = 3"}) + "\xFF\x1F" + "B = 2", KVAL_SIZED_RECORDS, true},
        {"length prefix cut by the end", record("A = 1") + "\x05", KVAL_SIZED_RECORDS, true},
        {"a single byte", "A", KVAL_NO_ERROR, false},
        {"a record longer than two chunks",
         records_of({"A = 1", "S = \"" + std::string(20001, 's') + "\"", "B = 2", "END"}), KVAL_SIZED_RECORDS, true},
        // The notice never hides a fault, nor the warning of the last statement.
        {"a fault", records_of({"A = 1", "B = = 2", "C = 3", "END"}), KVAL_ILLEGAL_SYNTAX, true},
        {"an open aggregate", records_of({"A = 1", "GROUP = G", "END"}), KVAL_MISSING_AGGREGATE_END, true},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        outcome read = read_text(row.bytes);
        std::size_t count = 0;
        const KVAL_repair *list = KVAL_repairs(&count);
        bool noticed = count > 0 && list[0].code == KVAL_SIZED_RECORDS && list[0].offset == 0;
        EXPECT_EQ(noticed, row.sized);
        ASSERT_FALSE(read.null_tree);
        EXPECT_EQ(read.code, row.code);
        EXPECT_EQ(read.tree, scan_text(converted(row.bytes)).tree);
        EXPECT_LE(read.scanned, row.bytes.size());
        EXPECT_EQ(read.after, static_cast<long long>(read.scanned));
    }
    // Strict mode stops at the same fault, the notice still in the list.
    strictness strict(1);
    outcome faulty = read_text(records_of({"A = 1", "B = = 2", "C = 3", "END"}));
    std::size_t count = 0;
    const KVAL_repair *list = KVAL_repairs(&count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0].code, KVAL_SIZED_RECORDS);
    EXPECT_EQ(faulty.code, KVAL_ILLEGAL_SYNTAX);
    EXPECT_EQ(faulty.tree, scan_text("A = 1").tree);
    outcome cut = read_text(record("A = 1") + "\x10\xF0" + "B = 2" + record("END"));
    EXPECT_EQ(cut.tree, scan_text("A = 1").tree);
    EXPECT_EQ(cut.scanned, 9u);  // up to the NUL that ends the text, one byte into the prefix
}

// Shift a plain label across every offset of a window around the first chunk boundary
// (leading spaces change nothing): the tree, the code and the consumed count must be the
// in-memory reader's on the same text, in both modes.
TEST(ChunkBoundaries, PlainLabelsAtEveryOffset) {
    struct {
        const char *name;
        const std::vector<std::string> *lines;
        int strict;
    } labels[] = {
        {"valid label, strict", &strict_lines(), 1},
        {"valid label, lenient", &strict_lines(), 0},
        {"repaired faults, lenient", &lenient_lines(), 0},
        {"first fault, strict", &lenient_lines(), 1},
        {"units without >, strict", &unclosed_units_lines(), 1},
        {"units without >, lenient", &unclosed_units_lines(), 0},
        {"comment without */, strict", &unclosed_comment_lines(), 1},
        {"comment without */, lenient", &unclosed_comment_lines(), 0},
        {"quote without end, strict", &unclosed_quote_lines(), 1},
        {"units closed far behind, strict", &far_units_lines(), 1},
        {"units closed far behind, lenient", &far_units_lines(), 0},
        {"comment closed far behind, strict", &far_comment_lines(), 1},
        {"comment closed far behind, lenient", &far_comment_lines(), 0},
        {"habits, lenient", &habit_lines(), 0},
        {"habits, strict", &habit_lines(), 1},
    };
    for (const auto &label : labels) {
        SCOPED_TRACE(label.name);
        strictness mode(label.strict);
        std::string body = join_lines(*label.lines);
        std::string head = filler(CHUNK - body.size() - 8);
        outcome reference = scan_text(head + body + DATA_BEHIND);
        ASSERT_FALSE(reference.null_tree);
        if (label.lines == &strict_lines()) {
            ASSERT_EQ(reference.code, KVAL_NO_ERROR) << reference.tree;
        }
        // Where the in-memory reader ran to the end of the text, the two readers' end rules
        // differ; the stream reader's outcome must still be the same at every offset.
        outcome first = read_text(head + body + DATA_BEHIND);
        if (reference.scanned < (head + body + DATA_BEHIND).size()) {
            ASSERT_EQ(first.code, reference.code);
            ASSERT_EQ(first.scanned, reference.scanned);
        }
        for (std::size_t shift = 0; shift <= body.size() + 16; ++shift) {
            std::string text = std::string(shift, ' ') + head + body;
            outcome read = read_text(text + DATA_BEHIND);
            std::string shifted = repair_list(shift);
            ASSERT_EQ(read.tree, reference.tree) << "shift " << shift;
            ASSERT_EQ(shifted, reference.repairs) << "shift " << shift;
            ASSERT_EQ(read.code, first.code) << "shift " << shift;
            ASSERT_EQ(read.scanned, first.scanned + shift) << "shift " << shift;
            ASSERT_EQ(read.after, static_cast<long long>(read.scanned)) << "shift " << shift;
        }
    }
}

// The same for files of sized records. Records all occupy an even number of bytes, so
// the first boundary (at 8192) falls only at even offsets of the framing; the second
// boundary lies one chunk past the start of the statement that crossed the first, so
// indenting that statement by one space makes it odd. Both are swept over the body:
// length prefixes split between chunks, padding bytes first or last in a chunk,
// statements, strings, comments and lists across boundaries.
TEST(ChunkBoundaries, SizedRecordsAtEveryOffset) {
    std::vector<std::string> body = strict_lines();
    for (std::string &line : body)
        if (line.size() % 3 == 0) line += " ";  // odd and even record lengths
    std::string body_bytes = records_of(body);
    auto filler_records = [](std::size_t size) {
        // Records of statements filling exactly size bytes (size even, at least 4).
        std::string bytes;
        for (int index = 0; size - bytes.size() > 80; ++index) {
            char line[96];
            std::snprintf(line, sizeof line, "F%04d = %-67d", index, index);
            bytes += record(line);
        }
        std::size_t left = size - bytes.size();
        bytes += record(std::string(left - 2, ' '));
        return bytes;
    };
    for (int strict : {1, 0}) {
        strictness mode(strict);
        SCOPED_TRACE(strict ? "strict" : "lenient");
        // First boundary: shift the body by even amounts across 8192.
        for (std::size_t shift = 0; shift <= body_bytes.size() + 8; shift += 2) {
            std::string file = filler_records(CHUNK - body_bytes.size() - 8 + shift) + body_bytes;
            outcome reference = scan_text(converted(file + DATA_BEHIND));
            outcome read = read_text(file + DATA_BEHIND);
            ASSERT_EQ(reference.code, KVAL_NO_ERROR) << reference.tree;
            ASSERT_EQ(read.tree, reference.tree) << "shift " << shift;
            ASSERT_EQ(read.repairs, reference.repairs) << "shift " << shift;
            ASSERT_EQ(read.code, KVAL_SIZED_RECORDS) << "shift " << shift;
            ASSERT_EQ(read.scanned, reference.scanned) << "shift " << shift;
        }
        // Second boundary: a statement crosses 8192 starting at an even or odd offset.
        for (int indent : {0, 1}) {
            std::string crossing = record(std::string(indent, ' ') + "CROSSING = 1" + std::string(40, ' '));
            std::string head = filler_records(CHUNK - 20);
            for (std::size_t shift = 0; shift <= body_bytes.size() + 8; shift += 2) {
                std::string middle = filler_records(CHUNK - body_bytes.size() - 56 + shift);
                std::string file = head + crossing + middle + body_bytes;
                outcome reference = scan_text(converted(file + DATA_BEHIND));
                outcome read = read_text(file + DATA_BEHIND);
                ASSERT_EQ(read.tree, reference.tree) << "indent " << indent << " shift " << shift;
                ASSERT_EQ(read.code, KVAL_SIZED_RECORDS) << "indent " << indent << " shift " << shift;
                ASSERT_EQ(read.scanned, reference.scanned) << "indent " << indent << " shift " << shift;
            }
        }
    }
}

// Generated labels, plain or in sized records of random lengths, mostly valid with the
// occasional fault, read with several limits: the tree is always the in-memory reader's
// on the same window of text; where that reader stopped before the end, so do the code
// and the consumed count.
TEST(ChunkBoundaries, GeneratedLabelsReadLikeInMemory) {
    static const char *const valid[] = {
        "A = 1\r\n", "B = (1, 2,\r\n 3)\r\n", "C = \"multi\r\n line\"\r\n", "/* comment\r\n more */\r\n",
        "D = 5 <km>\r\n", "E = {1 <m>, 2 <s>}\r\n", "F = 16#FF#\r\n", "G /* c */ = & 7\r\n",
        "H\r\n = 2004-01-01T00:00:00\r\n", "I = 'sym' ;\r\n", "J = \"\\vverbatim\\v\"\r\n", "K = 1.5e3\r\n", "   \r\n",
    };
    static const char *const faulty[] = {
        "L = x+y\r\n", "M = (1 2)\r\n", "N = 5 <km;\r\n", "O = 1 /* open\r\n", ";\r\n", "P = \"", "Q = <", "*/\r\n", ">\r\n",
    };
    std::mt19937 random(20261222);
    int past_first_chunk = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        bool clean = random() % 2;
        std::size_t size = CHUNK + random() % 20000;
        int open = 0;
        while (text.size() < size) {
            unsigned pick = random() % 1000;
            if (pick < 850) {
                text += valid[random() % (sizeof valid / sizeof *valid)];
            } else if (pick < 900) {
                text += random() % 2 ? "GROUP = G\r\n" : "OBJECT = O\r\n";
                ++open;
            } else if (pick < 950) {
                if (open > 0) text += random() % 2 ? "END_GROUP\r\n" : "END_OBJECT\r\n";
                open -= open > 0;
            } else if (!clean) {
                text += faulty[random() % (sizeof faulty / sizeof *faulty)];
            }
        }
        text += "END\r\n";
        std::string bytes = text;
        bool sized = random() % 4 == 0;
        if (sized) {
            bytes.clear();
            for (std::size_t at = 0; at < text.size();) {
                std::size_t length = std::min<std::size_t>(1 + random() % 120, text.size() - at);
                bytes += record(text.substr(at, length));
                at += length;
            }
        }
        if (random() % 8 == 0) bytes += std::string(10, '\0');
        bytes += DATA_BEHIND;
        strictness mode(static_cast<int>(random() % 2));
        const unsigned long limits[] = {0, 100, 9000, 20000, ~0ul};
        unsigned long limit = limits[random() % 5];
        SCOPED_TRACE("round " + std::to_string(round) + " limit " + std::to_string(limit));
        outcome read = read_text(bytes, limit);
        std::size_t kept = std::min<std::size_t>(bytes.size(), limit ? limit : 0x40000);
        std::string window = converted(bytes.substr(0, kept), kept == bytes.size());
        // A label cut by the limit holds the statements before the one it cut.
        bool cut = read.code == KVAL_READ_LIMIT;
        if (cut) {
            ASSERT_LT(kept, bytes.size());
            window = window.substr(0, read.scanned);
        }
        outcome reference = scan_text(window);
        ASSERT_EQ(read.tree, reference.tree);
        ASSERT_EQ(read.repairs, cut ? repairs_of_cut_text(reference.repairs, read.scanned) : reference.repairs);
        ASSERT_EQ(read.after, static_cast<long long>(read.scanned));
        if (!cut && reference.scanned < std::strlen(window.c_str())) {
            ASSERT_EQ(read.scanned, reference.scanned);
            bool framed = kval_internal::layout_of(reinterpret_cast<const unsigned char *>(bytes.data()),
                                                   bytes.size(), true).sized_records;
            ASSERT_EQ(read.code, framed && reference.code == 0 ? KVAL_SIZED_RECORDS : reference.code);
        }
        past_first_chunk += read.scanned > CHUNK;
    }
    EXPECT_GT(past_first_chunk, 50);
}

// Generated labels that end after their closing statements, without END, as ISIS files
// do, the end put at every place around the first chunk boundary: the tree, the code
// (with the warnings of repairs inside the aggregates) and the consumed count are the
// in-memory reader's.
TEST(ChunkBoundaries, LabelsEndingAfterTheirClosersReadLikeInMemory) {
    static const char *const members[] = {
        "A = 1\r\n", "B = (1, 2,\r\n 3)\r\n", "/* comment */\r\n", "D = 5 <km>\r\n", "   \r\n", "E+F\r\n",
    };
    std::mt19937 random(20270102);
    for (int round = 0; round < 200; ++round) {
        std::string text = "Object = IsisCube\r\n";
        int open = 0;
        while (text.size() < CHUNK / 2 + random() % (CHUNK / 2 - 200)) {
            unsigned pick = random() % 10;
            if (pick < 7) {
                text += members[random() % (sizeof members / sizeof *members)];
            } else if (pick < 8) {
                text += "Group = G\r\n";
                ++open;
            } else if (open > 0) {
                text += "End_Group\r\n";
                --open;
            }
        }
        text += "Z = 0\r\n";
        for (; open > 0; --open) text += "End_Group\r\n";
        text += round % 2 ? "End_Object\r\n" : "End_Object";
        std::size_t end_at = CHUNK - 8 + static_cast<std::size_t>(round) % 17;
        text = std::string(end_at - text.size(), ' ') + text;
        strictness mode(round % 4 == 0);
        SCOPED_TRACE("round " + std::to_string(round) + ", ends at " + std::to_string(end_at));
        outcome read = read_text(text, ~0ul);
        outcome reference = scan_text(text);
        ASSERT_EQ(read.tree, reference.tree);
        ASSERT_EQ(read.repairs, reference.repairs);
        ASSERT_EQ(read.code, reference.code);
        ASSERT_EQ(read.scanned, reference.scanned);
    }
}

TEST(Corpus, EveryFileReadsLikeTheInMemoryReader) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int compared = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        std::string path = file.full_path();
        SCOPED_TRACE(path);
        std::string bytes = test_text::read_file(path);
        FILE *stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        outcome read = read_from(stream, 0);
        std::fclose(stream);
        if (bytes.empty()) {
            EXPECT_EQ(read.code, KVAL_READ_ERROR);
            continue;
        }
        ASSERT_FALSE(read.null_tree) << read.code;
        // The label of a file with a byte-order mark or in an AppleSingle data fork starts
        // behind them (and the fork may end before the file).
        kval_internal::label_layout layout = kval_internal::layout_of(
            reinterpret_cast<const unsigned char *>(bytes.data()), std::min<std::size_t>(bytes.size(), CHUNK),
            bytes.size() <= CHUNK);
        std::size_t kept = std::min<std::size_t>(bytes.size(), 0x40000);
        std::string window = converted(bytes.substr(0, kept), kept == bytes.size());
        if (layout.text_start > 0) window = window.substr(layout.text_start, layout.text_end - layout.text_start);
        // A label cut by the limit holds the statements before the one it cut.
        bool cut = read.code == KVAL_READ_LIMIT;
        if (cut) {
            EXPECT_GT(bytes.size(), 0x40000u);
            window = window.substr(0, read.scanned - layout.text_start);
        }
        outcome reference = scan_text(window);
        reference.scanned += layout.text_start;
        EXPECT_EQ(read.tree, reference.tree);
        EXPECT_EQ(read.repairs, cut ? repairs_of_cut_text(reference.repairs, read.scanned) : reference.repairs);
        EXPECT_EQ(read.after, static_cast<long long>(read.scanned));
        bool sized = read.code == KVAL_SIZED_RECORDS;
        // Where the in-memory reader stopped before the end of the text (END, a closing
        // statement, or a fault), both readers follow the same rules.
        if (!cut && reference.scanned < std::strlen(window.c_str())) {
            EXPECT_EQ(read.scanned, reference.scanned);
            if (!sized) {
                EXPECT_EQ(read.code, reference.code);
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(ExhaustedMemory, EveryAllocationFailureReleasesAndPutsBack) {
    std::string plain = filler(CHUNK - 40) + "S = \"" + std::string(20000, 's') + "\"\r\n" +
                        join_lines(strict_lines()) + DATA_BEHIND;
    std::string sized = records_of(strict_lines()) + DATA_BEHIND;
    for (const std::string *bytes : {&plain, &sized}) {
        FILE *stream = file_holding(*bytes);
        ASSERT_NE(stream, nullptr);
        outcome expected = read_from(stream);
        ASSERT_FALSE(expected.null_tree);
        long refused = alloc_fail::walk([&](long nth) {
            std::rewind(stream);
            unsigned long scanned = 0;
            KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, &scanned);
            int code = KVAL_errno;
            long long after = ftello(stream);
            if (tree == nullptr) {
                EXPECT_EQ(code, KVAL_OUT_OF_MEMORY) << "allocation " << nth;
            } else {
                std::string shape = tree_dump::dump(tree, tree_dump::style::exact);
                EXPECT_EQ(shape, expected.tree) << "allocation " << nth;
                KVAL_free_parameter(tree);
            }
            EXPECT_EQ(after, static_cast<long long>(scanned)) << "allocation " << nth;
            EXPECT_LE(scanned, expected.scanned) << "allocation " << nth;
        });
        EXPECT_GT(refused, 10);
        std::fclose(stream);
    }
}

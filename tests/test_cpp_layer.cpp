// The C++ layer: handles, parse and read with their stopping place, member and search
// ranges, typed accessors, building and writing to a string.
#include "kval.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "alloc_fail.h"
#include "test_text.h"

namespace {

// Holds ten parameters below the root. The four LINES have the values 7, 512, 3 and 9, so a search
// result shows which one was found, and the two IMAGE objects sit at different depths to tell
// rooted paths from floating ones.
const char LABEL[] =
    "PDS_VERSION_ID = PDS3\r\n"
    "LINES = 7\r\n"
    "OBJECT = IMAGE\r\n"
    "  LINES = 512\r\n"
    "  LINE_SAMPLES = 256\r\n"
    "  GROUP = DETAIL\r\n"
    "    LINES = 3\r\n"
    "  END_GROUP = DETAIL\r\n"
    "END_OBJECT = IMAGE\r\n"
    "GROUP = STATE\r\n"
    "  OBJECT = IMAGE\r\n"
    "    LINES = 9\r\n"
    "  END_OBJECT = IMAGE\r\n"
    "END_GROUP = STATE\r\n"
    "END\r\n";

std::vector<std::string> names_of(kval::list_range<KVAL_parameter> range) {
    std::vector<std::string> names;
    for (KVAL_parameter *member : range) names.emplace_back(member->name ? member->name : "(null)");
    return names;
}

// "NAME in PARENT" for every match of a search.
std::vector<std::string> matches_of(const kval::search &found) {
    std::vector<std::string> seen;
    for (const kval::match &hit : found) {
        std::string parent = hit.parent && hit.parent->name ? hit.parent->name : "(none)";
        // A parameter without an integer value shows as -1.
        std::string value = std::to_string(kval::as_integer(hit.parameter).value_or(-1));
        seen.push_back(std::string(hit.parameter->name) + "=" + value + " in " + parent);
    }
    return seen;
}

// Each record is a two-byte length, low byte first, then the text, then a zero byte if the length
// is odd. The length leaves the padding out: "A = 1" gives 5, 0, five characters and one pad, 8
// bytes in all.
std::string sized_records(const std::vector<std::string> &lines) {
    std::string bytes;
    for (const std::string &line : lines) {
        bytes.push_back(static_cast<char>(line.size() & 0xFF));
        bytes.push_back(static_cast<char>(line.size() >> 8));
        bytes += line;
        if (line.size() % 2 == 1) bytes.push_back('\0');
    }
    return bytes;
}

TEST(CppParse, GivesTheTreeAndThePlaceWhereTheScanStoppedAndTheRepairs) {
    using kval::read_outcome;
    struct Case {
        const char *text;
        bool strict;
        read_outcome outcome;
        int code;  // of the stop: 0 for a label read to its end
        std::size_t line, column;
        int members;  // of the root; -1 when no tree
        int repaired; // the code of the one repair, 0 for none
        std::size_t repair_line, repair_column;
    };
    const Case cases[] = {
        {"A = 1\nB = 2\n", false, read_outcome::clean, KVAL_NO_ERROR, 3, 1, 2, 0, 0, 0},
        {"A = 1\nB = 2\n  C+D = 3\n", true, read_outcome::stopped, KVAL_RESERVED_CHARACTER, 3, 4, 2, 0, 0, 0},
        {"A = 1\nB = 2\n  C+D = 3\n", false, read_outcome::repaired, KVAL_NO_ERROR, 4, 1, 3, KVAL_RESERVED_CHARACTER, 3, 4},
        {"A = 1\r\n'B' = 2\r\n", true, read_outcome::stopped, KVAL_ILLEGAL_SYNTAX, 2, 1, 1, 0, 0, 0},
        {"A = 1\r\n'B' = 2\r\n", false, read_outcome::repaired, KVAL_NO_ERROR, 3, 1, 2, KVAL_ILLEGAL_SYNTAX, 2, 1},
        {"GROUP = G\n  X = 1\nEND\n", false, read_outcome::repaired, KVAL_NO_ERROR, 4, 1, 1,
         KVAL_MISSING_AGGREGATE_END, 3, 1},
        {"N = 99999999999999999999\nEND\n", false, read_outcome::repaired, KVAL_NO_ERROR, 3, 1, 1,
         KVAL_NUMBER_OVERFLOW, 1, 5},
        {"", false, read_outcome::stopped, KVAL_EMPTY, 1, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kval::options chosen;
        chosen.strict = c.strict;
        kval::result got = kval::parse(c.text, chosen);
        ASSERT_TRUE(got);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.code, c.code);
        // The library words what it found where it can; else the code's message stands.
        EXPECT_STREQ(got.message, c.code == KVAL_EMPTY ? "no statement in the text" : KVAL_errmsg[c.code]);
        EXPECT_EQ(got.clean(), c.outcome == read_outcome::clean);
        EXPECT_EQ(got.repaired(), c.outcome == read_outcome::repaired);
        EXPECT_EQ(got.stopped(), c.outcome == read_outcome::stopped);
        EXPECT_FALSE(got.cut());
        EXPECT_EQ(got.line, c.line);
        EXPECT_EQ(got.column, c.column);
        EXPECT_EQ(KVAL_count_parameters(got.tree.get()), c.members);
        EXPECT_STREQ(got.tree->name, kval::root_name);
        ASSERT_EQ(got.warnings.size(), c.repaired == 0 ? 0u : 1u);
        if (c.repaired == 0) continue;
        EXPECT_EQ(got.warnings[0].code, c.repaired);
        EXPECT_STREQ(got.warnings[0].message, KVAL_errmsg[c.repaired]);
        EXPECT_EQ(got.warnings[0].line, c.repair_line);
        EXPECT_EQ(got.warnings[0].column, c.repair_column);
    }
}

// The root's name in the header is the library's: the readers name the root so, and the
// writer writes a root of that name as its members alone.
TEST(CppParse, TheRootNameIsTheLibrarys) {
    kval::result got = kval::parse("A = 1\n");
    ASSERT_TRUE(got.clean());
    EXPECT_STREQ(got.tree->name, kval::root_name);
    kval::parameter_ptr root = kval::new_aggregate(kval::root_name);
    ASSERT_TRUE(kval::add(root.get(), kval::new_assignment("A", kval::new_integer(1))));
    EXPECT_EQ(kval::to_string(root), "A = 1\r\nEND\r\n");
    kval::parameter_ptr other = kval::new_aggregate("The Containers");
    ASSERT_TRUE(kval::add(other.get(), kval::new_assignment("A", kval::new_integer(1))));
    EXPECT_NE(kval::to_string(other), "A = 1\r\nEND\r\n");
}

// Whatever the library decides about a text, the result says the same: outcome, stop,
// places and the library's own messages.
TEST(CppParse, TheResultIsTheLibrarysVerdict) {
    const char *texts[] = {
        "A = 1\nEND\n",
        "OBJECT = IMAGE\n  LINES = 1024\n",
        "A = 1\nB = = 2\nC = 3\nEND\n",
        "A = 1 <m\nB+C = 2\n  D = (1, 2}\nEND\n",
        "<?xml version=\"1.0\"?>\n<Product/>\n",
    };
    for (const char *text : texts)
        for (bool strict : {false, true}) {
            SCOPED_TRACE(std::string(text) + (strict ? " (strict)" : ""));
            kval::options chosen;
            chosen.strict = strict;
            kval::result got = kval::parse(text, chosen);
            ASSERT_TRUE(got);
            KVAL_options settings = kval::c_options(chosen);
            kval::parameter_ptr again(KVAL_scan_aggregate_with(text, nullptr, &settings));
            const KVAL_verdict &verdict = *KVAL_last_verdict();
            const kval::read_outcome outcomes[] = {kval::read_outcome::clean, kval::read_outcome::repaired,
                                                   kval::read_outcome::stopped, kval::read_outcome::cut};
            EXPECT_EQ(got.outcome, outcomes[verdict.outcome]);
            EXPECT_EQ(got.code, verdict.stop.code);
            EXPECT_STREQ(got.message, verdict.stop.message);
            EXPECT_EQ(got.offset, verdict.stop.offset);
            EXPECT_EQ(got.line, verdict.stop.line);
            EXPECT_EQ(got.column, verdict.stop.column);
            ASSERT_EQ(got.warnings.size(), verdict.repair_count);
            for (std::size_t at = 0; at < verdict.repair_count; ++at) {
                EXPECT_EQ(got.warnings[at].code, verdict.repairs[at].code);
                EXPECT_STREQ(got.warnings[at].message, verdict.repairs[at].message);
                EXPECT_EQ(got.warnings[at].offset, verdict.repairs[at].offset);
                EXPECT_EQ(got.warnings[at].line, verdict.repairs[at].line);
                EXPECT_EQ(got.warnings[at].column, verdict.repairs[at].column);
            }
        }
}

TEST(CppParse, ReadsOnlyTheViewedBytes) {
    const std::string whole = "A = 1\nB = 2\nC = 3\n";
    // The view ends inside a longer string, with no NUL at its end: 6 bytes for the first line and
    // 5 for the second make 11. A parse that ran past the view would find C as well.
    kval::result got = kval::parse(std::string_view(whole).substr(0, 11));  // "A = 1\nB = 2"
    ASSERT_TRUE(got.clean());
    EXPECT_EQ(names_of(kval::members(got.tree)), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(got.offset, 11u);
    EXPECT_EQ(kval::as_integer(kval::find_first(got.tree, "B")), 2);
}

// The options of a call go with the call: the thread's settings are never changed, not
// even for the time of the call (a write of the thread's own real format sees them).
TEST(CppParse, TheOptionsOfACallLeaveTheThreadsSettingsAlone) {
    const char text[] = "'Q' = \"x\n   y\"\n";
    for (int before : {0, 1}) {
        KVAL_strict = before;
        KVAL_verbatim_strings = before;
        kval::options verbatim;
        verbatim.verbatim_strings = true;
        kval::result kept = kval::parse(text, verbatim);
        EXPECT_EQ(KVAL_strict, before);
        EXPECT_EQ(KVAL_verbatim_strings, before);
        ASSERT_TRUE(kept) << kept.message;
        EXPECT_EQ(kept.code, KVAL_NO_ERROR);
        EXPECT_EQ(kval::as_string(kval::find_first(kept.tree, "Q")), "x\n   y");

        kval::result folded = kval::parse(text);
        ASSERT_TRUE(folded);
        EXPECT_EQ(folded.code, KVAL_NO_ERROR);
        EXPECT_NE(kval::as_string(kval::find_first(folded.tree, "Q")), "x\n   y");

        kval::options strict;
        strict.strict = true;
        EXPECT_EQ(kval::parse(text, strict).code, KVAL_ILLEGAL_SYNTAX);
        EXPECT_EQ(KVAL_strict, before);
        KVAL_options settings = kval::c_options(strict);
        EXPECT_EQ(settings.strict, 1);
        EXPECT_EQ(settings.verbatim_strings, 0);
    }
    KVAL_strict = 0;
    KVAL_verbatim_strings = 0;
    const char *format = KVAL_real_number_format;
    KVAL_real_number_format = "%.3f";
    kval::value_ptr real = kval::new_real(0.25);
    EXPECT_EQ(kval::to_string(real), "0.25");
    EXPECT_EQ(kval::to_string(real, nullptr, kval::reals::process_setting), "0.250");
    EXPECT_STREQ(KVAL_real_number_format, "%.3f");
    KVAL_real_number_format = format;
}

TEST(CppParse, ReleasesEverythingWhenMemoryRunsOut) {
    // Each round refuses one later allocation, first inside the parse and then inside the
    // duplication. The handles release what they hold when the lambda returns, which is what the
    // walk's check for leftovers relies on.
    long refused = alloc_fail::walk([](long) {
        kval::result got = kval::parse(LABEL);
        if (!got) {
            EXPECT_EQ(got.code, KVAL_OUT_OF_MEMORY);
        } else {
            // A tree that is handed over despite a refusal must be whole, with all ten parameters
            // of the label; a partly built one must not appear as a result.
            EXPECT_EQ(KVAL_count_all_parameters(got.tree.get()), 10);
            kval::parameter_ptr copy = kval::duplicate(got.tree.get());
            // An empty handle is a valid outcome here, because the refused allocation may fall
            // within the copy.
            if (copy) {
                EXPECT_EQ(KVAL_count_all_parameters(copy.get()), 10);
            }
        }
    });
    // Shows that the walk really reached the allocations of the scan; without it, a walk that
    // refused nothing would pass.
    EXPECT_GT(refused, 10);
}

// Gives each test a real file to read from. The fixture remembers one stream and closes it after
// the test, also when an assertion ends the test early.
class CppRead : public ::testing::Test {
protected:
    // Each call rewrites the same file and replaces the remembered stream, so a test that opens
    // another must close the first one itself.
    std::FILE *open(const std::string &bytes) {
        std::string path = test_text::temporary_file("read.lbl", bytes);
        stream_ = std::fopen(path.c_str(), "rb");
        return stream_;
    }
    void TearDown() override {
        if (stream_) std::fclose(stream_);
    }
    std::FILE *stream_ = nullptr;
};

TEST_F(CppRead, AgreesWithParseOnWhereTheLabelStopped) {
    const char *texts[] = {
        "A = 1\nB = 2\n  C+D = 3\nE = 4\n",
        "A = 1\r\nB = (1, 2\r\nC = 3\r\n",
        "A = 1\r\n\r\n  'B' = 2\r\nEND\r\n",
        // A second byte of 0x80 to 0xFF does not start sized records, for the reader nor here.
        "\"\xC3\xA9\" = 1\nLINES = 2\nBAD = =\n",
        LABEL,
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        kval::options strict;
        strict.strict = true;
        kval::result parsed = kval::parse(text, strict);
        std::FILE *stream = open(text);
        ASSERT_NE(stream, nullptr);
        kval::result got = kval::read(stream, strict);
        ASSERT_TRUE(got);
        EXPECT_EQ(got.code, parsed.code);
        EXPECT_EQ(got.offset, parsed.offset);
        EXPECT_EQ(got.line, parsed.line);
        EXPECT_EQ(got.column, parsed.column);
        EXPECT_EQ(std::ftell(stream), static_cast<long>(got.offset));
        std::fclose(stream);
        stream_ = nullptr;
    }
}

TEST_F(CppRead, GivesTheSameWarningsAsParse) {
    const char *texts[] = {
        "A = 1 <m\nB+C = 2\n  D = (1, 2}\nEND\n",
        "/* open\nA = 99999999999999999999\r\nGROUP = 5\r\nEND_OBJECT\r\nEND\r\n",
        LABEL,
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        kval::result parsed = kval::parse(text);
        kval::result got = kval::read(open(text));
        std::fclose(stream_);
        stream_ = nullptr;
        ASSERT_TRUE(got);
        EXPECT_EQ(got.clean(), parsed.clean());
        ASSERT_EQ(got.warnings.size(), parsed.warnings.size());
        for (std::size_t at = 0; at < got.warnings.size(); ++at) {
            EXPECT_EQ(got.warnings[at].code, parsed.warnings[at].code) << at;
            EXPECT_EQ(got.warnings[at].offset, parsed.warnings[at].offset) << at;
            EXPECT_EQ(got.warnings[at].line, parsed.warnings[at].line) << at;
            EXPECT_EQ(got.warnings[at].column, parsed.warnings[at].column) << at;
        }
    }
}

TEST_F(CppRead, CountsFromTheStreamPositionAndLeavesTheStreamAfterTheLabel) {
    const std::string prefix = "0123456789";
    std::FILE *stream = open(prefix + "A = 1\r\nB = 2\r\nEND\r\nDATA");
    ASSERT_NE(stream, nullptr);
    // Starts the read behind ten bytes that are not part of the label; offset and line must be
    // counted from here, not from the start of the file.
    ASSERT_EQ(std::fseek(stream, static_cast<long>(prefix.size()), SEEK_SET), 0);
    kval::result got = kval::read(stream);
    ASSERT_TRUE(got.clean()) << got.message;
    EXPECT_EQ(names_of(kval::members(got.tree)), (std::vector<std::string>{"A", "B"}));
    // The offset is relative to the starting place: 10 + 19 puts the stream at byte 29, on the D
    // of DATA.
    EXPECT_EQ(std::ftell(stream), static_cast<long>(prefix.size() + got.offset));
    // Two statements of 7 bytes each and 5 bytes for END with its line break make 19.
    EXPECT_EQ(got.offset, 19u);  // up to the data behind END and its line break
    EXPECT_EQ(got.line, 4u);
    EXPECT_EQ(got.column, 1u);
}

TEST_F(CppRead, CountsSizedRecordsAsLines) {
    std::FILE *stream = open(sized_records({"A = 1", "B = 2", "CC+D = 3", "END"}));
    ASSERT_NE(stream, nullptr);
    kval::options strict;
    strict.strict = true;
    kval::result got = kval::read(stream, strict);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.code, KVAL_RESERVED_CHARACTER);  // the fault; the framing is a notice, no repair
    EXPECT_TRUE(got.stopped());
    EXPECT_TRUE(got.sized_records);
    EXPECT_TRUE(got.warnings.empty());
    EXPECT_EQ(names_of(kval::members(got.tree)), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(got.offset, 8u + 8u + 2u + 2u);  // two padded records, a prefix, "CC"
    EXPECT_EQ(got.line, 3u);
    EXPECT_EQ(got.column, 3u);
}

TEST_F(CppRead, HonoursTheReadLimit) {
    std::FILE *stream = open("A = 1\nB = 2\nC = 3\nEND\n");
    ASSERT_NE(stream, nullptr);
    kval::options limited;
    limited.read_limit = 13;  // up to the "C" of "C = 3": B ends within the limit, C not
    kval::result got = kval::read(stream, limited);
    ASSERT_TRUE(got);
    EXPECT_EQ(got.code, KVAL_READ_LIMIT);
    EXPECT_STREQ(got.message, "Label cut at the read limit.");
    EXPECT_EQ(got.offset, 12u);
    EXPECT_EQ(got.line, 3u);
    EXPECT_EQ(got.column, 1u);
    EXPECT_EQ(std::ftell(stream), 12);
    EXPECT_EQ(kval::find_first(got.tree, "C"), nullptr);
    EXPECT_EQ(kval::as_integer(kval::find_first(got.tree, "B")), 2);

    ASSERT_EQ(std::fseek(stream, 0, SEEK_SET), 0);
    limited.read_limit = kval::no_read_limit;
    kval::result whole = kval::read(stream, limited);
    ASSERT_TRUE(whole.clean()) << whole.message;
    EXPECT_EQ(kval::as_integer(kval::find_first(whole.tree, "C")), 3);
    EXPECT_EQ(whole.line, 5u);
}

// A stream over bytes in memory that counts the bytes it hands out, and can be
// repositioned as a file can.
class counted_stream {
public:
    explicit counted_stream(std::string bytes) : bytes_(std::move(bytes)) {
        cookie_io_functions_t calls{};
        calls.read = [](void *self, char *buffer, size_t size) -> ssize_t {
            auto &me = *static_cast<counted_stream *>(self);
            size_t left = me.bytes_.size() - std::min(me.bytes_.size(), me.at_);
            size_t given = std::min(size, left);
            std::memcpy(buffer, me.bytes_.data() + me.at_, given);
            me.at_ += given;
            me.handed_out += given;
            me.furthest = std::max(me.furthest, me.at_);
            return static_cast<ssize_t>(given);
        };
        calls.seek = [](void *self, off64_t *offset, int whence) {
            auto &me = *static_cast<counted_stream *>(self);
            off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(me.at_)
                                                                        : static_cast<off64_t>(me.bytes_.size());
            if (base + *offset < 0) return -1;
            me.at_ = static_cast<size_t>(base + *offset);
            *offset = static_cast<off64_t>(me.at_);
            return 0;
        };
        stream_ = fopencookie(this, "rb", calls);
    }
    ~counted_stream() {
        if (stream_) std::fclose(stream_);
    }
    counted_stream(const counted_stream &) = delete;
    counted_stream &operator=(const counted_stream &) = delete;
    std::FILE *get() const { return stream_; }
    std::size_t handed_out = 0;  // bytes read, counted as often as they are read
    std::size_t furthest = 0;    // the furthest offset read up to

private:
    std::string bytes_;
    std::size_t at_ = 0;
    std::FILE *stream_ = nullptr;
};

// The read takes each byte of the stream once, and when the label ends well at most one
// window of look-ahead past it, whatever its repairs; the places come with it.
TEST(CppReadOther, AStreamIsReadOnce) {
    std::string label;
    for (int line = 0; line < 4000; ++line) label += "NAME_" + std::to_string(line) + " = 'value " + std::to_string(line) + "'\n";
    const std::string data(1 << 20, '\x01');
    const struct {
        std::string text;
        kval::read_outcome outcome;
        std::size_t line;
    } cases[] = {
        {label + "END\n", kval::read_outcome::clean, 4002},
        {label + "'B' = 1\nEND\n", kval::read_outcome::repaired, 4003},
        {label + "B = = 1\nEND\n", kval::read_outcome::stopped, 4001},
    };
    const std::size_t window = 8192;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(label.size()));
        counted_stream stream(c.text + data);
        ASSERT_NE(stream.get(), nullptr);
        kval::result got = kval::read(stream.get());
        ASSERT_TRUE(got);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.line, c.line);
        EXPECT_EQ(stream.handed_out, stream.furthest) << "bytes read twice";
        EXPECT_GE(stream.handed_out, got.offset);
        if (c.outcome != kval::read_outcome::stopped) {
            EXPECT_LE(stream.handed_out, got.offset + window) << "bytes read past the label";
        }
        EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(got.offset));
    }
}

// The default limit of the header is the reader's: a label longer than it is cut at the
// same place with either.
TEST(CppReadOther, TheDefaultLimitIsTheReaders) {
    std::string text;
    for (int line = 0; text.size() <= kval::default_read_limit; ++line) text += "N" + std::to_string(line) + " = 1\n";
    text += "END\n";
    std::size_t cut_at[2] = {};
    for (unsigned long limit : {0UL, kval::default_read_limit}) {
        counted_stream stream(text);
        kval::options chosen;
        chosen.read_limit = limit;
        kval::result got = kval::read(stream.get(), chosen);
        ASSERT_TRUE(got.cut()) << limit;
        cut_at[limit == 0 ? 0 : 1] = got.offset;
    }
    EXPECT_EQ(cut_at[0], cut_at[1]);
    EXPECT_GT(cut_at[0], 0u);
    counted_stream stream(text);
    kval::options wider;
    wider.read_limit = static_cast<unsigned long>(text.size()) + 1;
    EXPECT_TRUE(kval::read(stream.get(), wider).clean());
}

// Exhausted memory may leave repairs out of the list, but never makes a clean result.
// Each read runs in a thread of its own, whose repair list starts empty and must grow.
TEST(CppReadOther, ARepairListThatMemoryCutIsNeverClean) {
    std::string text;
    for (int repair = 0; repair < 40; ++repair) text += "'N" + std::to_string(repair) + "' = 1\n";
    int incomplete = 0;
    long refused = alloc_fail::walk([&](long) {
        std::thread([&] {
            kval::result got = kval::parse(text);
            if (!got) return;
            EXPECT_FALSE(got.clean());
            if (got.incomplete) ++incomplete;
            if (got.repaired() && !got.incomplete) {
                EXPECT_EQ(got.warnings.size(), 40u);
            }
        }).join();
    });
    EXPECT_GT(refused, 3);
    EXPECT_GT(incomplete, 0);
}

// Lines and columns are counted as the label is read: a pipe has them too.
TEST(CppReadOther, PipesAreReadOnceWithTheirPlacesAndMissingFilesGiveNoTree) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const char text[] = "A = 1\nB = 2\nEND\n";
    ASSERT_EQ(write(ends[1], text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(ends[1]);
    std::FILE *stream = fdopen(ends[0], "rb");
    ASSERT_NE(stream, nullptr);
    kval::result got = kval::read(stream);
    std::fclose(stream);
    ASSERT_TRUE(got.clean()) << got.message;
    EXPECT_EQ(KVAL_count_parameters(got.tree.get()), 2);
    EXPECT_EQ(got.offset, sizeof text - 1);
    EXPECT_EQ(got.line, 4u);
    EXPECT_EQ(got.column, 1u);

    struct {
        const char *path;
        const char *reason;
    } unreadable[] = {
        {"/nonexistent/label.lbl", "No such file or directory"},
        {"/", "Is a directory"},
        {"/dev/null", "no bytes to read"},
    };
    for (const auto &row : unreadable) {
        kval::result missing = kval::read(std::filesystem::path(row.path));
        EXPECT_FALSE(missing) << row.path;
        EXPECT_EQ(missing.code, KVAL_READ_ERROR) << row.path;
        EXPECT_STREQ(missing.message, KVAL_errmsg[KVAL_READ_ERROR]) << row.path;
        EXPECT_EQ(missing.reason, row.reason) << row.path;
    }

    kval::result none = kval::read(static_cast<std::FILE *>(nullptr));
    EXPECT_FALSE(none);
    EXPECT_EQ(none.code, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(none.outcome, kval::read_outcome::failed);
    EXPECT_FALSE(none.clean());
}

TEST(CppReadOther, ReadsRealLabelsByPath) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "the corpus of real labels is not there";
    int read = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.kind != "pds3-label") continue;
        SCOPED_TRACE(file.path);
        kval::result got = kval::read(std::filesystem::path(file.full_path()));
        ASSERT_TRUE(got) << got.message;
        EXPECT_GT(got.line, 0u);
        // The size in the manifest is the upper bound: the scan may stop before the end of a file
        // but not behind it.
        EXPECT_LE(got.offset, static_cast<std::size_t>(file.bytes));
        EXPECT_FALSE(kval::members(got.tree).empty());
        ++read;
    }
    // Keeps the test from passing when the manifest lists no file of this kind.
    EXPECT_GT(read, 0);
}

TEST(CppRanges, WalkMembersAndValues) {
    kval::result got = kval::parse(LABEL);
    ASSERT_TRUE(got.clean()) << got.message;
    EXPECT_EQ(names_of(kval::members(got.tree)),
              (std::vector<std::string>{"PDS_VERSION_ID", "LINES", "IMAGE", "STATE"}));
    KVAL_parameter *image = kval::find_first(got.tree, "/IMAGE");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(names_of(kval::members(image)), (std::vector<std::string>{"LINES", "LINE_SAMPLES", "DETAIL"}));
    EXPECT_TRUE(kval::members(kval::find_first(got.tree, "PDS_VERSION_ID")).empty());
    EXPECT_TRUE(kval::members(static_cast<const KVAL_parameter *>(nullptr)).empty());
    auto range = kval::members(image);
    EXPECT_EQ(std::distance(range.begin(), range.end()), 3);

    kval::result list = kval::parse("L = (1, {2, 3}, 'four')\nS = 5\n");
    ASSERT_TRUE(list.clean());
    const KVAL_value *sequence = kval::value_of(kval::find_first(list.tree, "L"));
    std::vector<int> types;
    for (const KVAL_value *member : kval::values(sequence)) types.push_back(member->type);
    EXPECT_EQ(types, (std::vector<int>{KVAL_INTEGER, KVAL_SET, KVAL_SYMBOL}));
    std::vector<std::int64_t> inner;
    for (const KVAL_value *member : kval::values(sequence->datum.list[1])) inner.push_back(*kval::as_integer(member));
    EXPECT_EQ(inner, (std::vector<std::int64_t>{2, 3}));
    EXPECT_TRUE(kval::values(kval::value_of(kval::find_first(list.tree, "S"))).empty());
}

TEST(CppSearch, YieldsEveryMatchWithItsParent) {
    kval::result got = kval::parse(LABEL);
    ASSERT_TRUE(got.clean()) << got.message;
    struct Case {
        const char *path;
        std::vector<std::string> matches;
    };
    // A leading slash ties the path to the root's own members; without it the path may begin at
    // any depth. Each step goes to a direct member, so "IMAGE/LINES" finds 512 and 9 but not the 3
    // inside DETAIL. Letter case is ignored, and matches come in the order of the text.
    const Case cases[] = {
        {"LINES",
         {"LINES=7 in The Container", "LINES=512 in IMAGE", "LINES=3 in DETAIL", "LINES=9 in IMAGE"}},
        {"/IMAGE/LINES", {"LINES=512 in IMAGE"}},
        {"IMAGE/LINES", {"LINES=512 in IMAGE", "LINES=9 in IMAGE"}},
        {"/LINES", {"LINES=7 in The Container"}},
        {"image/detail/lines", {"LINES=3 in DETAIL"}},
        {"NOWHERE", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(matches_of(kval::find(got.tree, std::string(c.path))), c.matches);
    }
    std::vector<std::string> aggregates, objects;
    // KVAL_AGGREGATE takes in groups and objects alike, while KVAL_OBJECT leaves out the groups
    // DETAIL and STATE. An aggregate is reported before the ones inside it.
    for (const kval::match &hit : kval::find_classified(got.tree, KVAL_AGGREGATE))
        aggregates.push_back(std::string(hit.parameter->name) + "<" + hit.parent->name);
    for (const kval::match &hit : kval::find_classified(got.tree, KVAL_OBJECT)) objects.push_back(hit.parameter->name);
    EXPECT_EQ(aggregates,
              (std::vector<std::string>{"IMAGE<The Container", "DETAIL<IMAGE", "STATE<The Container", "IMAGE<STATE"}));
    EXPECT_EQ(objects, (std::vector<std::string>{"IMAGE", "IMAGE"}));

    KVAL_parameter *deep = kval::find_first(got.tree, "DETAIL/LINES");
    ASSERT_NE(deep, nullptr);
    KVAL_parameter *detail = kval::parent_of(got.tree.get(), deep);
    ASSERT_NE(detail, nullptr);
    EXPECT_STREQ(detail->name, "DETAIL");
    // A parameter that is not in the searched tree has no parent there, which gives null and not
    // the root.
    kval::parameter_ptr stranger = kval::new_aggregate("ELSEWHERE");
    EXPECT_EQ(kval::parent_of(got.tree.get(), stranger.get()), nullptr);

    KVAL_parameter *token = kval::find_first(got.tree, "PDS_VERSION_ID");
    // Searching below a parameter that cannot have members yields no match and leaves the reason
    // in KVAL_errno, so the search has to run before the code is checked.
    EXPECT_TRUE(matches_of(kval::find(token, "LINES")).empty());
    EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
}

// Iterators kept from a range that was a temporary hold their own search: they must go
// on as the range would have (and run clean under AddressSanitizer).
TEST(CppSearch, IteratorsOutliveTheRangeTheyCameFrom) {
    kval::result got = kval::parse(LABEL);
    ASSERT_TRUE(got.clean()) << got.message;
    struct Case {
        std::string path;
        std::vector<std::int64_t> values;
    };
    const Case cases[] = {
        {"LINES", {7, 512, 3, 9}},
        {"IMAGE/LINES", {512, 9}},
        {std::string(64, 'N'), {}},  // longer than any small-string buffer
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto it = kval::find(got.tree, c.path).begin();
        std::vector<std::int64_t> seen;
        for (; it != kval::search::iterator(); ++it) seen.push_back(kval::as_integer(it->parameter).value_or(-1));
        EXPECT_EQ(seen, c.values);
    }
    auto kept = kval::find(got.tree, "LINES").begin();
    auto copy = kept;
    ++kept;
    EXPECT_EQ(kval::as_integer(kept->parameter), 512);
    EXPECT_EQ(kval::as_integer(copy->parameter), 7);
    ++copy;
    EXPECT_TRUE(kept == copy);
    auto object = kval::find_classified(got.tree, KVAL_OBJECT).begin();
    ++object;
    ASSERT_NE(object->parameter, nullptr);
    EXPECT_STREQ(object->parent->name, "STATE");
}

// A const tree is searched and walked as const: the matches and members are const too.
TEST(CppSearch, ConstTreesGiveConstResults) {
    kval::result got = kval::parse(LABEL);
    ASSERT_TRUE(got.clean()) << got.message;
    const KVAL_parameter *root = got.tree.get();
    static_assert(std::is_same_v<decltype(kval::find_first(root, "A")), const KVAL_parameter *>);
    static_assert(std::is_same_v<decltype(kval::parent_of(root, root)), const KVAL_parameter *>);
    static_assert(std::is_same_v<decltype(*kval::members(root).begin()), const KVAL_parameter *const &>);
    static_assert(std::is_same_v<decltype(kval::find(root, "A").begin()->parameter), const KVAL_parameter *>);
    static_assert(std::is_same_v<decltype(kval::find_classified(root, KVAL_OBJECT).begin()->parent),
                                 const KVAL_parameter *>);
    static_assert(std::is_same_v<decltype(*kval::values(kval::value_of(root)).begin()), const KVAL_value *const &>);
    static_assert(std::is_same_v<decltype(kval::find_first(got.tree, "A")), KVAL_parameter *>);

    std::vector<std::string> seen;
    for (const kval::const_match &hit : kval::find(root, "IMAGE/LINES"))
        seen.push_back(std::string(hit.parameter->name) + " in " + kval::parent_of(root, hit.parameter)->name);
    EXPECT_EQ(seen, (std::vector<std::string>{"LINES in IMAGE", "LINES in IMAGE"}));
    EXPECT_EQ(kval::as_integer(kval::find_first(root, "/IMAGE/DETAIL/LINES")), 3);
    int objects = 0;
    for (const kval::const_match &hit : kval::find_classified(root, KVAL_OBJECT)) objects += hit.parameter != nullptr;
    EXPECT_EQ(objects, 2);
    EXPECT_EQ(std::distance(kval::members(root).begin(), kval::members(root).end()), 4);
}

TEST(CppAccess, TypedAccessorsSayWhatTheyFound) {
    kval::result got = kval::parse(
        "I = 42\nH = 16#FF#\nBIG = 2593763970\nR = 2.5 <m>\nT = \"a text\"\nS = 'sym'\n"
        "D = 2026-12-22T00:00:00\nN = NAME\nL = (1, 2 <km>)\nFLAG\nGROUP = G\nEND_GROUP = G\n"
        "NH = -16#FF#\nHN = 16#-FF#\nNN = -16#-FF#\nNB = -2#1010#\n");
    ASSERT_TRUE(got.clean()) << got.message << " at " << got.line << ":" << got.column;
    using O = std::optional<std::string>;
    struct Case {
        const char *name;
        std::optional<std::int64_t> integer;
        std::optional<double> real, number;
        O string, units;
    };
    const Case cases[] = {
        {"I", 42, {}, 42.0, {}, {}},
        {"H", 255, {}, 255.0, {}, {}},
        {"BIG", 2593763970LL, {}, 2593763970.0, {}, {}},
        {"R", {}, 2.5, 2.5, {}, O("m")},
        {"T", {}, {}, {}, O("a text"), {}},
        {"S", {}, {}, {}, O("sym"), {}},
        {"D", {}, {}, {}, O("2026-12-22T00:00:00"), {}},
        {"N", {}, {}, {}, O("NAME"), {}},
        {"L", {}, {}, {}, {}, {}},
        {"FLAG", {}, {}, {}, {}, {}},
        {"G", {}, {}, {}, {}, {}},
        {"ABSENT", {}, {}, {}, {}, {}},
        // A radix form keeps its sign in base: the number is the datum times that sign.
        {"NH", -255, {}, -255.0, {}, {}},
        {"HN", -255, {}, -255.0, {}, {}},
        {"NN", 255, {}, 255.0, {}, {}},
        {"NB", -10, {}, -10.0, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const KVAL_parameter *parameter = kval::find_first(got.tree, c.name);
        EXPECT_EQ(parameter == nullptr, std::string(c.name) == "ABSENT");
        EXPECT_EQ(kval::as_integer(parameter), c.integer);
        EXPECT_EQ(kval::as_real(parameter), c.real);
        EXPECT_EQ(kval::as_number(parameter), c.number);
        auto string = kval::as_string(parameter);
        EXPECT_EQ(string ? O(std::string(*string)) : O(), c.string);
        auto units = kval::units(parameter);
        EXPECT_EQ(units ? O(std::string(*units)) : O(), c.units);
    }
}

TEST(CppAccess, BasedIntegersKeepTheirSignThroughWritingAndReading) {
    struct Case {
        std::int64_t number;
        int base;
        const char *written;
    };
    const Case cases[] = {
        {-255, 16, "-16#FF#"},
        {255, 16, "16#FF#"},
        {-5, 2, "-2#101#"},
        {-7, 10, "-7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        kval::value_ptr made = kval::new_integer(c.number, c.base);
        ASSERT_TRUE(made);
        EXPECT_EQ(kval::as_integer(made.get()), c.number);
        std::string text = kval::to_string(made.get());
        EXPECT_EQ(text, c.written);
        kval::result back = kval::parse("X = " + text + "\n");
        ASSERT_TRUE(back.tree);
        EXPECT_EQ(kval::as_integer(kval::find_first(back.tree, "X")), c.number);
        EXPECT_EQ(kval::as_number(kval::find_first(back.tree, "X")), static_cast<double>(c.number));
    }
    // The datum INT64_MIN with a negative base stands for 2^63, beyond a 64-bit integer.
    std::int64_t lowest = INT64_MIN;
    kval::value_ptr beyond(KVAL_new_value(KVAL_INTEGER, &lowest, -16, nullptr));
    ASSERT_TRUE(beyond);
    EXPECT_EQ(kval::as_integer(beyond.get()), std::nullopt);
    EXPECT_EQ(kval::as_number(beyond.get()), 9223372036854775808.0);
}

TEST(CppBuild, HandlesPassOwnershipOnlyOnSuccess) {
    kval::parameter_ptr group = kval::new_aggregate("IMAGE");
    ASSERT_TRUE(group);
    kval::parameter_ptr lines = kval::new_assignment("LINES", kval::new_integer(512));
    ASSERT_TRUE(lines);
    EXPECT_TRUE(kval::add(group.get(), std::move(lines)));
    // After a successful add the group owns the parameter and the handle is empty, so it is not
    // released twice.
    EXPECT_FALSE(lines);

    // A base of 37 is refused at construction; the handle stays empty and the reason is in
    // KVAL_errno.
    kval::value_ptr refused = kval::new_integer(5, 37);
    EXPECT_FALSE(refused);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);

    kval::parameter_ptr token(KVAL_new_parameter("FLAG", KVAL_TOKEN, nullptr, nullptr, nullptr));
    kval::parameter_ptr orphan = kval::new_assignment("X", kval::new_real(1.5));
    // A token cannot take members. The failed add leaves ownership with `orphan` despite the
    // std::move, so the caller can still read or reuse it.
    EXPECT_FALSE(kval::add(token.get(), std::move(orphan)));
    EXPECT_EQ(KVAL_errno, KVAL_ILLEGAL_SYNTAX);
    ASSERT_TRUE(orphan);
    EXPECT_EQ(kval::as_real(orphan.get()), 1.5);

    // release() gives up the handle's ownership because the C constructor takes a raw pointer; the
    // new set then owns the integer.
    kval::value_ptr set(KVAL_new_value(KVAL_SET, kval::new_integer(1).release(), 0, nullptr));
    ASSERT_TRUE(set);
    EXPECT_TRUE(kval::add(set.get(), kval::new_string("two", KVAL_IDENTIFIER)));
    EXPECT_EQ(KVAL_count_values(set.get()), 2);
    kval::value_ptr copy = kval::duplicate(set.get());
    ASSERT_TRUE(copy);
    EXPECT_EQ(kval::as_string(copy->datum.list[1]), "two");
    // Counts LINES and leaves out the group it is called on, just as the ten parameters of the
    // label leave out the root.
    EXPECT_EQ(KVAL_count_all_parameters(group.get()), 1);
}

// A handle that is null because its constructor failed fails what it is handed to, with
// the constructor's reason, instead of making an assignment without a value.
TEST(CppBuild, AFailedConstructorFailsWhatItFeedsWithItsReason) {
    kval::parameter_ptr group = kval::new_aggregate("G");
    ASSERT_TRUE(group);
    kval::value_ptr array(KVAL_new_value(KVAL_SET, kval::new_integer(1).release(), 0, nullptr));
    ASSERT_TRUE(array);
    auto out_of_memory = [] {
        alloc_fail::fail_at(1);
        kval::value_ptr made = kval::new_real(0.5);
        EXPECT_TRUE(alloc_fail::disarm());
        return made;
    };
    struct Case {
        const char *what;
        std::function<bool()> use;
        int code;
    };
    const Case cases[] = {
        {"new_assignment, bad radix", [] { return bool(kval::new_assignment("X", kval::new_integer(1, 99))); },
         KVAL_BAD_ARGUMENT},
        {"new_assignment, no memory", [&] { return bool(kval::new_assignment("X", out_of_memory())); },
         KVAL_OUT_OF_MEMORY},
        {"add to an aggregate", [&] { return kval::add(group.get(), kval::new_assignment("X", out_of_memory())); },
         KVAL_OUT_OF_MEMORY},
        {"add to an array", [&] { return kval::add(array.get(), out_of_memory()); }, KVAL_OUT_OF_MEMORY},
        {"add a default handle", [&] {
             KVAL_errno = KVAL_NO_ERROR;
             return kval::add(group.get(), kval::parameter_ptr());
         },
         KVAL_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.use());
        EXPECT_EQ(KVAL_errno, c.code);
    }
    EXPECT_EQ(KVAL_count_parameters(group.get()), 0);
    EXPECT_EQ(KVAL_count_values(array.get()), 1);
}

TEST(CppWrite, ToStringGoesThroughTheWriter) {
    kval::parameter_ptr root = kval::new_aggregate("The Container");
    kval::parameter_ptr image = kval::new_aggregate("IMAGE");
    ASSERT_TRUE(kval::add(image.get(), kval::new_assignment("LINES", kval::new_integer(512))));
    ASSERT_TRUE(kval::add(image.get(), kval::new_assignment("CODE", kval::new_integer(255, 16))));
    ASSERT_TRUE(kval::add(image.get(), kval::new_assignment("NAME", kval::new_string("X Y"))));
    // The image is filled before it is moved, because the handle is empty afterwards and its
    // members can then be reached through the root alone.
    ASSERT_TRUE(kval::add(root.get(), std::move(image)));

    // Starts at a value other than 0, so that the check for 0 shows that the writer's result was
    // stored.
    int code = -1;
    // The root has no statement of its own: its members start without a tab and END closes the
    // text. Each level below adds one tab, each line ends in a carriage return and a line feed,
    // and 255 in base 16 becomes 16#FF#.
    EXPECT_EQ(kval::to_string(root, 0, &code),
              "GROUP = IMAGE\r\n\tLINES = 512\r\n\tCODE = 16#FF#\r\n\tNAME = \"X Y\"\r\nEND_GROUP = IMAGE\r\nEND\r\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kval::to_string(root, -1), test_text::written(root.get(), -1));
    EXPECT_EQ(kval::to_string(kval::value_of(kval::find_first(root, "CODE"))), "16#FF#");

    kval::result again = kval::parse(kval::to_string(root));
    ASSERT_TRUE(again.clean()) << again.message;
    // Compares texts instead of trees: writing, parsing and writing again must give the same
    // characters.
    EXPECT_EQ(kval::to_string(again.tree), kval::to_string(root));

    // Sets the base directly, which gets past the constructor's check, to reach the writer's own
    // error path. The text then carries an error note, and the code tells the caller not to use it
    // as a label.
    kval::find_first(root, "LINES")->value.value->base = 37;
    std::string broken = kval::to_string(root, 0, &code);
    EXPECT_EQ(code, KVAL_NUMBER_OVERFLOW);
    EXPECT_NE(broken.find("KVAL data error: "), std::string::npos);

    // A null parameter leaves an error note in the text and a null value leaves nothing, but both
    // give the same code, so the code is what a caller should check.
    EXPECT_EQ(kval::to_string(static_cast<const KVAL_parameter *>(nullptr), 0, &code),
              "\r\n\r\n/* KVAL data error: Bad function argument. */\r\n\r\n");
    EXPECT_EQ(code, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(kval::to_string(static_cast<const KVAL_value *>(nullptr), &code), "");
    EXPECT_EQ(code, KVAL_BAD_ARGUMENT);
}

// to_string writes reals so that they read back as the same double unless asked for the
// thread's own format, and leaves that format as it found it.
TEST(CppWrite, RealsRoundTripUnlessTheProcessSettingIsAsked) {
    struct {
        double number;
        const char *round_trip;
        const char *process_setting;
    } cases[] = {
        {0.1, "0.1", "0.100000"},
        {11.20537656, "11.20537656", "11.2054"},
        {1.0, "1.0", "1.00000"},
        {-142.8571429, "-142.8571429", "-142.857"},
    };
    const char *before = KVAL_real_number_format;
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.round_trip);
        kval::value_ptr real = kval::new_real(entry.number);
        ASSERT_TRUE(real);
        int code = -1;
        EXPECT_EQ(kval::to_string(real, &code), entry.round_trip);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(kval::to_string(real, &code, kval::reals::process_setting), entry.process_setting);
        EXPECT_EQ(KVAL_real_number_format, before);
        kval::parameter_ptr root = kval::new_aggregate("The Container");
        ASSERT_TRUE(kval::add(root.get(), kval::new_assignment("X", std::move(real))));
        kval::result back = kval::parse(kval::to_string(root));
        ASSERT_TRUE(back.clean()) << back.message;
        EXPECT_EQ(kval::as_real(kval::find_first(back.tree, "X")), entry.number);
        EXPECT_EQ(kval::to_string(root, 0, nullptr, kval::reals::process_setting),
                  "X = " + std::string(entry.process_setting) + "\r\nEND\r\n");
    }
    kval::value_ptr nan = kval::new_real(std::nan(""));
    int code = -1;
    EXPECT_EQ(kval::to_string(nan, &code), "");
    EXPECT_EQ(code, KVAL_UNWRITABLE);
    EXPECT_EQ(kval::to_string(nan, &code, kval::reals::process_setting), "NAN");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(KVAL_real_number_format, before);
}

}  // namespace

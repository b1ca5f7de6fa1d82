// The VICAR end-of-file label: where it lies behind the image data, reading it, and
// appending it to the front label's tree as the group EOL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "KVAL_get_PDS_EOL.h"
#include "alloc_fail.h"
#include "test_text.h"

namespace {

// A read-only stream over a sparse file: pieces of text at given offsets, zero bytes
// elsewhere. It serves files of many gigabytes without disk space and records every
// absolute seek, which is where the module looks for the end-of-file label.
struct sparse_file {
    // Keyed by offset, so a second piece at the same offset replaces the first.
    std::map<int64_t, std::string> pieces;
    int64_t size = 0;
    int64_t position = 0;
    // Only SEEK_SET is recorded. Relative seeks and seeks from the end move the position without
    // leaving a trace here.
    std::vector<int64_t> absolute_seeks;

    // The size is the end of the furthest piece, so pieces may be added in any order and the gap
    // before a late one reads as zero bytes.
    void put(int64_t offset, const std::string &bytes) {
        pieces[offset] = bytes;
        size = std::max<int64_t>(size, offset + static_cast<int64_t>(bytes.size()));
    }

    // The read callback for fopencookie. It cuts the request at the end of the file, fills the
    // buffer with zeros and then copies in the part of each piece that overlaps the requested
    // range.
    static ssize_t read(void *cookie, char *buffer, size_t wanted) {
        auto *file = static_cast<sparse_file *>(cookie);
        int64_t end = std::min<int64_t>(file->size, file->position + static_cast<int64_t>(wanted));
        // A seek may go beyond the end, which makes end smaller than the position. Returning 0
        // reports end of file and keeps the length below from turning negative before its cast to
        // an unsigned type.
        if (end <= file->position) return 0;
        std::size_t length = static_cast<std::size_t>(end - file->position);
        std::memset(buffer, 0, length);
        for (const auto &[offset, bytes] : file->pieces) {
            // The overlap of piece and request in file offsets. With a 60-byte piece at 300 and a
            // read of 20 bytes at 290, from is 300 and to is 310, so ten bytes go to buffer + 10.
            // Without an overlap from is not below to, and nothing is copied.
            int64_t from = std::max(offset, file->position);
            int64_t to = std::min<int64_t>(offset + static_cast<int64_t>(bytes.size()), end);
            if (from < to)
                std::memcpy(buffer + (from - file->position), bytes.data() + (from - offset),
                            static_cast<std::size_t>(to - from));
        }
        file->position = end;
        return static_cast<ssize_t>(length);
    }

    static int seek(void *cookie, off64_t *offset, int whence) {
        auto *file = static_cast<sparse_file *>(cookie);
        int64_t target = whence == SEEK_SET ? *offset : whence == SEEK_CUR ? file->position + *offset : file->size + *offset;
        if (target < 0) return -1;
        // Recorded after the check for negative targets, so the list holds only seeks that
        // succeeded.
        if (whence == SEEK_SET) file->absolute_seeks.push_back(target);
        // fopencookie requires the new position to be handed back through offset as well as kept
        // here.
        file->position = target;
        *offset = target;
        return 0;
    }

    // Unbuffered, so that every seek of the caller reaches this file as it was made.
    FILE *open() {
        // There is no close callback, so closing the stream does not touch this object. The stream
        // keeps a pointer to it, and the object must therefore outlive the stream.
        cookie_io_functions_t functions = {read, nullptr, seek, nullptr};
        FILE *stream = fopencookie(this, "r", functions);
        if (stream != nullptr) setvbuf(stream, nullptr, _IONBF, 0);
        return stream;
    }
};

// Three members, padded to the 60 bytes that LBLSIZE states. MARK occurs in no front label, which
// proves that the group was read from here.
const char EOL_LABEL[] = "LBLSIZE=60              MARK='behind the image'  TASK='TEST'";

// A front label, the trailing label at the given offset, and the tree read from the
// front; the stream stays open for the call under test.
struct vicar_file {
    // The stream points to this member, so a vicar_file must not be copied or moved. The
    // destructor's body closes the stream while the file still exists, since members are destroyed
    // only after it.
    sparse_file file;
    FILE *stream = nullptr;
    KVAL_parameter *tree = nullptr;
    int members = 0;

    // With a negative offset no trailing label is stored, and the file ends with the front label's
    // text.
    vicar_file(const std::string &front, int64_t eol_offset) {
        file.put(0, front);
        if (eol_offset >= 0) file.put(eol_offset, EOL_LABEL);
        stream = file.open();
        tree = KVAL_read_aggregate(stream, 0, nullptr);
        members = KVAL_count_parameters(tree);
        // Reading the front label may seek as well. Clearing the record leaves only the seeks of
        // the call under test.
        file.absolute_seeks.clear();
    }
    ~vicar_file() {
        // Also releases an appended EOL group, since that is a member of the tree by then. Tests
        // must not free it separately.
        KVAL_free_parameter(tree);
        if (stream) std::fclose(stream);
    }
    const KVAL_parameter *last_member() const {
        int count = KVAL_count_parameters(tree);
        return count > 0 ? tree->value.parameters[count - 1] : nullptr;
    }
};

// A success means one absolute seek to the computed offset and one new last member, a group with
// the three members of EOL_LABEL. The ASSERTs keep the later lines from indexing an empty seek
// list or a shorter member list.
void expect_appended(const vicar_file &vicar, const KVAL_parameter *eol, int64_t offset) {
    ASSERT_NE(eol, nullptr) << KVAL_errmsg[KVAL_errno & 15];
    ASSERT_EQ(vicar.file.absolute_seeks.size(), 1u);
    EXPECT_EQ(vicar.file.absolute_seeks[0], offset);
    EXPECT_STREQ(eol->name, "EOL");
    EXPECT_EQ(eol->classification, KVAL_GROUP);
    EXPECT_EQ(vicar.last_member(), eol);
    EXPECT_EQ(KVAL_count_parameters(vicar.tree), vicar.members + 1);
    ASSERT_EQ(KVAL_count_parameters(eol), 3);
    EXPECT_STREQ(eol->value.parameters[0]->name, "LBLSIZE");
    // LBLSIZE stands in the front label too, so the value of MARK is what tells the two labels
    // apart.
    EXPECT_STREQ(eol->value.parameters[1]->value.value->datum.string, "behind the image");
}

// A refusal gives a null result and the expected code, and the tree keeps its member count and its
// old last member. The code is compared first because counting members can overwrite KVAL_errno.
void expect_refused(const vicar_file &vicar, const KVAL_parameter *eol, int code, bool seeks) {
    EXPECT_EQ(eol, nullptr);
    EXPECT_EQ(KVAL_errno, code) << KVAL_errmsg[KVAL_errno & 15];
    EXPECT_EQ(KVAL_count_parameters(vicar.tree), vicar.members) << "the tree stays unchanged";
    ASSERT_NE(vicar.last_member(), nullptr);
    EXPECT_STRNE(vicar.last_member()->name, "EOL");
    // True only lifts the check: the caller allows a seek but does not demand one.
    if (!seeks) {
        EXPECT_TRUE(vicar.file.absolute_seeks.empty()) << "refused before any seek";
    }
}

// For a compressed image the size of the pixels plays no part: EOCI1=1090 with EOCI2=1 gives
// 4294967296 + 1090 = 4294968386. EOCI2 may be left out and counts as 0. EOCI1 must fit in 32 bits
// and the end must not lie inside the front label, so 50 behind LBLSIZE=100 is refused.
// COMPRESS='NONE', in either case, ignores EOCI1 and goes by the pixels.
struct offset_case {
    const char *label;
    int64_t offset;  // where the trailing label is found, or -1
    int error;       // when refused
};

const offset_case OFFSET_CASES[] = {
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1  NBB=0  NLB=0", 300, 0},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  RECSIZE=22  NL=3  NS=5  NB=2  NBB=12  NLB=1", 254, 0},
    {"LBLSIZE=100  FORMAT=BYTE  EOL=1  NL=10  NS=20  NB=1", 300, 0},
    {"LBLSIZE=100  FORMAT='FULL'  EOL=1  NL=2  NS=3  NB=1", 124, 0},
    {"LBLSIZE=100  FORMAT='byte'  EOL=1  NL=10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTES'  EOL=1  NL=10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  EOL=1  NL=10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    // Only a stated integer NL = 0 makes a label-only file; an absent or non-integer NL
    // would take image bytes for the end-of-file label.
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=0  NS=20  NB=1", 100, 0},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10.0  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=0.0  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL='0'  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=4294967296  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20.0  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1  NLB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1  NLB=0", 300, 0},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  RECSIZE=512  NL=0  NS=512  NB=1  NLB=6", 3172, 0},
    {"LBLSIZE=0  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=0  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=0", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=-100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  RECSIZE=-20  NL=10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=-10  NS=20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=-20  NB=1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=-1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1  NBB=-5", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=1  RECSIZE=20  NL=10  NS=20  NB=1  NLB=-1", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='BYTE'  EOL=0  NL=10  NS=20  NB=1", -1, KVAL_EMPTY},
    {"PDS_VERSION_ID = PDS3  RECORD_BYTES = 512", -1, KVAL_EMPTY},
    // Beyond 32 bits: 1000 + 100000 x 2 x 100000 x 2.
    {"LBLSIZE=1000  FORMAT='HALF'  EOL=1  NL=100000  NS=100000  NB=2", INT64_C(40000001000), 0},
    {"LBLSIZE=100  FORMAT='DOUB'  EOL=1  NL=2147483647  NS=2147483647  NB=2147483647  NBB=2147483647", -1,
     KVAL_ILLEGAL_SYNTAX},
    // Compressed images end where EOCI1 + 2^32 x EOCI2 says.
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=1090  EOCI2=0", 1090, 0},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=1090", 1090, 0},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC'  EOCI1=1090  EOCI2=1",
     INT64_C(4294968386), 0},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=3000000000", INT64_C(3000000000),
     0},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=4294967295  EOCI2=2",
     INT64_C(12884901887), 0},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=0  EOCI2=0", -1,
     KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=50", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=-1090", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=1090.0", -1, KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=4294967296", -1,
     KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=20  NS=20  NB=1  COMPRESS='BASIC2'  EOCI1=1090  EOCI2=-1", -1,
     KVAL_ILLEGAL_SYNTAX},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=2  NS=20  NB=1  COMPRESS='NONE'  EOCI1=1090", 180, 0},
    {"LBLSIZE=100  FORMAT='HALF'  EOL=1  NL=2  NS=20  NB=1  COMPRESS='none'  EOCI1=1090", 180, 0},
};

TEST(EndOfFileLabel, OffsetsAndRefusals) {
    for (const offset_case &c : OFFSET_CASES) {
        SCOPED_TRACE(c.label);
        // Refused rows get a trailing label too, at 2000, so the refusal has to come from the
        // front label and not from a file that ends early.
        vicar_file vicar(c.label, c.offset >= 0 ? c.offset : 2000);
        ASSERT_NE(vicar.tree, nullptr);
        KVAL_parameter *eol = KVAL_get_PDS_EOL(vicar.stream, vicar.tree);
        if (c.offset >= 0)
            expect_appended(vicar, eol, c.offset);
        else
            expect_refused(vicar, eol, c.error, false);
    }
}

TEST(EndOfFileLabel, EveryPixelFormatInTableOrder) {
    const struct {
        const char *format;
        int bytes;
    } formats[] = {{"BYTE", 1}, {"HALF", 2}, {"WORD", 2}, {"FULL", 4}, {"LONG", 4},
                   {"REAL", 4}, {"DOUB", 8}, {"COMP", 8}};
    for (const auto &format : formats) {
        SCOPED_TRACE(format.format);
        std::string label = std::string("LBLSIZE=100  FORMAT='") + format.format + "'  EOL=1  NL=2  NS=3  NB=2  NBB=1";
        // The label asks for 2 lines in 2 bands, each line with 1 prefix byte and 3 pixels. BYTE
        // gives 100 + 4 x 4 = 116 and DOUB gives 100 + 4 x 25 = 200, so a wrong pixel width leads
        // to another offset and fails the seek check.
        int64_t offset = 100 + 2 * 2 * (1 + 3 * format.bytes);
        vicar_file vicar(label, offset);
        expect_appended(vicar, KVAL_get_PDS_EOL(vicar.stream, vicar.tree), offset);
    }
}

// Values from one call must not leak into the next. The first label sets NBB=10 and ends at 100 +
// 10 x (10 + 20) = 400. The second has no NBB, and with a leftover 10 it would be sought at 400
// instead of 300.
TEST(EndOfFileLabel, TwoCallsInARowJudgeOnlyTheirOwnLabel) {
    vicar_file first("LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1  NBB=10", 400);
    expect_appended(first, KVAL_get_PDS_EOL(first.stream, first.tree), 400);
    vicar_file second("LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1", 300);
    expect_appended(second, KVAL_get_PDS_EOL(second.stream, second.tree), 300);
    // FORMAT is missing here, and a label does lie at 300. A BYTE remembered from the second call
    // would therefore succeed instead of being refused.
    vicar_file third("LBLSIZE=100  EOL=1  NL=10  NS=20  NB=1", 300);
    expect_refused(third, KVAL_get_PDS_EOL(third.stream, third.tree), KVAL_ILLEGAL_SYNTAX, false);
}

TEST(EndOfFileLabel, TheAppendedGroupIsWrittenAsEOL) {
    vicar_file vicar("LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1", 300);
    ASSERT_NE(KVAL_get_PDS_EOL(vicar.stream, vicar.tree), nullptr);
    std::string text = test_text::written(vicar.tree);
    // The group follows NB, the last member of the front label, and its own members are indented
    // by a tab. The next check shows that END still closes the whole text after END_GROUP.
    EXPECT_NE(text.find("NB = 1\r\nGROUP = EOL\r\n\tLBLSIZE = 60\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tTASK = 'TEST'\r\nEND_GROUP = EOL\r\nEND\r\n"), std::string::npos) << text;
}

TEST(EndOfFileLabel, BadArguments) {
    vicar_file vicar("LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1", 300);
    EXPECT_EQ(KVAL_get_PDS_EOL(nullptr, vicar.tree), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(KVAL_get_PDS_EOL(vicar.stream, nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    // Neither call may touch the tree, not even the first, which was given a valid tree with a
    // null stream.
    EXPECT_EQ(KVAL_count_parameters(vicar.tree), vicar.members);
}

TEST(EndOfFileLabel, SeekOrReadFailuresLeaveTheTreeUnchanged) {
    const char front[] = "LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1";
    // Nothing behind the image data: the seek succeeds, the read finds nothing.
    vicar_file short_file(front, -1);
    // The front label is sound, so the call gets as far as seeking to 300. The file ends long
    // before that, and the read returns no bytes.
    expect_refused(short_file, KVAL_get_PDS_EOL(short_file.stream, short_file.tree), KVAL_READ_ERROR, true);

    // A stream that cannot seek.
    int ends[2];
    // A pipe has no file position, so seeking on its stream fails.
    ASSERT_EQ(pipe(ends), 0);
    FILE *pipe_stream = fdopen(ends[0], "r");
    // With the writing end closed, a read from the pipe would meet end of file at once instead of
    // blocking the test.
    close(ends[1]);
    // Supplies a tree whose label is valid and present at 300. The stream handed to the call is
    // the pipe, so only that can cause the refusal.
    vicar_file vicar(front, 300);
    expect_refused(vicar, KVAL_get_PDS_EOL(pipe_stream, vicar.tree), KVAL_READ_ERROR, true);
    std::fclose(pipe_stream);
}

TEST(EndOfFileLabel, ExhaustedMemoryLeavesTheTreeUnchanged) {
    vicar_file vicar("LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=10  NS=20  NB=1  RECSIZE=20", 300);
    ASSERT_NE(vicar.tree, nullptr);
    // The tree is not rebuilt between rounds, so each round has to leave it as it found it,
    // whether the call succeeds or not.
    long refused = alloc_fail::walk([&](long) {
        KVAL_parameter *eol = KVAL_get_PDS_EOL(vicar.stream, vicar.tree);
        if (eol == nullptr) {
            // A keyword search that runs out of memory counts as not found (only the last
            // search of a selection table reports its code), so the label may also be
            // refused as having no end-of-file label or as faulty.
            EXPECT_TRUE(KVAL_errno == KVAL_OUT_OF_MEMORY || KVAL_errno == KVAL_EMPTY ||
                        KVAL_errno == KVAL_ILLEGAL_SYNTAX)
                << KVAL_errno;
            EXPECT_EQ(KVAL_count_parameters(vicar.tree), vicar.members);
        } else {
            EXPECT_EQ(vicar.last_member(), eol);
            // Takes the new group out again and releases it, so that the next round starts from
            // the original member count.
            KVAL_remove_parameter(vicar.tree, eol);
        }
    });
    // Only a lower bound: the call needs several allocations, and their exact number is not fixed
    // here.
    EXPECT_GE(refused, 3);
}

// A front label of a label-only file and the given end-of-file label behind it, read as
// KVAL_get_PDS_EOL reads them.
struct label_only_file {
    sparse_file file;
    FILE *stream = nullptr;
    KVAL_parameter *tree = nullptr;
    KVAL_parameter *eol = nullptr;
    int code = -1;

    explicit label_only_file(const std::string &eol_label) {
        file.put(0, "LBLSIZE=100  FORMAT='BYTE'  EOL=1  NL=0  NS=20  NB=1");
        file.put(100, eol_label);
        stream = file.open();
        tree = KVAL_read_aggregate(stream, 0, nullptr);
        eol = KVAL_get_PDS_EOL(stream, tree);
        code = KVAL_errno;
    }
    ~label_only_file() {
        KVAL_free_parameter(tree);
        if (stream) std::fclose(stream);
    }
    // The code and the member count of the end-of-file label read by itself.
    std::pair<int, int> read_alone() {
        if (fseeko(stream, 100, SEEK_SET) != 0) return {-1, -1};
        KVAL_parameter *alone = KVAL_read_aggregate(stream, KVAL_EOL_READ_LIMIT, nullptr);
        int code = KVAL_errno;
        int members = KVAL_count_parameters(alone);
        KVAL_free_parameter(alone);
        return {code, members};
    }
};

std::string repeated(const std::string &text, std::size_t times) {
    std::string all;
    all.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) all += text;
    return all;
}

TEST(EndOfFileLabel, TheReadStopsAtItsLimit) {
    const std::string statement = "AB = 12\n";
    const std::size_t fit = KVAL_EOL_READ_LIMIT / statement.size();

    label_only_file within(repeated(statement, fit - 10));
    ASSERT_NE(within.eol, nullptr);
    EXPECT_EQ(within.code, KVAL_NO_ERROR);
    EXPECT_EQ(KVAL_count_parameters(within.eol), static_cast<int>(fit - 10));

    // Far beyond the limit only what lies within it is read, cut as the reader cuts: the
    // last statement within the limit ends its line there, and the name behind the limit
    // shows that it is whole, so it is kept.
    label_only_file beyond(repeated(statement, 4 * fit));
    ASSERT_NE(beyond.eol, nullptr);
    int members = KVAL_count_parameters(beyond.eol);
    EXPECT_EQ(beyond.code, KVAL_READ_LIMIT);
    EXPECT_EQ(members, static_cast<int>(fit));
    EXPECT_EQ(beyond.read_alone(), std::make_pair(beyond.code, members));
}

TEST(EndOfFileLabel, AWarningOfTheReadOutlivesTheAppend) {
    label_only_file repaired("LBLSIZE=60  TASK='TEST'  MARK='unterminated");
    ASSERT_NE(repaired.eol, nullptr);
    EXPECT_NE(repaired.code, KVAL_NO_ERROR);
    EXPECT_EQ(repaired.read_alone(), std::make_pair(repaired.code, KVAL_count_parameters(repaired.eol)));
    EXPECT_EQ(repaired.tree->value.parameters[KVAL_count_parameters(repaired.tree) - 1], repaired.eol);
}

std::string file_bytes(const std::string &path) { return test_text::read_file(path); }

TEST(EndOfFileLabel, EveryVicarFileOfTheCorpus) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int with_label = 0, without_label = 0;
    for (const test_text::corpus_file &entry : test_text::corpus()) {
        if (entry.kind != "vicar-eol" && entry.kind != "vicar") continue;
        SCOPED_TRACE(entry.full_path());
        std::string bytes = file_bytes(entry.full_path());
        sparse_file file;
        // The whole file goes in as one piece at offset 0, which gives real files the same record
        // of seeks as the made-up ones.
        file.put(0, bytes);
        FILE *stream = file.open();
        KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, nullptr);
        ASSERT_NE(tree, nullptr);
        int members = KVAL_count_parameters(tree);
        file.absolute_seeks.clear();
        KVAL_parameter *eol = KVAL_get_PDS_EOL(stream, tree);
        if (entry.kind == "vicar-eol") {
            ++with_label;
            EXPECT_NE(eol, nullptr) << KVAL_errmsg[KVAL_errno & 15];
            // The check above does not end the test when the label is missing. This condition
            // keeps the null group from being used, and the remaining files are still examined.
            if (eol != nullptr) {
                EXPECT_GT(KVAL_count_parameters(eol), 0);
                EXPECT_EQ(KVAL_count_parameters(tree), members + 1);
                ASSERT_FALSE(file.absolute_seeks.empty());
                auto offset = static_cast<std::size_t>(file.absolute_seeks[0]);
                // The offset is judged by the file itself: the seven bytes at the first absolute
                // seek must spell LBLSIZE, the keyword a VICAR label starts with.
                EXPECT_EQ(bytes.compare(offset, 7, "LBLSIZE"), 0) << "at offset " << offset;
            }
        } else {
            ++without_label;
            EXPECT_EQ(eol, nullptr);
            EXPECT_EQ(KVAL_count_parameters(tree), members);
        }
        KVAL_free_parameter(tree);
        std::fclose(stream);
    }
    // Without these two checks a corpus that lacks one of the kinds would pass without having
    // tested it.
    EXPECT_GT(with_label, 0);
    EXPECT_GT(without_label, 0);
}

}  // namespace

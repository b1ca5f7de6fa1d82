// White space and comments, comment text, quoted strings, units and the reserved-character check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "KVAL.h"
#include "alloc_fail.h"

namespace {

// Sets the two scanner settings for one case and puts the defaults back afterwards.
struct scanner_mode {
    // Both settings are globals of the scanner, so an object of this type must live as long as the
    // calls it is meant to affect. Declared inside a loop body, it is rebuilt for each row, and no
    // row inherits the mode of the one before.
    scanner_mode(bool strict, bool verbatim = false) {
        KVAL_strict = strict;
        KVAL_verbatim_strings = verbatim;
    }
    // Writes zero rather than the values found at construction. Two of these alive in one scope
    // would therefore not nest: the end of the inner one would also switch off the outer one's
    // settings.
    ~scanner_mode() {
        KVAL_strict = 0;
        KVAL_verbatim_strings = 0;
    }
};

// Where a scanner stopped, as an offset into the text (-1 when nothing was stored).
long offset(const char *text, const char *position) { return position ? position - text : -1; }

// Makes control characters visible in failure messages. A real vertical tab becomes \VT rather
// than \v, because the quoted strings under test also use a backslash followed by the letter v as
// a marker, and the two must not look alike.
std::string shown(const char *text) {
    std::string out;
    for (const char *c = text; *c; ++c) {
        switch (*c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\VT"; break;
        case '\t': out += "\\t"; break;
        default: out += *c;
        }
    }
    return out;
}

// A scanner result: compares and releases it.
void expect_text(char *result, const char *expected, const std::string &context) {
    // The null cases are split off first because shown() reads through its pointer. A null result
    // where text was expected is reported without ending the test, so the remaining rows still
    // run.
    if (expected == nullptr) {
        EXPECT_EQ(result, nullptr) << context;
    } else if (result == nullptr) {
        ADD_FAILURE() << context << ": null result, expected \"" << shown(expected) << "\"";
    } else {
        EXPECT_EQ(shown(result), shown(expected)) << context;
    }
    // The scanners hand over malloc'd text that the caller owns. Freeing here covers every branch,
    // a null result included, so callers must not touch the pointer again.
    std::free(result);
}

// Equal to what offset() gives for a null pointer, so one number column can hold both a position
// and a null result.
const long NOT_FOUND = -1;

TEST(SkipWhiteSpace, StopsAtTheNextSignificantCharacter) {
    struct {
        const char *text;
        bool strict;
        long stop;  // NOT_FOUND: null result
        int code;
    } cases[] = {
        {" & & x", false, 5, 0},
        {"&", false, 1, 0},
        {"", false, 0, 0},
        {" \t\r\n\f\vx", false, 6, 0},
        {"/*/ x */y", false, 8, 0},
        {"/* a /* b */ c */", false, 13, 0},
        {"/* one */ & /* two */\n z", false, 23, 0},
        {"/ x", false, 0, 0},
        {"/* open\nNEXT", false, 8, KVAL_MISSING_COMMENT_END},
        {"/* open\nNEXT", true, NOT_FOUND, KVAL_MISSING_COMMENT_END},
        {"/* open", false, 7, KVAL_MISSING_COMMENT_END},
        {"/* open", true, NOT_FOUND, KVAL_MISSING_COMMENT_END},
        {"/* a */ /* b\r\n/* c\n  d", false, 21, KVAL_MISSING_COMMENT_END},
    };
    for (const auto &row : cases) {
        scanner_mode mode(row.strict);
        // Needed for each row, since this function does not clear the code itself; a code left by
        // one row would otherwise show up in the next.
        KVAL_errno = 0;
        const char *stop = KVAL_skip_white_space_and_comments(row.text);
        EXPECT_EQ(offset(row.text, stop), row.stop) << shown(row.text) << " strict " << row.strict;
        EXPECT_EQ(KVAL_errno, row.code) << shown(row.text) << " strict " << row.strict;
    }
}

// The first code recorded wins: neither a clean scan nor an unclosed comment replaces it. A null
// argument is the exception and overwrites whatever was there. The calls build on each other, so
// their order matters.
TEST(SkipWhiteSpace, KeepsAnEarlierCode) {
    KVAL_errno = KVAL_RESERVED_CHARACTER;
    EXPECT_STREQ(KVAL_skip_white_space_and_comments("  x"), "x");
    EXPECT_EQ(KVAL_errno, KVAL_RESERVED_CHARACTER);
    EXPECT_STREQ(KVAL_skip_white_space_and_comments("/* open\nx"), "x");
    EXPECT_EQ(KVAL_errno, KVAL_RESERVED_CHARACTER);
    EXPECT_EQ(KVAL_skip_white_space_and_comments(nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
}

TEST(ScanComments, CollectsTheCommentsInFront) {
    struct {
        const char *text;
        bool strict;
        const char *comment;
        long end;
        int code;
    } cases[] = {
        {" /* one */\n/* two\r\n  lines */ A", false, " one \n two\n  lines ", 30, 0},
        {"/* one */", false, " one ", 9, 0},
        {"/**/", false, "", 4, 0},
        {"/**//* b */x", false, "\n b ", 11, 0},
        {"/*/ x */y", false, "/ x ", 8, 0},
        {"/* a /* b */ c */", false, " a /* b ", 13, 0},
        {"/* a\n\n\rb\fc */", false, " a\nb\nc ", 13, 0},
        {"/* open\nNEXT", false, " open", 8, 0},
        {"/* open\nNEXT", true, nullptr, 12, KVAL_MISSING_COMMENT_END},
        {"/* open", false, nullptr, 7, KVAL_MISSING_COMMENT_END},
        {"/* a */ /* b", false, nullptr, 12, KVAL_MISSING_COMMENT_END},
        // A comment that runs over its line into the next one lost its "*/": it ends with its line.
        {"/* a */ /* b\n /* c */ d", false, " a \n b\n c ", 22, 0},
        {"/* a */ /* b\n /* c */ d", true, nullptr, 23, KVAL_MISSING_COMMENT_END},
        // A "*" that closes nothing, a "/*" before the first line end, a close right after a
        // line end, a "*" at the end of the text, and each kind of line end.
        {"/* a * b */x", false, " a * b ", 11, 0},
        {"/* a **/x", false, " a *", 8, 0},
        {"/* a *", false, nullptr, 6, KVAL_MISSING_COMMENT_END},
        {"/* a *\n b */ x", false, " a *\n b ", 13, 0},
        {"/* a /* b\n c */ x", false, " a /* b\n c ", 16, 0},
        {"/* a \r\n*/x", false, " a \n", 9, 0},
        {"/*\n*/", false, "\n", 5, 0},
        {"/* a\f b */x", false, " a\n b ", 10, 0},
        {"/* a\v/* b */ x", false, " a\n b ", 13, 0},
        {"/* a\v/* b */ x", true, nullptr, 14, KVAL_MISSING_COMMENT_END},
        {"", false, nullptr, 0, 0},
        {"  x", false, nullptr, 2, 0},
        {"   ", false, nullptr, 3, 0},
        {"& /* c */", false, nullptr, 0, 0},
        {"/* c */ & /* d */", false, " c ", 8, 0},
    };
    for (const auto &row : cases) {
        scanner_mode mode(row.strict);
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;  // cleared on entry
        const char *end = nullptr;
        std::string context = shown(row.text) + (row.strict ? " strict" : " lenient");
        expect_text(KVAL_scan_comments(row.text, &end), row.comment, context);
        EXPECT_EQ(offset(row.text, end), row.end) << context;
        EXPECT_EQ(KVAL_errno, row.code) << context;
    }
}

TEST(ScanComments, NullTextLeavesTheEndPosition) {
    const char *end = "untouched";
    // Remembers the address, because the check is that the pointer itself was not reassigned, not
    // that the text is equal.
    const char *before = end;
    EXPECT_EQ(KVAL_scan_comments(nullptr, &end), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(end, before);
}

TEST(ScanQuotedString, FindsTheClosingMark) {
    struct {
        const char *text;
        const char *contents;
        long end;
        int code;
    } cases[] = {
        {"'a\\'b' rest", "a\\'b", 6, 0},
        {"  \"x\" y", "x", 5, 0},
        {"\"it's\"", "it's", 6, 0},
        {"'say \"hi\"'", "say \"hi\"", 10, 0},
        {"''", "", 2, 0},
        {"'a\\\\'", nullptr, 0, KVAL_MISSING_QUOTE_END},  // at the opening quote
        {"\"never closed", nullptr, 0, KVAL_MISSING_QUOTE_END},
        // lenient: a string never closed ends before a line that begins an assignment
        {"\"open\nB = 2", "open", 5, KVAL_MISSING_QUOTE_END},
        // a closing mark that opens a later string was no closing mark
        {"\"open\nB = \"two\"", "open", 5, KVAL_MISSING_QUOTE_END},
        {"\"two\nlines\nB = 2\"\n", "two lines B = 2", 17, 0},
        {"", nullptr, 0, 0},
        {"   ", nullptr, 3, KVAL_MISSING_QUOTE_END},
    };
    for (const auto &row : cases) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        const char *end = nullptr;
        expect_text(KVAL_scan_quoted_string(row.text, &end), row.contents, shown(row.text));
        EXPECT_EQ(offset(row.text, end), row.end) << shown(row.text);
        EXPECT_EQ(KVAL_errno, row.code) << shown(row.text);
    }
    const char *end = "untouched";
    const char *before = end;
    EXPECT_EQ(KVAL_scan_quoted_string(nullptr, &end), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
    EXPECT_EQ(end, before);
}

// A line break and the blanks around it fold to one space, or to nothing after a hyphen, at the
// start, or right after a closing \v marker. Blanks with no line break beside them stay. Between
// two \v markers the text is kept as it is, and a marker at the very end of the string is dropped,
// so abc\vxyz\v gives abc\vxyz.
TEST(ScanQuotedString, FoldsLinesOutsideVerbatimSections) {
    struct {
        const char *contents;
        const char *folded;
    } cases[] = {
        {"auto-\n   matic", "automatic"},
        {"a - \n b", "a b"},
        {"abc   \n   def", "abc def"},
        {"line1\n\n\nline2", "line1 line2"},
        {"abc \r\n\r\n  def", "abc def"},
        {"one\r\ntwo", "one two"},
        {"\n abc", "abc"},
        {"  \n  abc", "abc"},
        {"abc\n", "abc "},
        {"abc  \n  ", "abc "},
        {"abc-\n", "abc"},
        {"  \n  ", ""},
        {"  abc  ", "  abc  "},
        {"abc\n   def   ", "abc def   "},
        {"a\tb  c", "a\tb  c"},
        {"a\fb", "a b"},
        {"a\vb", "a b"},
        {"x\\vkeep\n  this\\v folded\n  here", "x\\vkeep\n  this\\v folded here"},
        {"abc\\vxyz\\vdef", "abc\\vxyz\\vdef"},
        {"abc\\vxyz\\v", "abc\\vxyz"},
        {"abc\\v", "abc"},
        {"\\vxyz", "\\vxyz"},
        {"\\v\\v", "\\v"},
        {"abc\n\\vxyz\\v", "abc \\vxyz"},
        {"a\\vb\nc\\v\nd", "a\\vb\nc\\vd"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto &row : cases) {
        std::string text = "\"" + std::string(row.contents) + "\" tail";
        const char *end = nullptr;
        expect_text(KVAL_scan_quoted_string(text.c_str(), &end), row.folded, shown(row.contents));
        // The end lies just past the closing mark: the length of the raw contents plus the two
        // quotation marks, however much folding shortened the result.
        EXPECT_EQ(offset(text.c_str(), end), static_cast<long>(std::strlen(row.contents) + 2));
        EXPECT_EQ(KVAL_errno, 0);
    }
}

TEST(ScanQuotedString, VerbatimSettingKeepsTheContents) {
    // With the second setting on, nothing is folded and even a final \v marker is kept, where the
    // folding mode would turn abc\v into abc.
    scanner_mode mode(false, true);
    const char *cases[] = {"x\n  y\\vz", "auto-\n matic", "abc\\v", "  \n  "};
    for (const char *contents : cases) {
        std::string text = "'" + std::string(contents) + "'";
        expect_text(KVAL_scan_quoted_string(text.c_str(), nullptr), contents, shown(contents));
    }
}

TEST(ScanUnits, NormalisesTheUnitsText) {
    struct {
        const char *text;
        bool strict;
        const char *units;
        long end;
        int code;
    } cases[] = {
        {"<km  per   s>", false, "km per s", 13, 0},
        {"< km >", false, "km", 6, 0},
        {"<km /* per */ s>", false, "km s", 16, 0},
        {"<km & s>", false, "km s", 8, 0},
        {"<km\nper s>", false, "km per s", 10, 0},
        {"<>", false, "", 2, 0},
        {"<  >", false, "", 4, 0},
        {"<km/*c*/ s>", false, "km/*c*/ s", 11, 0},
        {"  /* c */ & <m> x", false, "m", 15, 0},
        {"<km, 5", false, "km", 3, KVAL_MISSING_UNITS_END},
        {"<km, 5", true, nullptr, 0, KVAL_MISSING_UNITS_END},
        {"<km/s;", false, "km/s", 5, KVAL_MISSING_UNITS_END},
        {"<km\n B = 6\n END", false, "km", 3, KVAL_MISSING_UNITS_END},
        // A ">" behind "=", a second "<" or a statement word ends later units: these end
        // with their line.
        {"<km\nB = 6 <m>", false, "km", 3, KVAL_MISSING_UNITS_END},
        {"<km\nB = 6 <m>", true, nullptr, 0, KVAL_MISSING_UNITS_END},
        {"<km\nEND_GROUP>", false, "km", 3, KVAL_MISSING_UNITS_END},
        {"<km\n/s>", false, "km /s", 7, 0},
        {"km", false, nullptr, 0, KVAL_ILLEGAL_SYNTAX},
        {"", false, nullptr, 0, KVAL_ILLEGAL_SYNTAX},
        {"  ;", false, nullptr, 2, KVAL_ILLEGAL_SYNTAX},
        {"/* open", true, nullptr, 0, KVAL_MISSING_COMMENT_END},
        {"/* open\n<m>", false, "m", 11, KVAL_MISSING_COMMENT_END},
        {"< /* open\n km>", true, nullptr, 0, KVAL_MISSING_COMMENT_END},
        {"< /* open\n km>", false, "km", 14, KVAL_MISSING_COMMENT_END},
        {"<a /* open\n b /* c */ d>", false, "a d", 24, 0},
        // A comment that holds the closing mark: the units end at that mark, and the rest of
        // the comment is dropped with them.
        {"< /* > */ km>", false, "", 6, 0},
        {"<a /* > */ km>", false, "a", 7, 0},
        // A lenient cut-off inside a comment that closes later.
        {"< /* , */ km", false, "", 5, KVAL_MISSING_UNITS_END},
    };
    for (const auto &row : cases) {
        scanner_mode mode(row.strict);
        KVAL_errno = KVAL_RESERVED_CHARACTER;
        const char *end = nullptr;
        std::string context = shown(row.text) + (row.strict ? " strict" : " lenient");
        expect_text(KVAL_scan_units(row.text, &end), row.units, context);
        EXPECT_EQ(offset(row.text, end), row.end) << context;
        EXPECT_EQ(KVAL_errno, row.code) << context;
    }
    EXPECT_EQ(KVAL_scan_units(nullptr, nullptr), nullptr);
    EXPECT_EQ(KVAL_errno, KVAL_BAD_ARGUMENT);
}

// Reserved characters are looked for through the whole symbol first, and unprintable ones only if
// none is found. With byte 1 at offset 1 and a plus sign at offset 3, the answer is therefore 3.
TEST(CombSymbol, FindsReservedBeforeUnprintable) {
    struct {
        const char *symbol;
        long found;
    } cases[] = {
        {"", NOT_FOUND},       {"abc_DEF-1.5:x/y*z", NOT_FOUND},
        {"a b", 1},            {"a\x7f" "b", 1},
        {"caf\xe9", 3},        {"a\x01" "b+c", 3},
        {"x[1]", 1},           {"\t", 0},
        {"a=b", 1},            {"q'", 1},
        {"\x80\x81", 0},       {"ok\x1f", 2},
    };
    for (const auto &row : cases) {
        // An unrelated code is planted to show that this check reports only through its return
        // value and leaves the code alone.
        KVAL_errno = KVAL_EMPTY;
        EXPECT_EQ(offset(row.symbol, KVAL_comb_symbol(row.symbol)), row.found) << shown(row.symbol);
        EXPECT_EQ(KVAL_errno, KVAL_EMPTY);
    }
    EXPECT_EQ(KVAL_comb_symbol(nullptr), nullptr);
    for (const char *reserved = "{}()[]<>&\"',=;#%~|+! \t\r\n\f\v"; *reserved; ++reserved) {
        // Each reserved character sits between two harmless letters, so the only right answer is
        // offset 1. The message prints it as a number, since several of them are invisible.
        char symbol[] = {'a', *reserved, 'b', '\0'};
        EXPECT_EQ(offset(symbol, KVAL_comb_symbol(symbol)), 1) << int(*reserved);
    }
}

// Each operation runs with every one of its allocations failing in turn.
template <typename Scan>
void walk_failures(const char *name, Scan scan) {
    long refused = alloc_fail::walk([&](long nth) {
        const char *end = nullptr;
        char *result = scan(&end);
        // A null result is acceptable only with the memory code. A text is acceptable too and is
        // released here; its contents are not compared.
        if (result == nullptr) {
            EXPECT_EQ(KVAL_errno, KVAL_OUT_OF_MEMORY) << name << " allocation " << nth;
        } else {
            std::free(result);
        }
    });
    // Guards against an empty pass: if no allocation was ever refused, the checks above would have
    // proved nothing.
    EXPECT_GT(refused, 0) << name;
}

TEST(LexicalAllocation, EveryFailureIsReported) {
    // Forty comments of 25 or 26 bytes make about a kilobyte of input, each with a CR LF pair
    // inside, so joining and line-break handling both run while allocations fail.
    std::string comments;
    for (int i = 0; i < 40; ++i) comments += "/* comment number " + std::to_string(i) + "\r\n */\n";
    comments += "A = 1";
    walk_failures("comments", [&](const char **end) { return KVAL_scan_comments(comments.c_str(), end); });
    // One string that takes in a hyphen join, a \v section and a final line break, so the refusals
    // strike a scan that has real folding to do.
    walk_failures("quoted", [](const char **end) {
        return KVAL_scan_quoted_string("\"folded-\n  text\\v kept \\v more\n\"", end);
    });
    walk_failures("units", [](const char **end) { return KVAL_scan_units(" <km /* c */ per s>", end); });
    // Stays in force until the test ends, so it must come after the quoted case above, which needs
    // folding switched on.
    scanner_mode verbatim(false, true);
    walk_failures("verbatim", [](const char **end) { return KVAL_scan_quoted_string("'a\nb'", end); });
}

}  // namespace

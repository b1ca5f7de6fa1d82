// Whole labels in the styles of the archives (KVAL_write_label_styled): every corpus label
// the writer writes reads back as the same tree in each style; the exact text of each
// style; PDS3's long lines broken only where reading joins them again; the writer's
// refusals kept, with nothing written; the C++ layer and the kval tool on top.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fail.h"
#include "kval.hpp"
#include "kval_json.hpp"
#include "test_text.h"
#include "test_trees.h"
#include "tree_dump.h"

namespace {

constexpr int STYLES[] = {KVAL_STYLE_PVL, KVAL_STYLE_ISIS, KVAL_STYLE_PDS3};

const char *style_name(int style) {
    return style == KVAL_STYLE_PVL ? "pvl" : style == KVAL_STYLE_ISIS ? "isis" : "pds3";
}

// Reals as the shortest text that reads back the same, so that trees compare to the bit.
KVAL_options round_trip_reals() {
    KVAL_options options = KVAL_thread_options();
    options.real_number_format = KVAL_ROUND_TRIP_REALS;
    return options;
}

// What KVAL_write_label_styled writes, through a temporary file (whose buffers the C
// library keeps to itself, so that allocation walks see only the writer's own).
std::string styled(const KVAL_parameter *tree, int style, int *code = nullptr) {
    std::FILE *stream = std::tmpfile();
    KVAL_options options = round_trip_reals();
    int result = KVAL_write_label_styled(tree, stream, style, &options);
    std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
    std::rewind(stream);
    text.resize(std::fread(&text[0], 1, text.size(), stream));
    std::fclose(stream);
    if (code != nullptr) *code = result;
    return text;
}

// The plain writer's text of the whole tree, with the same reals.
std::string writer_text(const KVAL_parameter *tree, int *code = nullptr) {
    const char *format = KVAL_real_number_format;
    KVAL_real_number_format = KVAL_ROUND_TRIP_REALS;
    std::string text = test_text::written(tree, 0, code);
    KVAL_real_number_format = format;
    return text;
}

// The text read as a file is read, from a stream without a limit.
struct reading {
    kval::parameter_ptr tree;
    int outcome = -1;
};
reading read_back(const std::string &text, bool strict) {
    reading got;
    std::FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
    if (stream == nullptr) return got;
    KVAL_options options = KVAL_thread_options();
    options.strict = strict;
    got.tree.reset(KVAL_read_aggregate_with(stream, ~0UL, nullptr, &options));
    got.outcome = KVAL_last_verdict()->outcome;
    std::fclose(stream);
    return got;
}

// Integers as the number and radix they stand for: the writer writes 16#-4B# and
// -16#4B# alike, and a radix of 0 as 10.
void normalize_integer(KVAL_value *value) {
    if (value == nullptr) return;
    if (value->type & KVAL_ARRAY) {
        for (KVAL_value *member : kval::values(value)) normalize_integer(member);
    } else if (value->type == KVAL_INTEGER && value->base <= 0) {
        if (value->base < 0) value->datum.integer = -value->datum.integer;
        value->base = value->base == 0 ? 10 : -value->base;
    }
}

void normalize(KVAL_parameter *aggregate, bool upper_case_keywords) {
    for (KVAL_parameter *member : kval::members(aggregate)) {
        if (kval::is_aggregate(member)) {
            normalize(member, upper_case_keywords);
            continue;
        }
        normalize_integer(member->value.value);
        for (char *c = member->name; upper_case_keywords && *c != '\0'; ++c)
            if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }
}

// Every field of the tree, integers normalized, keywords in upper case when asked (the
// style PDS3 writes them so).
std::string dump(const KVAL_parameter *tree, bool upper_case_keywords = false) {
    kval::parameter_ptr copy = kval::duplicate(tree);
    if (!copy) return "(no tree)";
    normalize(copy.get(), upper_case_keywords);
    return tree_dump::dump(copy.get(), tree_dump::style::exact);
}

// Whether strict reading takes the plain writer's text of the tree back as the tree.
bool strictly_readable(const KVAL_parameter *tree) {
    reading back = read_back(writer_text(tree), true);
    return back.outcome == KVAL_CLEAN && dump(back.tree.get()) == dump(tree);
}

// Whether the text of the tree in the style reads back as the tree (in PDS3, strictly
// when asked, and then also cleanly).
bool reads_back(const KVAL_parameter *tree, const std::string &text, int style, bool strict) {
    reading back = read_back(text, strict);
    bool upper_case = style == KVAL_STYLE_PDS3;
    return back.tree && (!strict || back.outcome == KVAL_CLEAN) && dump(back.tree.get()) == dump(tree, upper_case);
}

kval::parameter_ptr parsed(const std::string &text) {
    kval::result got = kval::parse(text);
    EXPECT_TRUE(got.clean()) << got.message << " in\n" << text;
    return std::move(got.tree);
}

std::vector<std::string> lines_of(const std::string &text, const std::string &line_end) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(line_end, start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + line_end.size();
    }
    return lines;
}

std::size_t longest_line(const std::string &text) {
    std::size_t longest = 0;
    for (const std::string &line : lines_of(text, "\r\n")) longest = std::max(longest, line.size());
    return longest;
}

TEST(StylesCorpus, EveryLabelTheWriterWritesReadsBackInEveryStyle) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int labels = 0, unwritable = 0, strict_pds3 = 0, same[3] = {0, 0, 0};
    std::size_t pds3_lines = 0, long_lines = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.role != "label") continue;
        ++labels;
        SCOPED_TRACE(file.source + "/" + file.path);
        kval::result label = kval::read(file.full_path());
        ASSERT_TRUE(label.tree) << label.message;
        const KVAL_parameter *tree = label.tree.get();
        int code = 0;
        const std::string pvl = styled(tree, KVAL_STYLE_PVL, &code);
        if (code != 0) {
            // Labels the writer cannot write (reals beyond the doubles): no style writes them.
            ++unwritable;
            for (int style : {KVAL_STYLE_ISIS, KVAL_STYLE_PDS3}) {
                int refused = 0;
                EXPECT_EQ(styled(tree, style, &refused), "") << style_name(style);
                EXPECT_EQ(refused, code) << style_name(style);
            }
            continue;
        }
        EXPECT_EQ(pvl, writer_text(tree));
        // What strict reading reads of the plain text it reads of PDS3's.
        bool strict_reads = strictly_readable(tree);
        for (int style : STYLES) {
            SCOPED_TRACE(style_name(style));
            const std::string text = style == KVAL_STYLE_PVL ? pvl : styled(tree, style, &code);
            EXPECT_EQ(code, 0) << KVAL_error_message(code);
            bool strict = style == KVAL_STYLE_PDS3 && strict_reads;
            bool alike = reads_back(tree, text, style, strict);
            EXPECT_TRUE(alike) << text;
            same[style] += alike;
            strict_pds3 += strict && alike;
            if (style != KVAL_STYLE_PDS3) continue;
            for (const std::string &line : lines_of(text, "\r\n")) {
                ++pds3_lines;
                long_lines += line.size() > 80;
            }
        }
    }
    std::printf("styles: %d corpus labels, %d the writer cannot write (skipped)\n", labels, unwritable);
    for (int style : STYLES) std::printf("  %s: %d read back as the same tree\n", style_name(style), same[style]);
    std::printf("  pds3: %d of them read strictly; %zu of %zu lines longer than 80 columns\n", strict_pds3, long_lines,
                pds3_lines);
}

// Laid out as no style lays it out: each style makes its own of it.
const char FIXTURE[] =
    "/* the product */\n"
    "PDS_VERSION_ID=PDS3 Target =Mars\n"
    "OBJECT= Image Lines = 512\n"
    "\tSample_Type = MSB_INTEGER /* limits of the data */ GROUP=Limits\n"
    "Low = 0 Highest = 4095<DN> END_GROUP Flag END_OBJECT=Image END\n";

TEST(Styles, EachStyleLaysOutALabelItsOwnWay) {
    kval::parameter_ptr tree = parsed(FIXTURE);
    struct {
        int style;
        std::string text;
    } cases[] = {
        {KVAL_STYLE_PVL, writer_text(tree.get())},
        {KVAL_STYLE_ISIS,
         "# the product \n"
         "PDS_VERSION_ID = PDS3\n"
         "Target         = Mars\n"
         "Object = Image\n"
         "  Lines       = 512\n"
         "  Sample_Type = MSB_INTEGER\n"
         "  # limits of the data \n"
         "  Group = Limits\n"
         "    Low     = 0\n"
         "    Highest = 4095 <DN>\n"
         "  End_Group\n"
         "  Flag\n"
         "End_Object\n"
         "End\n"},
        {KVAL_STYLE_PDS3,
         "/* the product */\r\n"
         "PDS_VERSION_ID = PDS3\r\n"
         "TARGET         = Mars\r\n"
         "OBJECT = Image\r\n"
         "  LINES       = 512\r\n"
         "  SAMPLE_TYPE = MSB_INTEGER\r\n"
         "  /* limits of the data */\r\n"
         "  GROUP = Limits\r\n"
         "    LOW     = 0\r\n"
         "    HIGHEST = 4095 <DN>\r\n"
         "  END_GROUP = Limits\r\n"
         "  FLAG\r\n"
         "END_OBJECT = Image\r\n"
         "END\r\n"},
    };
    for (const auto &expected : cases) {
        SCOPED_TRACE(style_name(expected.style));
        int code = -1;
        EXPECT_EQ(styled(tree.get(), expected.style, &code), expected.text);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(KVAL_errno, 0);
    }
}

// Long values in PDS3: broken after a comma or at a space of a quoted text, the next line
// under the value's first element; what does not fit on a line of its own stays whole.
TEST(Styles, PdsBreaksLongValuesToStayWithinEightyColumns) {
    struct {
        const char *what, *label, *text;
        bool within;
    } cases[] = {
        {"a sequence", "Seq = (1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007, 1000008, 1000009, 1000010)",
         "SEQ = (1000001, 1000002, 1000003, 1000004, 1000005, 1000006, 1000007, 1000008,\r\n"
         "       1000009, 1000010)\r\n",
         true},
        {"sequences of sets with units",
         "Ranges = ({1.5, 2.5} <km>, {3.5, 4.5} <km>, {5.5, 6.5} <km>, {7.5, 8.5} <km>, {9.5, 10.5} <km>) <m>",
         "RANGES = ({1.5, 2.5} <km>, {3.5, 4.5} <km>, {5.5, 6.5} <km>, {7.5, 8.5} <km>,\r\n"
         "          {9.5, 10.5} <km>) <m>\r\n",
         true},
        {"a quoted text",
         "Note = \"The quick brown fox jumps over the lazy dog, then it runs on and on over the hills until night.\"",
         "NOTE = \"The quick brown fox jumps over the lazy dog, then it runs on and on over\r\n"
         "        the hills until night.\"\r\n",
         true},
        {"a text not broken after a hyphen or at a double space",
         "Note = \"Seventy characters of text come first here, all to reach the well- known  column of it.\"",
         "NOTE = \"Seventy characters of text come first here, all to reach the\r\n"
         "        well- known  column of it.\"\r\n",
         true},
        {"an element too long for any line",
         "Seq = (1, \"AnElementThatIsFarTooLongToFitOnAnyLineOfEightyColumnsHoweverItIsIndented\", 2)",
         "SEQ = (1,\r\n"
         "       \"AnElementThatIsFarTooLongToFitOnAnyLineOfEightyColumnsHoweverItIsIndented\",\r\n"
         "       2)\r\n",
         false},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.what);
        kval::parameter_ptr tree = parsed(std::string(example.label) + "\nEnd\n");
        int code = -1;
        std::string text = styled(tree.get(), KVAL_STYLE_PDS3, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text, std::string(example.text) + "END\r\n");
        EXPECT_EQ(longest_line(text) <= 80, example.within);
        EXPECT_TRUE(reads_back(tree.get(), text, KVAL_STYLE_PDS3, strictly_readable(tree.get())));
    }
}

// Values whose every break point is a trap: reading would fold the break into something
// else (spaces that are no single space, a hyphen that joins, a verbatim mark), or take
// the next line for a statement (an element that is a statement word). Each still reads
// back as the same tree, strictly where the plain text does.
TEST(Styles, PdsBreaksOnlyWhereReadingJoinsTheLinesAgain) {
    const std::string pad(60, 'x');
    const std::string values[] = {
        "\"" + pad + "  two  spaces  apart  each  time  around  the  middle  of  it\"",
        "\"" + pad + " a- b- c- d- e- f- g- h- i- j- k- l- m- n- o- p- q- r- s- t- u-\"",
        "\"" + pad + "\tand\ttabs\tbetween\tthe\twords\tand a space or two at the end \"",
        "\" " + pad + " with a space at the start, and words after it as far as needed\"",
        "\"" + pad + " a\\v verbatim mark that keeps the text as it is written here\"",
        "\"" + pad + " END_OBJECT = X END GROUP = G END_GROUP END_OBJECT END Object = O End\"",
        "(" + pad + ", END <m>, GROUP <m>, EndObject <m>, END_OBJECT <m>, END <m>, END <m>)",
        "(" + pad + ", END, GROUP, EndObject, END_OBJECT, END, END, END, END, END, END)",
    };
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        kval::parameter_ptr tree = parsed("Name = " + value + "\nEnd\n");
        int code = -1;
        std::string text = styled(tree.get(), KVAL_STYLE_PDS3, &code);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(reads_back(tree.get(), text, KVAL_STYLE_PDS3, strictly_readable(tree.get()))) << text;
    }
}

// Trees whose text needs care in any style: quoted names, names and values ending in "-",
// an aggregate named as the root is, empty aggregates, comments of several lines (empty
// ones among them), a first bare name of one character (which, followed by a line end,
// would look like a file of sized records), values longer than any buffer. Each reads back
// as the same tree.
TEST(Styles, TreesThatNeedCareReadBackInEveryStyle) {
    std::string many = "Many = (0";
    for (int element = 1; element < 5000; ++element) many += ", " + std::to_string(element);
    const std::string labels[] = {
        "'two words' = 1\n'\"quoted\"' = 2\nA = B-;\nGroup = G-;\n  X = Y-;\nEnd_Group\nEnd\n",
        "Object = 'The Container'\n  A = 1\nEnd_Object\nGroup = Empty\nEnd_Group\nB = 2\nEnd\n",
        "/* one */\n/**/\n/* three */\nA = 1\nGroup = G\n  /* inside\n  two lines */\n  B = 2\nEnd_Group\n/**/\nC\nEnd\n",
        "A\n/* after a bare name */\nB = 1\nEnd\n",
        "End\n",
        many + ")\nText = \"" + std::string(20000, 'x') + "\"\nEnd\n",
    };
    for (const std::string &label : labels) {
        SCOPED_TRACE(label.substr(0, 80));
        kval::result read = kval::parse(label);
        ASSERT_TRUE(read.tree);
        for (int style : STYLES) {
            SCOPED_TRACE(style_name(style));
            int code = -1;
            std::string text = styled(read.tree.get(), style, &code);
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(reads_back(read.tree.get(), text, style, false)) << text;
        }
    }
}

TEST(Styles, CommentsAreLinesOfEachStylesOwnForm) {
    kval::parameter_ptr tree = parsed("/* one */\n/**/\n/*three */\nA = 1\nEnd\n");
    EXPECT_EQ(styled(tree.get(), KVAL_STYLE_ISIS), "# one \n#\n#three \nA = 1\nEnd\n");
    EXPECT_EQ(styled(tree.get(), KVAL_STYLE_PDS3), "/* one */\r\n/**/\r\n/*three */\r\nA = 1\r\nEND\r\n");
}

TEST(Styles, AOneCharacterFirstLineIsKeptPlainText) {
    kval::parameter_ptr tree = parsed("A\nB = 1\nEnd\n");
    EXPECT_EQ(styled(tree.get(), KVAL_STYLE_ISIS), " A\nB = 1\nEnd\n");
    EXPECT_EQ(styled(tree.get(), KVAL_STYLE_PDS3), " A\r\nB = 1\r\nEND\r\n");
}

// A parameter that is not a root is written as the statement or aggregate it is.
TEST(Styles, AParameterAloneIsWrittenWithoutEnd) {
    kval::parameter_ptr tree = parsed("Object = Image\n  Lines = 1\nEnd_Object\nEnd\n");
    const KVAL_parameter *image = kval::find_first(tree.get(), "Image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(styled(image, KVAL_STYLE_ISIS), "Object = Image\n  Lines = 1\nEnd_Object\n");
    EXPECT_EQ(styled(image, KVAL_STYLE_PDS3), "OBJECT = Image\r\n  LINES = 1\r\nEND_OBJECT = Image\r\n");
}

kval::parameter_ptr with_member(kval::parameter_ptr member) {
    kval::parameter_ptr root = kval::new_aggregate(kval::root_name);
    EXPECT_TRUE(kval::add(root.get(), kval::new_assignment("FIRST", kval::new_integer(1))));
    EXPECT_TRUE(kval::add(root.get(), std::move(member)));
    return root;
}

kval::parameter_ptr with_value(kval::value_ptr value) {
    return with_member(kval::new_assignment("VALUE", std::move(value)));
}

// What the writer refuses, every style refuses for the same reason, and writes nothing.
TEST(Styles, WhatTheWriterRefusesIsRefusedWithNothingWritten) {
    kval::parameter_ptr closer(KVAL_new_parameter("END_GROUP", KVAL_END_GROUP, nullptr, nullptr, nullptr));
    kval::parameter_ptr commented(KVAL_new_parameter("NOTE", KVAL_TOKEN, nullptr, "a */ inside", nullptr));
    kval::parameter_ptr valueless(KVAL_new_parameter("EMPTY", KVAL_TOKEN, nullptr, nullptr, nullptr));
    valueless->classification = KVAL_ASSIGNMENT;
    kval::value_ptr based = kval::new_integer(5, 16);
    based->base = 99;
    struct {
        const char *what;
        kval::parameter_ptr tree;
        int code;
    } cases[] = {
        {"an infinite real", with_value(kval::new_real(HUGE_VAL)), KVAL_UNWRITABLE},
        {"a text with a double quote", with_value(kval::new_string("say \"hi\"\n")), KVAL_UNWRITABLE},
        {"a radix out of range", with_value(std::move(based)), KVAL_NUMBER_OVERFLOW},
        {"a name that is a statement word", with_member(kval::new_assignment("End_Group", kval::new_integer(1))),
         KVAL_UNWRITABLE},
        {"an aggregate without a name", with_member(kval::new_aggregate("")), KVAL_UNWRITABLE},
        {"a closing statement", with_member(std::move(closer)), KVAL_UNWRITABLE},
        {"a comment holding its end", with_member(std::move(commented)), KVAL_UNWRITABLE},
        {"an assignment without value", with_member(std::move(valueless)), KVAL_BAD_ARGUMENT},
        {"no tree", nullptr, KVAL_BAD_ARGUMENT},
    };
    for (const auto &example : cases) {
        SCOPED_TRACE(example.what);
        int written = -1;
        writer_text(example.tree.get(), &written);
        EXPECT_EQ(written, example.code) << "as the writer refuses it";
        for (int style : STYLES) {
            SCOPED_TRACE(style_name(style));
            int code = -1;
            EXPECT_EQ(styled(example.tree.get(), style, &code), "");
            EXPECT_EQ(code, example.code);
            EXPECT_EQ(KVAL_errno, example.code);
        }
    }
    kval::parameter_ptr tree = parsed(FIXTURE);
    for (int style : {-1, 3}) {
        int code = -1;
        EXPECT_EQ(styled(tree.get(), style, &code), "");
        EXPECT_EQ(code, KVAL_BAD_ARGUMENT);
    }
}

// The writer allocates where it tries how a name or text reads back (one holding an
// apostrophe or a backslash); refused, the write fails with the memory code, writes
// nothing and leaks nothing.
TEST(Styles, ExhaustedMemoryWritesNothingAndLeaksNothing) {
    kval::parameter_ptr tree = kval::new_aggregate(kval::root_name);
    kval::parameter_ptr object = kval::new_aggregate("Tom's", KVAL_OBJECT);
    ASSERT_TRUE(kval::add(object.get(), kval::new_assignment("it's", kval::new_string("back\\slash"))));
    ASSERT_TRUE(kval::add(tree.get(), std::move(object)));
    for (int style : STYLES) {
        SCOPED_TRACE(style_name(style));
        const std::string whole = styled(tree.get(), style);
        int failures = 0;
        long refused = alloc_fail::walk([&](long) {
            int code = -1;
            std::string text = styled(tree.get(), style, &code);
            if (code == 0) {
                EXPECT_EQ(text, whole);
            } else {
                EXPECT_EQ(code, KVAL_OUT_OF_MEMORY);
                EXPECT_EQ(text, "");
                ++failures;
            }
        });
        EXPECT_GT(refused, 0);
        EXPECT_EQ(failures, refused);
    }
}

TEST(Styles, TheCppLayerWritesWhatTheFunctionWrites) {
    kval::parameter_ptr tree = parsed(FIXTURE);
    for (auto [layout, style] : {std::pair{kval::style::pvl, KVAL_STYLE_PVL}, {kval::style::isis, KVAL_STYLE_ISIS},
                                 {kval::style::pds3, KVAL_STYLE_PDS3}}) {
        int code = -1;
        EXPECT_EQ(kval::to_string(tree, layout, &code), styled(tree.get(), style));
        EXPECT_EQ(code, 0);
    }
    EXPECT_EQ(kval::to_string(tree, kval::style::pvl), kval::to_string(tree));
    kval::parameter_ptr infinite = with_value(kval::new_real(HUGE_VAL));
    int code = -1;
    EXPECT_EQ(kval::to_string(infinite, kval::style::isis, &code), "");
    EXPECT_EQ(code, KVAL_UNWRITABLE);
}

struct tool_run {
    int status = -1;
    std::string out, err;
};

// The kval tool run through the shell with these arguments (paths without spaces).
tool_run run_tool(const std::string &arguments) {
    tool_run got;
    const std::string err_path = test_text::temporary_file("convert.err", "");
    const std::string command = std::string(KVAL_CLI_PATH) + " " + arguments + " 2>" + err_path;
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return got;
    char chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) got.out.append(chunk, count);
    int status = pclose(pipe);
    got.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    got.err = test_text::read_file(err_path);
    return got;
}

TEST(Styles, TheToolConvertsALabelAndTheJsonOfOne) {
    kval::parameter_ptr tree = parsed(FIXTURE);
    const std::string label = test_text::temporary_file("convert.lbl", FIXTURE);
    for (int style : STYLES) {
        tool_run got = run_tool(std::string("convert --to ") + style_name(style) + " " + label);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, styled(tree.get(), style));
    }
    tool_run json = run_tool("convert --to json " + label);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, kval::to_json(tree) + "\n");
    // The JSON made into a label again, in any form, gives the same JSON (PDS3's keywords
    // in upper case).
    const std::string json_file = test_text::temporary_file("convert.json", json.out);
    EXPECT_EQ(run_tool("convert --from json --to json " + json_file).out, json.out);
    for (int style : STYLES) {
        tool_run again = run_tool(std::string("convert --from json --to ") + style_name(style) + " " + json_file);
        EXPECT_EQ(again.status, 0) << again.err;
        kval::result back = kval::parse(again.out);
        EXPECT_TRUE(back.clean()) << again.out;
        kval::parameter_ptr expected = kval::duplicate(tree.get());
        normalize(expected.get(), style == KVAL_STYLE_PDS3);
        EXPECT_EQ(kval::to_json(back.tree), kval::to_json(expected)) << style_name(style);
    }

    struct {
        const char *arguments;
        int status;
        const char *said;
    } failures[] = {
        {"convert --to xml FILE", 64, "--to needs pvl, isis, pds3 or json, not 'xml'"},
        {"convert --from yaml FILE", 64, "--from needs label or json"},
        {"convert FILE FILE", 64, "kval convert reads one FILE"},
        {"json --to isis FILE", 64, "--to belongs to kval convert"},
        {"convert --from json FILE", 2, ":1:1: error: a JSON value expected"},
        {"convert --from json --to pds3 UNWRITABLE", 2, "cannot be written as pds3: "},
        {"convert --strict --to isis BROKEN", 2, "error: Array enclosure characters do not match."},
    };
    const std::string unwritable = test_text::temporary_file("unwritable.json", "{\"V\": \"say \\\"hi\\\"\\n\"}");
    const std::string broken = test_text::temporary_file("broken.lbl", "V = (1, 2\nW = 3\nEnd\n");
    for (const auto &failure : failures) {
        std::string arguments = failure.arguments;
        for (auto [word, path] : {std::pair{"FILE", label}, {"UNWRITABLE", unwritable}, {"BROKEN", broken}})
            for (std::size_t at; (at = arguments.find(word)) != std::string::npos;) arguments.replace(at, std::strlen(word), path);
        SCOPED_TRACE(arguments);
        tool_run got = run_tool(arguments);
        EXPECT_EQ(got.status, failure.status);
        EXPECT_NE(got.err.find(failure.said), std::string::npos) << got.err;
        if (failure.status == 2) {
            EXPECT_EQ(got.out, "");
        }
    }
}

}  // namespace

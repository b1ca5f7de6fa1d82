// The report program, run as a separate process: exact standard output, standard error
// and exit status; and its count and find listings compared with the same listings made
// by repeated tree searches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "KVAL_get_PDS_EOL.h"
#include "test_text.h"

using test_text::run_report;

namespace {

// These globals are built at run time in the order they stand here, so FIXTURES must come before
// IMAGE, which is made from it.
const std::string FIXTURES = std::string(KVAL_FIXTURES_DIR) + "/report/";
const std::string IMAGE = FIXTURES + "image.lbl";
const std::string VICAR = std::string(KVAL_EXAMPLES_DIR) + "/vicar_eol.vic";

const char USAGE[] =
    "usage: KVAL_report [-options] [<filename>]\n"
    "\t-options:\n"
    "\t  -Help   - this help message.\n"
    "\t  -Report - report the PVL statement contents of the file.\n"
    "\t  -Count  - count the number of parameters in the file.\n"
    "\t  -Values - add value counts to the parameter count listing.\n"
    "\t  -Find <name> - find the named parameter.\n"
    "\t    if <name> is @<filename> get the parameter names from the file.\n";

// The report is compared byte for byte: statements end in CRLF with one tab per level, whereas the
// headings and count lines in the constants below end in a bare newline.
const char IMAGE_REPORT[] =
    "PDS_VERSION_ID = PDS3\r\n"
    "RECORD_TYPE = FIXED_LENGTH\r\n"
    "OBJECT = IMAGE\r\n"
    "\tLINES = 512\r\n"
    "\tLINE_SAMPLES = 256\r\n"
    "\tSCALE = (1.50000 <m>, 2, (3, 4))\r\n"
    "\tCHECKED\r\n"
    "\tGROUP = SUB\r\n"
    "\t\tLINES = 3\r\n"
    "\tEND_GROUP = SUB\r\n"
    "END_OBJECT = IMAGE\r\n"
    "GROUP = EMPTY\r\n"
    "END_GROUP = EMPTY\r\n"
    "/* The names */\r\n"
    "NAMES = {A, 'B', \"c d\"}\r\n"
    "END\r\n";

// An aggregate counts as a member of its parent and then gets a line for its own members, so the
// root's 5 include IMAGE and EMPTY, and IMAGE's 5 include SUB. The total is 5 + 5 + 1 + 0 = 11.
const char IMAGE_COUNT[] =
    "\n        Count - Parent/Parameter names\n\n"
    "     5 params - /\n"
    "     5 params - /IMAGE\n"
    "     1 param  - /IMAGE/SUB\n"
    "     0 params - /EMPTY\n"
    "\nTotal parameters = 11\n"
    "\n";

// A bare name has no values: it shows 0 and adds nothing to the total.
const char IMAGE_VALUES[] =
    "\n        Count - Parent/Parameter names\n\n"
    "     5 params - /\n"
    "     5 params - /IMAGE\n"
    "     1 value  | /IMAGE/LINES\n"
    "     1 value  | /IMAGE/LINE_SAMPLES\n"
    "     5 values | /IMAGE/SCALE\n"
    "     0 values | /IMAGE/CHECKED\n"
    "     1 param  - /IMAGE/SUB\n"
    "     1 value  | /IMAGE/SUB/LINES\n"
    "     0 params - /EMPTY\n"
    "\nTotal parameters = 11\n"
    "    Total values = 8\n"
    "\n";

// The leading newline is the blank line that opens a find listing. ParameterProfiles skips exactly
// that one character with FIND_LINES + 1, so it must stay a single newline.
const char FIND_LINES[] = "\n/IMAGE/LINES = 512\r\n/IMAGE/SUB/LINES = 3\r\n";

// The tables below fill this by position, so the order of the fields is part of every row:
// arguments, standard input, status, standard output, standard error.
struct expected_run {
    std::vector<std::string> arguments;
    std::string input;  // standard input
    int status;
    std::string out, err;
};

// The checks are EXPECT rather than ASSERT, so one bad run shows its output, errors and status
// together and the rest of the table still runs. The trace names the command line, since the rows
// carry no label.
void expect_run(const expected_run &expected) {
    std::string command;
    for (const std::string &argument : expected.arguments) command += " " + argument;
    SCOPED_TRACE("KVAL_report" + command);
    test_text::run_result result = run_report(expected.arguments, expected.input);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, expected.err);
    EXPECT_EQ(result.status, expected.status);
}

// Heading that comes before the listings when a label is read from a named file. Runs that read
// standard input, or whose file cannot be opened, do not have it.
std::string file_line(const std::string &path) { return "File: " + path + "\n"; }

// The status the library's verdict on the label gives: 1 when its read stopped at a fault,
// or when the end-of-file label it announces cannot be read or stopped at one.
int status_of_reading(std::FILE *input, KVAL_parameter *root) {
    int status = KVAL_last_verdict()->outcome == KVAL_STOPPED ? 1 : 0;
    if (KVAL_get_PDS_EOL(input, root) != nullptr) {
        if (KVAL_last_verdict()->outcome == KVAL_STOPPED) status = 1;
    } else if (KVAL_errno != KVAL_EMPTY) {
        status = 1;
    }
    return status;
}

int status_of_label(const std::string &bytes) {
    std::FILE *input = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    KVAL_parameter *root = KVAL_read_aggregate(input, 0, nullptr);
    int status = root != nullptr ? status_of_reading(input, root) : 1;
    KVAL_free_parameter(root);
    std::fclose(input);
    return status;
}

// Whatever order the switches come in, the listings come out as report, count, find. Switches
// match in either case and by their first letter, as -rx, -c and -F show, and with no listing
// switch the report is made.
TEST(Report, SwitchesChooseTheListingsInTheirFixedOrder) {
    const std::string file = file_line(IMAGE);
    // Where arguments compete, the later one wins: -Values after -Count adds the value lines,
    // -Count after -Values takes them away, the second -F replaces NOTHING, and the second file
    // name replaces one that does not exist without any error.
    const expected_run runs[] = {
        {{}, test_text::read_file(IMAGE), 0, IMAGE_REPORT, ""},
        {{IMAGE}, "", 0, file + IMAGE_REPORT, ""},
        {{"-Report", IMAGE}, "", 0, file + IMAGE_REPORT, ""},
        {{"-rx", IMAGE}, "", 0, file + IMAGE_REPORT, ""},
        {{"-Count", IMAGE}, "", 0, file + IMAGE_COUNT, ""},
        {{"-Values", IMAGE}, "", 0, file + IMAGE_VALUES, ""},
        {{"-Count", "-Values", IMAGE}, "", 0, file + IMAGE_VALUES, ""},
        {{"-Values", "-Count", IMAGE}, "", 0, file + IMAGE_COUNT, ""},
        {{"-Find", "LINES", IMAGE}, "", 0, file + FIND_LINES, ""},
        {{IMAGE, "-f", "lines", "-c", "-r"}, "", 0, file + IMAGE_REPORT + IMAGE_COUNT + FIND_LINES, ""},
        {{"-v", "-F", "NOTHING", "-F", "LINES", IMAGE}, "", 0, file + IMAGE_VALUES + FIND_LINES, ""},
        {{"/no/such/file", IMAGE}, "", 0, file + IMAGE_REPORT, ""},
    };
    for (const expected_run &run : runs) expect_run(run);
}

// All arguments are checked before a file is opened: with /no/such/file and -9 the complaint is
// about the switch, not the file. Asking for help also ends with status 1 and writes the usage to
// standard error, leaving standard output empty.
TEST(Report, BadSwitchesStopBeforeAnythingIsRead) {
    const std::string unknown = "KVAL_report: Unknown option switch ";
    const expected_run runs[] = {
        {{"-x", IMAGE}, "", 1, "", unknown + "\"-x\"\n" + USAGE},
        {{IMAGE, "-"}, "", 1, "", unknown + "\"-\"\n" + USAGE},
        {{"/no/such/file", "-9"}, "", 1, "", unknown + "\"-9\"\n" + USAGE},
        {{"-help", IMAGE}, "", 1, "", USAGE},
        {{"-Hx"}, "", 1, "", USAGE},
        {{"-usage", "/no/such/file"}, "", 1, "", USAGE},
        {{"-Count", "-u"}, "", 1, "", USAGE},
        {{IMAGE, "-Find"}, "", 1, "", std::string("KVAL_report: Missing name to find.\n") + USAGE},
    };
    for (const expected_run &run : runs) expect_run(run);
}

// Two different stages fail here. A named file fails on opening and gives the system's message
// with the path; empty standard input opens but holds no label, so the reader's own message and
// its scan count appear.
TEST(Report, InputFailures) {
    const expected_run runs[] = {
        {{"/no/such/file"}, "", 1, "", "KVAL_report: No such file or directory\n\tUnable to open /no/such/file\n"},
        {{}, "", 1, "", "KVAL_read_aggregate failed: Problem reading the file.\n\tAfter scanning 0 characters.\n"},
    };
    for (const expected_run &run : runs) expect_run(run);
}

TEST(Report, WarningsGoToStandardErrorAndTheRunGoesOn) {
    // Two sized records, "A = 1" and "END", each padded to an even length.
    std::string sized("\x05\x00" "A = 1" "\x00" "\x03\x00" "END" "\x00", 14);
    std::string sized_path = test_text::temporary_file("sized.lbl", sized);
    // "A = 1", "B = = 2", "END": the fault is told as well as the framing.
    std::string faulty("\x05\x00" "A = 1" "\x00" "\x07\x00" "B = = 2" "\x00" "\x03\x00" "END" "\x00", 24);
    std::string faulty_path = test_text::temporary_file("faulty_sized.lbl", faulty);
    // The read limit cuts "N = 123456789": N is not kept, and the cut is told. A cut read
    // did not stop at a fault: status 0.
    std::string cut = "C = \"" + std::string(0x40000 - 16, 'x') + "\"\nN = 123456789\nEND\n";
    // Left open at its end: the status is what the library's verdict makes of that.
    const std::string trailing = "A = 1\n/* trailing */\n", open = "GROUP = G\nX = 1\n";
    const expected_run runs[] = {
        {{sized_path}, "", 0, file_line(sized_path) + "A = 1\r\nEND\r\n",
         "The file contains sized (variable length) records.\n"},
        // Stopped at the fault: what was read is listed, and the status is 1.
        {{faulty_path}, "", 1, file_line(faulty_path) + "A = 1\r\nEND\r\n",
         "The file contains sized (variable length) records.\nWarning: Illegal syntax.\n"},
        {{"-f", "N"}, cut, 0, "\nCouldn't find parameter \"N\".\n", "Warning: Label cut at the read limit.\n"},
        {{}, trailing, status_of_label(trailing), "A = 1\r\nEND\r\n", ""},
        {{"-c"}, open, status_of_label(open),
         "\n        Count - Parent/Parameter names\n\n     1 param  - /\n     1 param  - /G\n"
         "\nTotal parameters = 2\n\n",
         "Warning: Missing end of aggregate parameters.\n"},
    };
    for (const expected_run &run : runs) expect_run(run);
}

// A leading slash ties the path to the root, so /LINES finds nothing although IMAGE has a LINES.
// Without it the path may match at any depth, as SUB/LINES does. The word after -f is taken as the
// name even if it looks like a switch, hence the search for -Count.
TEST(Report, FindByNameAndPath) {
    const std::string file = file_line(IMAGE);
    const expected_run runs[] = {
        {{"-f", "/IMAGE/LINES", IMAGE}, "", 0, file + "\n/IMAGE/LINES = 512\r\n", ""},
        {{"-f", "SUB/LINES", IMAGE}, "", 0, file + "\n/IMAGE/SUB/LINES = 3\r\n", ""},
        {{"-f", "/LINES", IMAGE}, "", 0, file + "\nCouldn't find parameter \"/LINES\".\n", ""},
        {{"-f", "image/sub", IMAGE}, "", 0, file + "\n/IMAGE/GROUP = SUB\r\n\tLINES = 3\r\nEND_GROUP = SUB\r\n", ""},
        {{"-f", "NAMES", IMAGE}, "", 0, file + "\n//* The names */\r\nNAMES = {A, 'B', \"c d\"}\r\n", ""},
        {{"-f", "EMPTY", IMAGE}, "", 0, file + "\n/GROUP = EMPTY\r\nEND_GROUP = EMPTY\r\n", ""},
        {{"-f", "MISSING", IMAGE}, "", 0, file + "\nCouldn't find parameter \"MISSING\".\n", ""},
        {{"-f", "-Count", IMAGE}, "", 0, file + "\nCouldn't find parameter \"-Count\".\n", ""},
    };
    for (const expected_run &run : runs) expect_run(run);
}

TEST(Report, ParameterProfiles) {
    const std::string profile = FIXTURES + "profile.txt";
    const std::string using_profile = "Using parameter profile - " + profile + "\n\n";
    const std::string long_line = std::string(1023, 'X') + "LINES\n" + std::string(1023, 'Y') + "\n";
    const std::string long_profile = test_text::temporary_file("long.profile", long_line);
    const std::string file = file_line(IMAGE);
    const expected_run runs[] = {
        {{"-f", "@" + profile, IMAGE}, "", 0,
         file + "\n/IMAGE/LINES = 512\r\n/IMAGE/SUB/LINES = 3\r\n"
                "//* The names */\r\nNAMES = {A, 'B', \"c d\"}\r\n"  // its CR LF line end is no part of it
                "Couldn't find parameter \"RECORD_TYPE  \".\n"
                "/PDS_VERSION_ID = PDS3\r\n",
         using_profile},
        {{"-f", "@" + long_profile, IMAGE}, "", 0,
         file + "\nCouldn't find parameter \"" + std::string(1023, 'X') + "\".\n" + (FIND_LINES + 1) +
             "Couldn't find parameter \"" + std::string(1023, 'Y') + "\".\n",
         "Using parameter profile - " + long_profile + "\n\n"},
        {{"-c", "-f", "@/no/such/profile", IMAGE}, "", 1, file + IMAGE_COUNT + "\n",
         "KVAL_report: No such file or directory\n\tUnable to open parameter profile - /no/such/profile\n"},
        {{"-f", "@", IMAGE}, "", 1, file + "\n",
         "KVAL_report: No such file or directory\n\tUnable to open parameter profile - \n"},
    };
    for (const expected_run &run : runs) expect_run(run);
}

// A profile that cannot be read as a file fails as one that cannot be opened: nothing is
// announced and the status is 1.
TEST(Report, UnreadableProfilesFailLikeMissingOnes) {
    const struct {
        std::string profile, reason;
    } cases[] = {
        {FIXTURES, "Is a directory"},
        {"/proc/self/mem", "Input/output error"},  // every read fails
    };
    for (const auto &unreadable : cases) {
        expect_run({{"-f", "@" + unreadable.profile, IMAGE}, "", 1, file_line(IMAGE) + "\n",
                    "KVAL_report: " + unreadable.reason + "\n\tUnable to open parameter profile - " +
                        unreadable.profile + "\n"});
    }
}

// A NUL byte is no part of a name: a profile holding one, endless or not, is refused with
// the line it is on, before anything is announced.
TEST(Report, ProfilesHoldingNulBytesAreNoListsOfNames) {
    const struct {
        std::string profile;
        unsigned line;
    } cases[] = {
        {"/dev/zero", 1},
        {test_text::temporary_file("nul.profile", std::string("LINES\r\n\n  A\0B\n", 13)), 3},
        {test_text::temporary_file("nul_last.profile", std::string("LINES\n\0", 7)), 2},
    };
    for (const auto &profile : cases)
        expect_run({{"-f", "@" + profile.profile, IMAGE}, "", 1, file_line(IMAGE) + "\n",
                    "KVAL_report: a NUL byte in line " + std::to_string(profile.line) +
                        ": not a list of names\n\tUnable to read parameter profile - " + profile.profile + "\n"});
}

// Output that cannot be written (a full device, a closed standard output, a reader that
// went away) is reported on standard error with status 1, whichever listing was written.
TEST(Report, WriteFailuresGiveStatusOne) {
    using test_text::report_output;
    const struct {
        report_output output;
        std::string reason;
    } outputs[] = {
        {report_output::full_device, "No space left on device"},
        {report_output::closed, "Bad file descriptor"},
        {report_output::broken_pipe, "Broken pipe"},
    };
    const std::vector<std::string> listings[] = {
        {IMAGE}, {"-c", IMAGE}, {"-f", "LINES", IMAGE}, {"-f", "@" + FIXTURES + "profile.txt", IMAGE}};
    for (const auto &target : outputs)
        for (const auto &arguments : listings) {
            SCOPED_TRACE(target.reason + ": " + arguments[0]);
            test_text::run_result result = run_report(arguments, "", target.output);
            EXPECT_EQ(result.status, 1);
            const std::string message = "KVAL_report: " + target.reason + "\n\tUnable to write the listing\n";
            ASSERT_GE(result.err.size(), message.size()) << result.err;
            EXPECT_EQ(result.err.substr(result.err.size() - message.size()), message);
        }
}

// Counts are right-aligned in six columns, and a blank stands in for the plural s after 1, so the
// names line up; 0 takes the plural. Value lines cover members of aggregates below the root only,
// which is why twelve root assignments still total 0 values.
TEST(Report, CountWidthsAndPluralLetters) {
    std::string twelve;
    for (int member = 0; member < 12; ++member) twelve += "P" + std::to_string(member) + " = " + std::to_string(member) + "\n";
    const char heading[] = "\n        Count - Parent/Parameter names\n\n";
    const expected_run runs[] = {
        {{"-v"}, "ONLY = 1\n", 0, std::string(heading) + "     1 param  - /\n\nTotal parameters = 1\n    Total values = 0\n\n", ""},
        {{"-v"}, twelve, 0, std::string(heading) + "    12 params - /\n\nTotal parameters = 12\n    Total values = 0\n\n", ""},
        {{"-v"}, "GROUP = IMAGE\nEND_GROUP = IMAGE\nEND\n", 0,
         std::string(heading) + "     1 param  - /\n     0 params - /IMAGE\n\nTotal parameters = 1\n    Total values = 0\n\n", ""},
    };
    for (const expected_run &run : runs) expect_run(run);
}

// The full path has 9 * 3 + 90 * 4 + 101 * 5 = 892 characters, enough to show up a path cut short
// by a fixed buffer.
TEST(Report, DeepPathsAreWrittenWhole) {
    std::string label, path;
    for (int level = 1; level <= 200; ++level) {
        label += "GROUP = G" + std::to_string(level) + "\n";
        path += "/G" + std::to_string(level);
    }
    label += "LEAF = 1\n";
    for (int level = 200; level >= 1; --level) label += "END_GROUP = G" + std::to_string(level) + "\n";
    test_text::run_result result = run_report({"-f", "LEAF"}, label);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "\n" + path + "/LEAF = 1\r\n");
    result = run_report({"-c"}, label);
    // Every group on the way down also holds one parameter, so the newline after the path is what
    // ties the match to the line of G200, the innermost group.
    EXPECT_NE(result.out.find("     1 param  - " + path + "\n"), std::string::npos);
}

// The label at the end of the file joins the tree as a group named EOL, the last member before
// END. The front label has a keyword of the same name, so a search for EOL must give both; the
// last check spans the two lines to prove their order and that nothing comes between.
TEST(Report, TheVicarEndOfFileLabelShowsInEveryListing) {
    test_text::run_result result = run_report({"-r", "-c", "-f", "EOL", VICAR});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\r\nGROUP = EOL\r\n\tLBLSIZE = "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("END_GROUP = EOL\r\nEND\r\n"), std::string::npos);
    EXPECT_NE(result.out.find(" params - /EOL\n"), std::string::npos);
    EXPECT_NE(result.out.find("\n/EOL = 1\r\n/GROUP = EOL\r\n"), std::string::npos) << "the front EOL keyword, then the group";
}

// The report program with the file piped into its standard input by the shell.
test_text::run_result run_report_on_pipe(const std::string &switches, const std::string &file) {
    std::string out = test_text::temporary_file("pipe.out", ""), err = test_text::temporary_file("pipe.err", "");
    std::string command = "cat '" + file + "' | '" KVAL_REPORT_PATH "' " + switches + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_text::read_file(out), test_text::read_file(err)};
}

// The listing without the end-of-file label is not the whole file's: status 1.
TEST(Report, APipeCannotReachTheEndOfFileLabelAndSaysSo) {
    const char warning[] = "Warning: The EOL label cannot be read from a pipe; name the file instead.\n";
    test_text::run_result piped = run_report_on_pipe("-c", VICAR);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, warning);
    EXPECT_EQ(piped.out.find("/EOL\n"), std::string::npos) << piped.out;

    // Standard input that is a file still reaches it, and a label without one says nothing.
    test_text::run_result redirected = run_report({"-c"}, test_text::read_file(VICAR));
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.err, "");
    EXPECT_NE(redirected.out.find(" - /EOL\n"), std::string::npos) << redirected.out;
    test_text::run_result plain = run_report_on_pipe("-c", IMAGE);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
}

// An end-of-file label that the label announces but that cannot be read is said, and the
// status follows the library's verdict on it (a label it cannot place or read: 1).
TEST(Report, AnEndOfFileLabelThatCannotBeReadIsSaid) {
    const char front[] = "LBLSIZE=100 FORMAT='BYTE' TYPE='IMAGE' EOL=1 RECSIZE=4 NL=%d NS=4 NB=1 NBB=0 NLB=0";
    const struct {
        int lines;
        std::string message;
    } cases[] = {
        {50, "Warning: The EOL label cannot be read: it would lie at or past the end of the file.\n"},
        {-3, "Warning: The EOL label cannot be read: the label's sizes (LBLSIZE, RECSIZE, NL, NS, NB, NBB, NLB,"
             " FORMAT) do not place it.\n"},
    };
    for (const auto &image : cases) {
        char label[100];
        std::snprintf(label, sizeof label, front, image.lines);
        std::string bytes = std::string(label) + std::string(100 - std::strlen(label), '\0') + std::string(8, '\1');
        std::string path = test_text::temporary_file("announced.vic", bytes);
        test_text::run_result result = run_report({"-c", path});
        SCOPED_TRACE(image.lines);
        EXPECT_EQ(result.err, image.message);
        EXPECT_EQ(result.status, status_of_label(bytes));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.find("/EOL"), std::string::npos);
    }
}

// The 30 root parameters include the EOL group itself, and its 7 members bring the total to 37.
TEST(Report, SampleFiles) {
    const std::string examples = std::string(KVAL_EXAMPLES_DIR) + "/";
    const std::string pds3 = examples + "pds3_image.lbl", sized = examples + "sized_records.lbl";
    const expected_run runs[] = {
        {{"-Count", VICAR}, "", 0,
         file_line(VICAR) +
             "\n        Count - Parent/Parameter names\n\n    30 params - /\n     7 params - /EOL\n"
             "\nTotal parameters = 37\n\n",
         ""},
        {{"-f", "/IMAGE/HISTOGRAM", pds3}, "", 0,
         file_line(pds3) + "\n/IMAGE/OBJECT = HISTOGRAM\r\n\tITEMS = 256\r\n\tITEM_TYPE = MSB_UNSIGNED_INTEGER\r\n"
                           "END_OBJECT = HISTOGRAM\r\n",
         ""},
        {{"-f", "RECORD_BYTES", sized}, "", 0, file_line(sized) + "\n/RECORD_BYTES = 512\r\n",
         "The file contains sized (variable length) records.\n"},
    };
    for (const expected_run &run : runs) expect_run(run);
}

// Without python3 the test is skipped rather than failed. Otherwise any nonzero result of the
// generator's --check run counts as a failure.
TEST(Report, SampleFilesAreWhatTheirGeneratorMakes) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
    std::string command = "python3 " + std::string(KVAL_EXAMPLES_DIR) + "/make_examples.py --check";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The listings as the search procedure makes them: aggregates found one after the other
// by the aggregate bit, matches by name continuing after the last one, and each path
// climbed by a search for the parameter's identity per level.
struct oracle {
    // Borrowed, as is the stream: oracle_output frees the tree and closes the stream once the
    // listing is made.
    KVAL_parameter *root;
    FILE *out;

    // Climbs from the parameter to the root, storing names innermost first, then prints them
    // backwards: LINES, SUB, IMAGE becomes /IMAGE/SUB/LINES. The root alone is written as a single
    // slash, a case that find relies on.
    void path(const KVAL_parameter *parameter) {
        if (parameter == root) {
            std::fputs("/", out);
            return;
        }
        // Bounds the climb. A deeper path would be written with /... in front of its 512 innermost
        // names, and a parameter that the search cannot find gets a question mark instead.
        const int levels = 512;
        const char *names[levels];
        int stored = 0;
        const KVAL_parameter *current = parameter;
        while (current != nullptr && current != root && stored < levels) {
            names[stored++] = current->name ? current->name : "";
            KVAL_parameter *parent = nullptr;
            // Selector 3 looks for this very parameter rather than its name, so repeated names
            // cannot mislead the climb. The search hands back the containing aggregate through
            // parent, which becomes the next step up.
            current = KVAL_find_parameter(root, nullptr, 3, current, &parent) ? parent : nullptr;
        }
        if (current == nullptr)
            std::fputs("?", out);
        else if (current != root)
            std::fputs("/...", out);
        while (stored > 0) std::fprintf(out, "/%s", names[--stored]);
    }

    // The root's line is written first, apart from the loop, which goes through the aggregates
    // below it. Values of the root's own members are therefore never listed or added to the total.
    void count(bool values) {
        std::fputs("\n        Count - Parent/Parameter names\n\n", out);
        int members = KVAL_count_parameters(root);
        std::fprintf(out, "%6d param%c - /\n", members, members == 1 ? ' ' : 's');
        int total = 0;
        // Selector 2 takes classification bits in the argument that otherwise carries a name or a
        // parameter, so the number is dressed as a pointer; it is not an address.
        const void *bits = reinterpret_cast<const void *>(static_cast<std::uintptr_t>(KVAL_AGGREGATE));
        for (KVAL_parameter *found = KVAL_find_parameter(root, nullptr, 2, bits, nullptr); found != nullptr;
             found = KVAL_find_parameter(root, found, 2, bits, nullptr)) {
            int n = KVAL_count_parameters(found);
            std::fprintf(out, "%6d param%c - ", n, n == 1 ? ' ' : 's');
            path(found);
            std::fputs("\n", out);
            if (!values || n == 0) continue;
            for (int index = 0; index < n; ++index) {
                KVAL_parameter *member = found->value.parameters[index];
                // Nested aggregates have no value count here; the outer search reaches them later
                // and gives each its own line.
                if (member->classification & KVAL_AGGREGATE) continue;
                // A bare name has a null value and counts as 0. For the image fixture the sum is 1
                // + 1 + 5 + 0 + 1 = 8.
                int v = member->value.value ? KVAL_count_all_values(member->value.value) : 0;
                std::fprintf(out, "%6d value%c | ", v, v == 1 ? ' ' : 's');
                path(member);
                std::fputs("\n", out);
                total += v;
            }
        }
        std::fprintf(out, "\nTotal parameters = %d\n", KVAL_count_all_parameters(root));
        if (values) std::fprintf(out, "    Total values = %d\n", total);
        std::fputs("\n", out);
    }

    // Each search also sets parent to the aggregate that holds the match, so the path is printed
    // without a climb from the match itself.
    void find(const char *name) {
        std::fputs("\n", out);
        int found_count = 0;
        KVAL_parameter *parent = nullptr;
        for (KVAL_parameter *found = KVAL_find_parameter(root, nullptr, 1, name, &parent); found != nullptr;
             found = KVAL_find_parameter(root, found, 1, name, &parent)) {
            path(parent);
            // The path of the root already is a slash; any other parent needs one added before the
            // statement.
            if (parent != root) std::fputs("/", out);
            KVAL_write_parameter(found, out, 0);
            ++found_count;
        }
        // The message appears only when no match at all was written, not at the end of each
        // search.
        if (found_count == 0) std::fprintf(out, "Couldn't find parameter \"%s\".\n", name);
    }
};

enum class listing { report, count, values, find };

// What the program should write for this file and the status it should end with; false
// when the label cannot be read.
bool oracle_output(const std::string &path, listing which, const char *name, std::string &text, int *status = nullptr) {
    FILE *input = std::fopen(path.c_str(), "r");
    if (input == nullptr) return false;
    KVAL_parameter *root = KVAL_read_aggregate(input, 0, nullptr);
    int ends_with = root != nullptr ? status_of_reading(input, root) : 1;
    if (status != nullptr) *status = ends_with;
    std::fclose(input);
    if (root == nullptr) return false;
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    std::fprintf(out, "File: %s\n", path.c_str());
    oracle made{root, out};
    switch (which) {
    case listing::report:
        KVAL_write_parameter(root, out, 0);
        break;
    case listing::count:
        made.count(false);
        break;
    case listing::values:
        made.count(true);
        break;
    case listing::find:
        made.find(name);
        break;
    }
    std::fclose(out);
    text.assign(buffer, size);
    std::free(buffer);
    KVAL_free_parameter(root);
    return true;
}

void expect_same_as_oracle(const std::string &path, listing which, const char *name = nullptr) {
    std::vector<std::string> arguments;
    switch (which) {
    case listing::report:
        arguments = {"-Report"};
        break;
    case listing::count:
        arguments = {"-Count"};
        break;
    case listing::values:
        arguments = {"-Count", "-Values"};
        break;
    case listing::find:
        arguments = {"-Find", name};
        break;
    }
    arguments.push_back(path);
    test_text::run_result result = run_report(arguments);
    std::string expected;
    int status = 0;
    if (!oracle_output(path, which, name, expected, &status)) {
        EXPECT_EQ(result.status, 1) << "a label that cannot be read ends with status 1";
        EXPECT_EQ(result.out, "");
        return;
    }
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
}

// Nested groups and objects whose names repeat at several depths, so that relative and
// absolute paths, and plain names, match in many places.
std::string generated_label(unsigned seed) {
    // The standard fixes the output of mt19937, and plain remainders avoid the distributions,
    // whose results differ between libraries, so a seed gives the same label everywhere.
    std::mt19937 random(seed);
    const char *names[] = {"A", "B", "X", "LINES", "a"};
    std::string text;
    // Stack of the aggregates still open, as keyword and name, so that each END_ statement matches
    // the innermost one.
    std::vector<std::pair<std::string, std::string>> open;
    int statements = 300 + static_cast<int>(random() % 300);
    for (int statement = 0; statement < statements; ++statement) {
        // Of ten choices, 0 to 2 open an aggregate and 3 or 4 close one. At the limit of 7 levels,
        // 0 to 2 fall through to closing; with nothing open, 3 and 4 end in the plain assignment
        // at the bottom, as 7 to 9 do.
        unsigned choice = random() % 10;
        std::string name = names[random() % 5];
        if (choice < 3 && open.size() < 7) {
            std::string word = random() % 2 ? "GROUP" : "OBJECT";
            text += word + " = " + name + "\n";
            open.emplace_back(word, name);
        } else if (choice < 5 && !open.empty()) {
            text += "END_" + open.back().first + " = " + open.back().second + "\n";
            open.pop_back();
        } else if (choice == 5) {
            text += name + "\n";
        } else if (choice == 6) {
            text += name + " = (1, (2, 3), {4})\n";
        } else {
            // The statement number makes each of these values unique, so a listing that picks the
            // wrong one of several equal names, or the wrong order, cannot pass.
            text += name + " = " + std::to_string(statement) + "\n";
        }
    }
    while (!open.empty()) {
        text += "END_" + open.back().first + " = " + open.back().second + "\n";
        open.pop_back();
    }
    return text + "END\n";
}

TEST(Report, ListingsMatchTheSearchProcedureOnGeneratedTrees) {
    // Mixes plain names, relative paths and paths from the root. The lower-case ones must match
    // upper-case names too, and the labels hold both a and A.
    const char *names[] = {"LINES", "a", "A/B", "X/A/B", "/A/B", "/X", "B/LINES", "x/a"};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string path = test_text::temporary_file("generated.lbl", generated_label(seed));
        expect_same_as_oracle(path, listing::count);
        expect_same_as_oracle(path, listing::values);
        for (const char *name : names) {
            SCOPED_TRACE(name);
            expect_same_as_oracle(path, listing::find, name);
        }
    }
}

// A profile is answered as one -Find per name, in the profile's order: plain names,
// paths, repeats, letter case, names that match nothing and lines that are skipped.
TEST(Report, ProfilesMatchTheSearchProcedureOnGeneratedTrees) {
    const std::vector<std::string> names = {"LINES", "a", "A/B", "lines", "/X", "MISSING", "b",
                                            "X/A/B", "LINES", "/A/B", "B/LINES", "x", "A"};
    std::string profile_text = "# a comment line\n\n";
    for (const std::string &name : names) profile_text += "  " + name + "\n";
    const std::string profile = test_text::temporary_file("generated.profile", profile_text);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string path = test_text::temporary_file("generated.lbl", generated_label(seed));
        const std::string prefix = "File: " + path + "\n\n";
        std::string expected = prefix;
        for (const std::string &name : names) {
            std::string one;
            ASSERT_TRUE(oracle_output(path, listing::find, name.c_str(), one));
            ASSERT_EQ(one.compare(0, prefix.size(), prefix), 0) << one;
            expected += one.substr(prefix.size());
        }
        test_text::run_result result = run_report({"-Find", "@" + profile, path});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "Using parameter profile - " + profile + "\n\n");
    }
}

// GTEST_SKIP returns from this function only, which is enough because each test that uses it does
// nothing else.
void each_corpus_file(listing which, const char *name = nullptr) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int files = 0;
    for (const test_text::corpus_file &entry : test_text::corpus()) {
        SCOPED_TRACE(entry.full_path());
        expect_same_as_oracle(entry.full_path(), which, name);
        ++files;
    }
    // Catches a corpus that is present but yields no files, which would otherwise pass without a
    // single comparison.
    EXPECT_GT(files, 0);
}

TEST(ReportCorpus, ReportListing) { each_corpus_file(listing::report); }
TEST(ReportCorpus, CountListingWithValues) { each_corpus_file(listing::values); }
TEST(ReportCorpus, FindListing) { each_corpus_file(listing::find, "LINES"); }

// Checks both directions: files of kind vicar-eol must list the group and those of kind vicar must
// not.
TEST(ReportCorpus, EveryVicarFileWithAnEndOfFileLabelListsIt) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    for (const test_text::corpus_file &entry : test_text::corpus()) {
        if (entry.kind != "vicar-eol" && entry.kind != "vicar") continue;
        SCOPED_TRACE(entry.full_path());
        test_text::run_result result = run_report({"-Count", entry.full_path()});
        EXPECT_EQ(result.status, 0);
        // The match starts after the plural letter, so it fits one parameter or many, and the dash
        // before the slash keeps an EOL deeper in the tree from matching.
        bool listed = result.out.find(" - /EOL\n") != std::string::npos;
        EXPECT_EQ(listed, entry.kind == "vicar-eol") << result.out;
    }
}

}  // namespace

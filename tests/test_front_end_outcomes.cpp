// One table of labels through every front end: kval::read on a file, kval::parse in
// memory, `kval check`, KVAL_report and the Python package (load and loads, lenient and
// strict). Each must say what the library's own verdict says for the same bytes:
// whatever the readers decide about a damaged label, the front ends agree with them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "kval.hpp"
#include "test_text.h"

namespace {

struct row {
    const char *what;
    std::string bytes;
    unsigned long limit;         // 0: each front end's default
    const char *not_a_label;     // the error kval check gives a file that is no label, or null
    bool stops_at_binary_data;   // kval check tells the stop as binary data
};

// Test names and messages show a row by what it is, not by its bytes.
void PrintTo(const row &r, std::ostream *out) { *out << r.what; }

const row ROWS[] = {
    {"clean", "PDS_VERSION_ID = PDS3\nLINES = 1\nEND\n", 0, nullptr, false},
    {"left open at its end", "OBJECT = IMAGE\n  LINES = 1024\n", 0, nullptr, false},
    {"repaired", "A = 1\n'B' = 2\nEND\n", 0, nullptr, false},
    {"stopped at a fault", "A = 1\nB = = 2\nC = 3\nEND\n", 0, nullptr, false},
    {"cut at a small limit", "A = 1\nB = 2\nCC = 345\nEND\n", 8, nullptr, false},
    {"XML", "<?xml version=\"1.0\"?>\n<Product/>\n", 0, "error: XML (a PDS4 label?), not PVL", false},
    {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0", 20), 0,
     "1:1: error: binary data at line 1, column 1: not a text label", false},
    {"a label, then binary data", "A = 1\n\x01\x02\x03 junk\n", 0, nullptr, true},
    {"an unclosed quote", "A = 1\nB = \"abc\nC = 3\nEND\n", 0, nullptr, false},
    {"units missing their end", "A = 1.5 <DEG\r\nB = 2\r\nC = 3\r\nD = 4 <DEG>\r\nE = 5\r\nEND\r\n", 0, nullptr, false},
    {"a missing value", "GROUP = G\nlife =\nEND_GROUP = G\nX = 1\nEND\n", 0, nullptr, false},
    {"a stray closer", "A = 1\r\nEND_GROUP = X\r\nB = 2\r\nEND\r\n", 0, nullptr, false},
    {"a statement behind a NUL", std::string("A = 1\0B = 2\nEND\n", 17), 0, nullptr, false},
    {"a radix form without digits", "A = 2##\nEND\n", 0, nullptr, false},
};

// The library's verdict on a read of the bytes from a stream, and the number of
// statements at the top of the tree it gave.
struct library_verdict {
    int outcome = KVAL_CLEAN;
    kval::read_outcome read_outcome = kval::read_outcome::clean;
    KVAL_finding stop{};
    std::string stop_message;
    struct finding {
        int code;
        unsigned long offset, line, column;
        std::string message;
    };
    std::vector<finding> repairs;
    int members = 0;
};

library_verdict take_verdict(KVAL_parameter *tree) {
    const KVAL_verdict &verdict = *KVAL_last_verdict();
    library_verdict taken;
    taken.outcome = verdict.outcome;
    taken.read_outcome = kval::outcome_of(verdict);
    taken.stop = verdict.stop;
    taken.stop_message = verdict.stop.message;
    for (std::size_t at = 0; at < verdict.repair_count; ++at) {
        const KVAL_finding &repair = verdict.repairs[at];
        taken.repairs.push_back({repair.code, repair.offset, repair.line, repair.column, repair.message});
    }
    taken.members = KVAL_count_parameters(tree);
    KVAL_free_parameter(tree);
    return taken;
}

library_verdict verdict_of_read(const std::string &bytes, bool strict, unsigned long limit) {
    std::FILE *stream = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    KVAL_options options = KVAL_thread_options();
    options.strict = strict;
    KVAL_parameter *tree = KVAL_read_aggregate_with(stream, limit, nullptr, &options);
    library_verdict taken = take_verdict(tree);
    std::fclose(stream);
    return taken;
}

library_verdict verdict_of_scan(const std::string &bytes, bool strict) {
    KVAL_options options = KVAL_thread_options();
    options.strict = strict;
    return take_verdict(KVAL_scan_aggregate_with(bytes.c_str(), nullptr, &options));
}

bool stopped_or_cut(const library_verdict &verdict) {
    return verdict.outcome == KVAL_STOPPED || verdict.outcome == KVAL_CUT;
}

void expect_result_is(const kval::result &got, const library_verdict &verdict) {
    ASSERT_TRUE(got);
    EXPECT_EQ(got.outcome, verdict.read_outcome);
    EXPECT_EQ(got.code, verdict.stop.code);
    EXPECT_EQ(got.message, verdict.stop_message);
    EXPECT_EQ(got.line, verdict.stop.line);
    EXPECT_EQ(got.column, verdict.stop.column);
    EXPECT_EQ(got.clean(), verdict.outcome == KVAL_CLEAN);
    EXPECT_EQ(KVAL_count_parameters(got.tree.get()), verdict.members);
    ASSERT_EQ(got.warnings.size(), verdict.repairs.size());
    for (std::size_t at = 0; at < verdict.repairs.size(); ++at) {
        EXPECT_EQ(got.warnings[at].code, verdict.repairs[at].code);
        EXPECT_EQ(got.warnings[at].offset, verdict.repairs[at].offset);
        EXPECT_EQ(got.warnings[at].line, verdict.repairs[at].line);
        EXPECT_EQ(got.warnings[at].column, verdict.repairs[at].column);
        EXPECT_EQ(got.warnings[at].message, verdict.repairs[at].message);
    }
}

struct run_result {
    int status = -1;
    std::string out;
};

// A program run with these arguments (and PYTHONPATH set to python_path when given), its
// standard output kept.
run_result run(const std::vector<std::string> &arguments, const std::string &python_path = "") {
    std::string out_path = test_text::temporary_file("front_end.out", "");
    pid_t child = fork();
    if (child == 0) {
        if (!std::freopen("/dev/null", "rb", stdin) || !std::freopen(out_path.c_str(), "wb", stdout) ||
            !std::freopen("/dev/null", "wb", stderr))
            _exit(127);
        if (!python_path.empty()) setenv("PYTHONPATH", python_path.c_str(), 1);
        std::vector<char *> argv;
        for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), test_text::read_file(out_path)};
}

std::string place(unsigned long line, unsigned long column) {
    return std::to_string(line) + ":" + std::to_string(column);
}

// What `kval check` prints for the file before its summary, and its status.
run_result expected_check(const row &label, const std::string &path, const library_verdict &verdict) {
    if (label.not_a_label != nullptr) {
        std::string where = label.not_a_label[0] == 'e' ? ": " : ":";
        return {2, path + where + label.not_a_label + "\n"};
    }
    run_result expected;
    for (const library_verdict::finding &repair : verdict.repairs)
        expected.out += path + ":" + place(repair.line, repair.column) + ": warning: " + repair.message + "\n";
    if (stopped_or_cut(verdict)) {
        std::string message = verdict.stop_message;
        if (label.stops_at_binary_data)
            message = "binary data at line " + std::to_string(verdict.stop.line) + ", column " +
                      std::to_string(verdict.stop.column) + ": not a text label";
        else if (verdict.outcome == KVAL_CUT)
            message += " (--limit BYTES or --no-limit reads further)";
        expected.out += path + ":" + place(verdict.stop.line, verdict.stop.column) + ": error: " + message + "\n";
    }
    expected.status = stopped_or_cut(verdict) ? 2 : verdict.repairs.empty() ? 0 : 1;
    return expected;
}

#ifdef KVAL_PYTHON_PACKAGE_DIR
// What the Python package gives for a verdict: "read" with each repair's code and place,
// or "raised" with the code and place of the fault (strict: of the first repair) and the
// number of statements read before it.
std::string expected_python(const char *call, const library_verdict &verdict, bool strict) {
    std::string line = std::string(call) + " ";
    if (stopped_or_cut(verdict))
        return line + "raised " + std::to_string(verdict.stop.code) + ":" + place(verdict.stop.line, verdict.stop.column) +
               " " + std::to_string(verdict.members) + "\n";
    if (strict && !verdict.repairs.empty()) {
        const library_verdict::finding &first = verdict.repairs.front();
        return line + "raised " + std::to_string(first.code) + ":" + place(first.line, first.column) + " " +
               std::to_string(verdict.members) + "\n";
    }
    line += "read " + std::to_string(verdict.repairs.size());
    for (const library_verdict::finding &repair : verdict.repairs)
        line += " " + std::to_string(repair.code) + ":" + place(repair.line, repair.column);
    return line + "\n";
}

const char PYTHON_CALLS[] =
    "import sys, kval\n"
    "path, strict, limit = sys.argv[1], sys.argv[2] == '1', int(sys.argv[3])\n"
    "data = open(path, 'rb').read()\n"
    "calls = [('load', lambda: kval.load(path, strict=strict, limit=limit or kval.DEFAULT_LIMIT)),\n"
    "         ('loads', lambda: kval.loads(data, strict=strict, limit=limit or None))]\n"
    "for name, call in calls:\n"
    "    try:\n"
    "        label = call()\n"
    "        print(name, 'read', len(label.repairs), *('%d:%d:%d' % (r.code, r.line, r.column) for r in label.repairs))\n"
    "    except kval.ParseError as error:\n"
    "        print(name, 'raised', '%d:%d:%d' % (error.code, error.line, error.column), len(error.label))\n";

#endif

class FrontEnds : public ::testing::TestWithParam<row> {};

TEST_P(FrontEnds, TheCppLayerGivesTheLibrarysVerdict) {
    const row &label = GetParam();
    std::string path = test_text::temporary_file("front_end.lbl", label.bytes);
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        kval::options chosen;
        chosen.strict = strict;
        chosen.read_limit = label.limit;
        expect_result_is(kval::read(std::filesystem::path(path), chosen), verdict_of_read(label.bytes, strict, label.limit));
        expect_result_is(kval::parse(label.bytes, chosen), verdict_of_scan(label.bytes, strict));
    }
}

TEST_P(FrontEnds, KvalCheckGivesTheLibrarysVerdict) {
    const row &label = GetParam();
    std::string path = test_text::temporary_file("front_end.lbl", label.bytes);
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        std::vector<std::string> arguments = {KVAL_CLI_PATH, "check", path};
        if (strict) arguments.push_back("--strict");
        if (label.limit != 0) arguments.insert(arguments.end(), {"--limit", std::to_string(label.limit)});
        run_result expected = expected_check(label, path, verdict_of_read(label.bytes, strict, label.limit));
        run_result got = run(arguments);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out.substr(0, got.out.rfind("kval check: ")), expected.out);
    }
}

TEST_P(FrontEnds, TheReportEndsWithTheStatusOfTheLibrarysVerdict) {
    const row &label = GetParam();
    if (label.limit != 0) GTEST_SKIP() << "the report reads with the default limit only";
    std::string path = test_text::temporary_file("front_end.lbl", label.bytes);
    library_verdict verdict = verdict_of_read(label.bytes, false, 0);
    run_result got = run({KVAL_REPORT_PATH, path});
    EXPECT_EQ(got.status, verdict.outcome == KVAL_STOPPED ? 1 : 0);
    EXPECT_EQ(got.out.rfind("File: " + path + "\n", 0), 0u) << "what was read is listed";
}

TEST_P(FrontEnds, PythonGivesTheLibrarysVerdict) {
#ifndef KVAL_PYTHON_PACKAGE_DIR
    GTEST_SKIP() << "the Python module is not built (KVAL_BUILD_PYTHON)";
#else
    const row &label = GetParam();
    std::string path = test_text::temporary_file("front_end.lbl", label.bytes);
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "lenient");
        run_result got = run({KVAL_PYTHON, "-c", PYTHON_CALLS, path, strict ? "1" : "0", std::to_string(label.limit)},
                             KVAL_PYTHON_PACKAGE_DIR);
        EXPECT_EQ(got.status, 0);
        std::string expected =
            expected_python("load", verdict_of_read(label.bytes, strict, label.limit), strict) +
            expected_python("loads", verdict_of_read(label.bytes, strict, label.limit ? label.limit : kval::no_read_limit),
                            strict);
        EXPECT_EQ(got.out, expected);
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Labels, FrontEnds, ::testing::ValuesIn(ROWS), [](const auto &info) {
    std::string name;
    for (const char *c = info.param.what; *c != '\0'; ++c)
        name += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ? *c : '_';
    return name;
});

}  // namespace

// A VICAR label grouped as its users read it, and the read that takes the end-of-file
// label into kval::result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "alloc_fail.h"
#include "kval_vicar.hpp"
#include "test_text.h"

namespace {

std::vector<std::string> names_of(const std::vector<kval::vicar_task> &history) {
    std::vector<std::string> names;
    for (const kval::vicar_task &task : history) names.emplace_back(task.name());
    return names;
}

std::vector<std::string> names_of(const std::vector<kval::const_node> &items) {
    std::vector<std::string> names;
    for (kval::const_node item : items) names.emplace_back(item.name());
    return names;
}

// The value of a quoted VICAR string starting at the quote; a doubled quote stands for one.
std::string quoted_at(const std::string &text, std::size_t &at) {
    std::string value;
    for (++at; at < text.size(); ++at) {
        if (text[at] != '\'') {
            value += text[at];
        } else if (at + 1 < text.size() && text[at + 1] == '\'') {
            value += text[++at];
        } else {
            ++at;
            break;
        }
    }
    return value;
}

bool is_name_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The values of TASK in a VICAR label text, in order, read from the bytes themselves: a
// keyword is a name after a blank (or at the start) followed by "="; a quoted string is
// skipped whole, so that a TASK inside a string value is not taken for one. The label
// ends at its first zero byte.
std::vector<std::string> tasks_in_text(const std::string &text) {
    std::vector<std::string> tasks;
    std::size_t end = text.find('\0');
    const std::string label = text.substr(0, end);
    for (std::size_t at = 0; at < label.size();) {
        if (label[at] == '\'') {
            quoted_at(label, at);
            continue;
        }
        bool starts_name = is_name_character(label[at]) && (at == 0 || label[at - 1] == ' ');
        if (!starts_name) {
            ++at;
            continue;
        }
        std::size_t name_end = at;
        while (name_end < label.size() && is_name_character(label[name_end])) ++name_end;
        std::string name = label.substr(at, name_end - at);
        std::size_t next = label.find_first_not_of(' ', name_end);
        at = name_end;
        if (name != "TASK" || next == std::string::npos || label[next] != '=') continue;
        at = label.find_first_not_of(' ', next + 1);
        if (at == std::string::npos) break;
        tasks.push_back(label[at] == '\'' ? quoted_at(label, at) : label.substr(at, label.find(' ', at) - at));
    }
    return tasks;
}

// The text of a front label: its first LBLSIZE bytes.
std::string front_text(const std::string &bytes) {
    std::size_t size = std::stoul(bytes.substr(bytes.find('=') + 1, 12));
    return bytes.substr(0, size);
}

// The text of the end-of-file label, found in the bytes rather than placed from the front
// label's sizes: the last LBLSIZE keyword behind the front label starts it.
std::string end_of_file_text(const std::string &bytes) {
    std::size_t front = front_text(bytes).size();
    std::size_t start = bytes.rfind("LBLSIZE=");
    if (start == std::string::npos || start < front) return std::string();
    return front_text(bytes.substr(start));
}

// No item of the sections shares its key in the view's JSON with the sections themselves.
void expect_no_structural_name(const kval::vicar_sections &sections) {
    for (kval::const_node item : sections.system) {
        EXPECT_NE(item.name(), "PROPERTY");
        EXPECT_NE(item.name(), "TASK");
        EXPECT_NE(item.name(), kval::vicar_end_of_file_key);
    }
    for (const kval::vicar_task &task : sections.history) {
        EXPECT_EQ(task.task.name(), "TASK");
        for (kval::const_node item : task.items) EXPECT_NE(item.name(), "TASK");
    }
}

TEST(VicarView, HistoryTasksFollowTheTextOfEveryVicarFileOfTheCorpus) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "the corpus of real labels is not there";
    int files = 0, with_history = 0, with_end_label = 0;
    for (const test_text::corpus_file &entry : test_text::corpus()) {
        if (entry.kind != "vicar-eol" && entry.kind != "vicar") continue;
        SCOPED_TRACE(entry.full_path());
        kval::result label = kval::read(entry.full_path(), kval::end_of_file_label);
        ASSERT_TRUE(label.tree);
        if (label.stopped() || label.cut()) continue;  // a label cut short holds only part of the text
        ++files;
        std::string bytes = test_text::read_file(entry.full_path());
        kval::vicar_view view = kval::vicar_view_of(label.tree);
        EXPECT_EQ(names_of(view.front.history), tasks_in_text(front_text(bytes)));
        with_history += view.front.history.empty() ? 0 : 1;
        expect_no_structural_name(view.front);
        EXPECT_EQ(view.end_of_file.has_value(), entry.kind == "vicar-eol");
        EXPECT_EQ(label.end_of_file.appended, view.end_of_file.has_value());
        std::string json = kval::to_vicar_json(view);
        if (!view.end_of_file) {
            EXPECT_EQ(json.find(std::string("\"") + kval::vicar_end_of_file_key + "\""), std::string::npos);
            continue;
        }
        ++with_end_label;
        EXPECT_EQ(names_of(view.end_of_file->history), tasks_in_text(end_of_file_text(bytes)));
        expect_no_structural_name(*view.end_of_file);
        EXPECT_EQ(names_of(view.front.system).size(), view.front.system.size());
        EXPECT_NE(json.find("\n  \"EOL\": 1,"), std::string::npos) << "the front item EOL keeps its key";
        EXPECT_NE(json.find("\n  \"EOL label\": {"), std::string::npos) << json;
    }
    EXPECT_GT(files, 40);
    EXPECT_GT(with_history, 20);
    EXPECT_GT(with_end_label, 20);
}

const char TWO_TASKS[] =
    "LBLSIZE=300  FORMAT='BYTE'  EOL=0  NL=1  "
    "PROPERTY='MAP'  SCALE=2  PROPERTY='CAMERA'  ID='A'  "
    "TASK='GEN'  USER='ann'  DAT_TIM='Mon'  IVAL=1  "
    "TASK='COPY'  DAT_TIM='Tue'  NOTE='TASK=''X'''  "
    "TASK='GEN'  USER='bo'  DAT_TIM='Wed'  USER='cy'";

TEST(VicarView, SectionsOfALabel) {
    kval::result label = kval::parse(TWO_TASKS);
    ASSERT_TRUE(label.clean()) << label.message;
    kval::vicar_view view = kval::vicar_view_of(label.tree);
    EXPECT_EQ(names_of(view.front.system), (std::vector<std::string>{"LBLSIZE", "FORMAT", "EOL", "NL"}));
    ASSERT_EQ(view.front.properties.size(), 2u);
    EXPECT_EQ(view.front.properties[0].name(), "MAP");
    EXPECT_EQ(names_of(view.front.properties[0].items), std::vector<std::string>{"SCALE"});
    EXPECT_EQ(view.front.properties[1].name(), "CAMERA");
    EXPECT_EQ(names_of(view.front.history), (std::vector<std::string>{"GEN", "COPY", "GEN"}));
    EXPECT_EQ(names_of(view.front.history), tasks_in_text(TWO_TASKS));
    struct Expected {
        const char *user;  // "" where the task has none
        const char *date_time;
        std::vector<std::string> items;
    };
    const Expected expected[] = {{"ann", "Mon", {"IVAL"}}, {"", "Tue", {"NOTE"}}, {"bo", "Wed", {"USER"}}};
    for (std::size_t at = 0; at < view.front.history.size(); ++at) {
        SCOPED_TRACE(at);
        const kval::vicar_task &task = view.front.history[at];
        EXPECT_EQ(task.user.value_or(""), expected[at].user);
        EXPECT_EQ(task.date_time.value_or(""), expected[at].date_time);
        EXPECT_EQ(names_of(task.items), expected[at].items);
    }
    EXPECT_FALSE(view.end_of_file);
}

TEST(VicarView, JsonOfTheView) {
    kval::result label = kval::parse(TWO_TASKS);
    kval::json_options one_line;
    one_line.indent = 0;
    EXPECT_EQ(kval::to_vicar_json(label.tree.get(), one_line),
              "{\"LBLSIZE\":300,\"FORMAT\":\"BYTE\",\"EOL\":0,\"NL\":1,"
              "\"PROPERTY\":{\"MAP\":{\"SCALE\":2},\"CAMERA\":{\"ID\":\"A\"}},"
              "\"TASK\":[{\"TASK\":\"GEN\",\"USER\":\"ann\",\"DAT_TIM\":\"Mon\",\"IVAL\":1},"
              "{\"TASK\":\"COPY\",\"DAT_TIM\":\"Tue\",\"NOTE\":\"TASK='X'\"},"
              "{\"TASK\":\"GEN\",\"USER\":[\"bo\",\"cy\"],\"DAT_TIM\":\"Wed\"}]}");
    kval::result one = kval::parse("LBLSIZE=20  A=(1,2)  PROPERTY='P'  B=1  B=2");
    EXPECT_EQ(kval::to_vicar_json(one.tree.get()),
              "{\n  \"LBLSIZE\": 20,\n  \"A\": [1, 2],\n  \"PROPERTY\": {\n    \"P\": {\n      \"B\": [\n"
              "        1,\n        2\n      ]\n    }\n  }\n}");
    EXPECT_EQ(kval::to_vicar_json(nullptr, one_line), "{}");
}

// A file of a front label, one line of image data and an end-of-file label behind it; the
// label areas are filled with zero bytes, as VICAR writes them.
std::string vicar_file(const std::string &end_label, std::string front = "TASK='GEN'") {
    front = "LBLSIZE=100  FORMAT='BYTE'  EOL=1  RECSIZE=4  NL=1  NS=4  NB=1  " + front;
    front.resize(100, '\0');
    return front + std::string(4, '\0') + end_label;
}

TEST(VicarView, TheEndOfFileLabelInTheViewAndItsJson) {
    std::string path = test_text::temporary_file(
        "eol.vic", vicar_file("LBLSIZE=60  NLB=0  TASK='FIX'  USER='eve'  DAT_TIM='Thu'  N=1"));
    kval::result label = kval::read(path, kval::end_of_file_label);
    ASSERT_TRUE(label.clean()) << label.message;
    EXPECT_TRUE(label.end_of_file.appended);
    EXPECT_EQ(label.end_of_file.code, KVAL_NO_ERROR);
    kval::vicar_view view = kval::vicar_view_of(label.tree);
    EXPECT_EQ(names_of(view.front.history), std::vector<std::string>{"GEN"});
    ASSERT_TRUE(view.end_of_file);
    EXPECT_EQ(names_of(view.end_of_file->system), (std::vector<std::string>{"LBLSIZE", "NLB"}));
    EXPECT_EQ(names_of(view.end_of_file->history), std::vector<std::string>{"FIX"});
    kval::json_options one_line;
    one_line.indent = 0;
    EXPECT_EQ(kval::to_vicar_json(view, one_line),
              "{\"LBLSIZE\":100,\"FORMAT\":\"BYTE\",\"EOL\":1,\"RECSIZE\":4,\"NL\":1,\"NS\":4,\"NB\":1,"
              "\"TASK\":[{\"TASK\":\"GEN\"}],"
              "\"EOL label\":{\"LBLSIZE\":60,\"NLB\":0,"
              "\"TASK\":[{\"TASK\":\"FIX\",\"USER\":\"eve\",\"DAT_TIM\":\"Thu\",\"N\":1}]}}");
    kval::result front_only = kval::read(path);
    EXPECT_FALSE(front_only.end_of_file.appended);
    EXPECT_EQ(front_only.end_of_file.code, KVAL_EMPTY);
    EXPECT_FALSE(kval::vicar_view_of(front_only.tree).end_of_file);
}

TEST(VicarView, ReadingTheEndOfFileLabelTellsWhatBecameOfIt) {
    struct Case {
        const char *name;
        std::string bytes;
        bool appended;
        int code;
        kval::read_outcome outcome;
        std::size_t end_label_warnings;
    };
    const Case cases[] = {
        {"clean", vicar_file("LBLSIZE=30  N=1"), true, KVAL_NO_ERROR, kval::read_outcome::clean, 0},
        {"repaired", vicar_file("LBLSIZE=30  N=(1,2"), true, KVAL_NO_ERROR, kval::read_outcome::repaired, 1},
        {"past the end", vicar_file(""), false, KVAL_READ_ERROR, kval::read_outcome::clean, 0},
        {"none announced", "LBLSIZE=30  FORMAT='BYTE'  NL=0", false, KVAL_EMPTY, kval::read_outcome::clean, 0},
        {"sizes missing", "LBLSIZE=30  EOL=1  NL=0", false, KVAL_ILLEGAL_SYNTAX, kval::read_outcome::clean, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kval::result label = kval::read(test_text::temporary_file("case.vic", c.bytes), kval::end_of_file_label);
        ASSERT_TRUE(label.tree);
        EXPECT_EQ(label.end_of_file.appended, c.appended);
        EXPECT_EQ(label.end_of_file.code, c.code) << label.end_of_file.message;
        EXPECT_STREQ(label.end_of_file.message, kval::error_message(c.code));
        EXPECT_EQ(label.outcome, c.outcome);
        std::size_t marked = 0;
        for (const kval::warning &repair : label.warnings) {
            marked += repair.end_of_file_label ? 1 : 0;
            EXPECT_NE(repair.message, nullptr);
        }
        EXPECT_EQ(marked, c.end_label_warnings);
    }
}

// The messages of the front label's repairs still read right once the end-of-file
// label's repairs joined them.
TEST(VicarView, FrontRepairsKeepTheirMessagesWhenTheEndOfFileLabelAddsMore) {
    std::string path = test_text::temporary_file("both.vic", vicar_file("LBLSIZE=30  B=", "B="));
    kval::result alone = kval::read(path);
    kval::result both = kval::read(path, kval::end_of_file_label);
    ASSERT_EQ(alone.warnings.size(), 1u);
    ASSERT_EQ(both.warnings.size(), 2u);
    EXPECT_STREQ(both.warnings[0].message, alone.warnings[0].message);
    EXPECT_FALSE(both.warnings[0].end_of_file_label);
    EXPECT_TRUE(both.warnings[1].end_of_file_label);
    EXPECT_STREQ(both.warnings[1].message, alone.warnings[0].message) << "the same fault, in the other label";
    EXPECT_EQ(both.outcome, kval::read_outcome::repaired);
    EXPECT_NE(both.warnings[0].message, kval::error_message(both.warnings[0].code))
        << "a worded message, kept in texts";
}

// A read of the file with its end-of-file label holds together: a tree or none, and
// messages that read.
void expect_read_holds_together(const std::string &path) {
    kval::result label = kval::read(path, kval::end_of_file_label);
    EXPECT_NE(std::strlen(label.message), 0u);
    EXPECT_NE(std::strlen(label.end_of_file.message), 0u);
    for (const kval::warning &repair : label.warnings) EXPECT_NE(std::strlen(repair.message), 0u);
    if (label.end_of_file.appended) {
        EXPECT_TRUE(kval::vicar_view_of(label.tree).end_of_file);
    }
    if (!label.tree) {
        EXPECT_FALSE(label.end_of_file.appended);
        EXPECT_EQ(label.end_of_file.code, KVAL_EMPTY);
    }
}

// Whichever allocation fails, the read holds together and leaves nothing allocated. Each
// read runs in a thread of its own, whose repair list the library releases when it ends.
TEST(VicarView, ExhaustedMemoryLeavesAResultThatHoldsTogether) {
    std::string path = test_text::temporary_file("memory.vic", vicar_file("LBLSIZE=30  B=", "B="));
    long refused = alloc_fail::walk([&](long) { std::thread([&] { expect_read_holds_together(path); }).join(); });
    EXPECT_GT(refused, 0);
}

// What kval writes to standard output for these arguments (file names without quotes),
// and its exit status.
std::pair<std::string, int> kval_output(const std::string &arguments) {
    std::string command = std::string(KVAL_CLI_PATH) + " " + arguments + " 2>/dev/null";
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {std::string(), -1};
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(VicarView, KvalJsonVicarWritesTheViewOfEveryVicarFileOfTheCorpus) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "the corpus of real labels is not there";
    std::vector<std::string> paths;
    for (const test_text::corpus_file &entry : test_text::corpus()) {
        if (entry.kind != "vicar-eol" && entry.kind != "vicar") continue;
        SCOPED_TRACE(entry.full_path());
        kval::result label = kval::read(entry.full_path(), kval::end_of_file_label);
        if (label.stopped() || label.cut() || label.end_of_file.code != (label.end_of_file.appended ? 0 : KVAL_EMPTY))
            continue;  // kval json tells of the fault and fails
        auto [out, status] = kval_output("json --vicar '" + entry.full_path() + "'");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, kval::to_vicar_json(label.tree.get()) + "\n");
        paths.push_back(entry.full_path());
    }
    ASSERT_GT(paths.size(), 40u);
    kval::json_options one_line;
    one_line.indent = 0;
    auto [lines, status] = kval_output("json --vicar '" + paths[0] + "' '" + paths[1] + "'");
    EXPECT_EQ(status, 0);
    std::string second_label = kval::to_vicar_json(kval::read(paths[1], kval::end_of_file_label).tree.get(), one_line);
    EXPECT_NE(lines.find(", \"label\": " + second_label + "}\n"), std::string::npos) << lines;
    EXPECT_EQ(kval_output("json --vicar").second, 64) << "no file named";
    EXPECT_EQ(kval_output("check --vicar '" + paths[0] + "'").second, 64) << "--vicar belongs to kval json";
}

}  // namespace

// Many threads at once: each reads, searches, selects from, takes the end-of-file label of
// and writes its own corpus files with its own settings, and must get exactly what one
// thread alone gets with those settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KVAL_get_PDS_EOL.h"
#include "KVAL_selections.h"
#include "test_text.h"

namespace {

constexpr int THREADS = 8;
constexpr int LOOPS = 12;

// The settings of one thread; neighbouring threads differ in each of them.
struct settings {
    int strict, verbatim;
    const char *real_format, *delimiter;

    static settings of_thread(int thread) {
        return {thread % 2, thread / 2 % 2, thread % 4 < 2 ? "%#G" : "%.3E", thread % 3 == 0 ? "." : "/"};
    }
    void apply() const {
        KVAL_strict = strict;
        KVAL_verbatim_strings = verbatim;
        KVAL_real_number_format = real_format;
        KVAL_parameter_path_delimiter = delimiter;
    }
};

// Everything a reader of one file learns, in a form that compares as a whole.
struct outcome {
    int read_code = -1;
    std::vector<std::pair<int, unsigned long>> repairs;
    std::string walk;           // every parameter of a continuing search, with its parent
    int path_matches = 0;       // a continuing search of a parent/child path
    int selections_code = -1;   // a table whose last entry asks for a type nobody can copy
    long failed_entry = -1;     // that entry's index in KVAL_selections_error, or -1
    std::string first_strings;  // what the table's string entry copied
    int eol_code = -1;
    std::string text;           // the tree as written, end-of-file label included

    bool operator==(const outcome &other) const {
        return read_code == other.read_code && repairs == other.repairs && walk == other.walk &&
               path_matches == other.path_matches && selections_code == other.selections_code &&
               failed_entry == other.failed_entry && first_strings == other.first_strings &&
               eol_code == other.eol_code && text == other.text;
    }
};

std::string describe(const outcome &o) {
    return "read " + std::to_string(o.read_code) + ", " + std::to_string(o.repairs.size()) + " repairs, " +
           std::to_string(o.path_matches) + " path matches, selections " + std::to_string(o.selections_code) +
           " entry " + std::to_string(o.failed_entry) + ", EOL " + std::to_string(o.eol_code) + ", " +
           std::to_string(o.text.size()) + " bytes written";
}

// A continuing search over every parameter; returns the first one held by an inner
// aggregate (with that aggregate), whose path the next search follows.
std::pair<KVAL_parameter *, KVAL_parameter *> walk_all(KVAL_parameter *tree, outcome &result) {
    std::pair<KVAL_parameter *, KVAL_parameter *> nested{nullptr, nullptr};
    KVAL_parameter *parent = nullptr;
    for (KVAL_parameter *found = KVAL_find_parameter(tree, nullptr, 0, nullptr, &parent); found != nullptr;
         found = KVAL_find_parameter(tree, found, 0, nullptr, &parent)) {
        result.walk += std::string(found->name ? found->name : "?") + "<" + (parent->name ? parent->name : "?") + ";";
        if (nested.first == nullptr && parent != tree && found->name && parent->name) nested = {found, parent};
    }
    result.walk += std::to_string(KVAL_errno);
    return nested;
}

int count_path_matches(KVAL_parameter *tree, KVAL_parameter *member, KVAL_parameter *owner) {
    if (member == nullptr) return 0;
    std::string path = std::string(owner->name) + KVAL_parameter_path_delimiter[0] + member->name;
    int matches = 0;
    for (KVAL_parameter *found = KVAL_find_parameter(tree, nullptr, 1, path.c_str(), nullptr); found != nullptr;
         found = KVAL_find_parameter(tree, found, 1, path.c_str(), nullptr))
        ++matches;
    return matches;
}

void select_from(KVAL_parameter *tree, const KVAL_parameter *assignment, outcome &result) {
    if (assignment == nullptr) return;
    char *strings[4] = {nullptr, nullptr, nullptr, nullptr};
    const KVAL_selection table[] = {
        {assignment->name, KVAL_STRING, 4, strings},
        {assignment->name, 0, 1, nullptr},  // type 0 matches every value but copies none
        {nullptr, 0, 0, nullptr},
    };
    result.selections_code = KVAL_selections(tree, table);
    result.failed_entry = KVAL_selections_error == nullptr ? -1 : KVAL_selections_error - table;
    for (char *text : strings) result.first_strings += std::string(text ? text : "-") + ";";
}

const KVAL_parameter *first_assignment(KVAL_parameter *tree) {
    const void *kind = reinterpret_cast<const void *>(static_cast<std::uintptr_t>(KVAL_ASSIGNMENT));
    return KVAL_find_parameter(tree, nullptr, 2, kind, nullptr);
}

outcome read_file(const test_text::corpus_file &file) {
    outcome result;
    FILE *stream = std::fopen(file.full_path().c_str(), "rb");
    if (stream == nullptr) return result;
    KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, nullptr);
    result.read_code = KVAL_errno;
    std::size_t count = 0;
    const KVAL_repair *repairs = KVAL_repairs(&count);
    for (std::size_t i = 0; i < count; ++i) result.repairs.emplace_back(repairs[i].code, repairs[i].offset);
    if (tree != nullptr) {
        auto [member, owner] = walk_all(tree, result);
        result.path_matches = count_path_matches(tree, member, owner);
        select_from(tree, first_assignment(tree), result);
        if (file.kind.compare(0, 5, "vicar") == 0) {
            KVAL_get_PDS_EOL(stream, tree);
            result.eol_code = KVAL_errno;
        }
        result.text = test_text::written(tree);
        KVAL_free_parameter(tree);
    }
    std::fclose(stream);
    return result;
}

// What searches and the writer make of a tree that every thread reads at once.
std::string survey(KVAL_parameter *tree) {
    outcome result;
    auto [member, owner] = walk_all(tree, result);
    return result.walk + "|" + std::to_string(count_path_matches(tree, member, owner)) + "|" +
           test_text::written(tree);
}

// Every VICAR file, as those have end-of-file labels, and a spread of the others.
std::vector<test_text::corpus_file> chosen_files() {
    std::vector<test_text::corpus_file> files;
    int others = 0;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.role != "label") continue;
        if (file.kind.compare(0, 5, "vicar") == 0 || (file.bytes <= 65536 && others++ % 4 == 0))
            files.push_back(file);
    }
    return files;
}

TEST(Threads, EightThreadsGetWhatOneThreadGets) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    std::vector<test_text::corpus_file> files = chosen_files();
    ASSERT_GE(files.size(), static_cast<std::size_t>(THREADS));

    // The answers of one thread alone, file i read with the settings of thread i % THREADS,
    // and the survey of one shared tree with each thread's settings.
    const test_text::corpus_file *largest = &files[0];
    for (const test_text::corpus_file &file : files)
        if (file.kind.compare(0, 5, "vicar") != 0 && file.bytes > largest->bytes) largest = &file;
    FILE *shared_file = std::fopen(largest->full_path().c_str(), "rb");
    ASSERT_NE(shared_file, nullptr);
    KVAL_parameter *shared = KVAL_read_aggregate(shared_file, 0, nullptr);
    std::fclose(shared_file);
    ASSERT_NE(shared, nullptr);
    std::vector<outcome> expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        settings::of_thread(static_cast<int>(i % THREADS)).apply();
        expected.push_back(read_file(files[i]));
    }
    std::vector<std::string> expected_survey;
    for (int t = 0; t < THREADS; ++t) {
        settings::of_thread(t).apply();
        expected_survey.push_back(survey(shared));
    }
    const settings main_thread{1, 1, "%.1f", "."};
    main_thread.apply();

    std::vector<std::vector<std::string>> mismatches(THREADS);
    std::vector<settings> seen(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            seen[t] = {KVAL_strict, KVAL_verbatim_strings, KVAL_real_number_format, KVAL_parameter_path_delimiter};
            settings::of_thread(t).apply();
            for (int loop = 0; loop < LOOPS; ++loop)
                for (std::size_t i = static_cast<std::size_t>(t); i < files.size(); i += THREADS) {
                    outcome got = read_file(files[i]);
                    if (!(got == expected[i]))
                        mismatches[t].push_back(files[i].path + " in loop " + std::to_string(loop) + ": " +
                                                describe(got) + " instead of " + describe(expected[i]));
                    if (survey(shared) != expected_survey[t])
                        mismatches[t].push_back("the shared tree in loop " + std::to_string(loop));
                }
        });
    for (std::thread &thread : threads) thread.join();
    KVAL_free_parameter(shared);

    for (int t = 0; t < THREADS; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        // Every thread starts with the defaults, whatever the main thread has set.
        EXPECT_EQ(seen[t].strict, 0);
        EXPECT_EQ(seen[t].verbatim, 0);
        EXPECT_STREQ(seen[t].real_format, "%#G");
        EXPECT_STREQ(seen[t].delimiter, "/");
        EXPECT_TRUE(mismatches[t].empty()) << mismatches[t].size() << " reads differ, first: " << mismatches[t][0];
    }
    // The main thread's own settings were left alone by the threads.
    EXPECT_EQ(KVAL_strict, main_thread.strict);
    EXPECT_EQ(KVAL_verbatim_strings, main_thread.verbatim);
    EXPECT_STREQ(KVAL_real_number_format, main_thread.real_format);
    EXPECT_STREQ(KVAL_parameter_path_delimiter, main_thread.delimiter);
    settings{0, 0, "%#G", "/"}.apply();
}

// What the outcomes above rely on: each of the chosen files is told apart by the settings,
// so settings leaking between threads could not go unnoticed.
TEST(Threads, TheSettingsChangeWhatIsRead) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    int differ_by_mode = 0, differ_by_format = 0, eol_labels = 0;
    for (const test_text::corpus_file &file : chosen_files()) {
        settings{0, 0, "%#G", "/"}.apply();
        outcome plain = read_file(file);
        settings{1, 0, "%#G", "/"}.apply();
        differ_by_mode += !(read_file(file) == plain);
        settings{0, 0, "%.3E", "/"}.apply();
        differ_by_format += read_file(file).text != plain.text;
        eol_labels += plain.eol_code == 0;
    }
    settings{0, 0, "%#G", "/"}.apply();
    EXPECT_GT(differ_by_mode, 5);
    EXPECT_GT(differ_by_format, 5);
    EXPECT_GT(eol_labels, 5);
}

}  // namespace

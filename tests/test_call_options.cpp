// The _with entry points follow the options of the call, whatever this thread's settings
// are, and leave those settings as they were; null options are the thread's settings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "KVAL.h"
#include "alloc_fail.h"

namespace {

// This thread's settings, put back when a test ends.
class saved_settings {
public:
    saved_settings() : saved_(KVAL_thread_options()) {}
    ~saved_settings() { apply(saved_); }
    saved_settings(const saved_settings &) = delete;
    saved_settings &operator=(const saved_settings &) = delete;

    static void apply(const KVAL_options &options) {
        KVAL_strict = options.strict;
        KVAL_verbatim_strings = options.verbatim_strings;
        KVAL_real_number_format = options.real_number_format;
        KVAL_parameter_path_delimiter = options.parameter_path_delimiter;
    }

private:
    KVAL_options saved_;
};

// Settings that differ from the options in every field.
KVAL_options opposite(const KVAL_options &options) {
    const char *format = options.real_number_format;
    bool shown_short = format != nullptr && std::strcmp(format, "%.2f") == 0;
    return KVAL_options{!options.strict, !options.verbatim_strings, shown_short ? "%.3E" : "%.2f", "."};
}

bool thread_settings_are(const KVAL_options &options) {
    KVAL_options now = KVAL_thread_options();
    return now.strict == options.strict && now.verbatim_strings == options.verbatim_strings &&
           now.real_number_format == options.real_number_format &&
           now.parameter_path_delimiter == options.parameter_path_delimiter;
}

// Everything written to a temporary stream; the stream is closed.
std::string contents(FILE *stream) {
    std::string text(static_cast<std::size_t>(std::ftell(stream)), '\0');
    std::rewind(stream);
    text.resize(std::fread(&text[0], 1, text.size(), stream));
    std::fclose(stream);
    return text;
}

FILE *stream_of(const char *text) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    std::fputs(text, stream);
    std::rewind(stream);
    return stream;
}

// What a read came to: its code and the tree as written with fixed options.
std::string outcome(KVAL_parameter *tree) {
    const int code = KVAL_errno;
    std::string text = "no tree";
    if (tree != nullptr) {
        const KVAL_options writing{0, 1, "%#G", "/"};
        FILE *stream = std::tmpfile();
        if (stream != nullptr) {
            KVAL_write_parameter_with(tree, stream, 0, &writing);
            text = contents(stream);
        }
        KVAL_free_parameter(tree);
    }
    return std::to_string(code) + " " + text;
}

std::string scanned(const char *label, const KVAL_options *options) {
    return outcome(KVAL_scan_aggregate_with(label, nullptr, options));
}

std::string read_from_stream(const char *label, const KVAL_options *options) {
    FILE *stream = stream_of(label);
    if (stream == nullptr) return "no stream";
    std::string read = outcome(KVAL_read_aggregate_with(stream, 0, nullptr, options));
    std::fclose(stream);
    return read;
}

// Labels whose tree or code depends on the strict or the verbatim setting.
const char *const LABELS[] = {
    "A = \"x\n  y\"\nEND\n",
    "A = (1, 2}\nB = 3\nEND\n",
    "A = 1 # note\nB = 2\nEND\n",
    "A = 'it''s'\nEND\n",
    "A = (1, 2) <m>\nEND\n",
};
const KVAL_options CHOICES[] = {
    {0, 0, "%#G", "/"},
    {1, 0, "%#G", "/"},
    {0, 1, "%#G", "/"},
    {1, 1, "%#G", "/"},
};

// Each reader given options, with the thread's settings the opposite, reads as it reads
// with the thread's settings equal to them (and with null options), and leaves nothing
// allocated.
TEST(CallOptions, ReadersFollowTheOptionsOfTheCall) {
    saved_settings saved;
    using reader = std::string (*)(const char *, const KVAL_options *);
    for (reader read : {reader{scanned}, reader{read_from_stream}}) {
        for (const char *label : LABELS) {
            std::set<std::string> outcomes;
            for (const KVAL_options &chosen : CHOICES) {
                saved_settings::apply(chosen);
                const std::string expected = read(label, nullptr);
                const KVAL_options other = opposite(chosen);
                saved_settings::apply(other);
                const long live = alloc_fail::live();
                EXPECT_EQ(read(label, &chosen), expected) << label << " strict " << chosen.strict;
                EXPECT_EQ(alloc_fail::live(), live) << "left allocated: " << label;
                EXPECT_TRUE(thread_settings_are(other)) << label;
                outcomes.insert(expected);
            }
            EXPECT_GT(outcomes.size(), 1u) << "the settings change nothing for " << label;
        }
    }
}

std::string written_value(KVAL_value *value, const KVAL_options *options) {
    FILE *stream = std::tmpfile();
    if (stream == nullptr) return "no stream";
    const int code = KVAL_write_value_with(value, stream, options);
    KVAL_free_value(value);
    return std::to_string(code) + " " + contents(stream);
}

KVAL_value *real(double number) { return KVAL_new_value(KVAL_REAL, &number, 0, nullptr); }
KVAL_value *string(int type, const char *text) { return KVAL_new_value(type, text, 0, nullptr); }

// The writer takes its real format and verbatim strings from the options, a null format
// standing for "%#G"; its probe of how a text reads back is lenient whatever they say.
TEST(CallOptions, WriterFollowsTheOptionsOfTheCall) {
    saved_settings saved;
    struct {
        KVAL_value *(*make)();
        KVAL_options options;
        const char *written;
    } cases[] = {
        {[] { return real(1.5); }, {0, 0, "%.2f", nullptr}, "0 1.50"},
        {[] { return real(1.5); }, {0, 0, nullptr, nullptr}, "0 1.50000"},
        {[] { return real(0.1); }, {0, 0, KVAL_ROUND_TRIP_REALS, nullptr}, "0 0.1"},
        {[] { return string(KVAL_TEXT, "a\nb"); }, {0, 1, nullptr, nullptr}, "0 \"a\nb\""},
        {[] { return string(KVAL_TEXT, "a\nb"); }, {0, 0, nullptr, nullptr}, "18 "},
        {[] { return string(KVAL_SYMBOL, "it's"); }, {1, 0, nullptr, nullptr}, "0 'it''s'"},
        {[] { return string(KVAL_SYMBOL, "it's"); }, {0, 0, nullptr, nullptr}, "0 'it''s'"},
    };
    for (const auto &row : cases) {
        const KVAL_options other = opposite(row.options);
        saved_settings::apply(other);
        EXPECT_EQ(written_value(row.make(), &row.options), row.written);
        EXPECT_TRUE(thread_settings_are(other)) << row.written;
    }
    const KVAL_options chosen{0, 0, "%.1f", "/"};
    saved_settings::apply(chosen);
    EXPECT_EQ(written_value(real(3.14159), nullptr), "0 3.1") << "null options are the thread's settings";

    saved_settings::apply(opposite(chosen));
    KVAL_parameter *assignment = KVAL_new_parameter("A", KVAL_ASSIGNMENT, real(2.5), nullptr, nullptr);
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(KVAL_write_parameter_with(assignment, stream, 0, &chosen), 0);
    EXPECT_EQ(contents(stream), "A = 2.5\r\n");
    KVAL_free_parameter(assignment);
}

}  // namespace

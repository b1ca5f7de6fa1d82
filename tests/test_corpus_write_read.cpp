// Every label of the corpus of real files, read from its file, written with the round-trip
// real setting and read back, is the same tree: the same statements, names, comments,
// value types, texts, units, integers in the same radix and reals to the bit. The one
// exception is a label whose reals lie beyond the double range: read as infinities, which
// PVL cannot spell, they make the write fail with KVAL_UNWRITABLE.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KVAL.h"
#include "test_text.h"

namespace {

std::string quoted(const char *text) { return text != nullptr ? "\"" + std::string(text) + "\"" : "null"; }

// Where two values first differ ("" when they do not), under the path given.
std::string value_difference(const KVAL_value *first, const KVAL_value *second, const std::string &path) {
    if (first == nullptr || second == nullptr)
        return first == second ? "" : path + ": a value on one side only";
    if (first->type != second->type)
        return path + ": type " + std::to_string(first->type) + " read back as " + std::to_string(second->type);
    if ((first->units == nullptr) != (second->units == nullptr) ||
        (first->units != nullptr && std::strcmp(first->units, second->units) != 0))
        return path + ": units " + quoted(first->units) + " read back as " + quoted(second->units);
    if (first->type & KVAL_ARRAY) {
        KVAL_value *const *a = first->datum.list, *const *b = second->datum.list;
        for (int index = 0; a != nullptr && b != nullptr && a[index] != nullptr && b[index] != nullptr; ++index) {
            std::string found = value_difference(a[index], b[index], path + "[" + std::to_string(index) + "]");
            if (!found.empty()) return found;
        }
        return KVAL_count_values(first) == KVAL_count_values(second) ? "" : path + ": another number of members";
    }
    if (first->type & KVAL_STRING)
        return std::strcmp(first->datum.string, second->datum.string) == 0
                   ? ""
                   : path + ": " + quoted(first->datum.string) + " read back as " + quoted(second->datum.string);
    if (first->type == KVAL_REAL)
        return std::memcmp(&first->datum.real, &second->datum.real, sizeof(double)) == 0
                   ? ""
                   : path + ": the real changed its bits";
    // The number is the datum times the sign of the base (16#-4B# and -16#4B# are one).
    auto number = [](const KVAL_value *value) {
        __int128 integer = value->datum.integer;
        return value->base < 0 ? -integer : integer;
    };
    auto radix = [](const KVAL_value *value) { return value->base == 0 ? 10 : std::abs(value->base); };
    return number(first) == number(second) && radix(first) == radix(second)
               ? ""
               : path + ": integer " + std::to_string(first->datum.integer) + " in base " +
                     std::to_string(first->base) + " read back otherwise";
}

bool holds_non_finite_real(const KVAL_value *value) {
    if (value == nullptr) return false;
    if (value->type == KVAL_REAL) return !std::isfinite(value->datum.real);
    if (!(value->type & KVAL_ARRAY) || value->datum.list == nullptr) return false;
    for (KVAL_value *const *member = value->datum.list; *member != nullptr; ++member)
        if (holds_non_finite_real(*member)) return true;
    return false;
}

bool holds_non_finite_real(const KVAL_parameter *parameter) {
    if (!KVAL_IS_AGGREGATE(parameter->classification)) return holds_non_finite_real(parameter->value.value);
    if (parameter->value.parameters == nullptr) return false;
    for (KVAL_parameter *const *member = parameter->value.parameters; *member != nullptr; ++member)
        if (holds_non_finite_real(*member)) return true;
    return false;
}

// Where two trees first differ ("" when they do not).
std::string tree_difference(const KVAL_parameter *first, const KVAL_parameter *second, const std::string &path) {
    const std::string here = path + "/" + (first->name != nullptr ? first->name : "(no name)");
    if (first->classification != second->classification || std::strcmp(first->name, second->name) != 0)
        return here + ": read back as " + quoted(second->name) + " of classification " +
               std::to_string(second->classification);
    if ((first->comment == nullptr) != (second->comment == nullptr) ||
        (first->comment != nullptr && std::strcmp(first->comment, second->comment) != 0))
        return here + ": comment " + quoted(first->comment) + " read back as " + quoted(second->comment);
    if (!KVAL_IS_AGGREGATE(first->classification)) return value_difference(first->value.value, second->value.value, here);
    KVAL_parameter *const *a = first->value.parameters, *const *b = second->value.parameters;
    for (int index = 0; a != nullptr && b != nullptr && a[index] != nullptr && b[index] != nullptr; ++index) {
        std::string found = tree_difference(a[index], b[index], here);
        if (!found.empty()) return found;
    }
    return KVAL_count_parameters(first) == KVAL_count_parameters(second) ? "" : here + ": another number of members";
}

KVAL_parameter *read_label_file(const std::string &path) {
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) return nullptr;
    KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, nullptr);
    std::fclose(stream);
    return tree;
}

TEST(CorpusWriteRead, RoundTripWritingKeepsEveryTree) {
    if (!test_text::corpus_present()) GTEST_SKIP() << "corpus not found at " << KVAL_CORPUS_DIR;
    const char *format = KVAL_real_number_format;
    int same = 0;
    std::vector<std::string> beyond_doubles;
    for (const test_text::corpus_file &file : test_text::corpus()) {
        if (file.role != "label") continue;
        const std::string name = file.source + "/" + file.path;
        SCOPED_TRACE(name);
        KVAL_parameter *tree = read_label_file(file.full_path());
        ASSERT_NE(tree, nullptr) << KVAL_error_message(KVAL_errno);
        KVAL_real_number_format = KVAL_ROUND_TRIP_REALS;
        int code = -1;
        const std::string text = test_text::written(tree, 0, &code);
        KVAL_real_number_format = format;
        if (holds_non_finite_real(tree)) {
            EXPECT_EQ(code, KVAL_UNWRITABLE);
            beyond_doubles.push_back(name);
        } else {
            EXPECT_EQ(code, 0) << KVAL_error_message(code);
            KVAL_parameter *again = KVAL_scan_aggregate(text.c_str(), nullptr);
            ASSERT_NE(again, nullptr);
            const std::string difference = tree_difference(tree, again, "");
            EXPECT_EQ(difference, "");
            same += difference.empty();
            KVAL_free_parameter(again);
        }
        KVAL_free_parameter(tree);
    }
    std::printf("round-trip writing: %d corpus labels read back as the same tree\n", same);
    for (const std::string &name : beyond_doubles)
        std::printf("  not written (a real beyond the double range reads as an infinity): %s\n", name.c_str());
}

}  // namespace

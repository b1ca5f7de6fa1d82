// The writer and the parser as each other's oracle. The first byte chooses strict syntax
// (bit 0), verbatim strings (bit 1) and whether the label is read from a stream
// (bit 2) or from memory. For every label that parses cleanly: its written text must
// parse again without warning, into a tree that writes the very same text (the written
// form is a fixed point), and a deep copy of the tree must write it too.
// Clean means the strict parse succeeds with no code. A lenient parse may repair a
// label and still end with no code (END at the root drops the warnings noted before
// it, and a value's warnings are dropped by the units probe after each element), and
// a repaired tree, such as a name holding a reserved character, has no written form
// that reads back. On clean labels the lenient parse must agree with the strict one.
// Names are written bare unless they hold white space, so some names have no written
// form that reads back, and trees holding one are not checked: the empty name of a
// statement that begins with "=" (written as nothing, its value then reads back as the
// value of the statement before it: "A; = 1" becomes "A = 1"), and an aggregate name
// taken from a quoted string that holds a reserved or unprintable character (GROUP =
// "a,b" is written GROUP = a,b).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "KVAL.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

KVAL_parameter *parse(const std::uint8_t *data, std::size_t size, bool from_stream, const KVAL_options &options) {
    if (from_stream) {
        FILE *stream = stream_over(data, size, false);
        KVAL_parameter *root = KVAL_read_aggregate_with(stream, 0xFFFFFFFFul, nullptr, &options);
        std::fclose(stream);
        return root;
    }
    text label(data, size);
    return KVAL_scan_aggregate_with(label.begin(), nullptr, &options);
}

bool reads_back_as_name(const char *name) {
    if (name == nullptr || name[0] == '\0') return false;
    for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(name); *byte != 0; ++byte) {
        if (std::strchr(" \t\r\n\f\v", *byte) != nullptr) continue;
        if (*byte < 0x20 || *byte > 0x7E || std::strchr("{}()[]<>&\"',=;#%~|+!", *byte) != nullptr)
            return false;
    }
    return true;
}

// A comment read from a "#" line may hold "*/", which no comment the writer writes can.
bool reads_back_as_comment(const char *comment) { return comment == nullptr || std::strstr(comment, "*/") == nullptr; }

// Strict reading takes EndGroup and EndObject for names, which lenient reading (the writer's
// own check) takes for closers: no text reads back as such a name in both.
bool names_a_closer(const char *name) {
    return name != nullptr && (strcasecmp(name, "EndGroup") == 0 || strcasecmp(name, "EndObject") == 0);
}

bool has_unwritable_name_or_comment(KVAL_parameter *root, const KVAL_options &options) {
    for (const visited &item : preorder(root))
        if (!reads_back_as_name(item.parameter->name) || !reads_back_as_comment(item.parameter->comment) ||
            (options.strict && names_a_closer(item.parameter->name)))
            return true;
    return false;
}

std::string written_tree(const KVAL_parameter *root, const KVAL_options &options) {
    int result = -1;
    std::string output = written(root, 0, &result, &options);
    expect(result == 0, "a parsed tree could not be written");
    return output;
}

// The read just made was clean: no code, and nothing repaired (a repair early in a label
// leaves no code once later statements read well).
bool read_clean() { return KVAL_errno == 0 && KVAL_last_verdict()->outcome == KVAL_CLEAN; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const KVAL_options options = options_of(data[0]);
    const bool from_stream = (data[0] & 4) != 0;
    KVAL_parameter *first = parse(data + 1, size - 1, from_stream, options);
    if (first == nullptr) return 0;
    if (!read_clean() || has_unwritable_name_or_comment(first, options)) {
        KVAL_free_parameter(first);
        return 0;
    }
    const std::string once = written_tree(first, options);
    if (!options.strict) {
        KVAL_options strict_options = options;
        strict_options.strict = 1;
        KVAL_parameter *strict = parse(data + 1, size - 1, from_stream, strict_options);
        const bool clean = strict != nullptr && read_clean() && !has_unwritable_name_or_comment(strict, strict_options);
        const bool agree = clean && written_tree(strict, strict_options) == once;
        KVAL_free_parameter(strict);
        if (!clean) {
            KVAL_free_parameter(first);
            return 0;
        }
        expect(agree, "lenient and strict parses of a clean label differ");
    }

    KVAL_parameter *copy = KVAL_duplicate_parameter(first);
    expect(copy != nullptr, "a parsed tree could not be copied");
    expect(written_tree(copy, options) == once, "a copy writes differently from its original");
    KVAL_free_parameter(copy);
    KVAL_free_parameter(first);

    const char *stop = nullptr;
    KVAL_parameter *second = KVAL_scan_aggregate_with(once.c_str(), &stop, &options);
    expect(second != nullptr, "written text could not be parsed again");
    expect(KVAL_errno == 0, "written text parses again only with a warning");
    const std::string twice = written_tree(second, options);
    KVAL_free_parameter(second);
    if (twice != once) {
        std::fprintf(stderr, "written once:\n%s\nwritten again:\n%s\n", once.c_str(), twice.c_str());
        finding("written text is not a fixed point of parsing and writing");
    }
    return 0;
}

// The end-of-file label of VICAR files, from front labels with arbitrary keyword values.
// First byte: bit 0 strict syntax, bit 1 a real file instead of a memory stream, bit 2
// the structured form below instead of raw bytes.
// Raw form: the rest is the whole file; its front label is read and the end-of-file
// label looked for.
// Structured form: eight 8-byte keyword values (EOL, LBLSIZE, RECSIZE, NL, NS, NB, NBB,
// NLB, least significant byte first) and a format choice byte make a front label; the
// rest of the bytes follow it as the file's body. The offset of the end-of-file label is
// then known exactly, so the outcome is too: values that overflow 32 bits are skipped
// and read as 0, a negative size or count is refused, and an offset that lies at or
// past the end of the file, or beyond 64 bits, must fail, never seek somewhere else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

const char *const keywords[8] = {"EOL", "LBLSIZE", "RECSIZE", "NL", "NS", "NB", "NBB", "NLB"};
enum { EOL, LBLSIZE, RECSIZE, NL, NS, NB, NBB, NLB };

struct format_choice {
    const char *text;
    int pixel_bytes;
};
const format_choice formats[8] = {{"'BYTE'", 1}, {"'HALF'", 2}, {"BYTE", 1},  {"'byte'", 0},
                                  {"'QUAD'", 0}, {"HALF", 2},   {"12", 0},    {nullptr, 0}};

std::int64_t little_endian(const std::uint8_t *bytes) {
    std::uint64_t value = 0;
    for (int index = 7; index >= 0; --index) value = value << 8 | bytes[index];
    std::int64_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// What the selection table copies into its 32-bit slots: values outside that range
// take no slot, so the keyword reads as 0.
std::int64_t as_selected(std::int64_t value) {
    return value < INT32_MIN || value > INT32_MAX ? 0 : value;
}

struct front_label {
    std::int64_t values[8];
    const format_choice *format;
    std::string text;
};

front_label make_label(const std::uint8_t *bytes) {
    front_label label;
    for (int index = 0; index < 8; ++index) {
        label.values[index] = little_endian(bytes + 8 * index);
        label.text += std::string(keywords[index]) + " = " + std::to_string(label.values[index]) + "\r\n";
    }
    label.format = &formats[bytes[64] & 7];
    if (label.format->text != nullptr) label.text += std::string("FORMAT = ") + label.format->text + "\r\n";
    // A NUL ends the label text, as the padding of real labels does, so that the body
    // cannot continue the END statement (END followed by "= 1" on the next line is one
    // statement).
    label.text += "END\r\n";
    label.text += std::string(1, '\0');
    return label;
}

// The outcomes the structured form may have: a code, or FOUND when the end-of-file
// label must be read and appended. Two are allowed where the choice is the
// implementer's: an offset beyond what a seek can take may be refused as a bad label
// or as a failed seek, and a label of zero lines may be refused or taken as an image
// without lines.
constexpr int FOUND = -1;
struct outcomes {
    int one;
    int other;
    bool allow(int outcome) const { return outcome == one || outcome == other; }
};

outcomes by_offset(__int128 offset, std::size_t file_size) {
    if (offset > static_cast<__int128>(INT64_MAX)) return {KVAL_READ_ERROR, KVAL_ILLEGAL_SYNTAX};
    if (offset >= static_cast<__int128>(file_size)) return {KVAL_READ_ERROR, KVAL_READ_ERROR};
    return {FOUND, FOUND};
}

outcomes expected_outcomes(const front_label &label, std::size_t file_size) {
    std::int64_t value[8];
    bool negative = false;
    for (int index = 0; index < 8; ++index) {
        value[index] = as_selected(label.values[index]);
        negative = negative || (index != EOL && value[index] < 0);
    }
    if (value[EOL] == 0) return {KVAL_EMPTY, KVAL_EMPTY};
    // A negative size or count would make some other part of the file pass for the
    // end-of-file label.
    if (negative) return {KVAL_ILLEGAL_SYNTAX, KVAL_ILLEGAL_SYNTAX};
    if (value[LBLSIZE] == 0 || value[NS] == 0 || value[NB] == 0 || label.format->text == nullptr ||
        label.format->pixel_bytes == 0 || (value[NLB] != 0 && value[RECSIZE] == 0))
        return {KVAL_ILLEGAL_SYNTAX, KVAL_ILLEGAL_SYNTAX};
    const __int128 offset = static_cast<__int128>(value[LBLSIZE]) +
                            static_cast<__int128>(value[RECSIZE]) * value[NLB] +
                            static_cast<__int128>(value[NL]) * value[NB] *
                                (static_cast<__int128>(value[NBB]) +
                                 static_cast<__int128>(value[NS]) * label.format->pixel_bytes);
    const outcomes seek = by_offset(offset, file_size);
    if (value[NL] == 0) return {KVAL_ILLEGAL_SYNTAX, seek.one};
    return seek;
}

void check_structured(const std::uint8_t *data, std::size_t size, bool real_file) {
    if (size < 65) return;
    const front_label label = make_label(data);
    std::string file = label.text;
    file.append(reinterpret_cast<const char *>(data + 65), size - 65);

    FILE *stream = stream_over(reinterpret_cast<const std::uint8_t *>(file.data()), file.size(), real_file);
    KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, nullptr);
    expect(tree != nullptr && KVAL_errno == 0, "a well-formed front label was not read");
    const int members = KVAL_count_parameters(tree);
    KVAL_parameter *appended = KVAL_get_PDS_EOL(stream, tree);
    const int code = KVAL_errno;
    std::fclose(stream);

    const outcomes expected = expected_outcomes(label, file.size());
    expect(expected.allow(appended != nullptr ? FOUND : code), "end-of-file label outcome differs");
    if (appended == nullptr) {
        expect(KVAL_count_parameters(tree) == members, "a failed end-of-file label changed the tree");
    } else {
        expect(KVAL_count_parameters(tree) == members + 1 &&
                   tree->value.parameters[members] == appended,
               "the end-of-file label is not the last member");
        expect(std::strcmp(appended->name, "EOL") == 0 && appended->classification == KVAL_GROUP,
               "the end-of-file label is not the group EOL");
    }
    check_root(tree);
    KVAL_free_parameter(tree);
}

void check_raw(const std::uint8_t *data, std::size_t size, bool real_file) {
    FILE *stream = stream_over(data, size, real_file);
    KVAL_parameter *tree = KVAL_read_aggregate(stream, 0, nullptr);
    if (tree == nullptr) {
        std::fclose(stream);
        return;
    }
    const int members = KVAL_count_parameters(tree);
    KVAL_parameter *appended = KVAL_get_PDS_EOL(stream, tree);
    std::fclose(stream);
    if (appended == nullptr) {
        expect(KVAL_errno != 0, "no end-of-file label, and no code to say why");
        expect(KVAL_count_parameters(tree) == members, "a failed end-of-file label changed the tree");
    } else {
        expect(KVAL_count_parameters(tree) == members + 1 &&
                   tree->value.parameters[members] == appended,
               "the end-of-file label is not the last member");
    }
    check_root(tree);
    KVAL_free_parameter(tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    settings chosen(data[0] & 1);
    const bool real_file = (data[0] & 2) != 0;
    if (data[0] & 4)
        check_structured(data + 1, size - 1, real_file);
    else
        check_raw(data + 1, size - 1, real_file);
    return 0;
}

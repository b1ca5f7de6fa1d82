// Finding, reading and appending the end-of-file label of a VICAR image file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "KVAL_get_PDS_EOL.h"
#include "KVAL_selections.h"
#include "VESK_strings.h"

static_assert(sizeof(off_t) >= sizeof(int64_t), "the seek must take 64-bit offsets");

namespace {

// The VICAR system keywords of the front label, held by each call for itself so that
// calls in different threads share nothing.
struct keywords {
    int32_t EOL = 0;
    int32_t Label_bytes = 0;
    int32_t Record_bytes = 0;
    int32_t Pixel_bytes = 0;
    // Only a stated integer NL says how many image lines there are: absent, a real or a
    // number beyond 32 bits leaves -1, which is refused like any negative size, so that
    // image bytes are never taken for the end-of-file label of a label-only file.
    int32_t Lines = -1;
    int32_t Columns = 0;
    int32_t Bands = 0;
    int32_t Line_prefix_bytes = 0;
    int32_t Binary_header_records = 0;
    char *Data_format = nullptr;
    // For compressed images: the compression name and the end of the compressed data,
    // low and high 32 bits.
    char *Compression = nullptr;
    int32_t Compressed_end_low = 0;
    int32_t Compressed_end_high = 0;

    // Copies the keywords of the front label into these fields.
    int select_from(KVAL_parameter *tree) {
        const KVAL_selection selections[] = {
            {"EOL", KVAL_INTEGER, 1, &EOL},
            {"LBLSIZE", KVAL_INTEGER, 1, &Label_bytes},
            {"RECSIZE", KVAL_INTEGER, 1, &Record_bytes},
            {"NL", KVAL_INTEGER, 1, &Lines},
            {"NS", KVAL_INTEGER, 1, &Columns},
            {"NB", KVAL_INTEGER, 1, &Bands},
            {"NBB", KVAL_INTEGER, 1, &Line_prefix_bytes},
            {"NLB", KVAL_INTEGER, 1, &Binary_header_records},
            {"FORMAT", KVAL_STRING, 1, &Data_format},
            {"COMPRESS", KVAL_STRING, 1, &Compression},
            {"EOCI1", KVAL_INTEGER, 1, &Compressed_end_low},
            {"EOCI2", KVAL_INTEGER, 1, &Compressed_end_high},
            {nullptr, 0, 0, nullptr},
        };
        return KVAL_selections(tree, selections);
    }
};

struct format_size {
    const char *name;
    double pixel_bytes;
};

const format_size Data_format_mapping[] = {
    {"BYTE", 1.0}, {"HALF", 2.0}, {"WORD", 2.0}, {"FULL", 4.0}, {"LONG", 4.0},
    {"REAL", 4.0}, {"DOUB", 8.0}, {"COMP", 8.0}, {nullptr, 0.0},
};

// A negative size or count would give a negative or wrapped offset and make some other
// part of the file pass for the end-of-file label.
bool any_size_negative(const keywords &k) {
    return k.Label_bytes < 0 || k.Record_bytes < 0 || k.Lines < 0 || k.Columns < 0 || k.Bands < 0 ||
           k.Line_prefix_bytes < 0 || k.Binary_header_records < 0;
}

int32_t pixel_bytes_of(const char *format) {
    for (const format_size *row = Data_format_mapping; row->name != nullptr; ++row)
        if (std::strcmp(row->name, format) == 0) return static_cast<int32_t>(row->pixel_bytes);
    return 0;
}

// Compression names are compared without regard to case: 'none' in a hand-written
// label means the same as 'NONE', and taking it for compressed data would refuse it.
bool compressed(const keywords &k) {
    return k.Compression != nullptr && !vesk::same_name_ignoring_case(k.Compression, "NONE");
}

// EOCI1 holds the low 32 bits of the end of the compressed data, so a label may write it
// above 2^31 - 1, where the 32-bit selection slot passes it over. When the slot stayed 0,
// the value is taken from the 64-bit datum of the first EOCI1 in the tree instead, found
// the way the selection finds it. Returns -1 when there is no usable value.
int64_t compressed_end_low(const keywords &k, KVAL_parameter *tree) {
    if (k.Compressed_end_low != 0) return k.Compressed_end_low < 0 ? -1 : k.Compressed_end_low;
    KVAL_parameter *found = KVAL_find_parameter(tree, nullptr, KVAL_FIND_PATH, "EOCI1", nullptr);
    if (found == nullptr || found->classification != KVAL_ASSIGNMENT || found->value.value == nullptr)
        return -1;
    const KVAL_value *value = found->value.value;
    if (value->type != KVAL_INTEGER) return -1;
    if (value->datum.integer < 0 || value->datum.integer > INT64_C(0xFFFFFFFF)) return -1;
    return value->datum.integer;
}

// The end of the compressed data, EOCI1 + 2^32 x EOCI2; -1 when it is missing or does
// not lie behind the front label.
int64_t compressed_offset(const keywords &k, KVAL_parameter *tree) {
    int64_t low = compressed_end_low(k, tree);
    if (low < 0 || k.Compressed_end_high < 0) return -1;
    int64_t offset = low + (static_cast<int64_t>(k.Compressed_end_high) << 32);
    return offset < k.Label_bytes ? -1 : offset;
}

// The front label, the binary header records, then one record of prefix bytes and
// pixels for every line of every band; -1 on overflow.
int64_t uncompressed_offset(const keywords &k) {
    int64_t header = 0, line = 0, lines = 0, image = 0, offset = 0;
    if (__builtin_mul_overflow(int64_t{k.Record_bytes}, int64_t{k.Binary_header_records}, &header) ||
        __builtin_mul_overflow(int64_t{k.Columns}, int64_t{k.Pixel_bytes}, &line) ||
        __builtin_add_overflow(line, int64_t{k.Line_prefix_bytes}, &line) ||
        __builtin_mul_overflow(int64_t{k.Lines}, int64_t{k.Bands}, &lines) ||
        __builtin_mul_overflow(lines, line, &image) ||
        __builtin_add_overflow(int64_t{k.Label_bytes}, header, &offset) ||
        __builtin_add_overflow(offset, image, &offset))
        return -1;
    return offset;
}

KVAL_parameter *fail(int code) {
    KVAL_errno = code;
    return nullptr;
}

KVAL_parameter *release_and_fail(KVAL_parameter *label, int code) {
    KVAL_free_parameter(label);
    return fail(code);
}

}  // namespace

extern "C" KVAL_parameter *KVAL_get_PDS_EOL_with(FILE *stream, KVAL_parameter *tree, const KVAL_options *options) {
    KVAL_errno = KVAL_NO_ERROR;
    if (stream == nullptr || tree == nullptr) return fail(KVAL_BAD_ARGUMENT);

    keywords k;
    if (k.select_from(tree) != 0) return nullptr;
    if (k.EOL == 0) return fail(KVAL_EMPTY);
    if (any_size_negative(k)) return fail(KVAL_ILLEGAL_SYNTAX);
    // Label-only and table files state NL = 0: their trailing label follows the binary
    // header records directly.
    if (k.Label_bytes == 0 || k.Columns == 0 || k.Bands == 0 || k.Data_format == nullptr)
        return fail(KVAL_ILLEGAL_SYNTAX);
    k.Pixel_bytes = pixel_bytes_of(k.Data_format);
    if (k.Pixel_bytes == 0) return fail(KVAL_ILLEGAL_SYNTAX);
    if (k.Binary_header_records != 0 && k.Record_bytes == 0) return fail(KVAL_ILLEGAL_SYNTAX);

    int64_t offset = compressed(k) ? compressed_offset(k, tree) : uncompressed_offset(k);
    if (offset < 0) return fail(KVAL_ILLEGAL_SYNTAX);

    if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return fail(KVAL_READ_ERROR);
    KVAL_parameter *label = KVAL_read_aggregate_with(stream, KVAL_EOL_READ_LIMIT, nullptr, options);
    if (label == nullptr) return nullptr;
    // A warning of the read (a repair, a cut at the limit) must outlive the append.
    const int read_code = KVAL_errno;

    char *name = vesk::strndup("EOL", 3);
    if (name == nullptr) return release_and_fail(label, KVAL_OUT_OF_MEMORY);
    std::free(label->name);
    label->name = name;

    // The tree stays unchanged when the append fails, so the label read is released.
    if (KVAL_add_parameter(tree, label) == nullptr) return release_and_fail(label, KVAL_errno);
    KVAL_errno = read_code;
    return label;
}

extern "C" KVAL_parameter *KVAL_get_PDS_EOL(FILE *stream, KVAL_parameter *tree) {
    return KVAL_get_PDS_EOL_with(stream, tree, nullptr);
}

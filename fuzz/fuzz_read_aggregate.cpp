// Reads arbitrary bytes as a label from a seekable stream. The first byte chooses strict
// syntax (bit 0), verbatim strings (bit 1), a real file instead of a memory stream
// (bit 2) and, in bits 3 to 6, the read limit: small limits cut the label anywhere,
// limits near the chunk size put chunk boundaries inside statements and record
// framing, and the default and unlimited reads slide and grow the window. The rest is
// the stream's content.
// Bits 3 to 7 all set multiply the content instead, so that single statements grow to
// a mebibyte and past the 2 MiB that a read without limit holds of one statement (a
// fuzzer's inputs are far shorter), and the read has no limit: the next three bytes are
// the length of a prefix, the length less one of a unit behind it, and the run R to make
// of it; the unit is repeated until the run is 1 MiB - 64 + (R & 127) bytes long (2 MiB
// - 64 + (R & 127) when R's high bit is set). "\xF8\x00\x00\x50x = 1\nEND\n" holds a
// name of 1 MiB + 16 bytes.
// Chunk boundaries must not change the outcome: when no limit can cut the content and
// it is plain text, the same content behind some blanks (which the parser skips) is read
// again, shifted against the 8192-byte chunks, and must give the same tree, the same code
// and a scanned count larger by exactly the blanks.
// The stream reader and the in-memory parser differ only at the end of the text: when
// the in-memory parse of plain text stops short of its end (at END, at a closing
// statement of the root, or at a fault), reading the same text from the stream must
// give the same tree, the same code, and consume exactly as far; statements of any
// length up to the window are read whole. A label cut by the limit, or by the window,
// holds what the in-memory parser makes of the text before the cut statement.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "KVAL.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

const unsigned long limits[16] = {
    0, 1, 2, 3, 5, 17, 100, 511, 4096, 8191, 8192, 8193, 16385, 0x40000, 0xFFFFFFFFul, ULONG_MAX};
constexpr std::size_t MEBIBYTE = 0x100000;
constexpr std::size_t WINDOW = 2 * MEBIBYTE;  // the most of one statement a read without limit holds
constexpr std::uint8_t MULTIPLY = 0xF8;

// The content of a multiplying input (see above); the content of an input too short to
// name a unit is what follows the choice byte.
std::string multiplied(const std::uint8_t *data, std::size_t size) {
    if (size < 4) return std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *content = reinterpret_cast<const char *>(data + 4);
    const std::size_t length = size - 4;
    const std::size_t prefix = data[1] < length ? data[1] : length;
    const std::size_t unit = std::min<std::size_t>(1u + data[2], length - prefix);
    std::string out(content, prefix);
    if (unit != 0) {
        const std::size_t run = ((data[3] & 0x80) ? WINDOW : MEBIBYTE) - 64 + (data[3] & 0x7F);
        out.reserve(length + run);
        while (out.size() < prefix + run) out.append(content + prefix, unit);
    }
    out.append(content + prefix + unit, length - prefix - unit);
    return out;
}

// Whether a statement of the text, from where its scan starts to the first byte that
// settles it (the next statement's start; for a fault, the end of the word there), spans
// the window. A read without limit ends at such a statement, with KVAL_READ_LIMIT or with
// the fault it has as if the input ended there, where the in-memory parser reads on. A
// margin covers the scanners' look-ahead.
bool spans_the_window(const text &label) {
    const char *cursor = label.begin();
    while (*cursor != '\0') {
        const char *end = cursor;
        KVAL_parameter *statement = KVAL_scan_parameter(cursor, &end);
        const bool last = statement == nullptr || statement->classification == KVAL_END || end == cursor;
        KVAL_free_parameter(statement);
        const char *settled = last ? end + std::strcspn(end, " \t\r\n\f\v") : KVAL_skip_white_space_and_comments(end);
        if (static_cast<std::size_t>(settled - cursor) + 64 >= WINDOW) return true;
        if (last) break;
        cursor = end;
    }
    return false;
}

void check_against_memory(const std::uint8_t *content, std::size_t length, const KVAL_parameter *root,
                          int code, unsigned long scanned) {
    text label(content, length);
    if (length + 64 >= WINDOW && spans_the_window(label)) return;
    const char *stop = nullptr;
    KVAL_parameter *in_memory = KVAL_scan_aggregate(label.begin(), &stop);
    const int memory_code = KVAL_errno;
    if (in_memory == nullptr || stop == nullptr || stop >= label.scan_end()) {
        KVAL_free_parameter(in_memory);
        return;
    }
    int result = 0;
    const std::string from_memory = written(in_memory, 0, &result);
    KVAL_free_parameter(in_memory);
    expect(memory_code == code, "stream and memory parse the same text with other codes");
    expect(written(root, 0, &result) == from_memory, "stream and memory parse the same text into other trees");
    expect(static_cast<unsigned long>(stop - label.begin()) == scanned,
           "stream and memory stop at other places in the same text");
}

// A label cut by the limit or the window: the input went on, and the statements kept are
// the ones the in-memory parser finds in the text consumed.
void check_cut(const std::uint8_t *content, std::size_t length, const KVAL_parameter *root,
               unsigned long scanned) {
    expect(scanned < length, "a label that was read whole is said to be cut by the limit");
    text label(content, scanned);
    KVAL_parameter *in_memory = KVAL_scan_aggregate(label.begin(), nullptr);
    int result = 0;
    const std::string from_memory = written(in_memory, 0, &result);
    KVAL_free_parameter(in_memory);
    expect(written(root, 0, &result) == from_memory, "a cut label holds other statements than the text before the cut");
}

void check_shifted(const std::uint8_t *content, std::size_t length, unsigned long limit,
                   const KVAL_parameter *root, int code, unsigned long scanned) {
    const std::size_t blanks = 1 + (length * 2654435761u) % 8192;
    std::string shifted(blanks, ' ');
    shifted.append(reinterpret_cast<const char *>(content), length);
    FILE *stream = stream_over(reinterpret_cast<const std::uint8_t *>(shifted.data()), shifted.size(), false);
    unsigned long shifted_scanned = 0;
    KVAL_parameter *again = KVAL_read_aggregate(stream, limit, &shifted_scanned);
    const int again_code = KVAL_errno;
    std::fclose(stream);
    expect(again != nullptr, "the shifted content was not read");
    int result = 0;
    const std::string once = written(root, 0, &result);
    const std::string twice = written(again, 0, &result);
    KVAL_free_parameter(again);
    expect(again_code == code, "shifted against the chunks, the content reads with another code");
    expect(twice == once, "shifted against the chunks, the content reads into another tree");
    expect(shifted_scanned == scanned + blanks, "shifted against the chunks, another count is scanned");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    settings chosen(data[0]);
    const bool multiply = (data[0] & MULTIPLY) == MULTIPLY;
    const unsigned long limit = multiply ? ULONG_MAX : limits[(data[0] >> 3) & 15];
    const std::string grown = multiply ? multiplied(data, size) : std::string();
    const std::uint8_t *content = multiply ? reinterpret_cast<const std::uint8_t *>(grown.data()) : data + 1;
    const std::size_t length = multiply ? grown.size() : size - 1;

    FILE *stream = stream_over(content, length, (data[0] & 4) != 0);
    unsigned long scanned = 12345;
    KVAL_parameter *root = KVAL_read_aggregate(stream, limit, &scanned);
    const int code = KVAL_errno;
    const long position = std::ftell(stream);
    std::fclose(stream);

    const unsigned long most = limit == 0 ? 0x40000ul : limit;
    expect(scanned <= length && scanned <= most, "more bytes scanned than there were to read");
    expect(position >= 0 && static_cast<unsigned long>(position) == scanned,
           "stream not put back right behind the consumed text");
    if (root == nullptr) {
        expect(code >= KVAL_OUT_OF_MEMORY && code <= KVAL_READ_ERROR,
               "read gave no tree for a fault in the text");
        expect(length != 0 || scanned == 0, "an empty stream counted as scanned");
        return 0;
    }
    expect((code >= 0 && code <= KVAL_SIZED_RECORDS) || code == KVAL_READ_LIMIT, "read left an unknown code");
    check_root(root);
    const bool plain = length >= 2 && static_cast<signed char>(content[1]) >= 32;
    if (code == KVAL_READ_LIMIT && plain) check_cut(content, length, root, scanned);
    if ((limit == 0 || limit >= 0x40000ul) && plain && length + 8192 <= 0x40000ul)
        check_shifted(content, length, limit, root, code, scanned);
    if ((limit == 0 || limit >= 0x40000ul) && plain && (length <= 0x40000ul || limit >= 0xFFFFFFFFul) &&
        code != KVAL_READ_LIMIT)
        check_against_memory(content, length, root, code, scanned);
    KVAL_free_parameter(root);
    return 0;
}

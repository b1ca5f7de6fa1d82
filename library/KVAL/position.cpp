// Line and column of a place in a label, counted over its bytes by the reader's own
// rules, so that programs telling a user where a label stopped agree with the reader
// on what is a file of sized records.
#include "internal.h"

using namespace kval_internal;

namespace {

// framing[0]: what the bytes are; framing[1]: data and padding bytes left in the current
// record; framing[2]: the low byte of a length prefix, plus PREFIX_OPEN while its high
// byte is still to come and RECORD_SEEN once a record has begun.
enum : unsigned long { UNDECIDED = 0, ONE_BYTE_SEEN = 1, PLAIN_TEXT = 2, RECORDS = 3, FRAMING_ENDED = 4 };
constexpr unsigned long PREFIX_OPEN = 0x100;
constexpr unsigned long RECORD_SEEN = 0x200;

void count_text_byte(KVAL_position &position, unsigned char byte) {
    if (byte == '\n') {
        ++position.line;
        position.column = 1;
    } else {
        ++position.column;
    }
}

// Each record is one line; its column counts from the first data byte, and a place
// inside the length prefix is column 1 of the record it starts. A negative length ends
// the reader's framing, and with it the label: nothing after it moves the place.
void count_record_byte(KVAL_position &position, unsigned char byte) {
    unsigned long &left = position.framing[1];
    unsigned long &prefix = position.framing[2];
    if (left > 0) {
        --left;
        ++position.column;
    } else if ((prefix & PREFIX_OPEN) == 0) {
        if ((prefix & RECORD_SEEN) != 0) ++position.line;
        prefix = RECORD_SEEN | PREFIX_OPEN | byte;
        position.column = 1;
    } else {
        long length = static_cast<long>(prefix & 0xFF) + 256L * static_cast<signed char>(byte);
        prefix = RECORD_SEEN;
        if (length < 0) position.framing[0] = FRAMING_ENDED;
        if (length > 0) left = static_cast<unsigned long>(length) + static_cast<unsigned long>(length & 1);
    }
}

void count_byte(KVAL_position &position, unsigned char byte) {
    if (position.framing[0] == RECORDS)
        count_record_byte(position, byte);
    else if (position.framing[0] != FRAMING_ENDED)
        count_text_byte(position, byte);
}

// Until the second byte is known a lone first byte counts as plain text, as the reader
// takes a one-byte input; the second byte decides, and both are counted again by the
// rule it gives. The reader also looks at the records that follow: a file whose framing
// the second byte announces but which the reader takes for plain text (its first record
// does not fit, or what follows is no record) holds a control character at its second
// byte and stops there.
void decide(KVAL_position &position, unsigned char second) {
    auto first = static_cast<unsigned char>(position.framing[2]);
    position.framing[2] = 0;
    position.line = 1;
    position.column = 1;
    position.framing[0] = second_byte_frames_records(second) ? RECORDS : PLAIN_TEXT;
    count_byte(position, first);
    count_byte(position, second);
}

}  // namespace

extern "C" void KVAL_start_position(KVAL_position *position, int sized_records) {
    if (position == nullptr) return;
    position->line = 1;
    position->column = 1;
    position->framing[0] = sized_records < 0 ? UNDECIDED : sized_records > 0 ? RECORDS : PLAIN_TEXT;
    position->framing[1] = 0;
    position->framing[2] = 0;
}

extern "C" void KVAL_count_position(KVAL_position *position, const void *bytes, size_t count) {
    if (position == nullptr || bytes == nullptr) return;
    const auto *at = static_cast<const unsigned char *>(bytes);
    const unsigned char *end = at + count;
    if (position->framing[0] == UNDECIDED && at < end) {
        position->framing[0] = ONE_BYTE_SEEN;
        position->framing[2] = *at;
        count_text_byte(*position, *at++);
    }
    if (position->framing[0] == ONE_BYTE_SEEN && at < end) decide(*position, *at++);
    while (at < end) count_byte(*position, *at++);
}

// Line and column of a place in a label, counted over its bytes by the reader's own
// rules (the record framer's), so that programs telling a user where a label stopped agree
// with the reader on what is a file of sized records.
#include "record_framer.h"

using namespace kval_internal;

namespace {

// The position keeps the framing in its three words.
framing_state framing_of(const KVAL_position &position) {
    framing_state framing;
    framing.kind = position.framing[0];
    framing.left = position.framing[1];
    framing.prefix = position.framing[2];
    return framing;
}

void keep_framing(KVAL_position &position, const framing_state &framing) {
    position.framing[0] = framing.kind;
    position.framing[1] = framing.left;
    position.framing[2] = framing.prefix;
}

void count_text_byte(KVAL_position &position, unsigned char byte) {
    if (byte == '\n') {
        ++position.line;
        position.column = 1;
    } else {
        ++position.column;
    }
}

// Each record is one line; its column counts from the first data byte, and a place
// inside the length prefix is column 1 of the record it starts. The end of the framing
// ends the label: nothing after it moves the place.
struct record_counter {
    KVAL_position &position;
    void record_start(std::size_t, bool first) {
        if (!first) ++position.line;
        position.column = 1;
    }
    void prefix_end(std::size_t) {}
    void padding(std::size_t) { ++position.column; }
    void framing_end(std::size_t) {}
    void data(std::size_t count) { position.column += count; }
};

void count_bytes(KVAL_position &position, const unsigned char *bytes, std::size_t count) {
    framing_state framing = framing_of(position);
    if (framing.kind == SIZED) {
        record_counter counter{position};
        walk_records(framing, bytes, count, counter);
        keep_framing(position, framing);
    } else if (framing.kind == PLAIN_TEXT) {
        for (std::size_t at = 0; at < count; ++at) count_text_byte(position, bytes[at]);
    }
}

// Until the second byte is known a lone first byte counts as plain text, as the reader
// takes a one-byte input; the second byte decides, and both are counted again by the
// rule it gives. The reader also looks at the records that follow: a file whose framing
// the second byte announces but which the reader takes for plain text (its first record
// does not fit, or what follows is no record) holds a control character at its second
// byte and stops there.
void decide(KVAL_position &position, unsigned char second) {
    const unsigned char first_two[2] = {static_cast<unsigned char>(position.framing[2]), second};
    framing_state framing;
    framing.kind = second_byte_frames_records(second) ? SIZED : PLAIN_TEXT;
    keep_framing(position, framing);
    position.line = 1;
    position.column = 1;
    count_bytes(position, first_two, 2);
}

}  // namespace

extern "C" void KVAL_start_position(KVAL_position *position, int sized_records) {
    if (position == nullptr) return;
    position->line = 1;
    position->column = 1;
    framing_state framing;
    framing.kind = sized_records < 0 ? UNDECIDED : sized_records > 0 ? SIZED : PLAIN_TEXT;
    keep_framing(*position, framing);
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
    count_bytes(*position, at, static_cast<std::size_t>(end - at));
}

// Where a file's label lies and how its bytes become label text: behind a UTF-8 byte-order
// mark, in the data fork of an AppleSingle file, or in sized records (each a 2-byte
// little-endian length, the data, and a padding byte after an odd length; a negative length
// ends the framing), and the line and column of every place of that text. The only file
// that decodes record lengths; the reader, the position count and the writer's test of a
// first statement use it.
#ifndef KVAL_RECORD_FRAMER_H
#define KVAL_RECORD_FRAMER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "internal.h"

namespace kval_internal {

// The length of the record whose prefix holds these bytes: negative ends the framing.
inline long record_length(unsigned char low, unsigned char high) {
    return static_cast<long>(low) + 256L * static_cast<signed char>(high);
}

// The first condition of the test for a file of sized records, on its second byte: a
// control character there is the high byte of a first record's length. A byte of 0x80 to
// 0xFF would make that length negative; no file of sized records starts so.
inline bool frames_sized_records(unsigned char second_byte) { return second_byte < 0x20; }

// What the second byte alone tells of the whole test: sized records when it is a control
// character other than white space. A white-space one (after an empty or one-character
// first line) starts sized records only when many records chain; a count that cannot
// look ahead takes it for plain text, as the reader takes every such text.
inline bool second_byte_frames_records(unsigned char second_byte) {
    return frames_sized_records(second_byte) && (second_byte < '\t' || second_byte > '\r');
}

// Where a file's label lies: from text_start up to text_end (or the end of the file),
// framed as sized records or not, told from the first count bytes of the file; whole_file
// when they are all of it.
struct label_layout {
    std::size_t text_start = 0;
    std::size_t text_end = SIZE_MAX;
    bool sized_records = false;
    bool byte_order_mark = false;
};
label_layout layout_of(const unsigned char *bytes, std::size_t count, bool whole_file);
// 3 when the text starts with a UTF-8 byte-order mark, else 0. The text is NUL-terminated.
std::size_t byte_order_mark_length(const char *text);
// A byte-order mark is no part of PVL: strict reading stops at it (KVAL_RESERVED_CHARACTER
// at offset 0), lenient skips it as a listed repair. Whether reading goes on.
bool passes_byte_order_mark(bool strict);

// The framing between two pieces of bytes; three words, so that KVAL_position holds it.
enum framing_kind : unsigned long { UNDECIDED = 0, ONE_BYTE_SEEN = 1, PLAIN_TEXT = 2, SIZED = 3, FRAMING_ENDED = 4 };
struct framing_state {
    unsigned long kind = PLAIN_TEXT;
    unsigned long left = 0;    // bytes of the current record still to come, its padding included
    unsigned long prefix = 0;  // PREFIX_OPEN | the low byte while a prefix is split; PADDED; RECORD_SEEN
};
inline constexpr unsigned long PREFIX_OPEN = 0x100;
inline constexpr unsigned long RECORD_SEEN = 0x200;
inline constexpr unsigned long PADDED = 0x400;

// Walks count bytes of sized records on from the state, telling the visitor of each byte
// that is not record data: record_start(at, first) for the first byte of a length prefix,
// prefix_end(at) for its second, padding(at), framing_end(at) for the second byte of a
// negative length (the walk stops there), data(count) for a run of data bytes.
template <typename Visitor>
void walk_records(framing_state &state, const unsigned char *bytes, std::size_t count, Visitor &visit) {
    std::size_t at = 0;
    while (at < count && state.kind == SIZED) {
        if (state.left > 0) {
            std::size_t data = state.left - ((state.prefix & PADDED) ? 1 : 0);
            if (data == 0) {
                visit.padding(at++);
                state.left = 0;
                state.prefix &= ~PADDED;
                continue;
            }
            std::size_t step = data < count - at ? data : count - at;
            visit.data(step);
            at += step;
            state.left -= step;
        } else if ((state.prefix & PREFIX_OPEN) == 0) {
            // The visitor may overwrite the byte: it is taken first.
            unsigned long low = bytes[at];
            visit.record_start(at++, (state.prefix & RECORD_SEEN) == 0);
            state.prefix = RECORD_SEEN | PREFIX_OPEN | low;
        } else {
            long length = record_length(static_cast<unsigned char>(state.prefix & 0xFF), bytes[at]);
            if (length < 0) {
                state.kind = FRAMING_ENDED;
                visit.framing_end(at);
                return;
            }
            visit.prefix_end(at++);
            state.prefix = RECORD_SEEN | ((length & 1) ? PADDED : 0);
            state.left = static_cast<unsigned long>(length + (length & 1));
        }
    }
}

// The line feeds in [begin, end), sixteen bytes at a step: the place of every statement's
// end is counted through the whole label, which a search per line end made a cost of its own.
inline unsigned long line_feeds_in(const char *begin, const char *end) {
    typedef signed char sixteen_bytes __attribute__((vector_size(16)));
    constexpr std::size_t STEP = sizeof(sixteen_bytes);
    // A lane falls by one for each line feed: 127 steps cannot overflow it.
    constexpr int STEPS_PER_SUM = 127;
    const sixteen_bytes feeds = sixteen_bytes{} + '\n';
    unsigned long count = 0;
    while (static_cast<std::size_t>(end - begin) >= STEP) {
        sixteen_bytes lanes{};
        for (int step = 0; step < STEPS_PER_SUM && static_cast<std::size_t>(end - begin) >= STEP; ++step) {
            sixteen_bytes bytes;
            std::memcpy(&bytes, begin, STEP);
            lanes += bytes == feeds;
            begin += STEP;
        }
        for (std::size_t lane = 0; lane < STEP; ++lane) count += static_cast<unsigned long>(-lanes[lane]);
    }
    for (; begin < end; ++begin) count += *begin == '\n';
    return count;
}

// Counts line feeds forward through plain text, piece by piece: where the count stands,
// its line and where that line began.
struct line_count {
    unsigned long counted = 0;
    unsigned long line = 1;
    unsigned long line_start = 0;

    // Counts the bytes up to offset, the bytes at text holding offsets from text_offset on.
    void count_to(unsigned long offset, const char *text, unsigned long text_offset) {
        if (offset <= counted) return;
        const char *cursor = text + (counted - text_offset);
        const char *end = text + (offset - text_offset);
        unsigned long feeds = line_feeds_in(cursor, end);
        if (feeds != 0) {
            line += feeds;
            const char *last = end;
            while (last[-1] != '\n') --last;
            line_start = text_offset + static_cast<unsigned long>(last - text);
        }
        counted = offset;
    }
};

// The bytes of a file read in order, piece by piece, turned into label text in place: a
// length prefix becomes a line break, padding a space, the end of the framing a NUL. It
// keeps the line and column of every place of the text held (a record is a line): plain
// text is counted only when a place is asked for, records as they are framed.
class record_framer {
public:
    // Framing from the file's first byte: sized records or plain text.
    void start(bool sized);
    bool sized() const { return sized_; }
    // Frames the count bytes appended at text offset offset.
    void frame(char *bytes, std::size_t count, unsigned long offset);
    // The line and column of an offset of the window, whose bytes at window hold offsets from
    // window_offset on, and not before the last forget_before; 0 and 0 when memory ran out
    // for the record starts.
    void locate(unsigned long offset, const char *window, unsigned long window_offset, unsigned long &line,
                unsigned long &column);
    // No offset before this one will be asked about; the window still holds its bytes.
    void forget_before(unsigned long offset, const char *window, unsigned long window_offset);
    // Whether the bytes framed so far end inside a record, and where that record starts.
    bool inside_a_record(unsigned long &start) const;

private:
    void note_record_start(unsigned long offset);

    framing_state state_;
    bool sized_ = false;
    bool lost_ = false;
    line_count plain_;
    std::vector<unsigned long> record_starts_;  // from head_ on; the first is line first_line_
    std::size_t head_ = 0;
    unsigned long first_line_ = 1;
};

// The places of a framer's window, for the repair list.
class framed_places final : public place_locator {
public:
    framed_places(record_framer &framer, const char *window, unsigned long window_offset)
        : framer_(framer), window_(window), window_offset_(window_offset) {}
    void operator()(unsigned long offset, unsigned long &line, unsigned long &column) const override {
        framer_.locate(offset, window_, window_offset_, line, column);
    }

private:
    record_framer &framer_;
    const char *window_;
    unsigned long window_offset_;
};

// The places of plain text in memory, counted from its start in one pass.
class text_places final : public place_locator {
public:
    text_places(const char *text, std::size_t length) : text_(text), length_(length) {}
    void operator()(unsigned long offset, unsigned long &line, unsigned long &column) const override {
        if (offset > length_) offset = static_cast<unsigned long>(length_);
        count_.count_to(offset, text_, 0);
        line = count_.line;
        column = offset - count_.line_start + 1;
    }

private:
    const char *text_;
    std::size_t length_;
    mutable line_count count_;
};

}  // namespace kval_internal

#endif

// Where a file's label lies, told from the file's first bytes (behind a UTF-8 byte-order
// mark, in the data fork of an AppleSingle file, in sized records, or at the start as plain
// text), the framing of its bytes into text, and the places of that text.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "record_framer.h"

namespace kval_internal {

namespace {

constexpr unsigned char BYTE_ORDER_MARK[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char APPLE_SINGLE_MAGIC[] = {0x00, 0x05, 0x16, 0x00};
constexpr std::size_t APPLE_SINGLE_ENTRIES = 26;  // after magic, version, filler and the count
constexpr std::size_t APPLE_SINGLE_ENTRY = 12;    // id, offset, length: 32 bits each, big-endian
constexpr std::uint32_t DATA_FORK = 1;

bool starts_with(const unsigned char *bytes, std::size_t count, const unsigned char *prefix, std::size_t length) {
    if (count < length) return false;
    for (std::size_t at = 0; at < length; ++at)
        if (bytes[at] != prefix[at]) return false;
    return true;
}

std::uint32_t big_endian(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The data fork of an AppleSingle file, when its entry and its first byte are among the
// bytes given.
bool find_data_fork(const unsigned char *bytes, std::size_t count, label_layout &layout) {
    if (!starts_with(bytes, count, APPLE_SINGLE_MAGIC, sizeof APPLE_SINGLE_MAGIC) || count < APPLE_SINGLE_ENTRIES)
        return false;
    std::size_t entries = static_cast<std::size_t>(bytes[24]) << 8 | bytes[25];
    for (std::size_t entry = 0; entry < entries; ++entry) {
        std::size_t offset_of_entry = APPLE_SINGLE_ENTRIES + entry * APPLE_SINGLE_ENTRY;
        if (offset_of_entry + APPLE_SINGLE_ENTRY > count) return false;
        const unsigned char *at = bytes + offset_of_entry;
        if (big_endian(at) != DATA_FORK) continue;
        std::uint32_t offset = big_endian(at + 4);
        if (offset > count) return false;
        layout.text_start = offset;
        layout.text_end = static_cast<std::size_t>(offset) + big_endian(at + 8);
        return true;
    }
    return false;
}

// A file of sized records starts with a first record's length, its high byte a control
// character; the first record must fit the bytes given and be followed by the end or by
// another prefix: a negative length (which ends the framing) or a record that fits, or
// that runs past the bytes given when they are not all of the file. A plain label whose
// first line is empty or one character long has a control character there too, but one
// of white space (0x09 to 0x0D), so that the "length" is 0x0900 or more: such a start must
// chain for more records, each length below 0x2000, as text does not. Records checked
// after the second may run past the bytes given: a framing broken there is the reader's
// to end.
bool plausible_records(const unsigned char *bytes, std::size_t count, bool whole_file) {
    if (count < 2 || !frames_sized_records(bytes[1])) return false;
    bool like_text = !second_byte_frames_records(bytes[1]);
    int records_checked = like_text ? 8 : 2;
    std::size_t prefix = 0;
    for (int record = 0; record < records_checked; ++record) {
        if (prefix + 2 > count) return record > 0 || !whole_file;
        if (bytes[prefix + 1] >= 0x80) return record > 0;
        if (!frames_sized_records(bytes[prefix + 1]) && like_text) return false;
        std::size_t length = static_cast<std::size_t>(record_length(bytes[prefix], bytes[prefix + 1]));
        std::size_t end = prefix + 2 + length;
        // A last record cut by the end of the file is read as far as it goes.
        if (end > count) return record >= (like_text ? 2 : 1) || !whole_file;
        prefix = end + (length & 1);
    }
    return true;
}

}  // namespace

label_layout layout_of(const unsigned char *bytes, std::size_t count, bool whole_file) {
    label_layout layout;
    if (starts_with(bytes, count, BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK)) {
        layout.text_start = sizeof BYTE_ORDER_MARK;
        layout.byte_order_mark = true;
        return layout;
    }
    if (find_data_fork(bytes, count, layout)) return layout;
    layout.sized_records = plausible_records(bytes, count, whole_file);
    return layout;
}

bool passes_byte_order_mark(bool strict) {
    if (strict) {
        KVAL_errno = KVAL_RESERVED_CHARACTER;
        note_end(KVAL_RESERVED_CHARACTER, 0);
        return false;
    }
    note_repair(KVAL_RESERVED_CHARACTER, 0, "a byte-order mark before the label, skipped");
    return true;
}

std::size_t byte_order_mark_length(const char *text) {
    return starts_with(reinterpret_cast<const unsigned char *>(text), 3, BYTE_ORDER_MARK, 3) ? 3 : 0;
}

namespace {

// Turns the structure bytes of sized records into text, and notes where records begin.
struct text_of_records {
    char *bytes;
    unsigned long offset;
    std::vector<unsigned long> &starts;
    bool &lost;

    void record_start(std::size_t at, bool) {
        bytes[at] = LINE_BREAK[0];
        if (lost) return;
        try {
            starts.push_back(offset + at);
        } catch (...) {
            lost = true;
        }
    }
    void prefix_end(std::size_t at) { bytes[at] = LINE_BREAK[1]; }
    void padding(std::size_t at) { bytes[at] = ' '; }
    void framing_end(std::size_t at) { bytes[at] = '\0'; }
    void data(std::size_t) {}
};

}  // namespace

void record_framer::start(bool sized) {
    state_ = framing_state{};
    state_.kind = sized ? SIZED : PLAIN_TEXT;
    sized_ = sized;
    lost_ = false;
    plain_ = line_count{};
    record_starts_.clear();
    head_ = 0;
    first_line_ = 1;
}

void record_framer::frame(char *bytes, std::size_t count, unsigned long offset) {
    if (state_.kind == PLAIN_TEXT) return;
    text_of_records visitor{bytes, offset, record_starts_, lost_};
    walk_records(state_, reinterpret_cast<const unsigned char *>(bytes), count, visitor);
}

bool record_framer::inside_a_record(unsigned long &start) const {
    if (state_.kind != SIZED || state_.left == 0 || head_ == record_starts_.size()) return false;
    start = record_starts_.back();
    return true;
}

void record_framer::locate(unsigned long offset, const char *window, unsigned long window_offset,
                           unsigned long &line, unsigned long &column) {
    line = column = 0;
    if (!sized_) {
        plain_.count_to(offset, window, window_offset);
        line = plain_.line;
        column = offset - plain_.line_start + 1;
        return;
    }
    if (lost_ || head_ == record_starts_.size()) return;
    auto first = record_starts_.begin() + static_cast<long>(head_);
    auto after = std::upper_bound(first, record_starts_.end(), offset);
    if (after == first) return;
    unsigned long start = *(after - 1);
    line = first_line_ + static_cast<unsigned long>(after - 1 - first);
    // A record's columns count from its first data byte; its prefix is column 1.
    unsigned long data = start + 2;
    column = offset < data ? 1 : offset - data + 1;
}

void record_framer::forget_before(unsigned long offset, const char *window, unsigned long window_offset) {
    if (!sized_) {
        plain_.count_to(offset, window, window_offset);
        return;
    }
    std::size_t keep = head_;
    while (keep + 1 < record_starts_.size() && record_starts_[keep + 1] <= offset) ++keep;
    first_line_ += static_cast<unsigned long>(keep - head_);
    head_ = keep;
    if (head_ > 64 && head_ * 2 > record_starts_.size()) {
        record_starts_.erase(record_starts_.begin(), record_starts_.begin() + static_cast<long>(head_));
        head_ = 0;
    }
}

}  // namespace kval_internal

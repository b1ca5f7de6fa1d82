// Private to the core module: character sets, the special statement names, list storage,
// the message lookup and the locale used for number conversion.
#ifndef KVAL_INTERNAL_H
#define KVAL_INTERNAL_H

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "KVAL.h"
#include "VESK_strings.h"

namespace kval_internal {

inline constexpr char RESERVED_CHARACTERS[] = "{}()[]<>&\"',=;#%~|+! \t\r\n\f\v";
inline constexpr char LINE_DELIMITERS[] = "\r\n\f\v";
inline constexpr char LINE_BREAK[] = "\r\n";
inline constexpr char WHITE_SPACE[] = " \t\r\n\f\v";
inline constexpr char PARAMETER_NAME_DELIMITERS[] = "= \t\r\n\f\v;";
inline constexpr char PARAMETER_VALUE_DELIMITERS[] = ",{}()< \t\r\n\f\v;";
inline constexpr char COMMENT_START_DELIMITERS[] = "/*";
inline constexpr char COMMENT_END_DELIMITERS[] = "*/";
inline constexpr char DATE_TIME_DELIMITERS[] = "-:";
inline constexpr char VERBATIM_STRING_DELIMITERS[] = "\\v";

inline constexpr char ROOT_NAME[] = "The Container";

// Whether the aggregate is named as the root of a label is.
inline bool is_root(const KVAL_parameter *aggregate) {
    return aggregate->name != nullptr && std::strcmp(aggregate->name, ROOT_NAME) == 0;
}

// Deepest nesting of aggregates, or of sets and sequences, that the parsers accept.
// Real labels nest a handful of levels; the limit keeps recursion far from the
// end of the stack on hostile input. Passing it fails with KVAL_ILLEGAL_SYNTAX.
inline constexpr int MAX_NESTING = 256;

struct special_name {
    const char *name;
    int code;
};
// Row order is part of the contract: lookups by name take the first match,
// the writer takes the first row whose code equals a classification.
extern const special_name special_name_classification[8];

using vesk::same_name_ignoring_case;

// Classification of a statement name: the first special row matching it
// without regard to letter case, else KVAL_TOKEN.
int classify_name(const char *name);
// The closer that an ISIS dialect name (EndGroup, EndObject in any letter case) of that
// length stands for, or 0.
int dialect_closer(const char *name, std::size_t length);
// The first special name whose code is exactly this classification, or null.
const char *special_name_for(int classification);

// The message of an error code: its own entry for a known code, entry 16 for any other.
const char *message_for(int code);

// The repair list of the current scan or read (KVAL_repairs), in text order. A public scan
// or read begins it empty, with its origin: the pointer and read offset that the offsets
// of repairs noted by place are counted from (a stream reader moves the origin with its
// window).
void begin_repairs(const char *origin);
void set_repair_origin(const char *origin, unsigned long origin_offset);
void note_repair(int code, unsigned long offset);
void note_repair_at(int code, const char *where);
// Text that is scanned again, or given back, forgets the repairs noted since the mark.
std::size_t repair_mark();
void rewind_repairs(std::size_t mark);
const KVAL_repair *repair_list(std::size_t *count);

// While a probe (the writer trying how a text reads back) scans, its repairs are no part
// of the caller's list: the list of the last read stays as it was.
class repairs_paused {
public:
    repairs_paused();
    ~repairs_paused();
    repairs_paused(const repairs_paused &) = delete;
    repairs_paused &operator=(const repairs_paused &) = delete;

private:
    const char *origin_;
    unsigned long origin_offset_;
    std::size_t mark_;
};

// The start of a public scan of text: a new repair list. A null text is refused (false,
// KVAL_errno = KVAL_BAD_ARGUMENT).
inline bool begin_scan(const char *text) {
    begin_repairs(text);
    if (text != nullptr) return true;
    KVAL_errno = KVAL_BAD_ARGUMENT;
    return false;
}

// Set KVAL_errno to code unless it already holds one (a warning).
inline void warn(int code) {
    if (KVAL_errno == KVAL_NO_ERROR) KVAL_errno = code;
}

// A lenient repair at where: the warning, and its entry in the repair list.
inline void repair(int code, const char *where) {
    warn(code);
    note_repair_at(code, where);
}

// The first condition of the reader's test for a file of sized records (label_layout.cpp),
// on the second byte of its input: a control character there is the high byte of a first
// record's length. A byte of 0x80 to 0xFF would make that length negative; no file of
// sized records starts so.
inline bool frames_sized_records(unsigned char second_byte) { return second_byte < 0x20; }

// What the second byte alone tells of the whole test: sized records when it is a control
// character other than white space. A white-space one (after an empty or one-character
// first line) starts sized records only when many records chain; a count that cannot
// look ahead takes it for plain text, as the reader takes every such text.
inline bool second_byte_frames_records(unsigned char second_byte) {
    return frames_sized_records(second_byte) && (second_byte < '\t' || second_byte > '\r');
}

// Where a file's label lies (label_layout.cpp): from text_start up to text_end (or the end
// of the file), framed as sized records or not, told from the first count bytes of the
// file; whole_file when they are all of it.
struct label_layout {
    std::size_t text_start = 0;
    std::size_t text_end = SIZE_MAX;
    bool sized_records = false;
};
label_layout layout_of(const unsigned char *bytes, std::size_t count, bool whole_file);
// 3 when the text starts with a UTF-8 byte-order mark, else 0. The text is NUL-terminated.
std::size_t byte_order_mark_length(const char *text);

inline bool is_aggregate(int classification) { return KVAL_IS_AGGREGATE(classification); }
inline bool is_parameter_code(int code) { return (code & 0xFC00) != 0; }
inline bool is_value_code(int code) { return (code & 0x03FF) != 0; }

using vesk::c_locale;

// Grow a list under construction: 16 slots at first, then steps of 16 up to a capacity
// of 256, of 256 up to 1024, of 1024 beyond. Capacity counts usable slots, not the
// terminator. On failure the list and capacity are unchanged and KVAL_OUT_OF_MEMORY
// is returned (and stored in KVAL_errno).
template <typename Record>
int enlarge_list(Record **&list, std::size_t &capacity) {
    if (list == nullptr) {
        auto *created = static_cast<Record **>(std::calloc(17, sizeof(Record *)));
        if (created == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            return KVAL_OUT_OF_MEMORY;
        }
        list = created;
        capacity = 16;
        return 0;
    }
    std::size_t step = capacity <= 255 ? 16 : capacity <= 1023 ? 256 : 1024;
    std::size_t grown = capacity + step;
    auto *resized = static_cast<Record **>(std::realloc(list, (grown + 1) * sizeof(Record *)));
    if (resized == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return KVAL_OUT_OF_MEMORY;
    }
    for (std::size_t slot = capacity + 1; slot <= grown; ++slot) resized[slot] = nullptr;
    list = resized;
    capacity = grown;
    return 0;
}

// Trim a finished list to its members plus the terminator; an empty list is released
// and the field set to null. Returns 1 (KVAL_errno = KVAL_OUT_OF_MEMORY) when the
// shrink fails, leaving the old list in place.
template <typename Record>
int reduce_list(Record **&list) {
    if (list == nullptr) return 0;
    std::size_t count = 0;
    while (list[count] != nullptr) ++count;
    if (count == 0) {
        std::free(list);
        list = nullptr;
        return 0;
    }
    auto *resized = static_cast<Record **>(std::realloc(list, (count + 1) * sizeof(Record *)));
    if (resized == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return 1;
    }
    list = resized;
    return 0;
}

}  // namespace kval_internal

#endif

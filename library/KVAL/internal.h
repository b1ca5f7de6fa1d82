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
#include <type_traits>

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

inline constexpr char ROOT_NAME[] = KVAL_ROOT_NAME;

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
// Whether the length bytes at name spell a statement word: a special name or a dialect
// closer, in any letter case.
bool is_statement_word(const char *name, std::size_t length);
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
void note_repair(int code, unsigned long offset, const char *message = nullptr);
void note_repair_at(int code, const char *where);
// Text that is scanned again, or given back, forgets the repairs noted since the mark.
std::size_t repair_mark();
void rewind_repairs(std::size_t mark);
const KVAL_repair *repair_list(std::size_t *count);
// A repair with a message of its own: a fixed text, or "expected ... but found ..." naming
// the text at found.
void note_repair_saying(int code, const char *where, const char *message);
void note_repair_found(int code, const char *where, const char *expected, const char *found);

// Where reading ended: code 0 at the end of the text consumed, else the fault that stopped
// it (KVAL_READ_LIMIT for a cut), at its place.
void note_end(int code, unsigned long offset);
void note_end_at(int code, const char *where, const char *message = nullptr);
// A read that stopped nowhere ended at offset.
void note_end_unless_stopped(unsigned long offset);
int end_code();

// Gives the line and column of a text offset; asked in increasing order of offsets.
class place_locator {
public:
    virtual void operator()(unsigned long offset, unsigned long &line, unsigned long &column) const = 0;

protected:
    ~place_locator() = default;
};
// The places of the repairs (and of the end) below offset below that have none yet. A
// reader calls it before it forgets text, and at its end.
void place_findings(unsigned long below, const place_locator &locate);
// The same for every finding, over a whole text in memory (length bytes) read from its start.
void place_findings_in_text(const char *text, std::size_t length);
// The verdict of the repairs and the end noted (KVAL_last_verdict).
const KVAL_verdict *last_verdict();

// Repairs noted in a copy of a piece of the text (a value joined from its lines) are placed
// in the text from where the piece starts there, never outside it.
class repairs_in_copy {
public:
    repairs_in_copy(const char *copy, const char *original);
    ~repairs_in_copy();
    repairs_in_copy(const repairs_in_copy &) = delete;
    repairs_in_copy &operator=(const repairs_in_copy &) = delete;

private:
    const char *origin_;
    unsigned long origin_offset_;
};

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
    note_end(KVAL_BAD_ARGUMENT, 0);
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

// The settings that one call follows: the thread's for null options, else the options with
// the defaults in place of their null strings.
inline KVAL_options options_for_call(const KVAL_options *options) {
    if (options == nullptr) return KVAL_thread_options();
    KVAL_options chosen = *options;
    if (chosen.real_number_format == nullptr) chosen.real_number_format = "%#G";
    if (chosen.parameter_path_delimiter == nullptr) chosen.parameter_path_delimiter = "/";
    return chosen;
}

inline bool is_aggregate(int classification) { return KVAL_IS_AGGREGATE(classification); }
inline bool is_parameter_code(int code) { return (code & 0xFC00) != 0; }
inline bool is_value_code(int code) { return (code & 0x03FF) != 0; }

using vesk::c_locale;

// A block of entries from malloc moved to one of slots entries, the first ones kept (for
// no slot it is released and null). False, the block unchanged, when memory ran out.
template <typename Entry>
bool resize_block(Entry *&block, std::size_t slots) {
    if (slots == 0) {
        std::free(block);
        block = nullptr;
        return true;
    }
    if (slots > SIZE_MAX / sizeof(Entry)) return false;
    void *moved = std::realloc(block, slots * sizeof(Entry));
    if (moved == nullptr) return false;
    block = static_cast<Entry *>(moved);
    return true;
}

// The library's growable array of plain entries: room for LOCAL of them inside it, then a
// block from malloc and realloc (which fail like every allocation of the library, so that
// an exhausted-memory test reaches them). The room grows by 16 entries up to 256 and by 256
// up to 1024, so that the many short lists of a tree waste little, and doubles from there,
// so that a long one is copied a bounded number of times. Not copyable.
template <typename Entry, std::size_t LOCAL = 0>
struct growable_array {
    static_assert(std::is_trivially_copyable<Entry>::value, "entries are moved as bytes");

    Entry local[LOCAL > 0 ? LOCAL : 1];  // a LOCAL of 0 leaves the one slot unused
    Entry *entries = local;
    std::size_t size = 0;
    std::size_t capacity = LOCAL;

    growable_array() = default;
    growable_array(const growable_array &) = delete;
    growable_array &operator=(const growable_array &) = delete;
    ~growable_array() { clear(); }

    Entry &operator[](std::size_t at) { return entries[at]; }
    const Entry &operator[](std::size_t at) const { return entries[at]; }
    Entry &top() { return entries[size - 1]; }
    const Entry &top() const { return entries[size - 1]; }

    // Room for wanted entries in all. False, nothing changed, when memory ran out; so are
    // push and insert.
    bool reserve(std::size_t wanted) { return wanted <= capacity || grow(wanted); }
    bool push(const Entry &entry) {
        if (!reserve(size + 1)) return false;
        entries[size++] = entry;
        return true;
    }
    bool insert(std::size_t at, const Entry &entry) {
        if (!reserve(size + 1)) return false;
        std::memmove(entries + at + 1, entries + at, (size - at) * sizeof(Entry));
        entries[at] = entry;
        ++size;
        return true;
    }
    void erase(std::size_t at) {
        std::memmove(entries + at, entries + at + 1, (size - at - 1) * sizeof(Entry));
        --size;
    }

    // Hands the entries over in a block from malloc of exactly slots entries (at least one,
    // and at least size), the array left empty. Null, nothing changed, when memory ran out.
    Entry *hand_over(std::size_t slots) {
        if (!move_to_block(slots)) return nullptr;
        Entry *block = entries;
        entries = local;
        size = 0;
        capacity = LOCAL;
        return block;
    }
    // Forgets the entries and gives the block back.
    void clear() {
        if (entries != local) std::free(entries);
        entries = local;
        size = 0;
        capacity = LOCAL;
    }

private:
    static std::size_t room_after(std::size_t room) {
        if (room < 256) return room + 16;
        return room < 1024 ? room + 256 : room * 2;
    }
    bool grow(std::size_t wanted) {
        std::size_t grown = capacity;
        while (grown < wanted) {
            if (grown > SIZE_MAX / 2) return false;
            grown = room_after(grown);
        }
        return move_to_block(grown);
    }
    // The entries moved to a block from malloc of slots entries.
    bool move_to_block(std::size_t slots) {
        Entry *block = entries != local ? entries : nullptr;
        if (!resize_block(block, slots)) return false;
        if (entries == local && size != 0) std::memcpy(block, local, size * sizeof(Entry));
        entries = block;
        capacity = slots;
        return true;
    }
};

}  // namespace kval_internal

#endif

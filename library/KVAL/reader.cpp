// Reading one label from an open stream. Only a window of the stream is held: it is
// refilled whenever a statement's outcome may depend on bytes not read yet, files of
// sized records are turned into text in place as their bytes arrive, and the stream is
// put back behind the text that the parser consumed.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "aggregate_loop.h"
#include "internal.h"
#include "record_framer.h"
#include "scan.h"

using namespace kval_internal;

namespace {

constexpr std::size_t CHUNK = 8192;
constexpr unsigned long DEFAULT_LIMIT = KVAL_DEFAULT_READ_LIMIT;
// The all-ones limit of a 32-bit long means "no limit"; with a 64-bit long every value
// from there up is taken the same way, so -1 and 0xFFFFFFFF read a label of any size.
constexpr unsigned long UNLIMITED_FROM = 0xFFFFFFFFul;
struct read_state {
    FILE *stream;
    char *buffer;
    std::size_t capacity;
    std::size_t position;
    std::size_t length;
    unsigned long limit;
    unsigned long total;
    // Turns sized records into text as their bytes arrive, and keeps the places of the text.
    record_framer framer;
    // The settings of this read.
    KVAL_options options;
    // Offset of the first NUL at or after position: the end of the text the parser sees.
    std::size_t text_end;
    // What the statement scans have learnt about the text since the last fill; the text
    // changes at every fill, so it is forgotten then.
    scan_context scanned_text;
    // Whether the input goes on past the limit: -1 not known yet, 0 no, 1 yes.
    int past_limit;
    // That byte, when there is one.
    int byte_past_limit;
    // The limit is the end of the label's data fork, not the caller's: reaching it cuts nothing.
    bool limit_ends_label;
    // The first chunk lives in the caller's frame: most labels never grow the buffer, and a
    // window of this size taken from the heap on every read costs more than the small
    // allocations of the tree it holds.
    char *first_chunk;
};

// The first chunk is framed as sized records when its first records are plausible; the
// text of a file with a byte-order mark, or in an AppleSingle data fork, starts later (and
// the fork ends where the file may go on). A single byte is plain text.
// Returns whether the text may be read: strict reading stops at a byte-order mark.
bool detect_layout(read_state &state) {
    bool whole_file = state.length < state.capacity || std::feof(state.stream);
    label_layout layout = layout_of(reinterpret_cast<const unsigned char *>(state.buffer), state.length, whole_file);
    state.position = layout.text_start;
    if (layout.text_end < state.length) state.buffer[layout.text_end] = '\0';
    else if (layout.text_end < state.limit) {
        state.limit = static_cast<unsigned long>(layout.text_end);
        state.limit_ends_label = true;
    }
    state.framer.start(layout.sized_records);
    state.framer.frame(state.buffer + layout.text_start, state.length - layout.text_start, layout.text_start);
    if (layout.byte_order_mark && !passes_byte_order_mark(state.options.strict)) {
        state.position = 0;
        return false;
    }
    return true;
}

// The offset in the read of the byte at this index of the window.
unsigned long read_offset(const read_state &state, std::size_t index) {
    return state.total - state.length + static_cast<unsigned long>(index);
}

// The text before position leaves the window: the repairs in it get their places first.
void forget_consumed(read_state &state) {
    unsigned long consumed = read_offset(state, state.position);
    framed_places places(state.framer, state.buffer, read_offset(state, 0));
    place_findings(consumed, places);
    state.framer.forget_before(consumed, state.buffer, read_offset(state, 0));
}

void find_text_end(read_state &state, std::size_t from) {
    const void *nul = std::memchr(state.buffer + from, '\0', state.length - from);
    state.text_end = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - state.buffer)
                         : state.length;
    state.scanned_text = scan_context(&state.options);
}

// Nothing beyond the text can change a scan: the input ended, the limit is reached, or
// a NUL inside the buffer ends the label.
bool input_complete(const read_state &state) {
    return state.text_end < state.length || state.total >= state.limit || std::feof(state.stream);
}

// Slide the unconsumed text to the front and fill the rest, or, when one statement
// fills the whole buffer, double it: the statement is scanned again after each growth,
// and doubling keeps those scans linear in its length. Returns 0 or the failure code.
int refill(read_state &state) {
    std::size_t amount;
    if (state.position == 0) {
        std::size_t step = state.capacity < CHUNK ? CHUNK : state.capacity;
        if (state.limit - state.total < step) step = state.limit - state.total;
        std::size_t grown = state.capacity + step;
        char *resized;
        if (state.buffer == state.first_chunk) {
            resized = static_cast<char *>(std::malloc(grown + 1));
            if (resized != nullptr) std::memcpy(resized, state.buffer, state.length + 1);
        } else {
            resized = static_cast<char *>(std::realloc(state.buffer, grown + 1));
        }
        if (resized == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            return KVAL_OUT_OF_MEMORY;
        }
        state.buffer = resized;
        state.capacity = grown;
        state.buffer[grown] = '\0';
        amount = step;
    } else {
        forget_consumed(state);
        std::memmove(state.buffer, state.buffer + state.position, state.length - state.position);
        state.length -= state.position;
        state.position = 0;
        amount = state.capacity - state.length;
        if (state.limit - state.total < amount) amount = state.limit - state.total;
    }
    std::size_t appended = state.length;
    std::size_t read = std::fread(state.buffer + appended, 1, amount, state.stream);
    if (read == 0 && !std::feof(state.stream)) {
        KVAL_errno = KVAL_READ_ERROR;
        return KVAL_READ_ERROR;
    }
    state.total += read;
    state.length += read;
    state.buffer[state.length] = '\0';
    state.framer.frame(state.buffer + appended, read, read_offset(state, appended));
    find_text_end(state, appended);
    return 0;
}

// Whether the scan of the statement at position looked at the end of the text held
// (its high-water mark reached the terminating NUL), so that more input could change
// its outcome.
bool looked_at_end(const read_state &state) {
    return state.scanned_text.furthest >= state.buffer + state.text_end;
}

// Whether the input goes on past the limit: one byte is read to learn it, and given back.
// A stream that fails there is taken to go on.
bool goes_past_limit(read_state &state) {
    if (state.past_limit < 0) {
        int next = std::getc(state.stream);
        state.past_limit = next != EOF || std::ferror(state.stream);
        state.byte_past_limit = next;
        if (next != EOF) std::ungetc(next, state.stream);
    }
    return state.past_limit == 1;
}

// Whether a statement that runs up to the limit is complete all the same: its line ended,
// not after a "-" that could join the next line to it, and the byte behind the limit begins
// a name, which can only be the next statement's.
bool ends_before_next_statement(const read_state &state, const KVAL_parameter *statement, std::size_t start,
                                std::size_t stop) {
    if (statement == nullptr || stop != state.length || stop < start + 2) return false;
    std::size_t last = stop;
    while (last > start && has_class(state.buffer[last - 1], WHITE)) --last;
    if (last == stop || !line_ends_in(state.buffer + last, state.buffer + stop) || state.buffer[last - 1] == '-')
        return false;
    int next = state.byte_past_limit;
    return (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '^';
}

// Whether the limit cut the statement at start, whose scan stopped at stop: the text
// ends at the limit, the input goes on, and the outcome depends on bytes not read. An
// END whose name is delimited ends the label whatever follows.
bool cut_by_limit(read_state &state, const KVAL_parameter *statement, std::size_t start,
                  std::size_t stop) {
    if (state.limit_ends_label || state.total < state.limit || state.text_end < state.length ||
        std::feof(state.stream))
        return false;
    if (statement != nullptr && statement->classification == KVAL_END && stop > start &&
        (has_class(state.buffer[stop - 1], WHITE) || state.buffer[stop - 1] == ';'))
        return false;
    if (!looked_at_end(state) || !goes_past_limit(state)) return false;
    return !ends_before_next_statement(state, statement, start, stop);
}

// The statement at position is not kept and its repairs are forgotten: the read ends with
// code, and the stream is put back at the statement's start.
KVAL_parameter *leave_unfinished(KVAL_parameter *statement, std::size_t repairs, int code,
                                 bool &unfinished) {
    KVAL_free_parameter(statement);
    rewind_repairs(repairs);
    KVAL_errno = code;
    unfinished = true;
    return nullptr;
}

// Scan the statement at position, refilling and scanning again for as long as more
// input could change its outcome. Returns the statement (or null) with its stopping
// offset. A statement left unfinished, by a failed refill or by the limit, returns null
// with unfinished set and KVAL_errno its code (KVAL_READ_LIMIT for the limit); the
// repairs noted in it are forgotten.
KVAL_parameter *scan_statement(read_state &state, std::size_t &stop, bool &unfinished) {
    unfinished = false;
    std::size_t repairs = repair_mark();
    for (;;) {
        const char *text = state.buffer + state.position;
        const char *end = text;
        set_repair_origin(state.buffer, state.total - state.length);
        rewind_repairs(repairs);  // a scan after a refill may see the text differently
        state.scanned_text.furthest = text;
        KVAL_parameter *statement = scan_parameter(text, &end, state.scanned_text);
        stop = static_cast<std::size_t>(end - state.buffer);
        bool failed = statement == nullptr;
        if (failed && KVAL_errno >= KVAL_OUT_OF_MEMORY && KVAL_errno <= KVAL_READ_ERROR) return nullptr;
        if (cut_by_limit(state, statement, state.position, stop))
            return leave_unfinished(statement, repairs, KVAL_READ_LIMIT, unfinished);
        if (input_complete(state) || !looked_at_end(state)) return statement;
        // Without a limit the window grows for as long as the statement needs: memory grows
        // with it, and nothing of the label is left unread.
        KVAL_free_parameter(statement);
        if (refill(state) != 0) return leave_unfinished(nullptr, repairs, KVAL_errno, unfinished);
    }
}

// Whether a statement (a name and "=") begins at text, after NUL bytes and white space,
// other than the LBLSIZE that begins a VICAR end-of-file label behind its padding.
bool statement_begins(const char *text, const char *end) {
    while (text < end && (*text == '\0' || has_class(*text, WHITE))) ++text;
    const char *name = text;
    while (text < end && !has_class(*text, NAME_END | RESERVED | UNPRINTABLE)) ++text;
    std::size_t length = static_cast<std::size_t>(text - name);
    if (length == 0 || (length == 7 && std::memcmp(name, "LBLSIZE", 7) == 0)) return false;
    while (text < end && (*text == ' ' || *text == '\t')) ++text;
    return text < end && *text == '=';
}

// A NUL byte ends the text of a label; padding after it is normal, but a statement behind
// it was cut off from the label: a listed repair.
void note_statement_after_nul(const read_state &state) {
    if (state.text_end >= state.length) return;
    const char *after = state.buffer + state.text_end;
    if (statement_begins(after, state.buffer + state.length))
        note_repair_saying(KVAL_ILLEGAL_SYNTAX, after, "a NUL byte ends the label text, but statements follow it");
}

// A last record that runs past the end of the file is read as far as it goes, listed.
void note_record_cut_by_the_end(const read_state &state) {
    unsigned long start = 0;
    if (std::feof(state.stream) && state.framer.inside_a_record(start))
        note_repair(KVAL_ILLEGAL_SYNTAX, start, "the last record runs past the end of the file");
}

// The statements of the stream, for the aggregate loop.
struct stream_statements {
    read_state &state;
    std::size_t stop = 0;  // where the last scan stopped

    bool at_end() const { return state.buffer[state.position] == '\0' && input_complete(state); }
    KVAL_parameter *next(bool &unfinished) { return scan_statement(state, stop, unfinished); }
    const char *start() const { return state.buffer + state.position; }
    bool stopped_at_end() const { return state.buffer[stop] == '\0' && input_complete(state); }
    void consume() { state.position = stop; }
    void note_text_after_end() const {
        note_statement_after_nul(state);
        note_record_cut_by_the_end(state);
    }
    bool strict() const { return state.options.strict != 0; }
    bool cut_at_end() const {
        return !state.limit_ends_label && state.total >= state.limit && state.text_end >= state.length &&
               goes_past_limit(state);
    }
};

// Give the stream back the bytes read but not consumed, and tell how many were consumed.
void put_back(read_state &state, unsigned long *scanned) {
    std::size_t unread = state.length - state.position;
    if (unread != 0) fseeko(state.stream, -static_cast<off_t>(unread), SEEK_CUR);
    if (scanned) *scanned = state.total - unread;
}

// A label read with the options of one call (null: the thread's settings).
KVAL_parameter *read_aggregate(FILE *stream, unsigned long limit, unsigned long *scanned, const KVAL_options *options) {
    KVAL_errno = KVAL_NO_ERROR;
    begin_repairs(nullptr);
    if (scanned) *scanned = 0;
    if (stream == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        note_end(KVAL_BAD_ARGUMENT, 0);
        return nullptr;
    }
    read_state state{};
    state.options = options_for_call(options);
    state.scanned_text = scan_context(&state.options);
    state.stream = stream;
    state.limit = limit == 0 ? DEFAULT_LIMIT : limit >= UNLIMITED_FROM ? ~0ul : limit;
    state.capacity = state.limit < CHUNK ? static_cast<std::size_t>(state.limit) : CHUNK;
    char first_chunk[CHUNK + 1];
    state.first_chunk = first_chunk;
    state.buffer = first_chunk;
    state.length = std::fread(state.buffer, 1, state.capacity, stream);
    if (state.length == 0) {
        KVAL_errno = KVAL_READ_ERROR;
        note_end(KVAL_READ_ERROR, 0);
        return nullptr;
    }
    state.total = state.length;
    state.past_limit = -1;
    state.buffer[state.length] = '\0';
    bool readable = detect_layout(state);
    if (state.framer.sized()) note_repair(KVAL_SIZED_RECORDS, 0);
    find_text_end(state, state.position);

    stream_statements source{state};
    KVAL_parameter *root = readable ? read_label(source) : new_root();
    if (!readable) KVAL_errno = root != nullptr ? KVAL_RESERVED_CHARACTER : KVAL_OUT_OF_MEMORY;
    // The notice is the code only of a read with nothing else to tell; the repair list
    // holds it in any case.
    if (root != nullptr && state.framer.sized() && KVAL_errno == KVAL_NO_ERROR)
        KVAL_errno = KVAL_SIZED_RECORDS;
    note_end_unless_stopped(read_offset(state, state.position));
    place_findings(ULONG_MAX, framed_places(state.framer, state.buffer, read_offset(state, 0)));
    put_back(state, scanned);
    if (state.buffer != first_chunk) std::free(state.buffer);
    return root;
}

}  // namespace

extern "C" KVAL_parameter *KVAL_read_aggregate(FILE *stream, unsigned long limit, unsigned long *scanned) {
    return read_aggregate(stream, limit, scanned, nullptr);
}

extern "C" KVAL_parameter *KVAL_read_aggregate_with(FILE *stream, unsigned long limit, unsigned long *scanned,
                                                    const KVAL_options *options) {
    return read_aggregate(stream, limit, scanned, options);
}

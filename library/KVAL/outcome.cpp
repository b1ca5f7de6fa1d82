// The outcome of this thread's current scan or read: the repairs in text order, the place
// where reading ended (the fault that stopped it, if any), the lines and columns of those
// places as the reader counts them, and the one verdict that every front end reports.
#include <climits>
#include <cstring>
#include <string>

#include "internal.h"
#include "record_framer.h"

extern "C" {

const KVAL_repair *KVAL_repairs(size_t *count) {
    return kval_internal::repair_list(count);
}

const KVAL_verdict *KVAL_last_verdict(void) {
    return kval_internal::last_verdict();
}
}

namespace kval_internal {

namespace {

// What an entry adds to its KVAL_repair: its place, and its message (0: the code's own,
// else 1 + its offset in the message store).
struct entry_detail {
    unsigned long line = 0;
    unsigned long column = 0;
    std::size_t message = 0;
};

// Offsets are counted from origin, the byte at origin_offset of the text or read. The
// lists are a report: running out of memory drops an entry and marks the list incomplete,
// nothing else. Their memory is kept for the thread's next scans.
struct outcome_store {
    growable_array<KVAL_repair> repairs;
    growable_array<entry_detail> details;
    std::string messages;
    bool incomplete = false;
    const char *origin = nullptr;
    unsigned long origin_offset = 0;
    std::size_t placed = 0;  // entries before this one have their place
    KVAL_repair end{0, 0};   // where reading ended, with the code of the fault that stopped it
    entry_detail end_detail;
    bool end_known = false;
    bool end_placed = false;
    bool sized_records = false;
    growable_array<KVAL_finding> findings;
    KVAL_verdict verdict{};
};
thread_local outcome_store store;
const KVAL_repair no_repairs[1] = {{0, 0}};

std::size_t keep_message(const std::string &text) {
    try {
        std::size_t at = store.messages.size();
        store.messages.append(text).push_back('\0');
        return at + 1;
    } catch (...) {
        return 0;
    }
}

const char *message_of(int code, std::size_t message) {
    return message == 0 ? message_for(code) : store.messages.c_str() + (message - 1);
}

// The entry goes in text order; the same repair met again (by a scan that looks ahead past
// text the next statement scans) is not noted twice. Returns the entry, or -1.
long insert_entry(int code, unsigned long offset, std::size_t message) {
    std::size_t at = store.repairs.size;
    for (std::size_t back = at; back > store.placed && store.repairs[back - 1].offset >= offset; --back) {
        const KVAL_repair &seen = store.repairs[back - 1];
        if (seen.offset == offset && seen.code == code) return -1;
        if (seen.offset > offset) at = back - 1;
    }
    if (!store.repairs.insert(at, KVAL_repair{code, offset})) {
        store.incomplete = true;
        return -1;
    }
    if (!store.details.insert(at, entry_detail{0, 0, message})) {
        store.repairs.erase(at);
        store.incomplete = true;
        return -1;
    }
    return static_cast<long>(at);
}

unsigned long offset_of(const char *where) {
    return store.origin_offset + static_cast<unsigned long>(where - store.origin);
}

// A word of the text as a message shows it: at most 24 bytes, up to white space.
std::string shown(const char *found) {
    if (*found == '\0') return "the end of the text";
    std::size_t length = 0;
    while (length < 24 && found[length] != '\0' && std::strchr(" \t\r\n\f\v;", found[length]) == nullptr) ++length;
    std::string word(found, length);
    for (char &byte : word)
        if (static_cast<unsigned char>(byte) < 0x20 || static_cast<unsigned char>(byte) > 0x7E) byte = '?';
    return length == 0 ? "a line end" : "'" + word + "'";
}

}  // namespace

void begin_repairs(const char *origin) {
    store.repairs.size = 0;
    store.details.size = 0;
    store.messages.clear();
    store.incomplete = false;
    store.placed = 0;
    store.end = KVAL_repair{0, 0};
    store.end_detail = entry_detail{};
    store.end_known = false;
    store.end_placed = false;
    store.sized_records = false;
    set_repair_origin(origin, 0);
}

void set_repair_origin(const char *origin, unsigned long origin_offset) {
    store.origin = origin;
    store.origin_offset = origin_offset;
}

void note_repair(int code, unsigned long offset, const char *message) {
    if (code == KVAL_SIZED_RECORDS) store.sized_records = true;
    long at = insert_entry(code, offset, 0);
    if (at >= 0 && message != nullptr) store.details[static_cast<std::size_t>(at)].message = keep_message(message);
}

void note_repair_at(int code, const char *where) {
    if (store.origin == nullptr) return;
    insert_entry(code, offset_of(where), 0);
}

void note_repair_saying(int code, const char *where, const char *message) {
    if (store.origin == nullptr) return;
    long at = insert_entry(code, offset_of(where), 0);
    if (at >= 0) store.details[static_cast<std::size_t>(at)].message = keep_message(message);
}

void note_repair_found(int code, const char *where, const char *expected, const char *found) {
    if (store.origin == nullptr) return;
    long at = insert_entry(code, offset_of(where), 0);
    if (at < 0) return;
    try {
        store.details[static_cast<std::size_t>(at)].message =
            keep_message(std::string("expected ") + expected + " but found " + shown(found));
    } catch (...) {
        // the code's own message stands
    }
}

void note_end_at(int code, const char *where, const char *message) {
    if (store.origin == nullptr) return;
    note_end(code, offset_of(where));
    if (message != nullptr) store.end_detail.message = keep_message(message);
}

void note_end(int code, unsigned long offset) {
    store.end = KVAL_repair{code, offset};
    store.end_detail = entry_detail{};
    store.end_known = true;
    store.end_placed = false;
}

void note_end_unless_stopped(unsigned long offset) {
    if (!store.end_known || store.end.code == 0) note_end(0, offset);
}

int end_code() { return store.end_known ? store.end.code : 0; }

std::size_t repair_mark() { return store.repairs.size; }

void rewind_repairs(std::size_t mark) {
    if (mark >= store.repairs.size) return;
    store.repairs.size = mark;
    store.details.size = mark;
    if (store.placed > mark) store.placed = mark;
}

const KVAL_repair *repair_list(std::size_t *count) {
    if (count != nullptr) *count = store.repairs.size;
    return store.repairs.size == 0 ? no_repairs : store.repairs.entries;
}

void place_findings(unsigned long below, const place_locator &locate) {
    auto place_end = [&] {
        if (!store.end_known || store.end_placed || store.end.offset >= below) return;
        locate(store.end.offset, store.end_detail.line, store.end_detail.column);
        store.end_placed = true;
    };
    for (; store.placed < store.repairs.size && store.repairs[store.placed].offset < below; ++store.placed) {
        if (store.end_known && store.end.offset <= store.repairs[store.placed].offset) place_end();
        entry_detail &detail = store.details[store.placed];
        locate(store.repairs[store.placed].offset, detail.line, detail.column);
    }
    place_end();
}

void place_findings_in_text(const char *text, std::size_t length) {
    place_findings(ULONG_MAX, text_places(text, length));
}

const KVAL_verdict *last_verdict() {
    KVAL_verdict &verdict = store.verdict;
    verdict = KVAL_verdict{};
    verdict.incomplete = store.incomplete;
    verdict.sized_records = store.sized_records;
    store.findings.size = 0;
    for (std::size_t at = 0; at < store.repairs.size; ++at) {
        const KVAL_repair &entry = store.repairs[at];
        if (entry.code == KVAL_SIZED_RECORDS) continue;
        const entry_detail &detail = store.details[at];
        KVAL_finding finding{entry.code, entry.offset, detail.line, detail.column, message_of(entry.code, detail.message)};
        if (!store.findings.insert(store.findings.size, finding)) {
            verdict.incomplete = 1;
            break;
        }
    }
    verdict.repairs = store.findings.entries;
    verdict.repair_count = store.findings.size;
    int stop_code = end_code();
    verdict.stop = KVAL_finding{stop_code, store.end.offset, store.end_detail.line, store.end_detail.column,
                                message_of(stop_code, store.end_detail.message)};
    if (stop_code == KVAL_READ_LIMIT)
        verdict.outcome = KVAL_CUT;
    else if (stop_code != 0)
        verdict.outcome = KVAL_STOPPED;
    else if (verdict.repair_count > 0 || verdict.incomplete)
        verdict.outcome = KVAL_REPAIRED;
    else
        verdict.outcome = KVAL_CLEAN;
    verdict.code = stop_code != 0 ? stop_code : verdict.repair_count > 0 ? verdict.repairs[0].code : 0;
    if (verdict.repair_count == 0) verdict.repairs = nullptr;
    return &verdict;
}

repairs_in_copy::repairs_in_copy(const char *copy, const char *original)
    : origin_(store.origin), origin_offset_(store.origin_offset) {
    if (store.origin != nullptr) set_repair_origin(copy, offset_of(original));
}

repairs_in_copy::~repairs_in_copy() { set_repair_origin(origin_, origin_offset_); }

// With no origin, nothing is noted by place.
repairs_paused::repairs_paused()
    : origin_(store.origin), origin_offset_(store.origin_offset), mark_(store.repairs.size) {
    store.origin = nullptr;
}

repairs_paused::~repairs_paused() {
    store.origin = origin_;
    store.origin_offset = origin_offset_;
    rewind_repairs(mark_);
}

}  // namespace kval_internal

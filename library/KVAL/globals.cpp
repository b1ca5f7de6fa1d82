// The core's globals: the per-thread settings and error state, the message table and its
// lookup, the repair list, and the special statement names.
#include <cstring>

#include "internal.h"

extern "C" {
KVAL_THREAD_LOCAL int KVAL_errno = KVAL_NO_ERROR;
KVAL_THREAD_LOCAL int KVAL_strict = 0;
KVAL_THREAD_LOCAL int KVAL_verbatim_strings = 0;
KVAL_THREAD_LOCAL const char *KVAL_real_number_format = "%#G";
KVAL_THREAD_LOCAL const char *KVAL_parameter_path_delimiter = "/";

const char *const KVAL_errmsg[19] = {
    "(No error)",
    "Out of memory.",
    "Bad function argument.",
    "Problem reading the file.",
    "Missing end of quoted string.",
    "Missing end of comment string.",
    "Missing end of units string.",
    "Reserved character in symbol.",
    "Illegal syntax.",
    "Empty statement or list.",
    "Numeric value out of range (overflow).",
    "Array enclosure characters do not match.",
    "Inappropriate aggregate identifier (not a string).",
    "Missing end of aggregate parameters.",
    "Aggregate enclosure parameters do not match.",
    "Sized (variable) records file.",
    "Illegal error code!",
    "Label cut at the read limit.",
    "Cannot be written so that it reads back the same.",
};

const char *KVAL_error_message(int code) {
    return kval_internal::message_for(code);
}

const KVAL_repair *KVAL_repairs(size_t *count) {
    return kval_internal::repair_list(count);
}
}

namespace kval_internal {

const special_name special_name_classification[8] = {
    {"OBJECT", KVAL_OBJECT},       {"BEGIN_OBJECT", KVAL_OBJECT}, {"END_OBJECT", KVAL_END_OBJECT},
    {"GROUP", KVAL_GROUP},         {"BEGIN_GROUP", KVAL_GROUP},   {"END_GROUP", KVAL_END_GROUP},
    {"END", KVAL_END},             {nullptr, 0},
};

int classify_name(const char *name) {
    for (const special_name *row = special_name_classification; row->name != nullptr; ++row)
        if (same_name_ignoring_case(row->name, name)) return row->code;
    return KVAL_TOKEN;
}

// ISIS closes aggregates with EndGroup and EndObject, in any letter case: the closer of that
// name, or 0. PVL knows these words only as names, so strict reading refuses them rather
// than read a different tree.
int dialect_closer(const char *name, std::size_t length) {
    constexpr std::size_t LONGEST = 9;  // EndObject
    if (length < 8 || length > LONGEST || (*name != 'E' && *name != 'e')) return 0;
    char copy[LONGEST + 1];
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    if (same_name_ignoring_case(copy, "EndGroup")) return KVAL_END_GROUP;
    if (same_name_ignoring_case(copy, "EndObject")) return KVAL_END_OBJECT;
    return 0;
}

const char *special_name_for(int classification) {
    for (const special_name *row = special_name_classification; row->name != nullptr; ++row)
        if (row->code == classification) return row->name;
    return nullptr;
}

const char *message_for(int code) {
    bool known = code >= KVAL_NO_ERROR && code <= KVAL_UNWRITABLE && code != 16;
    return KVAL_errmsg[known ? code : 16];
}

namespace {
// Each thread keeps the repairs of its own last scan or read. Offsets are counted from
// origin, the byte at origin_offset of the text or read. Most labels need few entries or
// none: those live in the store itself, so that only a label with many repairs makes the
// list take memory from the heap (and keep it for the thread's next scans).
struct repair_store {
    static constexpr std::size_t FIRST_ENTRIES = 64;
    KVAL_repair first[FIRST_ENTRIES];
    KVAL_repair *entries = first;
    std::size_t count = 0, capacity = FIRST_ENTRIES;
    const char *origin = nullptr;
    unsigned long origin_offset = 0;
    ~repair_store() {
        if (entries != first) std::free(entries);
    }
};
thread_local repair_store repairs;
const KVAL_repair no_repairs[1] = {{0, 0}};

// The list is a report: running out of memory drops the entry, and nothing else.
bool grow_repairs() {
    std::size_t grown = repairs.capacity * 2;
    bool in_store = repairs.entries == repairs.first;
    auto *resized = static_cast<KVAL_repair *>(in_store ? std::malloc(grown * sizeof(KVAL_repair))
                                                        : std::realloc(repairs.entries, grown * sizeof(KVAL_repair)));
    if (resized == nullptr) return false;
    if (in_store) std::memcpy(resized, repairs.first, sizeof repairs.first);
    repairs.entries = resized;
    repairs.capacity = grown;
    return true;
}
}  // namespace

void begin_repairs(const char *origin) {
    repairs.count = 0;
    set_repair_origin(origin, 0);
}

void set_repair_origin(const char *origin, unsigned long origin_offset) {
    repairs.origin = origin;
    repairs.origin_offset = origin_offset;
}

// The list stays in text order. A scan that looks ahead (past white space and comments,
// say) meets again the repairs of text that the next statement scans: one already in the
// list is not noted twice.
void note_repair(int code, unsigned long offset) {
    std::size_t at = repairs.count;
    for (std::size_t back = repairs.count; back > 0 && repairs.entries[back - 1].offset >= offset; --back) {
        const KVAL_repair &seen = repairs.entries[back - 1];
        if (seen.offset == offset && seen.code == code) return;
        if (seen.offset > offset) at = back - 1;
    }
    if (repairs.count == repairs.capacity && !grow_repairs()) return;
    std::memmove(repairs.entries + at + 1, repairs.entries + at, (repairs.count - at) * sizeof(KVAL_repair));
    repairs.entries[at] = KVAL_repair{code, offset};
    ++repairs.count;
}

void note_repair_at(int code, const char *where) {
    if (repairs.origin == nullptr) return;
    note_repair(code, repairs.origin_offset + static_cast<unsigned long>(where - repairs.origin));
}

std::size_t repair_mark() { return repairs.count; }

// With no origin, nothing is noted by place.
repairs_paused::repairs_paused()
    : origin_(repairs.origin), origin_offset_(repairs.origin_offset), mark_(repairs.count) {
    repairs.origin = nullptr;
}

repairs_paused::~repairs_paused() {
    repairs.origin = origin_;
    repairs.origin_offset = origin_offset_;
    rewind_repairs(mark_);
}

void rewind_repairs(std::size_t mark) {
    if (mark < repairs.count) repairs.count = mark;
}

const KVAL_repair *repair_list(std::size_t *count) {
    if (count != nullptr) *count = repairs.count;
    return repairs.count == 0 ? no_repairs : repairs.entries;
}

}  // namespace kval_internal

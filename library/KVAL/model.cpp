// The core's per-thread settings and error state, the message table and the special
// statement names.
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

// The row with the null name stops both loops over this table. Where two names share a code, the
// order counts: special_name_for returns the first match, so KVAL_OBJECT gives "OBJECT", while
// classify_name accepts "BEGIN_OBJECT" as well.
const special_name special_name_classification[8] = {
    {"OBJECT", KVAL_OBJECT},       {"BEGIN_OBJECT", KVAL_OBJECT}, {"END_OBJECT", KVAL_END_OBJECT},
    {"GROUP", KVAL_GROUP},         {"BEGIN_GROUP", KVAL_GROUP},   {"END_GROUP", KVAL_END_GROUP},
    {"END", KVAL_END},             {nullptr, 0},
};

// Letter case is ignored for ASCII letters only, whatever the process locale.
bool same_name_ignoring_case(const char *first, const char *second) {
    for (;; ++first, ++second) {
        unsigned char a = static_cast<unsigned char>(*first), b = static_cast<unsigned char>(*second);
        if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
        if (a != b) return false;
        // Reached only with equal characters, so both strings end here together. "END" against
        // "END_GROUP" already failed above, '\0' against '_', before either string was read past
        // its end.
        if (a == '\0') return true;
    }
}

int classify_name(const char *name) {
    for (const special_name *row = special_name_classification; row->name != nullptr; ++row)
        if (same_name_ignoring_case(row->name, name)) return row->code;
    return KVAL_TOKEN;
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
// Each thread keeps the repairs of its own last scan or read.
struct repair_store {
    KVAL_repair *entries = nullptr;
    std::size_t count = 0, capacity = 0;
    ~repair_store() { std::free(entries); }
};
thread_local repair_store repairs;
const KVAL_repair no_repairs[1] = {{0, 0}};
}  // namespace

void clear_repairs() { repairs.count = 0; }

void note_repair(int code, unsigned long offset) {
    if (repairs.count == repairs.capacity) {
        std::size_t grown = repairs.capacity == 0 ? 8 : repairs.capacity * 2;
        auto *resized = static_cast<KVAL_repair *>(std::realloc(repairs.entries, grown * sizeof(KVAL_repair)));
        if (resized == nullptr) return;  // the list is a report; running out of memory drops the entry
        repairs.entries = resized;
        repairs.capacity = grown;
    }
    repairs.entries[repairs.count++] = KVAL_repair{code, offset};
}

const KVAL_repair *repair_list(std::size_t *count) {
    if (count != nullptr) *count = repairs.count;
    return repairs.count == 0 ? no_repairs : repairs.entries;
}

// Later calls return the same handle, so a caller must not pass it to freelocale.
locale_t c_locale() {
    // Made once and kept for the life of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace kval_internal

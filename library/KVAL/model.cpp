// The core's globals, the message table and the special statement names.
#include "internal.h"

extern "C" {
int KVAL_errno = KVAL_NO_ERROR;
int KVAL_strict = 0;
int KVAL_verbatim_strings = 0;
const char *KVAL_real_number_format = "%#G";
const char *KVAL_parameter_path_delimiter = "/";

// Indexed directly by error code, so the order of the strings must follow the numbering of the
// codes. Slot 16 doubles as the answer for a number outside the table, see message_for.
const char *const KVAL_errmsg[17] = {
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
};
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

// The cast turns a negative code into a huge index, so one comparison covers both ends: -1 and 17
// both give slot 16.
const char *message_for(int code) {
    unsigned index = static_cast<unsigned>(code);
    return KVAL_errmsg[index <= 16 ? index : 16];
}

// Later calls return the same handle, so a caller must not pass it to freelocale.
locale_t c_locale() {
    // Made once and kept for the life of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace kval_internal

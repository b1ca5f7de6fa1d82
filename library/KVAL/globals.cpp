// The core's globals: the per-thread settings and error state, the message table and its
// lookup, and the special statement names.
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

KVAL_options KVAL_thread_options(void) {
    return KVAL_options{KVAL_strict, KVAL_verbatim_strings, KVAL_real_number_format,
                        KVAL_parameter_path_delimiter};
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

bool is_statement_word(const char *name, std::size_t length) {
    constexpr std::size_t LONGEST = 12;  // BEGIN_OBJECT
    if (length == 0 || length > LONGEST) return false;
    char copy[LONGEST + 1];
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    return classify_name(copy) != KVAL_TOKEN || dialect_closer(copy, length) != 0;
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

}  // namespace kval_internal

// Copying typed values of named parameters into application variables, driven by a
// selection table.
#include <cstdint>
#include <cstdio>
#include <locale.h>

#include "KVAL_selections.h"
#include "VESK_strings.h"

extern "C" {
KVAL_THREAD_LOCAL const KVAL_selection *KVAL_selections_error = nullptr;
}

namespace {

const KVAL_selection *const LISTING_MODE = reinterpret_cast<const KVAL_selection *>(~std::uintptr_t{0});

bool listing() { return KVAL_selections_error == LISTING_MODE; }

// Integer slots are 32 bits wide while the tree holds 64-bit integers; a value that a
// slot cannot hold is passed over like a value of another type rather than truncated.
bool fits_integer_slot(const KVAL_value *value) {
    return value->datum.integer >= INT32_MIN && value->datum.integer <= INT32_MAX;
}

bool has_type_bits(const KVAL_value *value, int32_t type) { return (value->type & type) == type; }

// Stores one value in slot n of the destination; returns false when the entry's type is
// not one of the three copyable ones. An entry without a destination stores nothing, so a
// faulty table cannot make the call write through a null pointer.
bool store_value(const KVAL_selection *entry, const KVAL_value *value, int32_t slot) {
    void *destination = entry->destination;
    switch (entry->type) {
    case KVAL_INTEGER: {
        auto stored = static_cast<int32_t>(value->datum.integer);
        if (destination) static_cast<int32_t *>(destination)[slot] = stored;
        if (listing()) std::fprintf(stderr, "\tinteger - %ld\n", static_cast<long>(stored));
        return true;
    }
    case KVAL_REAL:
        if (destination) static_cast<double *>(destination)[slot] = value->datum.real;
        if (listing()) std::fprintf(stderr, "\treal - %g\n", value->datum.real);
        return true;
    case KVAL_STRING:
        if (destination) static_cast<char **>(destination)[slot] = value->datum.string;
        if (listing()) std::fprintf(stderr, "\tstring - %s\n", value->datum.string ? value->datum.string : "");
        return true;
    default:
        return false;
    }
}

// Copies the values of one found assignment; returns KVAL_ILLEGAL_SYNTAX when the entry
// asks for a type that cannot be copied, else 0.
int select_values(const KVAL_selection *entry, const KVAL_parameter *parameter) {
    const KVAL_value *single = parameter->value.value;
    if (single == nullptr) return 0;
    const KVAL_value *const *values = &single;
    std::size_t available = 1;
    if (single->type & KVAL_ARRAY) {
        values = single->datum.list;
        available = 0;
        if (values != nullptr)
            while (values[available] != nullptr) ++available;
    }
    int code = 0;
    int32_t slot = 0;
    for (std::size_t index = 0; index < available && slot < entry->count; ++index) {
        const KVAL_value *value = values[index];
        if (!has_type_bits(value, entry->type)) continue;
        if (entry->type == KVAL_INTEGER && !fits_integer_slot(value)) continue;
        if (!store_value(entry, value, slot)) {
            code = KVAL_ILLEGAL_SYNTAX;
            KVAL_selections_error = entry;
        }
        ++slot;
    }
    return code;
}

}  // namespace

extern "C" int KVAL_selections(KVAL_parameter *tree, const KVAL_selection *table) {
    KVAL_errno = KVAL_NO_ERROR;
    if (!listing()) KVAL_selections_error = nullptr;
    if (tree == nullptr || table == nullptr) {
        KVAL_selections_error = nullptr;
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return KVAL_BAD_ARGUMENT;
    }
    // The listing writes numbers in the C locale whatever locale the application chose.
    locale_t previous = uselocale(vesk::c_locale());
    bool illegal = false;
    for (const KVAL_selection *entry = table; entry->name != nullptr; ++entry) {
        KVAL_parameter *parameter = KVAL_find_parameter(tree, nullptr, KVAL_FIND_PATH, entry->name, nullptr);
        if (parameter == nullptr) {
            // A search without memory has no answer: the keyword must not pass for an
            // absent one (the caller would go on with its default), so the call ends here.
            if (KVAL_errno == KVAL_OUT_OF_MEMORY) break;
            continue;
        }
        if (listing()) std::fprintf(stderr, "KVAL_selections: Found %s\n", entry->name);
        if (parameter->classification != KVAL_ASSIGNMENT) continue;
        if (select_values(entry, parameter) != 0) illegal = true;
    }
    uselocale(previous);
    if (illegal && KVAL_errno != KVAL_OUT_OF_MEMORY) KVAL_errno = KVAL_ILLEGAL_SYNTAX;
    return KVAL_errno;
}

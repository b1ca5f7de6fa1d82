// String and number-text utilities: joining, squeezing, path parts, bounded copies,
// scanning forward and backward over character sets, names compared without regard to
// case (the common form inline, in the header), unsigned numbers in any radix, and the "C"
// locale for locale-independent number text.
#include "VESK_strings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vesk {

namespace {

// Holds no terminator, so it is only a lookup table; the radix check keeps the remainder used as
// index below 36.
const char digit[36] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                        'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N',
                        'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'};

// strchr also matches the terminator of the set, so '\0' is ruled out first; otherwise the end of
// a text would count as a member of every set.
bool in_set(char character, const char *set) {
    return character != '\0' && std::strchr(set, character) != nullptr;
}

// Bytes 0..32 and 128..255, read as signed 8-bit numbers, are 32 or less.
bool is_blank_or_control(char character) { return static_cast<signed char>(character) <= 32; }

// A null buffer makes the function allocate one of exact size, which the caller frees; a given
// buffer must hold the digits, a possible sign and the terminator.
template <typename Unsigned>
char *unsigned_to_string(Unsigned value, int radix, char *buffer) {
    bool negative = false;
    // Checked before taking the magnitude, which would overflow for the most negative int.
    if (radix < -36 || radix > 36) {
        errno = EINVAL;
        return nullptr;
    }
    if (radix < 0) {
        radix = -radix;
        if (value != 0) {
            negative = true;
            value = static_cast<Unsigned>(0) - value;
        }
    }
    // Catches 0, 1 and -1, which pass the range check above; radix 0 would divide by zero and
    // radix 1 would never bring the value to 0.
    if (radix < 2 || radix > 36) {
        errno = EINVAL;
        return nullptr;
    }
    // Digits are counted before anything is written, because they come out lowest first and the
    // end position must be known. 255 in radix 16 goes 255, 15, 0: two digits, size 3. The do loop
    // gives zero its one digit.
    std::size_t digits = 0;
    Unsigned copy = value;
    do {
        ++digits;
        copy /= static_cast<Unsigned>(radix);
    } while (copy != 0);
    std::size_t size = digits + (negative ? 1 : 0) + 1;
    if (buffer == nullptr) {
        buffer = static_cast<char *>(std::malloc(size));
        if (buffer == nullptr) return nullptr;
    }
    char *cursor = buffer + size - 1;
    *cursor = '\0';
    do {
        *--cursor = digit[value % static_cast<Unsigned>(radix)];
        value /= static_cast<Unsigned>(radix);
    } while (value != 0);
    if (negative) buffer[0] = '-';
    return buffer;
}

}  // namespace

// A null argument counts as empty, so the result is still an allocated string that the caller
// frees; calloc supplies its terminator.
char *strcombine(const char *first, const char *second) {
    std::size_t first_length = first ? std::strlen(first) : 0;
    std::size_t second_length = second ? std::strlen(second) : 0;
    auto *joined = static_cast<char *>(std::calloc(first_length + second_length + 1, 1));
    if (joined == nullptr) return nullptr;
    if (first_length) std::memcpy(joined, first, first_length);
    if (second_length) std::memcpy(joined + first_length, second, second_length);
    return joined;
}

// Works in place, since the write position never passes the read position. Returns the new
// terminator, not the start: "a b" becomes "ab" and the result is text + 2.
char *strcompress(char *text) {
    char *kept = text;
    for (const char *cursor = text; *cursor != '\0'; ++cursor)
        if (!is_blank_or_control(*cursor)) *kept++ = *cursor;
    *kept = '\0';
    return kept;
}

// Keeps the last slash: "a/b.c" gives "a/", and a path without a slash gives "". The destination
// must hold the whole path, which is copied before it is cut.
char *strdir(char *destination, const char *path) {
    if (destination == nullptr || path == nullptr) return nullptr;
    std::memmove(destination, path, std::strlen(path) + 1);
    char *slash = std::strrchr(destination, '/');
    if (slash != nullptr)
        slash[1] = '\0';
    else
        destination[0] = '\0';
    return destination;
}

// A path ending in a slash gives an empty name. memmove lets destination and path overlap.
char *strfile(char *destination, const char *path) {
    if (destination == nullptr || path == nullptr) return nullptr;
    const char *slash = std::strrchr(path, '/');
    const char *file = slash ? slash + 1 : path;
    std::memmove(destination, file, std::strlen(file) + 1);
    return destination;
}

// Copies exactly count bytes without stopping at a terminator, so text must have that many
// readable bytes.
char *strndup(const char *text, std::size_t count) {
    if (text == nullptr) return nullptr;
    auto *copy = static_cast<char *>(std::malloc(count + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, count);
    copy[count] = '\0';
    return copy;
}

// The end is inclusive. Returns the last character outside the set, or null when all characters
// down to start belong to it.
const char *skip_back_over(const char *start, const char *end, const char *set) {
    if (start == nullptr) return nullptr;
    if (end == nullptr) end = start + std::strlen(start) - 1;
    if (set == nullptr) return end;
    if (end < start) return nullptr;
    for (const char *cursor = end;; --cursor) {
        if (*set == '\0' || !in_set(*cursor, set)) return cursor;
        // Tested before the decrement, so the cursor never moves below start.
        if (cursor == start) return nullptr;
    }
}

// Starts one past the inclusive end because the loop steps back before it tests; null means no
// character of the set was found.
const char *skip_back_until(const char *start, const char *end, const char *set) {
    if (start == nullptr) return nullptr;
    const char *cursor = end ? end + 1 : start + std::strlen(start);
    if (set == nullptr) return cursor;
    while (cursor > start) {
        --cursor;
        if (in_set(*cursor, set)) return cursor;
    }
    return nullptr;
}

void strtruncate(char *text) {
    std::size_t length = std::strlen(text);
    while (length > 0 && is_blank_or_control(text[length - 1])) --length;
    text[length] = '\0';
}

const char *skip_delimiters(const char *text, const char *set) {
    return text + std::strspn(text, set);
}

const char *skip_word(const char *text, const char *set) { return text + std::strcspn(text, set); }

// With the set ", " the text "ab, cd" leads to "cd"; after the last word the result points at the
// terminator.
const char *next_word(const char *text, const char *set) {
    return skip_delimiters(skip_word(text, set), set);
}

char *ultostring(std::uint32_t value, int radix, char *buffer) {
    return unsigned_to_string(value, radix, buffer);
}

// The longest result needs 66 bytes: 64 binary digits, a sign and the terminator.
char *ulltostring(std::uint64_t value, int radix, char *buffer) {
    return unsigned_to_string(value, radix, buffer);
}

bool same_name_ignoring_case(const char *text, const char *wanted, std::size_t length) {
    std::size_t at = 0;
    for (; at < length; ++at)
        if (text[at] == '\0' || ascii_upper_case(text[at]) != ascii_upper_case(wanted[at])) return false;
    return text[at] == '\0';
}

locale_t c_locale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace vesk

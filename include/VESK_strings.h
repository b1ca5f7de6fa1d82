// String and number-text utilities on zero-terminated byte strings (C++ only).
// The functions live in namespace vesk so that vesk::strndup, which copies exactly
// n bytes, never collides with the C library's strndup, which stops at a zero byte.
#ifndef VESK_STRINGS_H
#define VESK_STRINGS_H

#include <cstddef>
#include <cstdint>
#include <locale.h>

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace vesk {
// Texts returned as new belong to the caller (malloc'ed, release with free).

// A new text: first followed by second (a null one counts as empty); null when out of memory.
char *strcombine(const char *first, const char *second);
// Removes in place every byte that, read as a signed 8-bit number, is 32 or less (blanks,
// control characters, bytes 128 to 255); returns the new terminator. text must not be null.
char *strcompress(char *text);
// Copies into destination the path up to and including its last "/" (empty without one);
// returns destination, or null when either argument is null. destination must hold the path.
char *strdir(char *destination, const char *path);
// Copies into destination the part of the path after its last "/" (the whole path without
// one); returns destination, or null when either argument is null.
char *strfile(char *destination, const char *path);
// A new text of exactly count bytes of text (zero bytes included; text must hold them)
// and a terminator; null when text is null or out of memory.
char *strndup(const char *text, std::size_t count);
// Moving back from end (null: the last character) towards start, the first character not
// in set; null when every one is in set, or start is null, or end lies before start. A null
// set returns end, an empty set end itself.
const char *skip_back_over(const char *start, const char *end, const char *set);
// Moving back from end (null: the last character) towards start, the first character in
// set; null when there is none (an empty set) or start is null. A null set returns the
// position after end.
const char *skip_back_until(const char *start, const char *end, const char *set);
// Removes in place the trailing bytes that, read as signed 8-bit numbers, are 32 or less.
void strtruncate(char *text);
// The first character of text not in set, or the terminator (an empty set: text itself).
const char *skip_delimiters(const char *text, const char *set);
// The first character of text in set, or the terminator (an empty set: the terminator).
const char *skip_word(const char *text, const char *set);
// skip_word, then skip_delimiters from there with the same set: the start of the next word.
const char *next_word(const char *text, const char *set);
// The byte with an ASCII lower-case letter made upper case; any other byte, those above
// 127 included, as it is.
inline unsigned char ascii_upper_case(char character) {
    auto code = static_cast<unsigned char>(character);
    return code >= 'a' && code <= 'z' ? static_cast<unsigned char>(code - 'a' + 'A') : code;
}
// Whether the two texts are equal but for the case of ASCII letters, whatever the process
// locale (the rule for PVL names). Neither may be null. Inline: a search compares a name
// with every member it passes.
inline bool same_name_ignoring_case(const char *first, const char *second) {
    for (;; ++first, ++second) {
        unsigned char a = ascii_upper_case(*first);
        if (a != ascii_upper_case(*second)) return false;
        if (a == '\0') return true;
    }
}
// The same for a text and the length bytes at wanted (which need no terminator; a zero
// byte among them matches nothing).
bool same_name_ignoring_case(const char *text, const char *wanted, std::size_t length);
// The value as text in radix 2..36 (digits above 9 in upper case), written into buffer
// (34 bytes cover every result) or, when buffer is null, into a new text of exact size. A
// negative radix writes a non-zero value as the negative number of that bit pattern
// ("-FF" for -255 in radix -16). Null with errno EINVAL for a radix out of range, or when
// out of memory.
char *ultostring(std::uint32_t value, int radix, char *buffer);
// The same for a 64-bit value; 66 bytes cover every result.
char *ulltostring(std::uint64_t value, int radix, char *buffer);
// The "C" locale, for conversions and formatting that must not follow the process locale;
// made once and kept for the life of the process.
locale_t c_locale();
}

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

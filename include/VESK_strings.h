// String and number-text utilities on zero-terminated byte strings (C++ only).
// The functions live in namespace vesk so that vesk::strndup, which copies exactly
// n bytes, never collides with the C library's strndup, which stops at a zero byte.
#ifndef VESK_STRINGS_H
#define VESK_STRINGS_H

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

namespace vesk {
char *strcombine(const char *first, const char *second);
char *strcompress(char *text);
char *strdir(char *destination, const char *path);
char *strfile(char *destination, const char *path);
char *strndup(const char *text, std::size_t count);
const char *skip_back_over(const char *start, const char *end, const char *set);
const char *skip_back_until(const char *start, const char *end, const char *set);
void strtruncate(char *text);
const char *skip_delimiters(const char *text, const char *set);
const char *skip_word(const char *text, const char *set);
const char *next_word(const char *text, const char *set);
char *ultostring(std::uint32_t value, int radix, char *buffer);
char *ulltostring(std::uint64_t value, int radix, char *buffer);
}

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

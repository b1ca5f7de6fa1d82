// Helpers shared by the lexical, value and statement scanners: one table of character
// classes, so that every scanning loop tests a byte with a single lookup.
#ifndef KVAL_SCAN_H
#define KVAL_SCAN_H

#include <cstdint>
#include <cstring>
#include <functional>

#include "internal.h"

namespace kval_internal {

enum character_class : std::uint8_t {
    WHITE = 0x01,          // WHITE_SPACE
    LINE_END = 0x02,       // LINE_DELIMITERS
    VALUE_END = 0x04,      // PARAMETER_VALUE_DELIMITERS and the terminating NUL
    NAME_END = 0x08,       // PARAMETER_NAME_DELIMITERS and the terminating NUL
    RESERVED = 0x10,       // RESERVED_CHARACTERS
    UNPRINTABLE = 0x20,    // outside 0x20..0x7E, the NUL included
    DATE_TIME = 0x40,      // DATE_TIME_DELIMITERS
    UNITS_CUT = 0x80,      // where a units string without ">" is cut: value delimiters but white space, and NUL
};

struct character_table {
    std::uint8_t classes[256];
};

constexpr bool member_of(const char *set, unsigned character) {
    for (; *set != '\0'; ++set)
        if (static_cast<unsigned char>(*set) == character) return true;
    return false;
}

constexpr character_table make_character_table() {
    character_table table{};
    for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        if (member_of(WHITE_SPACE, c)) bits |= WHITE;
        if (member_of(LINE_DELIMITERS, c)) bits |= LINE_END;
        if (c == 0 || member_of(PARAMETER_VALUE_DELIMITERS, c)) bits |= VALUE_END;
        if (c == 0 || member_of(PARAMETER_NAME_DELIMITERS, c)) bits |= NAME_END;
        if (member_of(RESERVED_CHARACTERS, c)) bits |= RESERVED;
        if (c < 0x20 || c > 0x7E) bits |= UNPRINTABLE;
        if (member_of(DATE_TIME_DELIMITERS, c)) bits |= DATE_TIME;
        if (c == 0 || (member_of(PARAMETER_VALUE_DELIMITERS, c) && !member_of(WHITE_SPACE, c)))
            bits |= UNITS_CUT;
        table.classes[c] = bits;
    }
    return table;
}

inline constexpr character_table character_classes = make_character_table();

inline bool has_class(char character, std::uint8_t bits) {
    return (character_classes.classes[static_cast<unsigned char>(character)] & bits) != 0;
}

// A table of the bytes in none of the classes, other than other and the terminating NUL: a
// loop that stops only at the rest skips these with one test each.
constexpr character_table bytes_outside(std::uint8_t classes, char other) {
    character_table table{};
    for (unsigned c = 1; c < 256; ++c)
        table.classes[c] = (character_classes.classes[c] & classes) == 0 && c != static_cast<unsigned char>(other);
    return table;
}

// Four bytes a round: each is read only after the one before it was in the table, and the
// table never holds the terminating NUL.
inline const char *skip_bytes_in(const character_table &table, const char *cursor) {
    auto in = [&table](char byte) { return table.classes[static_cast<unsigned char>(byte)] != 0; };
    for (;; cursor += 4) {
        if (!in(cursor[0])) return cursor;
        if (!in(cursor[1])) return cursor + 1;
        if (!in(cursor[2])) return cursor + 2;
        if (!in(cursor[3])) return cursor + 3;
    }
}

// Skips the bytes of set, the members. Most runs are short; a long one (the padding that
// lines up the "=" of a label) is left to a library search after its first bytes.
template <typename Member>
inline const char *skip_run(const char *text, Member member, const char *set) {
    constexpr int SHORT_RUN = 8;
    for (int count = 0; count < SHORT_RUN; ++count, ++text)
        if (!member(*text)) return text;
    return text + std::strspn(text, set);
}

inline const char *skip_white_space(const char *text) {
    return skip_run(text, [](char byte) { return has_class(byte, WHITE); }, WHITE_SPACE);
}

inline const char *skip_spaces(const char *text) {
    return skip_run(text, [](char byte) { return byte == ' '; }, " ");
}

// What a byte where a datum may start makes of it: it starts one; it leaves the value empty
// (the end of the statement or of the text); or it is a delimiter that no datum starts with.
enum class datum_start { datum, none, syntax };

inline datum_start datum_start_at(char character) {
    switch (character) {
    case ',': case '#': case '(': case ')': case '<': case '=': case '>': case '{': case '}':
        return datum_start::syntax;
    case ';': case '\0':
        return datum_start::none;
    default:
        return datum_start::datum;
    }
}

// The first reserved character in [begin, end), else the first unprintable one, else null:
// the rule of KVAL_comb_symbol over a range of the text.
inline const char *comb_range(const char *begin, const char *end) {
    const char *unprintable = nullptr;
    for (const char *cursor = begin; cursor < end; ++cursor) {
        std::uint8_t bits = character_classes.classes[static_cast<unsigned char>(*cursor)];
        if (bits & RESERVED) return cursor;
        if ((bits & UNPRINTABLE) && unprintable == nullptr) unprintable = cursor;
    }
    return unprintable;
}

// What the scans of one text have learnt about it, and how far they looked.
//
// A search for the end of a comment or of a units string that started at or after the
// no_*_end_from positions cannot succeed, because one from there found none before the
// terminating NUL. Remembering this keeps a text with many unclosed comments or units
// linear instead of searching to its end again for each of them. A search that found a
// "*/" is remembered too: any search starting between its start and what it found finds
// the same "*/", so many comments opened before one distant close (inside units, say) do
// not each search to it again.
//
// options are the settings the scans follow: a public scan takes them from its caller, or
// the thread's.
//
// furthest is the high-water mark: the furthest byte any scan with this context has
// examined (null before the first). A scan's outcome depends on no byte beyond it, so a
// reader that holds only part of its input reads on exactly when the mark reached the
// end of what it holds. text_end is the terminating NUL, once a search has run into it.
// A comment that runs on over a line break into the opening of another comment was not
// closed on its line (a "*/" lost): runaway_from, runaway_line_end and runaway_opener
// remember such a search, which holds for every start from there up to that line end.
struct scan_context {
    KVAL_options options;
    const char *no_comment_end_from = nullptr;
    const char *no_units_end_from = nullptr;
    const char *comment_end_searched_from = nullptr;
    const char *comment_end_found = nullptr;
    const char *runaway_from = nullptr;
    const char *runaway_line_end = nullptr;
    const char *runaway_opener = nullptr;
    const char *furthest = nullptr;
    const char *text_end = nullptr;
    // Where the last statement, a bare name followed by more text on its line, ended: a
    // "#" on the rest of that line is no comment. A line comment starts a line or follows a
    // value, as labels write it; one glued behind words (VICAR lines hold many statements)
    // would swallow the statements after it.
    const char *bare_name_end = nullptr;

    // With the options of one call, or the thread's settings (null, or none given).
    explicit scan_context(const KVAL_options *chosen) : options(options_for_call(chosen)) {}
    scan_context() : scan_context(nullptr) {}

    void looked_at(const char *byte) {
        if (std::less<const char *>()(furthest, byte)) furthest = byte;
    }
    // A search from `from` met the terminating NUL: every byte up to it was examined.
    void looked_to_end(const char *from) {
        if (text_end == nullptr) text_end = from + std::strlen(from);
        looked_at(text_end);
    }
};

// Whether a line delimiter lies in [begin, end).
inline bool line_ends_in(const char *begin, const char *end) {
    for (; begin < end; ++begin)
        if (has_class(*begin, LINE_END)) return true;
    return false;
}

// Whether "/*" opens a comment at text.
inline bool opens_comment(const char *text) { return text[0] == '/' && text[1] == '*'; }

// Whether a line that starts at line begins a statement as labels write one: after spaces
// and tabs, a name (an optional "^", a letter, then letters, digits, "_" and the ":" of a
// namespace) and "=". The bytes it examined are marked in the context.
inline bool begins_assignment(const char *line, scan_context &context) {
    auto name_byte = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    };
    while (*line == ' ' || *line == '\t') ++line;
    if (*line == '^') ++line;
    bool letter = (*line >= 'A' && *line <= 'Z') || (*line >= 'a' && *line <= 'z');
    if (letter)
        while (name_byte(*line)) ++line;
    if (letter)
        while (*line == ' ' || *line == '\t') ++line;
    context.looked_at(line);
    return letter && *line == '=';
}

// Whether a line that starts at line begins a statement: an assignment, or a statement
// word (END, GROUP, End_Object, EndGroup...) standing alone or before "=".
inline bool begins_statement(const char *line, scan_context &context) {
    if (begins_assignment(line, context)) return true;
    while (*line == ' ' || *line == '\t') ++line;
    const char *word_end = line;
    while (!has_class(*word_end, NAME_END)) ++word_end;
    context.looked_at(word_end);
    return is_statement_word(line, static_cast<std::size_t>(word_end - line));
}

// The internal forms of the scanners: the same behaviour as the public operations, which
// call them with a fresh context holding the settings of the call, minus the argument
// checks. They follow the options of the context, never the thread's settings.
const char *skip_blanks_and_comments(const char *text, scan_context &context);
// Most skips start at a byte that needs none: those return without a call.
inline const char *skip_white_space_and_comments(const char *text, scan_context &context) {
    if (has_class(*text, WHITE) || *text == '&' || *text == '/') return skip_blanks_and_comments(text, context);
    context.looked_at(text);
    return text;
}
// Lenient reading takes "#" for the start of a comment that runs to the end of its line
// where a statement may begin and after white space that follows a value.
inline bool opens_line_comment(const char *text, const scan_context &context) {
    return *text == '#' && !context.options.strict;
}
const char *next_line_end(const char *text);
char *collect_comments(const char *text, const char **end, scan_context &context);
// Most statements have no comment before them: those return without a call.
inline char *scan_comments(const char *text, const char **end, scan_context &context) {
    if (has_class(*text, WHITE) || *text == '#' || *text == '/') return collect_comments(text, end, context);
    KVAL_errno = KVAL_NO_ERROR;
    context.looked_at(text);
    if (end) *end = text;
    return nullptr;
}
// The units string that opens at less_than (a "<"), as KVAL_scan_units scans it after its
// leading skip; it does not clear KVAL_errno.
char *scan_units_from(const char *less_than, const char **end, scan_context &context);
// A quoted string as KVAL_scan_quoted_string scans it (KVAL_errno cleared first), text
// not null.
char *scan_quoted_string(const char *text, const char **end, scan_context &context);
int scan_datum(KVAL_value *value, const char *text, const char **end, scan_context &context);
KVAL_value *scan_value(const char *text, const char **end, int depth, scan_context &context);
KVAL_parameter *scan_parameter(const char *text, const char **end, scan_context &context);

}  // namespace kval_internal

#endif

// Lexical scanning: white space with continuation characters and comments, comment text,
// quoted strings with their folding rules, units strings and the reserved-character check.
// Above each scanner, the rule it reads: 'text' as written, [ optional ], { repeated },
// | either; wsc is any run of white space, "&" and comments.
#include <array>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"
#include "scan.h"

using namespace kval_internal;

namespace {

// The last byte that opens_comment examines at text.
const char *comment_test_reach(const char *text) { return *text == '/' ? text + 1 : text; }

// How a comment whose text starts at body ends: at its "*/", or, when another comment opens
// after a line break before any "*/", at that first line end (runaway), or not at all.
struct comment_end {
    const char *close = nullptr;
    const char *runaway_line_end = nullptr;
    const char *next_opener = nullptr;  // of a runaway
};

// "*" and the line delimiters.
constexpr std::array<char, sizeof LINE_DELIMITERS + 1> FIRST_LINE_STOPS = [] {
    std::array<char, sizeof LINE_DELIMITERS + 1> stops{'*'};
    for (std::size_t index = 0; index < sizeof LINE_DELIMITERS; ++index) stops[index + 1] = LINE_DELIMITERS[index];
    return stops;
}();

// Before the first line end only a "*/" counts: a library search skips to each "*" or line end.
// Returns the "*/", else the first line end, else the terminating NUL.
const char *first_line_close_or_end(const char *body) {
    const char *cursor = body;
    for (;;) {
        cursor += std::strcspn(cursor, FIRST_LINE_STOPS.data());
        if (*cursor != '*' || cursor[1] == '/') return cursor;
        ++cursor;
    }
}

comment_end search_comment_end(const char *body) {
    comment_end found;
    const char *cursor = first_line_close_or_end(body);
    if (*cursor == '*') {
        found.close = cursor;
        return found;
    }
    const char *line_end = nullptr;
    for (; *cursor != '\0'; ++cursor) {
        char byte = *cursor;
        if (byte == '*' && cursor[1] == '/') {
            found.close = cursor;
            return found;
        }
        if (byte == '/' && cursor[1] == '*' && line_end != nullptr) {
            found.runaway_line_end = line_end;
            found.next_opener = cursor;
            return found;
        }
        if (line_end == nullptr && has_class(byte, LINE_END)) line_end = cursor;
    }
    return found;
}

// The end of a comment whose text starts at body. An answer taken from the context counts
// as a search: it depends on the same bytes. Any search starting between one's start and
// the "*/" it found finds the same; a runaway holds from its start to its line end; none
// found holds for every later start.
comment_end comment_close(const char *body, scan_context &context) {
    comment_end found;
    if (context.no_comment_end_from != nullptr && body >= context.no_comment_end_from) {
        context.looked_to_end(body);
        return found;
    }
    if (context.comment_end_found != nullptr && body >= context.comment_end_searched_from &&
        body <= context.comment_end_found) {
        context.looked_at(context.comment_end_found + 1);
        found.close = context.comment_end_found;
        return found;
    }
    if (context.runaway_line_end != nullptr && body >= context.runaway_from && body < context.runaway_line_end) {
        found.runaway_line_end = context.runaway_line_end;
        found.next_opener = context.runaway_opener;
        context.looked_at(found.next_opener + 1);
        return found;
    }
    found = search_comment_end(body);
    if (found.close != nullptr) {
        context.comment_end_searched_from = body;
        context.comment_end_found = found.close;
        context.looked_at(found.close + 1);
    } else if (found.runaway_line_end != nullptr) {
        context.runaway_from = body;
        context.runaway_line_end = found.runaway_line_end;
        context.runaway_opener = found.next_opener;
        context.looked_at(found.next_opener + 1);
    } else {
        context.no_comment_end_from = body;
        context.looked_to_end(body);
    }
    return found;
}

// A comment without its "*/" ends with its line in lenient reading, listed; strict fails.
// Returns where reading goes on, or null (KVAL_errno set).
const char *end_unclosed_comment(const char *opener, const comment_end &found, const scan_context &context) {
    if (context.options.strict) {
        KVAL_errno = KVAL_MISSING_COMMENT_END;
        return nullptr;
    }
    warn(KVAL_MISSING_COMMENT_END);
    if (found.runaway_line_end != nullptr) {
        note_repair_saying(KVAL_MISSING_COMMENT_END, opener,
                           "a comment not closed on its line runs into the next comment");
        return found.runaway_line_end;
    }
    note_repair_at(KVAL_MISSING_COMMENT_END, opener);
    return next_line_end(opener + 2);
}

// The first pair of bytes first, second inside [begin, limit), or null.
const char *pair_before(const char *begin, const char *limit, char first, char second) {
    for (const char *cursor = begin; cursor + 1 < limit; ++cursor) {
        cursor = static_cast<const char *>(std::memchr(cursor, first, limit - cursor - 1));
        if (cursor == nullptr) return nullptr;
        if (cursor[1] == second) return cursor;
    }
    return nullptr;
}

// The "*/" inside [body, limit), or null.
const char *comment_close_before(const char *body, const char *limit) { return pair_before(body, limit, '*', '/'); }

// A string under construction. Its room at least doubles whenever it grows, so that a
// run of many comments costs time linear in their length whatever the allocator does.
struct collected_text {
    char *text = nullptr;
    std::size_t length = 0;
    std::size_t room = 0;
};

char *copy_range(char *out, const char *begin, const char *end) {
    std::size_t count = static_cast<std::size_t>(end - begin);
    std::memcpy(out, begin, count);
    return out + count;
}

// Appends text to a string under construction, each run of line delimiters becoming
// one line feed (after a line feed of its own when separate). False when memory ran out.
bool append_folded_lines(collected_text &collected, const char *begin, const char *end, bool separate) {
    std::size_t needed = collected.length + (separate ? 1 : 0) + static_cast<std::size_t>(end - begin) + 1;
    if (needed > collected.room) {
        std::size_t room = collected.room * 2 > needed ? collected.room * 2 : needed;
        auto *text = static_cast<char *>(std::realloc(collected.text, room));
        if (text == nullptr) return false;
        collected.text = text;
        collected.room = room;
    }
    char *out = collected.text + collected.length;
    if (separate) *out++ = '\n';
    for (const char *cursor = begin; cursor < end;) {
        const char *line = cursor;
        while (cursor < end && !has_class(*cursor, LINE_END)) ++cursor;
        out = copy_range(out, line, cursor);
        if (cursor == end) break;
        *out++ = '\n';
        while (cursor < end && has_class(*cursor, LINE_END)) ++cursor;
    }
    *out = '\0';
    collected.length = static_cast<std::size_t>(out - collected.text);
    return true;
}

// The finished string, its spare room given back.
char *finished(collected_text &collected) {
    if (collected.text == nullptr || collected.length + 1 == collected.room) return collected.text;
    auto *text = static_cast<char *>(std::realloc(collected.text, collected.length + 1));
    return text != nullptr ? text : collected.text;
}

// Folds one section of a quoted string: line breaks, with the white space around them, become
// one space; a hyphen before a line break joins the lines; white space before the first line
// break of a section that holds nothing else goes.
char *fold_section(char *out, const char *begin, const char *end) {
    const char *cursor = begin;
    while (cursor < end) {
        const char *line_end = cursor;
        while (line_end < end && !has_class(*line_end, LINE_END)) ++line_end;
        // With no further break, the rest is copied as it stands, trailing white space included.
        if (line_end == end) return copy_range(out, cursor, end);
        const char *last = line_end;
        while (last > cursor && has_class(last[-1], WHITE)) --last;
        // Nothing is left when the line is blank. That can happen only on the first line, because
        // later ones start at a character that is not white space.
        if (last > cursor) {
            // "data- \n  set" becomes "dataset", while "ab \n cd" becomes "ab cd". The added space
            // takes the place of at least one line break character, so the output never outgrows
            // the input.
            if (last[-1] == '-') {
                out = copy_range(out, cursor, last - 1);
            } else {
                out = copy_range(out, cursor, last);
                *out++ = ' ';
            }
        }
        // This has to move past the break itself, so line-end characters must belong to WHITE too,
        // or the outer loop would not advance. Blank lines and the next line's indentation go with
        // it.
        cursor = line_end;
        while (cursor < end && has_class(*cursor, WHITE)) ++cursor;
    }
    return out;
}

// Folded and verbatim sections alternate, divided by the verbatim mark; a mark that ends
// the contents is dropped.
char *fold_quoted(const char *begin, const char *end) {
    auto *text = static_cast<char *>(std::malloc(static_cast<std::size_t>(end - begin) + 1));
    if (text == nullptr) return nullptr;
    char *out = text;
    bool verbatim = false;
    const char *section = begin;
    for (;;) {
        const char *mark = pair_before(section, end, '\\', 'v');
        if (mark == nullptr) mark = end;
        out = verbatim ? copy_range(out, section, mark) : fold_section(out, section, mark);
        if (mark == end) break;
        section = mark + 2;
        if (section == end) break;
        *out++ = '\\';
        *out++ = 'v';
        verbatim = !verbatim;
    }
    *out = '\0';
    return text;
}

// VICAR writes an apostrophe inside a single-quoted string as two; lenient reading takes
// the pair for one apostrophe instead of the end of the string.
bool doubles_apostrophe(const char *open, const char *close, const scan_context &context) {
    return *open == '\'' && close[1] == '\'' && !context.options.strict;
}

// Each doubled apostrophe of the contents becomes one; an escaped one stays as written.
void collapse_doubled_apostrophes(char *contents) {
    char *out = contents;
    for (const char *in = contents; *in != '\0';) {
        if (in[0] == '\\' && in[1] == '\'') {
            *out++ = *in++;
            *out++ = *in++;
        } else if (in[0] == '\'' && in[1] == '\'') {
            *out++ = '\'';
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// Skips white space, "&" and comments inside a units string, never beyond limit. A comment that
// closes only beyond the units runs to their end; one that never closes runs to the end of
// its line (lenient, with a warning) or fails (strict). Returns null on a strict failure.
const char *skip_inside_units(const char *cursor, const char *limit, scan_context &context) {
    for (;;) {
        while (cursor < limit && (has_class(*cursor, WHITE) || *cursor == '&')) ++cursor;
        if (cursor + 1 >= limit || !opens_comment(cursor)) return cursor;
        const char *close = comment_close_before(cursor + 2, limit);
        if (close != nullptr) {
            cursor = close + 2;
            continue;
        }
        comment_end found = comment_close(cursor + 2, context);
        if (found.close != nullptr) return limit;
        if (end_unclosed_comment(cursor, found, context) == nullptr) return nullptr;
        while (cursor < limit && !has_class(*cursor, LINE_END)) ++cursor;
    }
}

}  // namespace

namespace kval_internal {

const char *next_line_end(const char *text) { return text + std::strcspn(text, LINE_DELIMITERS); }

// wsc -> { WHITE_SPACE | '&' | comment }
// comment -> '/*' { byte } '*/'       the first "*/"; lenient: an unclosed one ends with its line
const char *skip_blanks_and_comments(const char *text, scan_context &context) {
    for (;;) {
        // Runs of spaces, the indentation of most lines, skip the class lookup.
        text = skip_spaces(text);
        while (has_class(*text, WHITE) || *text == '&') ++text;
        if (!opens_comment(text)) {
            context.looked_at(comment_test_reach(text));
            return text;
        }
        comment_end found = comment_close(text + 2, context);
        if (found.close != nullptr) {
            text = found.close + 2;
            continue;
        }
        text = end_unclosed_comment(text, found, context);
        if (text == nullptr) return nullptr;
    }
}

// comments -> { { WHITE_SPACE } ( '/*' { byte } '*/' | '#' { byte but LINE_END } ) }    "#": lenient
char *collect_comments(const char *text, const char **end, scan_context &context) {
    KVAL_errno = KVAL_NO_ERROR;
    collected_text collected;
    const char *cursor = text;
    for (;;) {
        cursor = skip_white_space(cursor);
        const char *body;
        const char *body_end;
        if (opens_line_comment(cursor, context) && !(text == context.bare_name_end && !line_ends_in(text, cursor))) {
            body = cursor + 1;
            body_end = next_line_end(body);
            cursor = body_end;
        } else if (opens_comment(cursor)) {
            body = cursor + 2;
            comment_end found = comment_close(body, context);
            if (found.close != nullptr) {
                body_end = found.close;
                cursor = found.close + 2;
            } else {
                body_end = next_line_end(body);
                if (context.options.strict || *body_end == '\0') {
                    std::free(collected.text);
                    KVAL_errno = KVAL_MISSING_COMMENT_END;
                    if (end) *end = body_end + std::strlen(body_end);
                    return nullptr;
                }
                // Noted, though by the rule of this scan KVAL_errno keeps no warning.
                int warning = KVAL_errno;
                end_unclosed_comment(cursor, found, context);
                KVAL_errno = warning;
                cursor = body_end;
            }
        } else {
            context.looked_at(comment_test_reach(cursor));
            break;
        }
        if (!append_folded_lines(collected, body, body_end, collected.text != nullptr)) {
            std::free(collected.text);
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            if (end) *end = cursor;
            return nullptr;
        }
    }
    if (end) *end = cursor;
    return finished(collected);
}

// Units hold no "=" and no second "<", and do not run over a line break into a statement
// word: such a ">" belongs to later units, the units' own was lost.
bool runs_past_its_end(const char *body, const char *stop) {
    for (const char *cursor = body; cursor < stop; ++cursor) {
        if (*cursor == '=' || *cursor == '<') return true;
        if (!has_class(*cursor, LINE_END)) continue;
        const char *word = cursor;
        while (word < stop && has_class(*word, WHITE)) ++word;
        const char *word_end = word;
        while (word_end < stop && !has_class(*word_end, NAME_END)) ++word_end;
        if (is_statement_word(word, static_cast<std::size_t>(word_end - word))) return true;
        cursor = word - 1;
    }
    return false;
}

// Where lenient reading cuts units that lack their own ">".
const char *units_cut(const char *less_than) {
    const char *stop = less_than + 1;
    while (!has_class(*stop, UNITS_CUT | LINE_END) && *stop != '=') ++stop;
    return stop;
}

// units -> '<' wsc { word wsc } '>'      word -> { byte but WHITE_SPACE }
// lenient, no ">" anywhere, or one that ends other units: the units end at the first of
// , { } ( ) < ; = or a line end, a listed repair
char *scan_units_from(const char *less_than, const char **end, scan_context &context) {
    const char *stop = nullptr;
    if (context.no_units_end_from == nullptr || less_than + 1 < context.no_units_end_from) {
        stop = std::strchr(less_than + 1, '>');
        if (stop == nullptr) context.no_units_end_from = less_than + 1;
    }
    const char *after;
    if (stop != nullptr && !runs_past_its_end(less_than + 1, stop)) {
        context.looked_at(stop);
        after = stop + 1;
    } else {
        if (stop != nullptr)
            context.looked_at(stop);
        else
            context.looked_to_end(less_than + 1);
        if (context.options.strict) {
            KVAL_errno = KVAL_MISSING_UNITS_END;
            if (end) *end = less_than;
            return nullptr;
        }
        warn(KVAL_MISSING_UNITS_END);
        note_repair_saying(KVAL_MISSING_UNITS_END, less_than,
                           stop != nullptr ? "units not closed on their line" : "units not closed: no '>' follows");
        stop = units_cut(less_than);
        after = stop;
    }
    auto *units = static_cast<char *>(std::malloc(static_cast<std::size_t>(stop - less_than)));
    if (units == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        if (end) *end = less_than;
        return nullptr;
    }
    char *out = units;
    const char *cursor = less_than + 1;
    for (;;) {
        cursor = skip_inside_units(cursor, stop, context);
        if (cursor == nullptr) {
            std::free(units);
            if (end) *end = less_than;
            return nullptr;
        }
        if (cursor >= stop) break;
        if (out != units) *out++ = ' ';
        while (cursor < stop && !has_class(*cursor, WHITE)) *out++ = *cursor++;
    }
    *out = '\0';
    if (end) *end = after;
    return units;
}

// Whether the byte right after a closing quote may follow a string: else the quote mark
// opens a later string (its text glued to it), and the string's own closing mark was lost.
bool ends_a_string(const char *after, scan_context &context) {
    context.looked_at(after);
    return *after == '\0' || has_class(*after, WHITE) || std::strchr(";,)}]<=/#&", *after) != nullptr;
}

// Where the text of a string that lost its closing mark ends: at the first line feed in
// [begin, end) whose next line begins a statement, else (labels of one line, as VICAR
// writes them) at the first white space followed by one; null when there is none.
const char *assignment_line_before(const char *begin, const char *end, scan_context &context) {
    for (const char *line_feed = begin;; ++line_feed) {
        line_feed = static_cast<const char *>(std::memchr(line_feed, '\n', static_cast<std::size_t>(end - line_feed)));
        if (line_feed == nullptr || line_feed + 1 >= end) break;
        if (begins_statement(line_feed + 1, context)) return line_feed;
    }
    for (const char *space = begin; space + 1 < end; ++space)
        if (has_class(*space, WHITE) && !has_class(space[1], WHITE) && begins_assignment(space + 1, context)) return space;
    return nullptr;
}

// A quoted string that runs on into a line beginning an assignment lost its closing quote:
// lenient reading ends it with the line before, a listed repair; strict fails at the quote.
char *close_at_line_end(const char *open, const char *line_feed, const char **end, const scan_context &context) {
    if (context.options.strict) {
        KVAL_errno = KVAL_MISSING_QUOTE_END;
        if (end) *end = open;
        return nullptr;
    }
    const char *last = line_feed;
    while (last > open + 1 && has_class(last[-1], WHITE)) --last;
    char *contents = context.options.verbatim_strings ? vesk::strndup(open + 1, static_cast<std::size_t>(last - open - 1))
                                           : fold_quoted(open + 1, last);
    if (contents == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        if (end) *end = open;
        return nullptr;
    }
    warn(KVAL_MISSING_QUOTE_END);
    note_repair_saying(KVAL_MISSING_QUOTE_END, open, "a quoted string not closed before the next statement");
    if (end) *end = line_feed;
    return contents;
}

// quoted -> { WHITE_SPACE } q { byte but q | '\' q | "''" } q      q is '"' or "'"; "''": lenient, in "'"
// lenient: a string that is never closed, or whose closing mark opens a later string, ends
// before a line that begins a statement
char *scan_quoted_string(const char *text, const char **end, scan_context &context) {
    KVAL_errno = KVAL_NO_ERROR;
    if (*text == '\0') {
        context.looked_at(text);
        if (end) *end = text;
        return nullptr;
    }
    const char *open = skip_white_space(text);
    context.looked_at(open);
    // Only white space: there is no quote mark, so the string cannot end.
    if (*open == '\0') {
        KVAL_errno = KVAL_MISSING_QUOTE_END;
        if (end) *end = open;
        return nullptr;
    }
    const char *close = open + 1;
    bool doubled = false;
    for (;;) {
        close = std::strchr(close, *open);
        if (close == nullptr) {
            context.looked_to_end(open + 1);
            const char *line_feed = assignment_line_before(open + 1, open + std::strlen(open), context);
            if (line_feed != nullptr) return close_at_line_end(open, line_feed, end, context);
            // Never closed: the fault is the opening quote.
            KVAL_errno = KVAL_MISSING_QUOTE_END;
            if (end) *end = open;
            return nullptr;
        }
        if (close != open + 1 && close[-1] == '\\') {
            ++close;
        } else if (doubles_apostrophe(open, close, context)) {
            doubled = true;
            close += 2;
        } else {
            break;
        }
    }
    // The test for a doubled apostrophe looked one byte past the closing one.
    context.looked_at(*open == '\'' ? close + 1 : close);
    if (!ends_a_string(close + 1, context)) {
        const char *line_feed = assignment_line_before(open + 1, close, context);
        if (line_feed != nullptr) return close_at_line_end(open, line_feed, end, context);
    }
    if (end) *end = close + 1;
    char *contents = context.options.verbatim_strings
                         ? vesk::strndup(open + 1, static_cast<std::size_t>(close - open - 1))
                         : fold_quoted(open + 1, close);
    if (contents == nullptr) KVAL_errno = KVAL_OUT_OF_MEMORY;
    if (contents != nullptr && doubled) collapse_doubled_apostrophes(contents);
    return contents;
}

}  // namespace kval_internal

extern "C" {

const char *KVAL_skip_white_space_and_comments(const char *text) {
    if (!begin_scan(text)) return nullptr;
    scan_context context;
    return skip_white_space_and_comments(text, context);
}

char *KVAL_scan_comments(const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;
    if (!begin_scan(text)) return nullptr;
    scan_context context;
    return scan_comments(text, end, context);
}

char *KVAL_scan_quoted_string(const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;  // also for a null text
    if (!begin_scan(text)) return nullptr;
    scan_context context;
    return scan_quoted_string(text, end, context);
}

char *KVAL_scan_units(const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;
    if (!begin_scan(text)) return nullptr;
    scan_context context;
    const char *less_than = skip_white_space_and_comments(text, context);
    if (less_than == nullptr) {
        if (end) *end = text;
        return nullptr;
    }
    if (*less_than != '<') {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        if (end) *end = less_than;
        return nullptr;
    }
    return scan_units_from(less_than, end, context);
}

// A null symbol holds no offending character.
const char *KVAL_comb_symbol(const char *symbol) {
    if (symbol == nullptr) return nullptr;
    return comb_range(symbol, symbol + std::strlen(symbol));
}

}  // extern "C"

// Statement and label parsing from text in memory: one statement at a time, or a whole
// label assembled into the tree under the root aggregate.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "aggregate_loop.h"
#include "internal.h"
#include "record_framer.h"
#include "scan.h"

using namespace kval_internal;

namespace {

KVAL_parameter *fail_statement(KVAL_parameter *parameter, int code, const char *where,
                               const char **end) {
    KVAL_free_parameter(parameter);
    KVAL_errno = code;
    if (end) *end = where;
    return nullptr;
}

// Only names that start like a special name, and are no longer than one, need the table
// lookup.
int classification_of(const char *name, std::size_t length) {
    constexpr std::size_t LONGEST_SPECIAL = 12;  // BEGIN_OBJECT
    // The lengths of END, GROUP, OBJECT, END_GROUP, END_OBJECT, BEGIN_GROUP and BEGIN_OBJECT.
    constexpr unsigned SPECIAL_LENGTHS = 1u << 3 | 1u << 5 | 1u << 6 | 1u << 9 | 1u << 10 | 1u << 11 | 1u << 12;
    switch (*name) {
    case 'B': case 'b': case 'E': case 'e': case 'G': case 'g': case 'O': case 'o': {
        if (length > LONGEST_SPECIAL || (SPECIAL_LENGTHS >> length & 1u) == 0) return KVAL_TOKEN;
        char copy[LONGEST_SPECIAL + 1];
        std::memcpy(copy, name, length);
        copy[length] = '\0';
        return classify_name(copy);
    }
    default:
        return KVAL_TOKEN;
    }
}

// END with binary data glued to it (a label cut from its image, the first image byte right
// after the D): the label ends there, as it would with white space after END. A printable
// byte there (END&) keeps the name a name.
bool ends_at_glued_data(const char *name, const char *found) {
    return found - name == 3 && has_class(*found, UNPRINTABLE) && classification_of(name, 3) == KVAL_END;
}

// The first "*/" in [begin, end), or null.
const char *comment_end_in(const char *begin, const char *end) {
    for (; begin + 1 < end; ++begin)
        if (begin[0] == '*' && begin[1] == '/') return begin;
    return nullptr;
}

// The bytes that need no test inside a name: no delimiter, "/", reserved or unprintable byte.
constexpr character_table plain_name_bytes = bytes_outside(NAME_END | RESERVED | UNPRINTABLE, '/');

// Reads the name at cursor; returns where the name ends, or null on failure (the parameter
// is then released and the code and end position stored). A quoted name is stored in the
// parameter; an unquoted one is only delimited (name, length), since an aggregate's
// identifier may replace it.
const char *scan_name(KVAL_parameter *&parameter, const char *cursor, const char **end,
                      const char *&name, std::size_t &length, scan_context &context) {
    if (*cursor == '"' || *cursor == '\'') {
        if (context.options.strict) {
            parameter = fail_statement(parameter, KVAL_ILLEGAL_SYNTAX, cursor, end);
            return nullptr;
        }
        const char *after;
        parameter->name = scan_quoted_string(cursor, &after, context);
        if (parameter->name == nullptr) {
            parameter = fail_statement(parameter, KVAL_errno, after, end);
            return nullptr;
        }
        note_repair_at(KVAL_ILLEGAL_SYNTAX, cursor);
        name = parameter->name;
        length = std::strlen(name);
        return after;
    }
    const char *name_end = skip_bytes_in(plain_name_bytes, cursor);
    std::uint8_t seen = 0;  // the classes met, so that most names skip the reserved search
    bool slash = false;  // only a name holding "/" may hold a comment mark
    for (;; ++name_end) {
        std::uint8_t bits = character_classes.classes[static_cast<unsigned char>(*name_end)];
        if (bits & NAME_END) break;
        if (*name_end == '/') {
            if (name_end[1] == '*') break;
            slash = true;
        }
        seen |= bits;
    }
    context.looked_at(name_end + 1);
    if (const char *closer = slash ? comment_end_in(cursor, name_end) : nullptr) {
        // The end of a comment that never opened: its opener was lost.
        if (context.options.strict) {
            parameter = fail_statement(parameter, KVAL_MISSING_COMMENT_END, closer, end);
            return nullptr;
        }
        note_repair_saying(KVAL_MISSING_COMMENT_END, closer, "the end of a comment that never opened");
    }
    name = cursor;
    length = static_cast<std::size_t>(name_end - cursor);
    const char *found = (seen & (RESERVED | UNPRINTABLE)) != 0 ? comb_range(cursor, name_end) : nullptr;
    if (found != nullptr && !context.options.strict && ends_at_glued_data(cursor, found)) {
        repair(KVAL_RESERVED_CHARACTER, found);
        name_end = found;
        length = 3;
        found = nullptr;
    }
    if (found != nullptr) {
        if (context.options.strict || has_class(*found, UNPRINTABLE)) {
            parameter = fail_statement(parameter, KVAL_RESERVED_CHARACTER, found, end);
            return nullptr;
        }
        repair(KVAL_RESERVED_CHARACTER, found);
    }
    return name_end;
}

// Stores the delimited unquoted name in the parameter, unless it holds its name already.
bool keep_name(KVAL_parameter *parameter, const char *name, std::size_t length) {
    if (parameter->name != nullptr) return true;
    parameter->name = vesk::strndup(name, length);
    return parameter->name != nullptr;
}

// An aggregate identifier is most often one datum standing alone, which the value scanner
// would return as a record of its own only for it to be released here: it is read into a
// record on the stack instead. Anything else (no datum, brackets, units, several elements,
// a faulty datum) returns false, with nothing kept, for the value scanner to read.
bool scan_lone_identifier(const char *text, const char **end, KVAL_value &datum,
                          scan_context &context) {
    KVAL_errno = KVAL_NO_ERROR;
    std::size_t repairs = repair_mark();
    const char *element = skip_white_space_and_comments(text, context);
    if (element == nullptr || datum_start_at(*element) != datum_start::datum) return false;
    const char *element_end;
    bool lone = scan_datum(&datum, element, &element_end, context) == 0;
    if (lone) {
        KVAL_errno = KVAL_NO_ERROR;
        const char *after = skip_white_space_and_comments(element_end, context);
        lone = after != nullptr && datum_start_at(*after) != datum_start::syntax;
    }
    if (!lone) {
        if (datum.type & KVAL_STRING) std::free(datum.datum.string);
        datum = KVAL_value{};
        rewind_repairs(repairs);  // the value scanner reads this text again
        return false;
    }
    *end = element_end;
    return true;
}

// Where the value after "=" at after_equals should stand but a statement does (the end of
// the text, ";", or on a later line an assignment or a statement word), or null.
const char *missing_value(const char *after_equals, scan_context &context) {
    // Most values follow on the same line: nothing to look for.
    const char *first = after_equals;
    while (*first == ' ' || *first == '\t') ++first;
    if (*first != '\0' && *first != ';' && *first != '/' && *first != '&' && !has_class(*first, LINE_END)) return nullptr;
    const char *found = skip_white_space_and_comments(after_equals, context);
    if (found == nullptr) return nullptr;  // the value scan tells the comment's fault
    if (*found == '\0' || *found == ';') return found;
    if (line_ends_in(after_equals, found) && begins_statement(found, context)) return found;
    return nullptr;
}

// Skips white space and any run of semicolons after a statement: from ";;B" it returns the
// position of B. A comment is not skipped, so it is left for the next statement.
const char *skip_trailer(const char *cursor) {
    for (;;) {
        cursor = skip_white_space(cursor);
        if (*cursor != ';') return cursor;
        ++cursor;
    }
}

// The statements of a text in memory, for the aggregate loop.
struct text_statements {
    const char *cursor;            // the end of the text consumed
    const char *stopped = nullptr; // where the last scan stopped
    scan_context context;

    text_statements(const char *text, const KVAL_options *options) : cursor(text), context(options) {}
    bool at_end() const { return *cursor == '\0'; }
    KVAL_parameter *next(bool &unfinished) {
        unfinished = false;
        return scan_parameter(cursor, &stopped, context);
    }
    const char *start() const { return cursor; }
    bool stopped_at_end() const { return *stopped == '\0'; }
    void consume() { cursor = stopped; }
    // Text in memory ends at its terminator: nothing can be seen behind it.
    void note_text_after_end() const {}
    bool cut_at_end() const { return false; }
    bool strict() const { return context.options.strict != 0; }
};

// A whole label in memory, read with the options of the call (null: the thread's).
KVAL_parameter *scan_aggregate(const char *text, const char **end, const KVAL_options *options) {
    KVAL_errno = KVAL_NO_ERROR;
    if (!begin_scan(text)) return nullptr;
    // A byte-order mark before the label is no part of it, as for the stream reader.
    std::size_t mark = byte_order_mark_length(text);
    text_statements source(text + mark, options);
    if (mark != 0 && !passes_byte_order_mark(source.context.options.strict)) {
        if (end) *end = text;
        KVAL_parameter *root = new_root();
        KVAL_errno = root != nullptr ? KVAL_RESERVED_CHARACTER : KVAL_OUT_OF_MEMORY;
        return root;
    }
    KVAL_parameter *root = read_label(source);
    note_end_unless_stopped(static_cast<unsigned long>(source.cursor - text));
    place_findings_in_text(text, static_cast<std::size_t>(source.cursor - text) + std::strlen(source.cursor));
    if (end) *end = source.cursor;
    return root;
}

}  // namespace

namespace kval_internal {

KVAL_parameter *scan_parameter(const char *text, const char **end, scan_context &context) {
    KVAL_errno = KVAL_NO_ERROR;
    auto *parameter = static_cast<KVAL_parameter *>(std::calloc(1, sizeof(KVAL_parameter)));
    if (parameter == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        if (end) *end = text;
        return nullptr;
    }
    const char *cursor = skip_white_space(text);
    for (;;) {
        const char *after;
        parameter->comment = scan_comments(cursor, &after, context);
        if (parameter->comment == nullptr && KVAL_errno != 0)
            return fail_statement(parameter, KVAL_errno, after, end);
        cursor = skip_white_space(after);
        context.looked_at(cursor);
        if (*cursor == '\0') return fail_statement(parameter, KVAL_EMPTY, cursor, end);
        if (*cursor != ';') break;
        if (context.options.strict) return fail_statement(parameter, KVAL_EMPTY, cursor, end);
        // An empty statement: its comment goes with it.
        note_repair_at(KVAL_EMPTY, cursor);
        std::free(parameter->comment);
        parameter->comment = nullptr;
        cursor = skip_white_space(cursor + 1);
    }
    const char *name;
    std::size_t name_length;
    const char *name_start = cursor;
    cursor = scan_name(parameter, cursor, end, name, name_length, context);
    if (cursor == nullptr) return nullptr;
    int classification = classification_of(name, name_length);
    // EndGroup and EndObject close aggregates in lenient reading only; they keep their name,
    // so that where they close nothing they are ordinary statements (aggregate_loop.h).
    int closer = classification == KVAL_TOKEN && !context.options.strict ? dialect_closer(name, name_length) : 0;
    if (closer != 0) classification = closer;
    const char *next = skip_white_space_and_comments(cursor, context);
    if (next == nullptr) return fail_statement(parameter, KVAL_MISSING_COMMENT_END, cursor, end);
    bool identified = (classification & KVAL_AGGREGATE) && *next == '=' && closer == 0;
    // The name is copied now unless an aggregate identifier may take its place.
    if (!identified && !keep_name(parameter, name, name_length))
        return fail_statement(parameter, KVAL_OUT_OF_MEMORY, name_start, end);
    KVAL_value *value = nullptr;
    KVAL_value lone_identifier{};
    const char *missing = *next == '=' ? missing_value(next + 1, context) : nullptr;
    if (missing != nullptr) {
        // Nothing to read as the value: strict fails there; lenient keeps the statement with an
        // empty value and reads what stands there as the next statement.
        if (context.options.strict) return fail_statement(parameter, KVAL_ILLEGAL_SYNTAX, missing, end);
        warn(KVAL_ILLEGAL_SYNTAX);
        note_repair_found(KVAL_ILLEGAL_SYNTAX, missing, "a value after '='", missing);
        if (identified && !keep_name(parameter, name, name_length))
            return fail_statement(parameter, KVAL_OUT_OF_MEMORY, name_start, end);
        identified = false;
        // A name, or END, becomes an assignment of nothing; a closing statement stays one.
        if ((classification & KVAL_TOKEN) && !(classification & KVAL_AGGREGATE)) classification = KVAL_ASSIGNMENT;
        if (!(classification & KVAL_AGGREGATE)) {
            value = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
            if (value == nullptr) return fail_statement(parameter, KVAL_OUT_OF_MEMORY, missing, end);
            value->type = KVAL_SET;
        }
        cursor = missing;
    } else if (identified && scan_lone_identifier(next + 1, &cursor, lone_identifier, context)) {
        value = &lone_identifier;
    } else if (*next == '=') {
        if (classification & KVAL_TOKEN) classification = KVAL_ASSIGNMENT;
        value = scan_value(next + 1, &cursor, 0, context);
        if (value == nullptr) return fail_statement(parameter, KVAL_errno, cursor, end);
        // A closer names what it closes; with another value it is an assignment.
        if (closer != 0 && (value->type & KVAL_STRING) == 0) classification = KVAL_ASSIGNMENT;
    }
    parameter->classification = classification;
    if (identified) {
        // The identifier after the "=" names the aggregate; the value itself is not kept.
        if (value->type & KVAL_STRING) {
            std::free(parameter->name);
            parameter->name = value->datum.string;
            value->datum.string = nullptr;
            if (value != &lone_identifier) KVAL_free_value(value);
        } else {
            if (value != &lone_identifier) KVAL_free_value(value);
            if (context.options.strict)
                return fail_statement(parameter, KVAL_AGGREGATE_ID_NOT_STRING, cursor, end);
            if (!keep_name(parameter, name, name_length))
                return fail_statement(parameter, KVAL_OUT_OF_MEMORY, name_start, end);
            repair(KVAL_AGGREGATE_ID_NOT_STRING, skip_white_space(next + 1));
        }
    } else {
        parameter->value.value = value;
    }
    const char *statement_end = cursor;
    if (*cursor != '\0') cursor = skip_trailer(cursor);
    context.looked_at(cursor);
    // A bare name with more on its line: a "#" there is no comment (scan.h).
    context.bare_name_end = classification == KVAL_TOKEN && !line_ends_in(statement_end, cursor) ? cursor : nullptr;
    if (end) *end = cursor;
    return parameter;
}

}  // namespace kval_internal

extern "C" {

KVAL_parameter *KVAL_scan_parameter(const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;
    if (!begin_scan(text)) return nullptr;
    scan_context context;
    return scan_parameter(text, end, context);
}

KVAL_parameter *KVAL_scan_aggregate(const char *text, const char **end) { return scan_aggregate(text, end, nullptr); }

KVAL_parameter *KVAL_scan_aggregate_with(const char *text, const char **end, const KVAL_options *options) {
    return scan_aggregate(text, end, options);
}

}  // extern "C"

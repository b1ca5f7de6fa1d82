// Statement and label parsing from text in memory: one statement at a time, or a whole
// label assembled into the tree under the root aggregate.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"
#include "member_list.h"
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
    switch (*name) {
    case 'B': case 'b': case 'E': case 'e': case 'G': case 'g': case 'O': case 'o': {
        if (length > LONGEST_SPECIAL) return KVAL_TOKEN;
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

// Reads the name at cursor; returns where the name ends, or null on failure (the parameter
// is then released and the code and end position stored). A quoted name is stored in the
// parameter; an unquoted one is only delimited (name, length), since an aggregate's
// identifier may replace it.
const char *scan_name(KVAL_parameter *&parameter, const char *cursor, const char **end,
                      const char *&name, std::size_t &length, scan_context &context) {
    if (*cursor == '"' || *cursor == '\'') {
        if (KVAL_strict) {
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
    const char *name_end = cursor;
    std::uint8_t seen = 0;  // the classes met, so that most names skip the reserved search
    for (;; ++name_end) {
        std::uint8_t bits = character_classes.classes[static_cast<unsigned char>(*name_end)];
        if (bits & NAME_END) break;
        seen |= bits;
    }
    context.looked_at(name_end);
    name = cursor;
    length = static_cast<std::size_t>(name_end - cursor);
    const char *found = (seen & (RESERVED | UNPRINTABLE)) != 0 ? comb_range(cursor, name_end) : nullptr;
    if (found != nullptr && !KVAL_strict && ends_at_glued_data(cursor, found)) {
        repair(KVAL_RESERVED_CHARACTER, found);
        name_end = found;
        length = 3;
        found = nullptr;
    }
    if (found != nullptr) {
        if (KVAL_strict || has_class(*found, UNPRINTABLE)) {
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
    if (element == nullptr) return false;
    switch (*element) {
    case '\0': case ';': case '{': case '(': case ')': case '}': case '#': case ',': case '<':
    case '=': case '>':
        return false;
    default:
        break;
    }
    const char *element_end;
    bool lone = scan_datum(&datum, element, &element_end, context) == 0;
    if (lone) {
        KVAL_errno = KVAL_NO_ERROR;
        const char *after = skip_white_space_and_comments(element_end, context);
        lone = after != nullptr && (*after == '\0' || std::strchr(",({#<=>)}", *after) == nullptr);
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

const char *skip_trailer(const char *cursor) {
    for (;;) {
        cursor = skip_white_space(cursor);
        if (*cursor != ';') return cursor;
        ++cursor;
    }
}

// Hands the collected members to the aggregate. A normal close that cannot allocate the
// list fails with KVAL_OUT_OF_MEMORY, and so does an abnormal one: the members are then
// released, since they cannot be attached.
int attach_members(KVAL_parameter *aggregate, member_list<KVAL_parameter> &members) {
    if (members.finish(aggregate->value.parameters) == 0) return 0;
    members.release_all(KVAL_free_parameter);
    return KVAL_OUT_OF_MEMORY;
}

int close_aggregate(KVAL_parameter *aggregate, member_list<KVAL_parameter> &members,
                    const char *cursor, const char **end, int warning) {
    *end = cursor;
    if (attach_members(aggregate, members) != 0) return KVAL_OUT_OF_MEMORY;
    if (warning != 0) KVAL_errno = warning;
    return 0;
}

int abort_aggregate(KVAL_parameter *aggregate, member_list<KVAL_parameter> &members,
                    const char *cursor, const char **end) {
    int code = KVAL_errno;
    *end = cursor;
    if (attach_members(aggregate, members) != 0) return KVAL_OUT_OF_MEMORY;
    KVAL_errno = code;
    return code;
}

bool is_root(const KVAL_parameter *aggregate) {
    return aggregate->name != nullptr && std::strcmp(aggregate->name, ROOT_NAME) == 0;
}

// The member loop: appends statements to the aggregate until it is closed. Returns 0 for a
// normal close (end of text, or the closing statement) and the code of an abnormal one.
// depth counts the aggregates below the root; opening one more than MAX_NESTING fails.
int scan_aggregate(KVAL_parameter *aggregate, const char *text, const char **end, int depth,
                   scan_context &context) {
    const char *cursor = text;
    int warning = 0;
    member_list<KVAL_parameter> members;
    if (*cursor == '\0') return close_aggregate(aggregate, members, cursor, end, warning);
    for (;;) {
        if (members.reserve() != 0) return abort_aggregate(aggregate, members, cursor, end);
        const char *statement = cursor;
        KVAL_parameter *parameter = scan_parameter(statement, &cursor, context);
        if (parameter == nullptr) return abort_aggregate(aggregate, members, cursor, end);
        if (KVAL_errno != 0 && warning == 0) warning = KVAL_errno;
        int classification = parameter->classification;
        if (is_closing(classification)) {
            note_closure_mismatch(classification, aggregate, skip_white_space(statement));
            KVAL_free_parameter(parameter);
            return close_aggregate(aggregate, members, cursor, end, warning);
        }
        if (classification == KVAL_END) {
            if (!is_root(aggregate)) close_at_end(skip_white_space(statement));
            KVAL_free_parameter(parameter);
            return abort_aggregate(aggregate, members, cursor, end);
        }
        if (is_aggregate(classification)) {
            if (depth >= MAX_NESTING) {
                KVAL_free_parameter(parameter);
                KVAL_errno = KVAL_ILLEGAL_SYNTAX;
                return abort_aggregate(aggregate, members, statement, end);
            }
            members.store(parameter);
            int code = scan_aggregate(parameter, cursor, &cursor, depth + 1, context);
            if (code != 0) return abort_aggregate(aggregate, members, cursor, end);
        } else {
            members.store(parameter);
        }
        if (*cursor == '\0') return close_aggregate(aggregate, members, cursor, end, warning);
    }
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
        if (KVAL_strict) return fail_statement(parameter, KVAL_EMPTY, cursor, end);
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
    if (int closer = classification == KVAL_TOKEN ? dialect_closer(name, name_length) : 0) {
        if (KVAL_strict) return fail_statement(parameter, KVAL_ILLEGAL_SYNTAX, name_start, end);
        classification = closer;
    }
    const char *next = skip_white_space_and_comments(cursor, context);
    if (next == nullptr) return fail_statement(parameter, KVAL_MISSING_COMMENT_END, cursor, end);
    bool identified = (classification & KVAL_AGGREGATE) && *next == '=';
    // The name is copied now unless an aggregate identifier may take its place.
    if (!identified && !keep_name(parameter, name, name_length))
        return fail_statement(parameter, KVAL_OUT_OF_MEMORY, name_start, end);
    KVAL_value *value = nullptr;
    KVAL_value lone_identifier{};
    if (identified && scan_lone_identifier(next + 1, &cursor, lone_identifier, context)) {
        value = &lone_identifier;
    } else if (*next == '=') {
        if (classification & KVAL_TOKEN) classification = KVAL_ASSIGNMENT;
        value = scan_value(next + 1, &cursor, 0, context);
        if (value == nullptr) return fail_statement(parameter, KVAL_errno, cursor, end);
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
            if (KVAL_strict)
                return fail_statement(parameter, KVAL_AGGREGATE_ID_NOT_STRING, cursor, end);
            if (!keep_name(parameter, name, name_length))
                return fail_statement(parameter, KVAL_OUT_OF_MEMORY, name_start, end);
            repair(KVAL_AGGREGATE_ID_NOT_STRING, skip_white_space(next + 1));
        }
    } else {
        parameter->value.value = value;
    }
    if (*cursor != '\0') cursor = skip_trailer(cursor);
    context.looked_at(cursor);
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

KVAL_parameter *KVAL_scan_aggregate(const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;
    if (!begin_scan(text)) return nullptr;
    auto *root = static_cast<KVAL_parameter *>(std::calloc(1, sizeof(KVAL_parameter)));
    if (root == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    root->classification = KVAL_GROUP;
    root->name = vesk::strndup(ROOT_NAME, sizeof ROOT_NAME - 1);
    if (root->name == nullptr) {
        std::free(root);
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    const char *stopped = text;
    scan_context context;
    // A byte-order mark before the label is no part of it, as for the stream reader.
    int code = scan_aggregate(root, text + byte_order_mark_length(text), &stopped, 0, context);
    if (end) *end = stopped;
    if (code >= KVAL_OUT_OF_MEMORY && code <= KVAL_READ_ERROR) {
        KVAL_free_parameter(root);
        KVAL_errno = code;
        return nullptr;
    }
    return root;
}

}  // extern "C"

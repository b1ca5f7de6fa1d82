// Statement and label parsing from text in memory: one statement at a time, or a whole
// label assembled into the tree under the root aggregate.
#include <cstdlib>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"
#include "scan.h"

using namespace kval_internal;

namespace {

// Releases the unfinished parameter, stores the code and the stop position, and always returns
// null, so a caller can return the result directly or overwrite its own pointer with it. The code
// is stored after the release, so it is what the caller finds.
KVAL_parameter *fail_parameter(KVAL_parameter *parameter, int code, const char *where,
                               const char **end) {
    KVAL_free_parameter(parameter);
    KVAL_errno = code;
    if (end) *end = where;
    return nullptr;
}

// Only names that start like a special name need the table lookup.
int classification_of(const char *name) {
    switch (*name) {
    case 'B': case 'b': case 'E': case 'e': case 'G': case 'g': case 'O': case 'o':
        return classify_name(name);
    default:
        return KVAL_TOKEN;
    }
}

// Reads the name at cursor into the parameter; returns where the name ends, or null on
// failure (the parameter is then released and the code and end position stored).
const char *scan_name(KVAL_parameter *&parameter, const char *cursor, const char **end) {
    if (*cursor == '"' || *cursor == '\'') {
        if (KVAL_strict) {
            parameter = fail_parameter(parameter, KVAL_ILLEGAL_SYNTAX, cursor, end);
            return nullptr;
        }
        const char *after;
        parameter->name = KVAL_scan_quoted_string(cursor, &after);
        if (parameter->name == nullptr) {
            parameter = fail_parameter(parameter, KVAL_errno, after, end);
            return nullptr;
        }
        return after;
    }
    // The scan cannot run past the text, because NAME_END includes the terminating NUL.
    const char *name_end = cursor;
    while (!has_class(*name_end, NAME_END)) ++name_end;
    parameter->name = vesk::strndup(cursor, static_cast<std::size_t>(name_end - cursor));
    if (parameter->name == nullptr) {
        parameter = fail_parameter(parameter, KVAL_OUT_OF_MEMORY, cursor, end);
        return nullptr;
    }
    const char *found = comb_range(cursor, name_end);
    if (found != nullptr) {
        // An unprintable character fails in either mode; a reserved one fails only in strict mode
        // and is otherwise kept in the name with a warning.
        if (KVAL_strict || has_class(*found, UNPRINTABLE)) {
            parameter = fail_parameter(parameter, KVAL_RESERVED_CHARACTER, found, end);
            return nullptr;
        }
        warn(KVAL_RESERVED_CHARACTER);
    }
    return name_end;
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

// Ends an aggregate normally: trims its list and returns 0 even when there is a warning, which
// travels in KVAL_errno only.
int close_aggregate(KVAL_parameter *aggregate, const char *cursor, const char **end, int warning) {
    if (reduce_list(aggregate->value.parameters) != 0) {
        *end = cursor;
        return KVAL_OUT_OF_MEMORY;
    }
    *end = cursor;
    // With no earlier warning KVAL_errno stays as it is, so a closure mismatch noted just before
    // the call survives.
    if (warning != 0) KVAL_errno = warning;
    return 0;
}

// Ends an aggregate early but keeps the members read so far. KVAL_errno is saved around the
// trimming, so the code returned is that of the original fault.
int abort_aggregate(KVAL_parameter *aggregate, const char *cursor, const char **end) {
    int code = KVAL_errno;
    reduce_list(aggregate->value.parameters);
    KVAL_errno = code;
    *end = cursor;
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
    std::size_t count = 0, capacity = 0;
    if (*cursor == '\0') return close_aggregate(aggregate, cursor, end, warning);
    for (;;) {
        // Room is secured before the statement is read, so a parameter scanned successfully can be
        // stored without a further step that might fail. At the start 0 equals 0, which makes the
        // first pass allocate the list.
        if (count == capacity && enlarge_list(aggregate->value.parameters, capacity) != 0)
            return abort_aggregate(aggregate, cursor, end);
        const char *statement = cursor;
        KVAL_parameter *parameter = scan_parameter(statement, &cursor, context);
        if (parameter == nullptr) return abort_aggregate(aggregate, cursor, end);
        // Each scan_parameter call resets KVAL_errno, so the first warning is remembered here for
        // close_aggregate.
        if (KVAL_errno != 0 && warning == 0) warning = KVAL_errno;
        int classification = parameter->classification;
        if (is_closing(classification)) {
            note_closure_mismatch(classification, aggregate);
            KVAL_free_parameter(parameter);
            return close_aggregate(aggregate, cursor, end, warning);
        }
        if (classification == KVAL_END) {
            // In the root, an end statement without a fault leaves the code at 0, which counts as
            // a normal close. Below the root the code is not 0, so every enclosing level stops as
            // well.
            if (!is_root(aggregate) && KVAL_errno == 0) KVAL_errno = KVAL_MISSING_AGGREGATE_END;
            KVAL_free_parameter(parameter);
            return abort_aggregate(aggregate, cursor, end);
        }
        if (is_aggregate(classification)) {
            // The root's members are read at depth 0. If MAX_NESTING were 2, aggregates could be
            // opened at depths 0 and 1, and one met at depth 2 would be refused, with the end
            // position at its opening statement.
            if (depth >= MAX_NESTING) {
                KVAL_free_parameter(parameter);
                KVAL_errno = KVAL_ILLEGAL_SYNTAX;
                return abort_aggregate(aggregate, statement, end);
            }
            // The aggregate is stored before its members are read, so after a failure inside it
            // the tree already owns it.
            aggregate->value.parameters[count++] = parameter;
            int code = scan_aggregate(parameter, cursor, &cursor, depth + 1, context);
            if (code != 0) return abort_aggregate(aggregate, cursor, end);
        } else {
            aggregate->value.parameters[count++] = parameter;
        }
        // The end of the text closes all open aggregates normally, without requiring closing
        // statements.
        if (*cursor == '\0') return close_aggregate(aggregate, cursor, end, warning);
    }
}

}  // namespace

namespace kval_internal {

// Reads leading comments, a name, an optional "=" with its value, and the trailer. The caller owns
// the result; a nonzero KVAL_errno beside a non-null result is a warning.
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
        // A null comment with KVAL_errno at 0 only means that there was none.
        if (parameter->comment == nullptr && KVAL_errno != 0)
            return fail_parameter(parameter, KVAL_errno, after, end);
        cursor = skip_white_space(after);
        if (*cursor == '\0') return fail_parameter(parameter, KVAL_EMPTY, cursor, end);
        if (*cursor != ';') break;
        if (KVAL_strict) return fail_parameter(parameter, KVAL_EMPTY, cursor, end);
        // An empty statement: its comment goes with it.
        std::free(parameter->comment);
        parameter->comment = nullptr;
        cursor = skip_white_space(cursor + 1);
    }
    cursor = scan_name(parameter, cursor, end);
    // scan_name has already released the parameter and stored the end position.
    if (cursor == nullptr) return nullptr;
    int classification = classification_of(parameter->name);
    // The position after the blanks is kept apart from cursor. Without an "=", cursor stays at the
    // end of the name, so a comment found there goes to the next statement.
    const char *next = skip_blanks(cursor, context);
    if (next == nullptr) return fail_parameter(parameter, KVAL_MISSING_COMMENT_END, cursor, end);
    KVAL_value *value = nullptr;
    if (*next == '=') {
        // Only plain names become assignments; special names keep their classification.
        if (classification & KVAL_TOKEN) classification = KVAL_ASSIGNMENT;
        value = scan_value(next + 1, &cursor, 0, context);
        if (value == nullptr) return fail_parameter(parameter, KVAL_errno, cursor, end);
    }
    parameter->classification = classification;
    if ((classification & KVAL_AGGREGATE) && value != nullptr) {
        // The identifier after the "=" names the aggregate; the value itself is not kept.
        if (value->type & KVAL_STRING) {
            std::free(parameter->name);
            parameter->name = value->datum.string;
            // The parameter now owns the string, so it is detached before the value is released.
            // "GROUP = IMAGE" thus yields a parameter named IMAGE.
            value->datum.string = nullptr;
            KVAL_free_value(value);
        } else {
            // The value was never attached to the parameter, so fail_parameter would not release
            // it.
            KVAL_free_value(value);
            if (KVAL_strict)
                return fail_parameter(parameter, KVAL_AGGREGATE_ID_NOT_STRING, cursor, end);
            warn(KVAL_AGGREGATE_ID_NOT_STRING);
        }
    } else {
        parameter->value.value = value;
    }
    if (*cursor != '\0') cursor = skip_trailer(cursor);
    if (end) *end = cursor;
    return parameter;
}

}  // namespace kval_internal

extern "C" {

KVAL_parameter *KVAL_scan_parameter(const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;
    if (text == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
    // The context holds positions within one text, so it must not be reused for another.
    scan_context context;
    return scan_parameter(text, end, context);
}

// Builds the root group and reads the whole text into it. A returned tree may be partial, so
// KVAL_errno must be checked too.
KVAL_parameter *KVAL_scan_aggregate(const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;
    if (text == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return nullptr;
    }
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
    int code = scan_aggregate(root, text, &stopped, 0, context);
    if (end) *end = stopped;
    // Codes in this range discard the whole tree; after others, the caller gets what was read so
    // far.
    if (code >= KVAL_OUT_OF_MEMORY && code <= KVAL_READ_ERROR) {
        KVAL_free_parameter(root);
        KVAL_errno = code;
        return nullptr;
    }
    return root;
}

}  // extern "C"

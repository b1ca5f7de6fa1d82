// The loop that builds a label's aggregates from its statements, shared by both readers:
// the closing, END, nesting and root rules, written once. Where the statements come from
// is the Source: text in memory (statement.cpp) or a stream's window (reader.cpp). A
// Source provides
//   end_rule             how the end of the text ends a level (see end_of_text below);
//   at_end()             no statement can follow the text consumed so far;
//   next(unfinished)     scans the statement at the consumed text: the statement, or null
//                        (KVAL_errno its code; unfinished when it ended the read before its
//                        start, which the stream reader's refills and limit can do);
//   start()              where that statement starts, valid until the next scan;
//   stopped_at_end()     that scan stopped at the end of the text;
//   consume()            the consumed text ends where that scan stopped;
//   note_text_after_end() lists a repair when label text follows the end of the text;
//   cut_at_end()         the text ended at a read limit with more input behind it.
#ifndef KVAL_AGGREGATE_LOOP_H
#define KVAL_AGGREGATE_LOOP_H

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "member_list.h"
#include "scan.h"

namespace kval_internal {

// A closing statement ends the aggregate being read, whether or not its kind matches.
inline bool is_closing(int classification) {
    return (classification & (KVAL_AGGREGATE | KVAL_END_MARK)) == (KVAL_AGGREGATE | KVAL_END_MARK);
}

// END inside an open aggregate closes it, and every aggregate around it, with their
// members: a repair, in the repair list, and in KVAL_errno unless the statement noted a
// fault of its own.
inline void close_at_end(const char *where) {
    if (KVAL_errno == KVAL_NO_ERROR) KVAL_errno = KVAL_MISSING_AGGREGATE_END;
    note_repair_at(KVAL_MISSING_AGGREGATE_END, where);
}

// A closing statement (at where) of another kind than the aggregate is a mismatch: noted
// in the repair list, and in KVAL_errno unless the statement noted a fault of its own.
inline void note_closure_mismatch(int closing, const KVAL_parameter *aggregate, const char *where) {
    if ((closing & ~KVAL_END_MARK) == aggregate->classification) return;
    note_repair_at(KVAL_AGGREGATE_CLOSURE_MISMATCH, where);
    if (KVAL_errno == 0) KVAL_errno = KVAL_AGGREGATE_CLOSURE_MISMATCH;
}

// One level of the loop: the aggregate, the members read so far and the first warning.
struct aggregate_level {
    KVAL_parameter *aggregate;
    member_list<KVAL_parameter> members;
    int warning = 0;

    explicit aggregate_level(KVAL_parameter *opened) : aggregate(opened) {}

    // Hands the members to the aggregate; when the list cannot be made they are released,
    // since they cannot be attached, and KVAL_OUT_OF_MEMORY is returned.
    int attach() {
        if (members.finish(aggregate->value.parameters) == 0) return 0;
        members.release_all(KVAL_free_parameter);
        return KVAL_OUT_OF_MEMORY;
    }
    // A normal close (a closing statement, or the end of text in memory): 0, with the
    // first warning in KVAL_errno.
    int close() {
        if (attach() != 0) return KVAL_OUT_OF_MEMORY;
        if (warning != 0) KVAL_errno = warning;
        return 0;
    }
    // Any other end: the code in KVAL_errno, which may be 0 (END at the root).
    int stop() {
        int code = KVAL_errno;
        if (attach() != 0) return KVAL_OUT_OF_MEMORY;
        KVAL_errno = code;
        return code;
    }
};

inline bool is_resource_code(int code) { return code >= KVAL_OUT_OF_MEMORY && code <= KVAL_READ_ERROR; }

// How a label's reading went, across its levels.
struct label_progress {
    bool statement_seen = false;  // a statement, END included, was read
    bool text_ended = false;      // reading ended at the end of the text
};

// The level at the end of the text, reached where a statement should start; scan_failed
// when a scan of the text there ran into it. Nothing but white space and comments left
// ends the level as the end of the text does; any other fault stops it. The end of the
// text closes an open aggregate with its members, as a listed repair.
template <typename Source>
int end_level_at_end_of_text(aggregate_level &level, Source &source, int depth, bool scan_failed,
                              label_progress &progress) {
    if (scan_failed) {
        source.consume();
        if (KVAL_errno != KVAL_EMPTY) {
            note_end_at(KVAL_errno, source.start());
            return level.stop();
        }
        KVAL_errno = KVAL_NO_ERROR;
    }
    // Text that ends at the read limit with more input behind it was cut there.
    if (source.cut_at_end()) {
        KVAL_errno = KVAL_READ_LIMIT;
        note_end_at(KVAL_READ_LIMIT, source.start());
        return level.stop();
    }
    progress.text_ended = true;
    if (depth > 0) {
        const char *closer = level.aggregate->classification == KVAL_OBJECT ? "END_OBJECT" : "END_GROUP";
        if (source.strict()) {
            KVAL_errno = KVAL_MISSING_AGGREGATE_END;
            note_end_at(KVAL_MISSING_AGGREGATE_END, source.start(), "an aggregate left open at the end of the text");
            return level.stop();
        }
        if (level.warning == 0) level.warning = KVAL_MISSING_AGGREGATE_END;
        note_repair_found(KVAL_MISSING_AGGREGATE_END, source.start(), closer, source.start());
    }
    return level.close();
}

// A statement that is a closing one only in the lenient dialect (EndGroup, EndObject) and
// stands where no aggregate is open is an ordinary statement of that name.
inline bool is_dialect_closer(const KVAL_parameter *statement) {
    return statement->name != nullptr && dialect_closer(statement->name, std::strlen(statement->name)) != 0;
}

// aggregate -> { statement | aggregate_statement aggregate } ( closing | END | end of text )
// Appends statements to the aggregate until it is closed. Returns 0 for a normal close and
// otherwise the code the level stopped with. depth counts the aggregates below the root;
// opening one more than MAX_NESTING fails.
template <typename Source>
int read_members(KVAL_parameter *aggregate, Source &source, int depth, label_progress &progress) {
    aggregate_level level(aggregate);
    for (;;) {
        if (source.at_end()) return end_level_at_end_of_text(level, source, depth, false, progress);
        if (level.members.reserve() != 0) return level.stop();
        bool unfinished = false;
        KVAL_parameter *statement = source.next(unfinished);
        if (statement == nullptr) {
            if (unfinished) {
                note_end_at(KVAL_errno, source.start());
                return level.stop();
            }
            if (!is_resource_code(KVAL_errno) && source.stopped_at_end())
                return end_level_at_end_of_text(level, source, depth, true, progress);
            source.consume();
            note_end_at(KVAL_errno, source.start());
            return level.stop();
        }
        progress.statement_seen = true;
        if (KVAL_errno != 0 && level.warning == 0) level.warning = KVAL_errno;
        int classification = statement->classification;
        if (is_closing(classification) && depth == 0 && is_dialect_closer(statement))
            statement->classification = classification =
                statement->value.value != nullptr ? KVAL_ASSIGNMENT : KVAL_TOKEN;
        if (is_closing(classification)) {
            const char *where = skip_white_space(source.start());
            if (depth == 0) {
                // A closing statement with no aggregate open: strict stops there, lenient
                // lists it and reads on.
                KVAL_free_parameter(statement);
                if (source.strict()) {
                    KVAL_errno = KVAL_AGGREGATE_CLOSURE_MISMATCH;
                    note_end_at(KVAL_AGGREGATE_CLOSURE_MISMATCH, where, "a closing statement with no aggregate open");
                    return level.stop();
                }
                if (level.warning == 0) level.warning = KVAL_AGGREGATE_CLOSURE_MISMATCH;
                note_repair_saying(KVAL_AGGREGATE_CLOSURE_MISMATCH, where, "a closing statement with no aggregate open, skipped");
                source.consume();
                continue;
            }
            note_closure_mismatch(classification, aggregate, where);
            KVAL_free_parameter(statement);
            source.consume();
            return level.close();
        }
        if (classification == KVAL_END) {
            if (depth > 0) close_at_end(skip_white_space(source.start()));
            KVAL_free_parameter(statement);
            source.consume();
            return level.stop();
        }
        // An aggregate nested too deeply is refused like a faulty statement: not stored,
        // not consumed.
        if (is_aggregate(classification) && depth >= MAX_NESTING) {
            KVAL_free_parameter(statement);
            KVAL_errno = KVAL_ILLEGAL_SYNTAX;
            note_end_at(KVAL_ILLEGAL_SYNTAX, skip_white_space(source.start()), "nested too deeply");
            return level.stop();
        }
        source.consume();
        level.members.store(statement);
        if (source.at_end()) return end_level_at_end_of_text(level, source, depth, false, progress);
        if (is_aggregate(classification) && read_members(statement, source, depth + 1, progress) != 0)
            return level.stop();
    }
}

// The root of every label: a KVAL_GROUP named ROOT_NAME, or null.
inline KVAL_parameter *new_root() {
    auto *root = static_cast<KVAL_parameter *>(std::calloc(1, sizeof(KVAL_parameter)));
    if (root == nullptr) return nullptr;
    root->name = static_cast<char *>(std::malloc(sizeof ROOT_NAME));
    if (root->name == nullptr) {
        std::free(root);
        return nullptr;
    }
    std::memcpy(root->name, ROOT_NAME, sizeof ROOT_NAME);
    root->classification = KVAL_GROUP;
    return root;
}

// A whole label from the source, under a new root: the tree, or null when memory or input
// failed (KVAL_errno its code). A tree comes with the first warning or PVL fault, if any.
template <typename Source>
KVAL_parameter *read_label(Source &source) {
    KVAL_parameter *root = new_root();
    if (root == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        return nullptr;
    }
    label_progress progress;
    int code = read_members(root, source, 0, progress);
    if (!is_resource_code(code)) {
        if (progress.text_ended) source.note_text_after_end();
        // Text without a single statement is no label, and says so.
        if (!progress.statement_seen && end_code() == 0) {
            if (KVAL_errno == KVAL_NO_ERROR) KVAL_errno = KVAL_EMPTY;
            note_end_at(KVAL_EMPTY, source.start(), "no statement in the text");
        }
        return root;
    }
    KVAL_free_parameter(root);
    KVAL_errno = code;
    return nullptr;
}

}  // namespace kval_internal

#endif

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
//   consume()            the consumed text ends where that scan stopped.
#ifndef KVAL_AGGREGATE_LOOP_H
#define KVAL_AGGREGATE_LOOP_H

#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "member_list.h"
#include "scan.h"

namespace kval_internal {

// How the end of the text ends a level of the loop: the readers differ only here (see
// end_level_at_end_of_text).
enum class end_of_text {
    // Text in memory is the whole label: its end closes every open aggregate as a closing
    // statement would, and a scan that ran into it failed like any other.
    closes_aggregates,
    // A stream's label ends without END only where every aggregate is closed and nothing
    // but white space follows (ISIS files end so, after their last END_OBJECT), whatever
    // the chunks; inside an open aggregate, or behind comments, it was not closed.
    needs_closing,
};

// A closing statement ends the aggregate being read, whether or not its kind matches.
inline bool is_closing(int classification) { return (classification & 0x2400) == 0x2400; }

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

// The level at the end of the text, reached where a statement should start; scan_failed
// when a scan of the text there ran into it. A normal close keeps the first warning, else
// what the last member left (an inner aggregate's warning).
template <typename Source>
int end_level_at_end_of_text(aggregate_level &level, Source &source, int depth, bool scan_failed) {
    bool closes = false;
    switch (Source::end_rule) {
    case end_of_text::closes_aggregates:
        closes = !scan_failed;
        break;
    case end_of_text::needs_closing:
        closes = depth == 0 && *skip_white_space(source.start()) == '\0';
        if (!closes) KVAL_errno = KVAL_MISSING_AGGREGATE_END;
        else if (scan_failed) KVAL_errno = KVAL_NO_ERROR;  // it found white space only
        break;
    }
    if (scan_failed) source.consume();
    if (closes) return level.close();
    if (KVAL_errno != 0) note_end_at(KVAL_errno, source.start());
    return level.stop();
}

// aggregate -> { statement | aggregate_statement aggregate } ( closing | END | end of text )
// Appends statements to the aggregate until it is closed. Returns 0 for a normal close and
// otherwise the code the level stopped with. depth counts the aggregates below the root;
// opening one more than MAX_NESTING fails.
template <typename Source>
int read_members(KVAL_parameter *aggregate, Source &source, int depth) {
    aggregate_level level(aggregate);
    for (;;) {
        if (source.at_end()) return end_level_at_end_of_text(level, source, depth, false);
        if (level.members.reserve() != 0) return level.stop();
        bool unfinished = false;
        KVAL_parameter *statement = source.next(unfinished);
        if (statement == nullptr) {
            if (unfinished) {
                note_end_at(KVAL_errno, source.start());
                return level.stop();
            }
            if (!is_resource_code(KVAL_errno) && source.stopped_at_end())
                return end_level_at_end_of_text(level, source, depth, true);
            source.consume();
            note_end_at(KVAL_errno, source.start());
            return level.stop();
        }
        if (KVAL_errno != 0 && level.warning == 0) level.warning = KVAL_errno;
        int classification = statement->classification;
        if (is_closing(classification)) {
            note_closure_mismatch(classification, aggregate, skip_white_space(source.start()));
            KVAL_free_parameter(statement);
            source.consume();
            return level.close();
        }
        if (classification == KVAL_END) {
            if (!is_root(aggregate)) close_at_end(skip_white_space(source.start()));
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
        if (source.at_end()) return end_level_at_end_of_text(level, source, depth, false);
        if (is_aggregate(classification) && read_members(statement, source, depth + 1) != 0)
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
    int code = read_members(root, source, 0);
    if (!is_resource_code(code)) return root;
    KVAL_free_parameter(root);
    KVAL_errno = code;
    return nullptr;
}

}  // namespace kval_internal

#endif

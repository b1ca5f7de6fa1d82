/* KVAL: reading, building, searching, editing and writing PVL labels.
   The records, codes, settings, error state and every core function. */
#ifndef KVAL_H
#define KVAL_H

#include <stdio.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVAL_value KVAL_value;
typedef struct KVAL_parameter KVAL_parameter;

/* One value: a number, a string of some kind, or a set or sequence of values. */
struct KVAL_value {
    int32_t type; /* a value type code below; 0 = empty value */
    union {
        int64_t integer;  /* KVAL_INTEGER */
        double real;      /* KVAL_REAL */
        char *string;     /* every type with the KVAL_STRING bit; owned */
        KVAL_value **list; /* every type with the KVAL_ARRAY bit; owned, null-terminated, null when empty */
    } datum;
    int32_t base;  /* radix of an integer: 0/10/-10 decimal, else 2..36 with the number's sign */
    char *units;   /* units text without the angle brackets, or null; owned */
};

/* One statement: an assignment, a bare name, an aggregate or a closing statement. */
struct KVAL_parameter {
    int32_t classification; /* a classification code below */
    char *name;             /* owned, or null */
    union {
        KVAL_parameter **parameters; /* aggregates: owned, null-terminated, null when empty */
        KVAL_value *value;           /* everything else: owned, or null */
    } value;
    char *comment; /* comment text that preceded the statement, or null; owned */
    void *data;    /* application datum; never owned or followed */
};

/* Classification codes (bits 10 to 15). A parameter is an aggregate (GROUP or OBJECT, not
   their closing statements) when KVAL_IS_AGGREGATE(classification). */
enum {
    KVAL_END_MARK = 0x0400,
    KVAL_TOKEN = 0x0800,
    KVAL_END = 0x0C00,
    KVAL_ASSIGNMENT = 0x1000,
    KVAL_AGGREGATE = 0x2000,
    KVAL_GROUP = 0x6000,
    KVAL_OBJECT = 0xA000,
    KVAL_END_GROUP = 0x6400,
    KVAL_END_OBJECT = 0xA400
};

/* Non-zero for the classification of a GROUP or OBJECT. */
#define KVAL_IS_AGGREGATE(classification) \
    (((classification) & (KVAL_AGGREGATE | KVAL_END_MARK)) == KVAL_AGGREGATE)

/* Value type codes (bits 0 to 9). */
enum {
    KVAL_NUMERIC = 0x001,
    KVAL_INTEGER = 0x003,
    KVAL_REAL = 0x005,
    KVAL_STRING = 0x008,
    KVAL_IDENTIFIER = 0x018,
    KVAL_SYMBOL = 0x028,
    KVAL_TEXT = 0x048,
    KVAL_DATE_TIME = 0x068,
    KVAL_ARRAY = 0x080,
    KVAL_SET = 0x180,
    KVAL_SEQUENCE = 0x280
};

/* Error codes, kept in KVAL_errno; KVAL_errmsg[code] is the message (16 for any other code). */
enum {
    KVAL_NO_ERROR = 0,
    KVAL_OUT_OF_MEMORY = 1,
    KVAL_BAD_ARGUMENT = 2,
    KVAL_READ_ERROR = 3,
    KVAL_MISSING_QUOTE_END = 4,
    KVAL_MISSING_COMMENT_END = 5,
    KVAL_MISSING_UNITS_END = 6,
    KVAL_RESERVED_CHARACTER = 7,
    KVAL_ILLEGAL_SYNTAX = 8,
    KVAL_EMPTY = 9,
    KVAL_NUMBER_OVERFLOW = 10,
    KVAL_ARRAY_CLOSURE_MISMATCH = 11,
    KVAL_AGGREGATE_ID_NOT_STRING = 12,
    KVAL_MISSING_AGGREGATE_END = 13,
    KVAL_AGGREGATE_CLOSURE_MISMATCH = 14,
    KVAL_SIZED_RECORDS = 15,
    /* 16 is the index of "Illegal error code!" and never a code. */
    KVAL_READ_LIMIT = 17, /* the label was cut at a read limit; the cut statement is not kept */
    KVAL_UNWRITABLE = 18  /* the writer has no text that reads back as this name, value or comment */
};

/* Thread-local storage of the error state and the settings below. Callers read and assign
   them by name as plain variables; each thread has its own copies. */
#if defined(__GNUC__)
/* GCC and Clang: the same storage as C's _Thread_local, in C++ as well. An extern C++
   thread_local is reached through a wrapper function, which UndefinedBehaviorSanitizer
   reports as a load through a null pointer in a static build; __thread is reached
   directly. */
#define KVAL_THREAD_LOCAL __thread
#elif defined(__cplusplus)
#define KVAL_THREAD_LOCAL thread_local
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KVAL_THREAD_LOCAL _Thread_local
#else
#define KVAL_THREAD_LOCAL __thread
#endif

/* Settings and error state: each thread has its own, read at the moment of use. Every
   thread starts with the defaults given here, whatever another thread has set; a setting
   changed in one thread never affects a call made in another. Trees themselves are not
   locked: a tree may be read by several threads at once, but edited by one at a time. */

/* The code of the last operation of this thread; most operations clear it on entry. A
   result together with a non-zero code is a warning; a null result (or -1 from a count)
   is a failure. */
extern KVAL_THREAD_LOCAL int KVAL_errno;
/* The message of each code 0..15, 17 and 18; entry 16 stands for every other code. */
extern const char *const KVAL_errmsg[19];
/* Non-zero: the parser fails on the faults it otherwise repairs with a warning. Default 0. */
extern KVAL_THREAD_LOCAL int KVAL_strict;
/* Non-zero: quoted strings are kept exactly as written, line breaks unfolded. Default 0. */
extern KVAL_THREAD_LOCAL int KVAL_verbatim_strings;
/* The printf format of reals written by the writer. Default "%#G" (six significant
   digits). KVAL_ROUND_TRIP_REALS instead writes each real as the shortest text that reads
   back to the very same double, always with a decimal point or an exponent (1.0, 0.1,
   1.0E+300), whatever the locale; a NaN or an infinity then fails with KVAL_UNWRITABLE. */
extern KVAL_THREAD_LOCAL const char *KVAL_real_number_format;
#define KVAL_ROUND_TRIP_REALS "%R"
/* Its first character joins the names of a search path. Default "/". */
extern KVAL_THREAD_LOCAL const char *KVAL_parameter_path_delimiter;

/* The name of the root aggregate of every label the parsers build. */
#define KVAL_ROOT_NAME "The Container"
/* The read limit that a limit of 0 selects: 256 KiB. */
#define KVAL_DEFAULT_READ_LIMIT 0x40000UL

/* The message of a code: its own entry for a known code, "Illegal error code!" (entry 16)
   for any other value. Never null. */
const char *KVAL_error_message(int code);

/* One repair the lenient parser made (or a notice such as KVAL_SIZED_RECORDS). */
typedef struct KVAL_repair {
    int code;             /* the warning code, as KVAL_errno would show it */
    unsigned long offset; /* byte offset from the start of the text (a stream: of the read) */
} KVAL_repair;

/* The repairs of this thread's last scan or read (KVAL_scan_*, KVAL_read_aggregate,
   KVAL_get_PDS_EOL), in text order; *count (if not null) receives their number. Each such
   call starts a new list. The list stays valid until the thread's next such call or its
   end; it may miss entries only when memory ran out. Never null (an empty list when there were none). */
const KVAL_repair *KVAL_repairs(size_t *count);

/* What a read came to, decided once for every front end (KVAL_verdict below). */
enum {
    KVAL_CLEAN = 0,    /* every statement read as written */
    KVAL_REPAIRED = 1, /* read to its end; the lenient reader repaired faults, each one listed */
    KVAL_STOPPED = 2,  /* reading stopped at a fault, or found no statement at all (KVAL_EMPTY):
                          the tree holds the statements before it */
    KVAL_CUT = 3       /* cut at the read limit (KVAL_READ_LIMIT) */
};

/* A repair, or the fault that stopped a read, and its place. */
typedef struct KVAL_finding {
    int code;
    unsigned long offset; /* bytes from the start of the text (a stream: of the read) */
    unsigned long line;   /* from 1, by the reader's rules (a sized record is a line); 0: unknown */
    unsigned long column; /* from 1, in bytes; 0: unknown */
    const char *message;  /* what was expected and what was found; never null */
} KVAL_finding;

typedef struct KVAL_verdict {
    int outcome;                  /* KVAL_CLEAN ... KVAL_CUT */
    int code;                     /* the fault (STOPPED, CUT), else the first repair's code, else 0 */
    KVAL_finding stop;            /* STOPPED, CUT: the fault and its place; otherwise code 0 at the
                                     end of the text consumed */
    const KVAL_finding *repairs;  /* in text order; the sized-records notice is none of them */
    size_t repair_count;
    int sized_records;            /* the label came from a file of sized records */
    int incomplete;               /* memory ran out while repairs were listed: some may be
                                     missing, and the outcome is never KVAL_CLEAN */
} KVAL_verdict;

/* The verdict of this thread's last whole-label read: KVAL_scan_aggregate,
   KVAL_read_aggregate, their _with forms and KVAL_get_PDS_EOL (the end-of-file label, its
   offsets from where that read began). Valid until the thread's next scan or read; never
   null. Lines and columns are counted as the label is read: nothing is read twice. */
const KVAL_verdict *KVAL_last_verdict(void);

/* The settings of one call, for the _with functions; a null options pointer means this
   thread's settings (KVAL_strict, ...), which the functions without _with always use. */
typedef struct KVAL_options {
    int strict;                           /* as KVAL_strict */
    int verbatim_strings;                 /* as KVAL_verbatim_strings */
    const char *real_number_format;       /* as KVAL_real_number_format; null: "%#G" */
    const char *parameter_path_delimiter; /* as KVAL_parameter_path_delimiter; null: "/" */
} KVAL_options;

/* This thread's settings as one options value. */
KVAL_options KVAL_thread_options(void);

/* Every record a constructor, duplicate, parser or reader returns belongs to the caller,
   who releases it (and everything below it) with KVAL_free_parameter or KVAL_free_value. */

/* A new parameter. name and comment are copied (either may be null). classification 0 is
   derived: from the name (a special name such as GROUP or END, else KVAL_TOKEN), without a
   name from the value's kind. value is a KVAL_value for a KVAL_ASSIGNMENT, or a
   KVAL_parameter that becomes the first member of an aggregate; the new record owns it on
   success, the caller keeps it on failure. data is stored, never owned. Null on failure:
   KVAL_OUT_OF_MEMORY, KVAL_BAD_ARGUMENT (a classification without a classification bit),
   KVAL_ILLEGAL_SYNTAX (a value of the wrong kind for the classification). */
KVAL_parameter *KVAL_new_parameter(const char *name, int classification, void *value,
                                   const char *comment, void *data);
/* A new value. datum points to a long for KVAL_INTEGER, to a double for KVAL_REAL; for a
   string type it is the text (copied); for an array type it is the KVAL_value that becomes
   the first member (owned on success). base, for an integer: 0 is stored as 10,
   magnitudes 2..36 as given (negative: the number is negative in based notation), others
   fail. units is copied, or null. Type 0 gives an empty value. Null on failure:
   KVAL_OUT_OF_MEMORY, KVAL_BAD_ARGUMENT (a type without a type bit, a base out of range),
   KVAL_ILLEGAL_SYNTAX (an array member that is not a value). */
KVAL_value *KVAL_new_value(int type, const void *datum, int base, const char *units);
/* A deep copy of the parameter with everything below it, owned by the caller; data is
   copied as the pointer it is. Null with KVAL_OUT_OF_MEMORY, nothing left allocated. */
KVAL_parameter *KVAL_duplicate_parameter(const KVAL_parameter *parameter);
/* A deep copy of the value (members, strings, units), owned by the caller. Null with
   KVAL_OUT_OF_MEMORY, nothing left allocated. */
KVAL_value *KVAL_duplicate_value(const KVAL_value *value);
/* Releases the parameter and all it owns (name, comment, value or members), never data,
   at any depth and without allocating. Null does nothing. Leaves KVAL_errno alone. */
void KVAL_free_parameter(KVAL_parameter *parameter);
/* Releases the value and all it owns (string or members, units), at any depth and
   without allocating. Null does nothing. Leaves KVAL_errno alone. */
void KVAL_free_value(KVAL_value *value);
/* The number of members of the aggregate: 0 with KVAL_EMPTY when it has none; -1 with
   KVAL_BAD_ARGUMENT (null) or KVAL_ILLEGAL_SYNTAX (not an aggregate). */
int KVAL_count_parameters(const KVAL_parameter *aggregate);
/* The number of parameters in the aggregate's whole subtree, the aggregate itself not
   counted; failures as KVAL_count_parameters, and -1 with KVAL_OUT_OF_MEMORY when a tree
   nested deeper than a few dozen levels finds no memory for the walk. After a positive
   result KVAL_errno may hold KVAL_EMPTY from an empty inner aggregate: judge by the result. */
int KVAL_count_all_parameters(const KVAL_parameter *aggregate);
/* The number of members of a set or sequence: 0 with KVAL_EMPTY when it has none; 1 with
   KVAL_ILLEGAL_SYNTAX for a single value; -1 with KVAL_BAD_ARGUMENT (null) or
   KVAL_ILLEGAL_SYNTAX (an empty value of type 0). */
int KVAL_count_values(const KVAL_value *value);
/* The number of values below a set or sequence, members of nested arrays included;
   otherwise as KVAL_count_values and KVAL_count_all_parameters. */
int KVAL_count_all_values(const KVAL_value *value);
/* The 0-based position of that very record among the aggregate's direct members; -1 with
   KVAL_EMPTY (not a member), KVAL_BAD_ARGUMENT (null aggregate) or KVAL_ILLEGAL_SYNTAX
   (not an aggregate). */
int KVAL_index_parameter(const KVAL_parameter *aggregate, const KVAL_parameter *parameter);
/* The 0-based position of that very record among the array's direct members; -1 with
   KVAL_EMPTY, KVAL_BAD_ARGUMENT or KVAL_ILLEGAL_SYNTAX as KVAL_index_parameter. */
int KVAL_index_value(const KVAL_value *array, const KVAL_value *value);

/* Appends the parameter as the aggregate's last member and returns the aggregate, which
   owns it from then on. Null on failure, the parameter still the caller's:
   KVAL_BAD_ARGUMENT (a null argument), KVAL_ILLEGAL_SYNTAX (not an aggregate, or not a
   parameter record), KVAL_OUT_OF_MEMORY. Never add a record that already belongs to a
   container, nor an aggregate to itself. Appends take amortised constant time: a list
   that appends bring to 64 members or more keeps spare slots behind its terminator and
   finds its end without counting; a list cut short by hand must have the slots cut off
   set to null (the old last one at least) before the next append, or the append lands
   behind them. */
KVAL_parameter *KVAL_add_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter);
/* Appends the value as the last member of a set or sequence and returns the array, which
   owns it from then on. Null on failure, the value still the caller's: KVAL_BAD_ARGUMENT,
   KVAL_ILLEGAL_SYNTAX (a single or empty value as array, an empty value to add),
   KVAL_OUT_OF_MEMORY. Its lists grow as KVAL_add_parameter's. */
KVAL_value *KVAL_add_value(KVAL_value *array, KVAL_value *value);
/* Finds the parameter (that very record) anywhere below the aggregate, takes it out of its
   member list and releases it; returns the given aggregate. Null with KVAL_EMPTY (not
   found, tree unchanged), KVAL_BAD_ARGUMENT, KVAL_ILLEGAL_SYNTAX (not an aggregate) or
   KVAL_OUT_OF_MEMORY (the list could not shrink, the parameter removed all the same; or,
   in a tree nested deeper than a few dozen levels, no memory for the walk that finds it,
   the tree unchanged: either way the tree is whole and the parameter not the caller's). */
KVAL_parameter *KVAL_remove_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter);
/* The same for a value anywhere below a set or sequence; returns the given array. */
KVAL_value *KVAL_remove_value(KVAL_value *array, KVAL_value *value);
/* Finds the parameter (that very record) anywhere below the aggregate and takes it out of
   its member list without releasing it: returns the parameter, which belongs to the
   caller from then on (with KVAL_OUT_OF_MEMORY when the list could not shrink; it is
   taken out all the same). Null with the tree unchanged: KVAL_EMPTY (not found, or an
   aggregate without members), KVAL_BAD_ARGUMENT, KVAL_ILLEGAL_SYNTAX (not an
   aggregate), KVAL_OUT_OF_MEMORY (no memory for the walk that finds it, as above). */
KVAL_parameter *KVAL_detach_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter);

/* Lexical scanning of zero-terminated text. An end argument, when not null, receives where
   scanning stopped on success, or where the fault lies on failure. Texts returned are
   malloc'ed and belong to the caller (release with free). */

/* The first character that is not white space, "&" or part of a comment (possibly the
   terminator). Null with KVAL_BAD_ARGUMENT (null text) or, strict, with
   KVAL_MISSING_COMMENT_END; lenient, an unterminated comment ends at the line end with
   that warning. Does not clear KVAL_errno. */
const char *KVAL_skip_white_space_and_comments(const char *text);
/* The text of the comments at the start of the text, or null when there are none
   (KVAL_NO_ERROR). Null on failure: KVAL_MISSING_COMMENT_END, KVAL_OUT_OF_MEMORY,
   KVAL_BAD_ARGUMENT. */
char *KVAL_scan_comments(const char *text, const char **end);
/* The contents of the quoted string after any white space (the first character is the
   quote mark), line breaks folded unless KVAL_verbatim_strings is set. Null with
   KVAL_MISSING_QUOTE_END, KVAL_OUT_OF_MEMORY, KVAL_BAD_ARGUMENT, or KVAL_NO_ERROR for an
   empty text. */
char *KVAL_scan_quoted_string(const char *text, const char **end);
/* The text of a "<...>" units string after white space and comments. Null with
   KVAL_ILLEGAL_SYNTAX (the next character is not "<"), KVAL_MISSING_UNITS_END (strict;
   lenient cuts the units at the next delimiter and warns), KVAL_MISSING_COMMENT_END,
   KVAL_OUT_OF_MEMORY or KVAL_BAD_ARGUMENT. */
char *KVAL_scan_units(const char *text, const char **end);
/* In a symbol (not null): the first reserved character, else the first non-printable
   one, else null. Never touches KVAL_errno. */
const char *KVAL_comb_symbol(const char *symbol);

/* Parsing from memory. Each clears KVAL_errno on entry; a lenient repair leaves a warning. */

/* Scans one number or string into the caller's empty value record (not null; type, datum
   and base are overwritten and nothing is released; units untouched; a string datum is
   then owned by the record). Returns 0 (KVAL_errno may hold a warning) or the code:
   KVAL_BAD_ARGUMENT, KVAL_ILLEGAL_SYNTAX, KVAL_EMPTY, KVAL_MISSING_QUOTE_END,
   KVAL_NUMBER_OVERFLOW (strict), KVAL_RESERVED_CHARACTER, KVAL_MISSING_COMMENT_END,
   KVAL_OUT_OF_MEMORY. */
int KVAL_scan_datum(KVAL_value *value, const char *text, const char **end);
/* A new value: a single element, or a set or sequence (its elements may carry units),
   owned by the caller. Null with the code of the fault and end at its place. */
KVAL_value *KVAL_scan_value(const char *text, const char **end);
/* A new statement with the comments before it, owned by the caller; end receives the start
   of the next statement. Null with the code of the fault (KVAL_EMPTY when no statement is
   left) and end at its place. */
KVAL_parameter *KVAL_scan_parameter(const char *text, const char **end);
/* A whole label as a root KVAL_GROUP named "The Container", owned by the caller. A PVL
   fault (codes 4 and up) returns the statements read before it, with the code in
   KVAL_errno and end at the fault. Null only with KVAL_OUT_OF_MEMORY or
   KVAL_BAD_ARGUMENT (null text). */
KVAL_parameter *KVAL_scan_aggregate(const char *text, const char **end);

/* Reads one label from the stream's current position and returns its root, a KVAL_GROUP
   named "The Container", owned by the caller. The stream stays the caller's; when it can
   be repositioned it is put back just after the consumed text. limit: the most bytes to
   read (0: 262144; all bits set: no limit); one byte more is looked at, and given back,
   to tell a label that ends at the limit from one that goes on. scanned, when not null, receives the bytes
   consumed. PVL faults (codes 4 to 14) give the tree read so far. A label that the limit
   cuts gives the statements before the cut one with KVAL_READ_LIMIT: the cut statement
   (one that bytes past the limit could still change) is not kept, and scanned and the
   stream stop at its start. Without a limit nothing is cut: a statement of any length is
   read, the window growing with it (KVAL_READ_LIMIT never ends such a read). A file of
   sized records is converted as it is read; the
   notice KVAL_SIZED_RECORDS is the first entry of KVAL_repairs (offset 0) and the code
   only when no fault, warning or cut gives another. Null with
   KVAL_BAD_ARGUMENT (no stream), KVAL_READ_ERROR (nothing could be read) or
   KVAL_OUT_OF_MEMORY, everything released. */
KVAL_parameter *KVAL_read_aggregate(FILE *stream, unsigned long limit, unsigned long *scanned);

/* KVAL_scan_aggregate, KVAL_read_aggregate, KVAL_write_parameter and KVAL_write_value with
   the settings of options instead of this thread's (which they leave alone). */
KVAL_parameter *KVAL_scan_aggregate_with(const char *text, const char **end, const KVAL_options *options);
KVAL_parameter *KVAL_read_aggregate_with(FILE *stream, unsigned long limit, unsigned long *scanned,
                                         const KVAL_options *options);
int KVAL_write_parameter_with(const KVAL_parameter *parameter, FILE *stream, int depth,
                              const KVAL_options *options);
int KVAL_write_value_with(const KVAL_value *value, FILE *stream, const KVAL_options *options);

/* Line and column of a place in a label, counted over its bytes in order, in pieces of
   any size: plain text counts line feeds; a file of sized records counts each record as
   a line, the column from the record's first data byte (a place inside a length prefix
   is column 1 of that record). line and column (both from 1, columns in bytes) are those
   of the place just after the bytes counted. */
typedef struct KVAL_position {
    unsigned long line;
    unsigned long column;
    unsigned long framing[3]; /* the count's own state */
} KVAL_position;
/* Starts a count at line 1, column 1. sized_records: 0 for plain text (the text of
   KVAL_scan_aggregate), positive for sized records, negative to let the first two bytes
   decide as KVAL_read_aggregate decides on the labels it reads (a control character other
   than white space as the second byte: sized records). A null position does nothing. */
void KVAL_start_position(KVAL_position *position, int sized_records);
/* Counts count bytes more; null arguments do nothing. */
void KVAL_count_position(KVAL_position *position, const void *bytes, size_t count);

/* The modes of KVAL_find_parameter: what its fourth argument is. */
enum {
    KVAL_FIND_ANY = 0,            /* unused: every parameter */
    KVAL_FIND_PATH = 1,           /* a name or path */
    KVAL_FIND_CLASSIFICATION = 2, /* classification bits as the pointer's value */
    KVAL_FIND_RECORD = 3,         /* the very record */
    KVAL_FIND_DATA = 4            /* a data pointer */
};

/* The next parameter below the aggregate, in depth-first pre-order after start (null: from
   the beginning; pass the previous result to go on), that matches the mode, which says
   what the fourth argument is: KVAL_FIND_ANY (0) unused, any parameter; KVAL_FIND_PATH (1)
   a name or path ("LINES", "IMAGE/LINES", "/IMAGE/LINES"; names without regard to case);
   KVAL_FIND_CLASSIFICATION (2) classification bits, all required, passed as the pointer's
   value: (const void *)(uintptr_t)KVAL_AGGREGATE; KVAL_FIND_RECORD (3) the very record to
   find; KVAL_FIND_DATA (4) a data pointer to compare. parent, when not null, receives
   the aggregate that holds the match. The result belongs to the tree. Null with
   KVAL_NO_ERROR when nothing (more) matches; null with KVAL_BAD_ARGUMENT (null aggregate,
   mode above 4, a null fourth argument in modes 1 and 3), KVAL_ILLEGAL_SYNTAX (not an
   aggregate), KVAL_EMPTY (no members, or start not below the aggregate) or
   KVAL_OUT_OF_MEMORY. */
KVAL_parameter *KVAL_find_parameter(KVAL_parameter *aggregate, const KVAL_parameter *start,
                                    unsigned int mode, const void *spec, KVAL_parameter **parent);
/* The next value below a set or sequence after start (as above) that matches: type 0 any;
   otherwise one carrying every bit of type and, when the fourth argument is not null, for
   an array type that very value, for a string type a string equal to that text without
   regard to case, for exactly KVAL_INTEGER / KVAL_REAL the long / double it points to.
   parent receives the array holding the match. Null with KVAL_NO_ERROR when nothing
   matches, or with KVAL_BAD_ARGUMENT, KVAL_ILLEGAL_SYNTAX (not an array), KVAL_EMPTY. */
KVAL_value *KVAL_find_value(KVAL_value *array, const KVAL_value *start, int type,
                            const void *spec, KVAL_value **parent);

/* Writes the parameter, or an aggregate with everything below it, as PVL text at depth
   tabs (members one level deeper; a negative depth writes no tabs at all); the root "The
   Container" is written as its members and END. Lines end with carriage return and line
   feed; a null stream means standard output; the stream is neither flushed nor closed.
   Returns 0, or the code after writing it into the output as a PVL comment:
   KVAL_BAD_ARGUMENT (null parameter, no name, a missing value), KVAL_NUMBER_OVERFLOW (an
   integer radix out of range), KVAL_UNWRITABLE (a name, string, units text or comment that
   no text reads back as, a closing statement below an aggregate, a NaN or an infinity
   with KVAL_ROUND_TRIP_REALS). */
int KVAL_write_parameter(const KVAL_parameter *parameter, FILE *stream, int depth);
/* Writes one value with its units, without a line end (null stream: standard output).
   Returns 0 or the code, KVAL_BAD_ARGUMENT, KVAL_NUMBER_OVERFLOW or KVAL_UNWRITABLE, with
   no error comment. */
int KVAL_write_value(const KVAL_value *value, FILE *stream);

/* The layouts of KVAL_write_label_styled. */
enum {
    /* KVAL_write_parameter's text at depth 0, byte for byte. */
    KVAL_STYLE_PVL = 0,
    /* As ISIS writes labels: two spaces of indentation a level, the "=" of an aggregate's
       assignments aligned (their names padded to the longest), Object = X ... End_Object and
       Group = X ... End_Group, End last, names as they are in the tree, lines ended by a
       line feed, comments as lines that begin with "#" (which the lenient reader reads). */
    KVAL_STYLE_ISIS = 1,
    /* As PDS3 writes labels: the same indentation and alignment, the names of assignments
       and bare names in upper case (letters a to z), OBJECT = X ... END_OBJECT = X and
       GROUP = X ... END_GROUP = X, END last, lines ended by carriage return and line feed,
       comments as PVL comment lines. A line that would pass 80 columns is broken after the
       comma between two elements of a set or sequence, or at a space inside a quoted text
       (where reading folds the break back into that space), the next line beginning under
       the value's first element; an element or word too long for a line stays whole. */
    KVAL_STYLE_PDS3 = 2
};

/* Writes the parameter, or the whole tree below a root "The Container" (its members and
   then END), as a label in the style given. Every name, value and comment is the text
   KVAL_write_parameter writes for it, so what reads back is the same and the same trees
   are refused; a parameter that is not a root is written as the one statement or
   aggregate it is, without END. options: the settings of the call, null for this
   thread's (reals are written with its real_number_format). The text is made in memory
   and written to the stream (null: standard output), which is neither flushed nor closed,
   only when all of it could be made. Returns 0, or the code with nothing written:
   KVAL_BAD_ARGUMENT (a null parameter, no name, a missing value, a style not above),
   KVAL_NUMBER_OVERFLOW, KVAL_UNWRITABLE (as for KVAL_write_parameter; in the ISIS and
   PDS3 styles also any closing statement or END), KVAL_ILLEGAL_SYNTAX (nested deeper
   than the readers read) or KVAL_OUT_OF_MEMORY; KVAL_errno holds it too. */
int KVAL_write_label_styled(const KVAL_parameter *root, FILE *stream, int style, const KVAL_options *options);

/* Where a data object of a label lies: its file, byte offset and size. Found from the tree
   alone: in a PDS3 label every ^NAME pointer (n: record n of RECORD_BYTES; n <BYTES>:
   byte n; "FILE"; ("FILE", n); ("FILE", n <BYTES>); all counted from 1), at the top or
   inside an object such as OBJECT = FILE, RECORD_BYTES and the OBJECT it names taken from
   the innermost aggregate around it that has them; not pointers to descriptions (names
   ending in STRUCTURE, DESCRIPTION, DESC, CATALOG or MAP_PROJECTION), nor those inside an
   object with StartByte; in an ISIS label every object with StartByte (from 1), at any
   depth, ^NAME inside it naming a detached file; in a VICAR label (LBLSIZE first) the image
   records after the label and NLB binary header records, named IMAGE. The size is what
   the object's own description gives: a PDS3 IMAGE's LINES x (LINE_PREFIX_BYTES +
   LINE_SAMPLES x BANDS x SAMPLE_BITS/8 + LINE_SUFFIX_BYTES) (none when ENCODING_TYPE
   names a compression); a table's ROWS x (ROW_PREFIX_BYTES + ROW_BYTES +
   ROW_SUFFIX_BYTES); a QUBE's CORE_ITEMS x CORE_ITEM_BYTES when it has no suffix planes;
   else the object's BYTES. ISIS: Bytes, or for the cube's Core Samples x Lines x Bands x
   the bytes of its pixel Type, in whole tiles for Format = Tile. VICAR: N2 x N3 (else NL x
   NB) records of RECSIZE bytes, none when COMPRESS is other than NONE. Record counts need
   RECORD_BYTES and records of fixed length (RECORD_TYPE not VARIABLE_LENGTH). */
typedef struct KVAL_data_location {
    char *name;       /* as the label names the object: the pointer's name without "^", the
                         ISIS object's name (Core for a cube's pixels), IMAGE for VICAR; owned */
    char *file;       /* the file holding the data: the label's path for data in the label's
                         file, else the detached name relative to the label's directory, as an
                         entry there that differs only in letter case when the exact name is
                         absent; null for data in the label's file when no path was given; owned */
    int found;        /* non-zero: that file exists */
    long long offset; /* bytes from the start of the file (from 0); -1: not known */
    long long size;   /* bytes, cut at the end of the file when it is shorter; -1: not known */
    int truncated;    /* non-zero: the label gives more bytes than the file holds from offset on */
} KVAL_data_location;

/* Every data object of the label (a root the readers built), in label order; label_path
   is the file the label was read from (null: names resolve from the working directory).
   *count (if not null) receives their number. The list belongs to the caller, who
   releases it with KVAL_free_data_locations. Null with KVAL_EMPTY (no data object),
   KVAL_BAD_ARGUMENT (not an aggregate) or KVAL_OUT_OF_MEMORY. */
KVAL_data_location *KVAL_list_data_locations(const KVAL_parameter *root, const char *label_path, size_t *count);
/* The first data object of that name (without regard to case), as one record to release
   with KVAL_free_data_locations(location, 1). Null with KVAL_EMPTY when there is none,
   else as KVAL_list_data_locations. */
KVAL_data_location *KVAL_data_location_of(const KVAL_parameter *root, const char *label_path, const char *name);
/* Releases count records of a list (null does nothing). */
void KVAL_free_data_locations(KVAL_data_location *locations, size_t count);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

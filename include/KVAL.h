/* KVAL: reading, building, searching, editing and writing PVL labels.
   The records, codes, settings, error state and every core function. */
#ifndef KVAL_H
#define KVAL_H

#include <stdio.h>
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

/* Classification codes (bits 10 to 15). A parameter is an aggregate when
   (classification & 0x2400) == 0x2000. */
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
    KVAL_SIZED_RECORDS = 15
};

extern int KVAL_errno;
extern const char *const KVAL_errmsg[17];
extern int KVAL_strict;
extern int KVAL_verbatim_strings;
extern const char *KVAL_real_number_format;
extern const char *KVAL_parameter_path_delimiter;

KVAL_parameter *KVAL_new_parameter(const char *name, int classification, void *value,
                                   const char *comment, void *data);
KVAL_value *KVAL_new_value(int type, const void *datum, int base, const char *units);
KVAL_parameter *KVAL_duplicate_parameter(const KVAL_parameter *parameter);
KVAL_value *KVAL_duplicate_value(const KVAL_value *value);
void KVAL_free_parameter(KVAL_parameter *parameter);
void KVAL_free_value(KVAL_value *value);
int KVAL_count_parameters(const KVAL_parameter *aggregate);
int KVAL_count_all_parameters(const KVAL_parameter *aggregate);
int KVAL_count_values(const KVAL_value *value);
int KVAL_count_all_values(const KVAL_value *value);
int KVAL_index_parameter(const KVAL_parameter *aggregate, const KVAL_parameter *parameter);
int KVAL_index_value(const KVAL_value *array, const KVAL_value *value);

KVAL_parameter *KVAL_add_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter);
KVAL_value *KVAL_add_value(KVAL_value *array, KVAL_value *value);
KVAL_parameter *KVAL_remove_parameter(KVAL_parameter *aggregate, KVAL_parameter *parameter);
KVAL_value *KVAL_remove_value(KVAL_value *array, KVAL_value *value);

const char *KVAL_skip_white_space_and_comments(const char *text);
char *KVAL_scan_comments(const char *text, const char **end);
char *KVAL_scan_quoted_string(const char *text, const char **end);
char *KVAL_scan_units(const char *text, const char **end);
const char *KVAL_comb_symbol(const char *symbol);

int KVAL_scan_datum(KVAL_value *value, const char *text, const char **end);
KVAL_value *KVAL_scan_value(const char *text, const char **end);
KVAL_parameter *KVAL_scan_parameter(const char *text, const char **end);
KVAL_parameter *KVAL_scan_aggregate(const char *text, const char **end);

KVAL_parameter *KVAL_read_aggregate(FILE *stream, unsigned long limit, unsigned long *scanned);

KVAL_parameter *KVAL_find_parameter(KVAL_parameter *aggregate, const KVAL_parameter *start,
                                    unsigned int mode, const void *spec, KVAL_parameter **parent);
KVAL_value *KVAL_find_value(KVAL_value *array, const KVAL_value *start, int type,
                            const void *spec, KVAL_value **parent);

int KVAL_write_parameter(const KVAL_parameter *parameter, FILE *stream, int depth);
int KVAL_write_value(const KVAL_value *value, FILE *stream);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

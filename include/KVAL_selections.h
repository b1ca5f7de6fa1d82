/* Copying typed values of named parameters into application variables, driven by a table. */
#ifndef KVAL_SELECTIONS_H
#define KVAL_SELECTIONS_H

#include "KVAL.h"

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of a selection table; a table is an array of entries ended by one whose name is
   null. The table and the destination arrays are the caller's. */
typedef struct KVAL_selection {
    const char *name;  /* parameter name or path; null ends the table */
    int32_t type;      /* KVAL_INTEGER, KVAL_REAL or KVAL_STRING */
    int32_t count;     /* most values to copy */
    void *destination; /* int32_t[count], double[count] or char *[count] */
} KVAL_selection;

/* Null when no entry failed in this thread's last call, else the entry that failed last.
   An application that stores (const KVAL_selection *)-1 turns on a listing on standard
   error of what each call of that thread finds and copies; a call keeps that value unless
   it fails. Each thread has its own, null at its start. */
extern KVAL_THREAD_LOCAL const KVAL_selection *KVAL_selections_error; /* (const KVAL_selection *)-1 = listing mode */
/* For each entry, finds the first parameter of that name or path in the tree (depth first,
   without regard to case) and copies up to count of its values that carry every bit of
   type (the members of a set or sequence in order, or the single value) into destination:
   int32_t for KVAL_INTEGER (integers outside 32 bits take no slot), double for KVAL_REAL,
   char * for KVAL_STRING. Strings are pointers into the tree, valid as long as it is.
   Absent parameters, non-assignments and values of other types leave the destination
   untouched, so set defaults first. Returns the code, also left in KVAL_errno: 0;
   KVAL_BAD_ARGUMENT (no tree or table); KVAL_ILLEGAL_SYNTAX (an entry whose type matched
   a value but is none of the three, with KVAL_selections_error set to it); or the code the
   last entry's search left (KVAL_ILLEGAL_SYNTAX when the tree is not an aggregate,
   KVAL_EMPTY when it has no members, KVAL_OUT_OF_MEMORY). */
int KVAL_selections(KVAL_parameter *tree, const KVAL_selection *table);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

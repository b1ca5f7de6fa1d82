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

typedef struct KVAL_selection {
    const char *name;  /* parameter name or path; null ends the table */
    int32_t type;      /* KVAL_INTEGER, KVAL_REAL or KVAL_STRING */
    int32_t count;     /* most values to copy */
    void *destination; /* int32_t[count], double[count] or char *[count] */
} KVAL_selection;

extern const KVAL_selection *KVAL_selections_error; /* (const KVAL_selection *)-1 = listing mode */
int KVAL_selections(KVAL_parameter *tree, const KVAL_selection *table);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

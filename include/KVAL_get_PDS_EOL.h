/* Finding, reading and appending the end-of-file label of a VICAR image file. */
#ifndef KVAL_GET_PDS_EOL_H
#define KVAL_GET_PDS_EOL_H

#include "KVAL.h"

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

#ifdef __cplusplus
extern "C" {
#endif

KVAL_parameter *KVAL_get_PDS_EOL(FILE *stream, KVAL_parameter *tree);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

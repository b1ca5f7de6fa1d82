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

/* For a VICAR label with a non-zero EOL keyword: computes from LBLSIZE, RECSIZE, NLB, NL, NB,
   NBB, NS and FORMAT (BYTE or HALF) where the end-of-file label lies behind the image data,
   reads it from that offset of the stream (open for reading, seekable, the caller's),
   renames its root "EOL" and appends it as the last member of tree, which owns it from
   then on. Returns that aggregate. Null with the tree unchanged: KVAL_EMPTY (EOL absent or
   0, the ordinary outcome for other labels), KVAL_BAD_ARGUMENT (no stream or tree),
   KVAL_ILLEGAL_SYNTAX (a size keyword missing or 0, an unknown FORMAT), KVAL_READ_ERROR
   (the seek failed, or nothing could be read there), or the code of the selection, reader
   or append that failed. */
KVAL_parameter *KVAL_get_PDS_EOL(FILE *stream, KVAL_parameter *tree);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

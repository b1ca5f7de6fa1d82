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

/* The most bytes read of an end-of-file label (1 MiB), which bounds the memory a file can
   make the call take: at worst, a label of one-letter statements cut at the limit, a tree
   of about 36 MiB. Real end-of-file labels hold a few kilobytes. */
#define KVAL_EOL_READ_LIMIT 1048576UL

/* For a VICAR label with a non-zero EOL keyword: computes where the end-of-file label lies
   behind the image data, from LBLSIZE, RECSIZE, NLB, NL, NB, NBB, NS and FORMAT (BYTE: 1
   byte a pixel; HALF, WORD: 2; FULL, LONG, REAL: 4; DOUB, COMP: 8), or for compressed data
   (COMPRESS other than NONE, in any case) from EOCI1 + 2^32 x EOCI2; NL must be stated as
   an integer, 0 for a label or table file. Reads the label from that offset of the stream
   (open for reading, seekable, the caller's) with the read limit KVAL_EOL_READ_LIMIT,
   renames its root "EOL" and appends it as the last member of tree, which owns it from
   then on. Returns that aggregate, with the reader's code in KVAL_errno: a warning, such
   as KVAL_READ_LIMIT for a label cut at the limit (the statements before the cut are
   kept). Null with the tree unchanged: KVAL_EMPTY (EOL absent or 0, the ordinary outcome
   for other labels), KVAL_BAD_ARGUMENT (no stream or tree), KVAL_ILLEGAL_SYNTAX (LBLSIZE,
   NS, NB or FORMAT missing or 0, NL missing or not an integer, a negative size, an unknown
   FORMAT, NLB without RECSIZE, an offset that overflows; compressed: EOCI1 missing or an
   offset inside the front label), KVAL_READ_ERROR (the seek failed, or nothing could be
   read there), or the code of the selection, reader or append that failed. */
KVAL_parameter *KVAL_get_PDS_EOL(FILE *stream, KVAL_parameter *tree);
/* The same, reading the end-of-file label with the settings of options (null: this
   thread's); KVAL_last_verdict then tells that read's outcome. */
KVAL_parameter *KVAL_get_PDS_EOL_with(FILE *stream, KVAL_parameter *tree, const KVAL_options *options);

#ifdef __cplusplus
}
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif

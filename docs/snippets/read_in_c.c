#include <stdio.h>
#include "KVAL.h"

int main(int argc, char **argv) {
    FILE *file = fopen(argc > 1 ? argv[1] : "image.lbl", "rb");
    KVAL_parameter *label, *lines;
    unsigned long consumed = 0;
    const KVAL_repair *repairs;
    size_t count, i;
    if (file == NULL) return 1;
    label = KVAL_read_aggregate(file, 0, &consumed);
    fclose(file);
    if (label == NULL) { /* a failure: nothing to release */
        fprintf(stderr, "%s\n", KVAL_errmsg[KVAL_errno]);
        return 1;
    }
    if (KVAL_errno != KVAL_NO_ERROR) /* a tree with a warning, or cut short by a fault */
        fprintf(stderr, "code %d: %s\n", KVAL_errno, KVAL_error_message(KVAL_errno));
    repairs = KVAL_repairs(&count); /* every repair, even when the code is 0 */
    for (i = 0; i < count; ++i)
        fprintf(stderr, "repaired at byte %lu: %s\n", repairs[i].offset, KVAL_error_message(repairs[i].code));
    lines = KVAL_find_parameter(label, NULL, KVAL_FIND_PATH, "/IMAGE/LINES", NULL);
    if (lines != NULL) KVAL_write_parameter(lines, stdout, 0);
    printf("%lu bytes of label\n", consumed);
    KVAL_free_parameter(label); /* releases the whole tree */
    return lines == NULL;
}

#include <stdio.h>
#include "KVAL_get_PDS_EOL.h"

/* The integer at the path, or -1. */
static long integer(KVAL_parameter *label, const char *path) {
    KVAL_parameter *found = KVAL_find_parameter(label, NULL, KVAL_FIND_PATH, path, NULL);
    KVAL_value *value = found != NULL && found->classification == KVAL_ASSIGNMENT ? found->value.value : NULL;
    return value != NULL && value->type == KVAL_INTEGER ? (long)value->datum.integer : -1;
}

int main(int argc, char **argv) {
    FILE *file = fopen(argc > 1 ? argv[1] : "image.vic", "rb");
    KVAL_parameter *label;
    if (file == NULL) return 1;
    label = KVAL_read_aggregate(file, 0, NULL); /* the front label */
    if (label != NULL && KVAL_get_PDS_EOL(file, label) == NULL && KVAL_errno != KVAL_EMPTY)
        fprintf(stderr, "end-of-file label: %s\n", KVAL_error_message(KVAL_errno));
    fclose(file);
    if (label == NULL) return 1;
    printf("%ld lines of %ld samples, maximum %ld\n", integer(label, "/NL"), integer(label, "/NS"),
           integer(label, "/EOL/MAXIMUM"));
    KVAL_free_parameter(label);
    return 0;
}

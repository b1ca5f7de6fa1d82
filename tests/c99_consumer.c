/* A C99 program against the public C headers: builds a small tree and checks it. */
#include <stdio.h>
#include <string.h>

#include "KVAL.h"
#include "KVAL_get_PDS_EOL.h"
#include "KVAL_selections.h"

/* The aggregate test and the search modes by name, as a C program writes them. */
static int check_named_constants(KVAL_parameter *group, KVAL_parameter *assignment) {
    static const struct {
        int classification;
        int aggregate;
    } cases[] = {{KVAL_GROUP, 1},     {KVAL_OBJECT, 1}, {KVAL_END_GROUP, 0}, {KVAL_END_OBJECT, 0},
                 {KVAL_ASSIGNMENT, 0}, {KVAL_TOKEN, 0},  {KVAL_END, 0},       {KVAL_AGGREGATE, 1}};
    KVAL_parameter *parent = NULL;
    size_t row;
    int failures = 0;
    for (row = 0; row < sizeof cases / sizeof cases[0]; ++row)
        if ((KVAL_IS_AGGREGATE(cases[row].classification) != 0) != cases[row].aggregate) ++failures;
    if (KVAL_find_parameter(group, NULL, KVAL_FIND_PATH, "lines", &parent) != assignment || parent != group)
        ++failures;
    if (KVAL_find_parameter(group, NULL, KVAL_FIND_CLASSIFICATION, (const void *)(uintptr_t)KVAL_ASSIGNMENT,
                            NULL) != assignment)
        ++failures;
    if (KVAL_find_parameter(group, NULL, KVAL_FIND_RECORD, assignment, NULL) != assignment) ++failures;
    if (KVAL_find_parameter(group, NULL, KVAL_FIND_ANY, NULL, NULL) != assignment) ++failures;
    if (KVAL_find_parameter(group, NULL, KVAL_FIND_DATA, &failures, NULL) != NULL) ++failures;
    return failures;
}

int main(void) {
    long lines = 512;
    KVAL_value *value = KVAL_new_value(KVAL_INTEGER, &lines, 0, "pixels");
    KVAL_parameter *assignment = KVAL_new_parameter("LINES", KVAL_ASSIGNMENT, value, NULL, NULL);
    KVAL_parameter *group = KVAL_new_parameter("IMAGE", KVAL_GROUP, assignment, NULL, NULL);
    KVAL_parameter *copy;
    int failures = 0;
    if (value == NULL || assignment == NULL || group == NULL) {
        puts("construction failed");
        return 1;
    }
    if (KVAL_count_parameters(group) != 1 || KVAL_errno != KVAL_NO_ERROR) ++failures;
    if (value->datum.integer != 512 || value->base != 10 || strcmp(value->units, "pixels") != 0) ++failures;
    failures += check_named_constants(group, assignment);
    copy = KVAL_duplicate_parameter(group);
    if (copy == NULL || copy->value.parameters[0]->value.value->datum.integer != 512) ++failures;
    if (strcmp(KVAL_errmsg[KVAL_SIZED_RECORDS], "Sized (variable) records file.") != 0) ++failures;
    KVAL_free_parameter(copy);
    KVAL_free_parameter(group);
    printf("%d failures\n", failures);
    return failures != 0;
}

/*
 * Builds values and parameter trees for the tests through the library's own constructors and
 * append calls. Lists and aggregates start empty and take their members one by one, so their
 * storage grows by the same path that the list-size check examines. That check asks the allocator
 * how large a list's block is.
 */
#include "test_trees.h"

#include <gtest/gtest.h>

#include <malloc.h>

namespace test_trees {

void expect_list_slots(const void *list, std::size_t members, const std::string &where) {
    // One slot more than the members, for the terminator: 3 members need 4 slots, or 32 bytes with
    // 8-byte pointers.
    std::size_t needed = (members + 1) * sizeof(void *);
    std::size_t usable = malloc_usable_size(const_cast<void *>(list));
    if (exact_allocation_sizes)
        EXPECT_EQ(usable, needed) << where;
    else
        EXPECT_GE(usable, needed) << where;
}

KVAL_value *integer(long number, const char *units) { return KVAL_new_value(KVAL_INTEGER, &number, 10, units); }

KVAL_value *real(double number) { return KVAL_new_value(KVAL_REAL, &number, 0, nullptr); }

KVAL_value *array(int type, std::initializer_list<KVAL_value *> members) {
    KVAL_value *made = KVAL_new_value(type, nullptr, 0, nullptr);
    // A successful append returns the list it was given, so comparing with `made` also catches a
    // failure.
    for (KVAL_value *member : members) EXPECT_EQ(KVAL_add_value(made, member), made);
    return made;
}

KVAL_parameter *aggregate(int classification, const char *name, std::initializer_list<KVAL_parameter *> members) {
    KVAL_parameter *made = KVAL_new_parameter(name, classification, nullptr, nullptr, nullptr);
    for (KVAL_parameter *member : members) EXPECT_EQ(KVAL_add_parameter(made, member), made);
    return made;
}

KVAL_parameter *group(const char *name, std::initializer_list<KVAL_parameter *> members) {
    return aggregate(KVAL_GROUP, name, members);
}

KVAL_parameter *assignment(const char *name, long number, void *data) {
    return KVAL_new_parameter(name, KVAL_ASSIGNMENT, integer(number), nullptr, data);
}

}  // namespace test_trees

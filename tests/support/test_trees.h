// Small builders of records and trees for the tests, list-size checks, an allocation
// walk over fresh fixtures, and whether the address sanitizer's allocator is in use.
#ifndef KVAL_TEST_TREES_H
#define KVAL_TEST_TREES_H

#include <cstddef>
#include <initializer_list>
#include <string>

#include "KVAL.h"
#include "alloc_fail.h"

namespace test_trees {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// Only the sanitizer's allocator reports the size asked for; the plain one may keep a
// shrunk block at its old size.
constexpr bool exact_allocation_sizes = address_sanitizer;

// The list's block holds exactly `members` slots and the terminator, with no spare slot.
// Where the allocator does not report requested sizes it is only checked to be enough.
void expect_list_slots(const void *list, std::size_t members, const std::string &where);

KVAL_value *integer(long number, const char *units = nullptr);
KVAL_value *real(double number);

// Each member is appended in turn, and each append is expected to succeed.
KVAL_value *array(int type, std::initializer_list<KVAL_value *> members);
KVAL_parameter *aggregate(int classification, const char *name, std::initializer_list<KVAL_parameter *> members);
KVAL_parameter *group(const char *name, std::initializer_list<KVAL_parameter *> members);

KVAL_parameter *assignment(const char *name, long number, void *data = nullptr);

// Runs operate on a fresh fixture, for N = 1, 2, ..., with the Nth allocation after the
// fixture's construction refused. Returns the number of runs in which one was refused.
template <typename Build, typename Operate>
long walk_on_fresh(Build build, Operate operate) {
    return alloc_fail::walk([&](long nth) {
        alloc_fail::disarm();
        auto fixture = build();
        alloc_fail::fail_at(nth);
        operate(fixture);
    });
}

}  // namespace test_trees

#endif

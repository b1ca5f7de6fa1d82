// The count and find listings of KVAL_report, written to standard output after the label.
#ifndef KVAL_REPORT_LISTINGS_H
#define KVAL_REPORT_LISTINGS_H

#include <cstddef>

#include "KVAL.h"

namespace report {

// Ends the program when memory runs out (defined with main).
[[noreturn]] void out_of_memory();

// The parameter count of every aggregate, with the values of each one's direct members
// when with_values is set. Needs the parent index (paths.h).
void write_count_listing(const KVAL_parameter *root, bool with_values);

// Every parameter that the library's search by name or path finds, written with its path,
// or a line saying that there is none. Needs the parent index.
void write_find_listing(KVAL_parameter *root, const char *name);

// The find listing of each name of a profile, in the profile's order. Needs the parent index.
void write_profile_listing(KVAL_parameter *root, const char *const *names, std::size_t count);

}  // namespace report

#endif

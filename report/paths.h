// The parent index of KVAL_report: the records of a tree keep no link to their parent, so
// one walk of the tree (the library's search for any parameter) lists every parameter with
// the aggregate that holds it. A match is written with its path from the index, and the
// listings that go through the whole tree go through the index.
#ifndef KVAL_REPORT_PATHS_H
#define KVAL_REPORT_PATHS_H

#include <cstddef>

#include "KVAL.h"

namespace report {

struct placement {
    const KVAL_parameter *parameter;
    const KVAL_parameter *parent;
};

// Indexes every parameter below root; false when memory ran out. Made once, before any
// path is written: a path of a parameter that is not indexed starts with "?".
bool index_parents(KVAL_parameter *root);

// Every parameter below the root in the search's order: depth first, each aggregate before
// its members (count entries; none before the index is made).
const placement *parameters_in_order(std::size_t &count);

// Writes the path of the parameter as kval::path_through joins it: "/" for the root, else
// "/NAME/.../NAME" from the root down to the parameter.
void print_path(const KVAL_parameter *root, const KVAL_parameter *parameter);

}  // namespace report

#endif

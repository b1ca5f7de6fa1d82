// Paths of KVAL_report: the records of a tree keep no link to their parent, so one walk
// of the tree makes an index of every parameter's parent, by which a match is written
// with the path from the root down to it.
#ifndef KVAL_REPORT_PATHS_H
#define KVAL_REPORT_PATHS_H

#include "KVAL.h"

namespace report {

// Indexes every parameter below root; false when memory ran out. Made once, before any
// path is written: a path of a parameter that is not indexed starts with "?".
bool index_parents(KVAL_parameter *root);

// Writes "/" for the root, else "/NAME/.../NAME" from the root down to the parameter.
void print_path(const KVAL_parameter *root, const KVAL_parameter *parameter);

}  // namespace report

#endif

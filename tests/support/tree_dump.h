// The canonical dump of a tree that the reference trees of the shared corpus use: one line
// per statement, PATH TAB TAG TAB VALUE, depth first (format in the reference folder's README).
#ifndef KVAL_TREE_DUMP_H
#define KVAL_TREE_DUMP_H

#include <string>

#include "KVAL.h"

namespace tree_dump {

// The dump of the members of the root aggregate (the root itself has no line).
std::string dump(const KVAL_parameter *root);

}  // namespace tree_dump

#endif

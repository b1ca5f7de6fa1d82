// The statements of a label as the damage test compares them: each one as a single text
// (its name, its kind and the writer's text of its value), and the place where each starts.
#ifndef KVAL_LABEL_STATEMENTS_H
#define KVAL_LABEL_STATEMENTS_H

#include <cstddef>
#include <string>
#include <vector>

#include "KVAL.h"

namespace label_statements {

// Every statement below the root, depth first, aggregates included (by name and kind);
// paths play no part, so a statement that moved to another aggregate is still the same.
std::vector<std::string> of_tree(const KVAL_parameter *root);

// The offset of each statement's name in the text, in the order of of_tree's statements
// (closing statements and END have none); it stops at the first statement that fails.
std::vector<std::size_t> places(const std::string &text);

// The positions in original of the statements that damaged lacks, compared as multisets;
// of several equal statements the last ones count as the missing ones.
std::vector<std::size_t> missing(const std::vector<std::string> &original, const std::vector<std::string> &damaged);

}  // namespace label_statements

#endif

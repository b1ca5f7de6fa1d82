// Trees and values as text, for tests to compare, in one of four styles.
#ifndef KVAL_TREE_DUMP_H
#define KVAL_TREE_DUMP_H

#include <string>

#include "KVAL.h"

namespace tree_dump {

enum class style {
    // The canonical dump that the reference trees of the shared corpus use: one line per
    // statement, PATH TAB TAG TAB VALUE, depth first (format in the reference folder's
    // README); integers signed by their base, reals as the shortest text that reads back,
    // strings quoted and escaped, the members of a set sorted.
    reference,
    // One line, members apart by spaces: NAME=VALUE, a bare name, G:NAME{...}, O:NAME{...};
    // integers in decimal with "#base" unless the base is 10, reals as %g, strings bare.
    compact,
    // compact, with the kind of every datum shown: reals to 17 digits and "r", identifiers
    // bare, date-times after "@", texts in double and symbols in single quotes.
    marked,
    // Every field of every record, the root's too, one statement per line indented by its
    // depth: classification, name, comment; a value's type, datum (reals in hexadecimal,
    // integers with their base) and units. Two trees dump alike only when they are alike.
    exact,
};

// The dump of a tree: in the exact style the root and its members, in the others the
// members of the root aggregate (the root itself has no text). Empty for no tree.
std::string dump(const KVAL_parameter *root, style how = style::reference);

// One value, as the dump of an assignment shows it.
std::string value_text(const KVAL_value *value, style how);

}  // namespace tree_dump

#endif

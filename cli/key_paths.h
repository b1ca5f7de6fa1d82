// The keys of kval get and find: a name or path as the library's search takes it, with an
// optional [N] behind it that picks the Nth parameter the search finds (counting from 1,
// as the matches are counted: the first, the second...).
#ifndef KVAL_CLI_KEY_PATHS_H
#define KVAL_CLI_KEY_PATHS_H

#include <cstddef>
#include <string>
#include <vector>

#include "kval.hpp"

namespace kval_cli {

struct key_path {
    std::string given;  // as written on the command line, for headers and messages
    std::string path;   // without the [N]
    std::size_t nth = 0;  // 0: no [N] given
};

// The key of the text; false with the reason in *why for an empty path or an [N] that is
// no whole number from 1.
bool parse_key_path(const std::string &text, key_path &key, std::string *why);

// The parameters the key names, in the search's order: with [N], the Nth alone (or none).
std::vector<const KVAL_parameter *> parameters_named(const KVAL_parameter *tree, const key_path &key);

}  // namespace kval_cli

#endif

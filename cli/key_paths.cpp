// Keys with an optional index: the index is the last bracketed part, so a path holds no
// brackets of its own (PVL names hold none).
#include "key_paths.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace kval_cli {

namespace {

bool parse_index(const std::string &digits, std::size_t &nth) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    unsigned long long number = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || number == 0 || number > static_cast<unsigned long long>(SIZE_MAX)) return false;
    nth = static_cast<std::size_t>(number);
    return true;
}

}  // namespace

bool parse_key_path(const std::string &text, key_path &key, std::string *why) {
    key.given = text;
    key.path = text;
    key.nth = 0;
    if (!text.empty() && text.back() == ']') {
        std::size_t open = text.rfind('[');
        if (open == std::string::npos || !parse_index(text.substr(open + 1, text.size() - open - 2), key.nth)) {
            *why = "'" + text + "': the index in [N] is a whole number from 1 (the first match)";
            return false;
        }
        key.path.erase(open);
    }
    if (key.path.empty() || key.path.find_first_of("[]") != std::string::npos) {
        *why = "'" + text + "' is no parameter name or path";
        return false;
    }
    return true;
}

std::vector<const KVAL_parameter *> parameters_named(const KVAL_parameter *tree, const key_path &key) {
    std::vector<const KVAL_parameter *> found;
    std::size_t count = 0;
    for (const auto &match : kval::find(tree, key.path)) {
        ++count;
        if (key.nth == 0) {
            found.push_back(match.parameter);
        } else if (count == key.nth) {
            found.push_back(match.parameter);
            break;
        }
    }
    return found;
}

}  // namespace kval_cli

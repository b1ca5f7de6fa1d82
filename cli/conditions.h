// The conditions of kval find: KEY alone (the label has it), or KEY, an operator (=, !=, <,
// <=, >, >=) and a VALUE.
#ifndef KVAL_CLI_CONDITIONS_H
#define KVAL_CLI_CONDITIONS_H

#include <string>

#include "key_paths.h"

namespace kval_cli {

struct condition {
    enum comparison { present, equal, not_equal, less, less_equal, greater, greater_equal } how = present;
    key_path key;
    std::string value;
};

// The condition of the text: the key up to the first =, !, < or >. False with the reason.
bool parse_condition(const std::string &text, condition &wanted, std::string *why);

// Whether the label meets the condition: some parameter the key names (some element, for
// a set or sequence) compares so with the value. Numbers (an integer or real of the label
// against a VALUE that reads whole as a number) compare as numbers; a text other than a
// date and time is neither less nor more than a number; anything else compares as text,
// the value's text (a number's as kval get writes it) against VALUE, ignoring the case of
// ASCII letters.
bool holds(const KVAL_parameter *tree, const condition &wanted);

}  // namespace kval_cli

#endif

// Values as kval get writes them, as text that reads back: shared by get's tables and
// find's comparisons of text.
#ifndef KVAL_CLI_VALUE_TEXT_H
#define KVAL_CLI_VALUE_TEXT_H

#include <string>

#include "kval.hpp"

namespace kval_cli {

// A single value without its units: the text of a string, a number in its plain decimal
// form (a real in the shortest form that reads back the same); a set or sequence as JSON
// on one line.
std::string scalar_text(const KVAL_value *value);

// The value as a field: scalar_text, followed by " <UNITS>" when with_units and it has
// units. Empty for no value.
std::string value_text(const KVAL_value *value, bool with_units);

// The parameter as a field: its value's text, or a group or object as JSON on one line.
std::string parameter_text(const KVAL_parameter *parameter, bool with_units);

}  // namespace kval_cli

#endif

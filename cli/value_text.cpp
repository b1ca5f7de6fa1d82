#include "value_text.h"

#include "kval_json.hpp"

namespace kval_cli {

namespace {

kval::json_options one_line() {
    kval::json_options options;
    options.indent = 0;
    return options;
}

}  // namespace

std::string scalar_text(const KVAL_value *value) {
    if (value == nullptr) return std::string();
    if (kval::is_array(value)) return kval::to_json(value, one_line());
    if (std::optional<std::string_view> text = kval::as_string(value)) return std::string(*text);
    KVAL_value bare = *value;  // the number alone: its units follow only on request
    bare.units = nullptr;
    return kval::to_json(&bare, one_line());
}

std::string value_text(const KVAL_value *value, bool with_units) {
    std::string text = scalar_text(value);
    if (with_units && value != nullptr && !kval::is_array(value) && value->units != nullptr) text += std::string(" <") + value->units + ">";
    return text;
}

std::string parameter_text(const KVAL_parameter *parameter, bool with_units) {
    if (kval::is_aggregate(parameter)) return kval::to_json(parameter, one_line());
    return value_text(kval::value_of(parameter), with_units);
}

}  // namespace kval_cli

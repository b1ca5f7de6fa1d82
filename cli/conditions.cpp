#include "conditions.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "value_text.h"

namespace kval_cli {

namespace {

struct operator_spelling {
    const char *text;
    condition::comparison how;
};
// Two-character operators before the one-character ones they begin with.
const operator_spelling OPERATORS[] = {{"!=", condition::not_equal}, {"<=", condition::less_equal},
                                       {">=", condition::greater_equal}, {"=", condition::equal},
                                       {"<", condition::less}, {">", condition::greater}};

// An order of two values: negative, zero or positive.
template <typename T>
int order(T a, T b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

bool meets(condition::comparison how, int ordered) {
    switch (how) {
    case condition::equal: return ordered == 0;
    case condition::not_equal: return ordered != 0;
    case condition::less: return ordered < 0;
    case condition::less_equal: return ordered <= 0;
    case condition::greater: return ordered > 0;
    case condition::greater_equal: return ordered >= 0;
    case condition::present: break;
    }
    return true;
}

std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool orders(condition::comparison how) { return how != condition::equal && how != condition::not_equal; }

bool reads_as_number(const std::string &text) {
    double number = 0;
    auto read = std::from_chars(text.data(), text.data() + text.size(), number);
    return read.ec == std::errc() && read.ptr == text.data() + text.size();
}

// A number of the label against VALUE, when VALUE reads whole as one: integers exactly,
// else as doubles (NaN is unordered: it meets != alone). False when VALUE is no number.
bool compare_numbers(const KVAL_value *value, const std::string &wanted, condition::comparison how, bool &met) {
    const char *first = wanted.data(), *last = first + wanted.size();
    std::int64_t integer = 0;
    std::optional<std::int64_t> label_integer = kval::as_integer(value);
    auto read = std::from_chars(first, last, integer);
    if (label_integer && read.ec == std::errc() && read.ptr == last) {
        met = meets(how, order(*label_integer, integer));
        return true;
    }
    if (!reads_as_number(wanted)) return false;
    double real = 0;
    std::from_chars(first, last, real);
    double label_number = *kval::as_number(value);
    if (std::isnan(label_number) || std::isnan(real)) {
        met = how == condition::not_equal;
    } else {
        met = meets(how, order(label_number, real));
    }
    return true;
}

bool value_meets(const KVAL_value *value, const condition &wanted) {
    if (value == nullptr) return false;
    if (kval::is_array(value)) {
        for (const KVAL_value *element : kval::values(value))
            if (value_meets(element, wanted)) return true;
        return false;
    }
    bool met = false;
    if (kval::as_number(value) && compare_numbers(value, wanted.value, wanted.how, met)) return met;
    // A text is not more or less than a number: LINES>1000 leaves out LINES = "N/A". A date
    // and time is, in the order of its text: START_TIME>=2010.
    if (orders(wanted.how) && value->type != KVAL_DATE_TIME && reads_as_number(wanted.value)) return false;
    return meets(wanted.how, upper_case(scalar_text(value)).compare(upper_case(wanted.value)));
}

}  // namespace

bool parse_condition(const std::string &text, condition &wanted, std::string *why) {
    std::size_t at = text.find_first_of("=!<>");
    std::string key = text.substr(0, at);
    if (at != std::string::npos) {
        wanted.how = condition::present;
        for (const operator_spelling &spelling : OPERATORS) {
            if (text.compare(at, std::strlen(spelling.text), spelling.text) != 0) continue;
            wanted.how = spelling.how;
            wanted.value = text.substr(at + std::strlen(spelling.text));
            break;
        }
        if (wanted.how == condition::present) {
            *why = "'" + text + "': '!' goes only in '!='";
            return false;
        }
    }
    return parse_key_path(key, wanted.key, why);
}

bool holds(const KVAL_parameter *tree, const condition &wanted) {
    for (const KVAL_parameter *found : parameters_named(tree, wanted.key)) {
        if (wanted.how == condition::present) return true;
        if (!kval::is_aggregate(found) && value_meets(kval::value_of(found), wanted)) return true;
    }
    return false;
}

}  // namespace kval_cli

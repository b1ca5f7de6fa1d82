// A label tree (or one value) as JSON text. Header-only, on kval.hpp.
//
// The mapping (docs/guide.md shows it with an example):
// - An aggregate (the root, a GROUP, an OBJECT) is an object of its members in document
//   order; whether it was a GROUP or an OBJECT is not kept.
// - Members with the same name (compared exactly, as JSON keys are) become one key, at the
//   place of the first, whose value is an array of their values in document order.
// - A name without a value (a bare token) and an empty value are null; closing statements
//   and comments are left out.
// - Integers are numbers with every digit, the sign of a radix form applied (16#FF# is
//   255, -16#FF# is -255); json_options::quote_large_integers writes those beyond +-2^53
//   as strings of their decimal digits, for readers that hold numbers as doubles.
// - Reals are numbers in the shortest form that reads back to the same double, always
//   with a "." or an exponent so they stay reals; infinities and NaN (no JSON number)
//   are null.
// - Identifiers, symbols, texts, dates and times are strings; quotes, backslashes and
//   control characters are escaped, valid UTF-8 is kept, and every other byte (such as a
//   Latin-1 letter) is read as the Latin-1 character it would be (\u00e9 for 0xE9).
// - Sets and sequences are both arrays.
// - A value with units is an object {"value": ..., "units": "..."}.
// - A parameter that is not an aggregate gives the JSON of its value; a null pointer null.
//
// Lines are indented by json_options::indent spaces a level down to json_indent_levels
// levels; deeper lines are indented as at that level, so that the text of a tree nested
// without limit stays linear in the size of the tree. Exhausted memory throws
// std::bad_alloc (never std::terminate), with nothing left allocated.
#ifndef KVAL_JSON_HPP
#define KVAL_JSON_HPP

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kval.hpp"

namespace kval {

// The deepest level whose lines are indented further than the one above.
inline constexpr std::size_t json_indent_levels = 32;

struct json_options {
    int indent = 2;                     // spaces per level; 0 writes everything on one line
    bool quote_large_integers = false;  // integers beyond +-2^53 as strings of their digits
};

namespace detail {

// The length of the valid UTF-8 sequence at the start of the bytes, or 0 when they do not
// start one (overlong forms, surrogates and code points beyond U+10FFFF are not valid).
inline std::size_t utf8_sequence_length(const unsigned char *bytes, std::size_t count) noexcept {
    unsigned char lead = bytes[0];
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || count < length) return 0;
    for (std::size_t at = 1; at < length; ++at)
        if ((bytes[at] & 0xC0) != 0x80) return 0;
    unsigned char second = bytes[1];
    if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
    if (lead == 0xED && second > 0x9F) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;  // overlong
    if (lead == 0xF4 && second > 0x8F) return 0;  // beyond U+10FFFF
    return length;
}

inline void append_code_escape(std::string &out, unsigned code) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[(code >> 4) & 0xF];
    out += hex[code & 0xF];
}

inline void append_json_string(std::string &out, std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        unsigned char byte = bytes[at];
        if (byte >= 0x80) {
            std::size_t length = utf8_sequence_length(bytes + at, text.size() - at);
            if (length == 0) {
                append_code_escape(out, byte);  // a byte that is no UTF-8: its Latin-1 character
                at += 1;
            } else {
                out.append(text.data() + at, length);
                at += length;
            }
            continue;
        }
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                append_code_escape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
        }
        ++at;
    }
    out += '"';
}

inline void append_json_integer(std::string &out, const KVAL_value &value, const json_options &chosen) {
    signed_magnitude number = integer_of(value);
    char digits[24];
    auto written = std::to_chars(digits, digits + sizeof digits, number.magnitude);
    bool quoted = chosen.quote_large_integers && number.magnitude > (std::uint64_t{1} << 53);
    if (quoted) out += '"';
    if (number.negative) out += '-';
    out.append(digits, written.ptr);
    if (quoted) out += '"';
}

inline void append_json_real(std::string &out, double real) {
    if (!std::isfinite(real)) {
        out += "null";
        return;
    }
    char digits[32];
    auto written = std::to_chars(digits, digits + sizeof digits, real);
    std::string_view shown(digits, static_cast<std::size_t>(written.ptr - digits));
    out += shown;
    if (shown.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// Writes JSON from a stack of pending steps rather than by recursion, so that trees built
// through the interface, which may nest without limit, cannot exhaust the call stack.
class json_writer {
public:
    explicit json_writer(const json_options &chosen) : chosen_(chosen) {}

    void parameter(const KVAL_parameter *parameter) { run({step::parameter, parameter}); }
    void value(const KVAL_value *value) { run({step::value, value}); }

    std::string take() { return std::move(out_); }

private:
    struct step {
        enum kind { parameter, value, datum, key, units, open, next, close } what;
        const void *item = nullptr;  // the parameter, value or name of the step
        char bracket = 0;
        bool inline_members = false;
    };

    void run(step first) {
        pending_.push_back(first);
        while (!pending_.empty()) {
            step now = pending_.back();
            pending_.pop_back();
            take_step(now);
        }
    }

    // A step that expands into others queues them in order, ahead of what was pending.
    void queue(std::vector<step> &steps) {
        pending_.insert(pending_.end(), steps.rbegin(), steps.rend());
        steps.clear();
    }

    void take_step(const step &now) {
        switch (now.what) {
        case step::parameter: expand_parameter(static_cast<const KVAL_parameter *>(now.item)); break;
        case step::value: expand_value(static_cast<const KVAL_value *>(now.item)); break;
        case step::datum: expand_datum(*static_cast<const KVAL_value *>(now.item)); break;
        case step::key: key(static_cast<const char *>(now.item)); break;
        case step::units: append_json_string(out_, static_cast<const KVAL_value *>(now.item)->units); break;
        case step::open: open(now.bracket, now.inline_members); break;
        case step::next: next(now.inline_members); break;
        case step::close: close(now.bracket, now.inline_members); break;
        }
    }

    void expand_parameter(const KVAL_parameter *parameter) {
        if (parameter == nullptr) {
            out_ += "null";
        } else if (is_aggregate(parameter)) {
            expand_members(parameter);
        } else {
            expand_value(parameter->value.value);
        }
    }

    void expand_value(const KVAL_value *value) {
        if (value == nullptr || value->type == 0) {
            out_ += "null";
        } else if (value->units != nullptr) {
            std::vector<step> &steps = scratch_;
            steps.push_back({step::open, nullptr, '{'});
            steps.push_back({step::key, "value"});
            steps.push_back({step::datum, value});
            steps.push_back({step::next});
            steps.push_back({step::key, "units"});
            steps.push_back({step::units, value});
            steps.push_back({step::close, nullptr, '}'});
            queue(steps);
        } else {
            expand_datum(*value);
        }
    }

    void expand_datum(const KVAL_value &value) {
        if (value.type == KVAL_INTEGER) {
            append_json_integer(out_, value, chosen_);
        } else if (value.type == KVAL_REAL) {
            append_json_real(out_, value.datum.real);
        } else if ((value.type & KVAL_STRING) != 0) {
            append_json_string(out_, value.datum.string != nullptr ? value.datum.string : "");
        } else if ((value.type & KVAL_ARRAY) != 0) {
            expand_array(value);
        } else {
            out_ += "null";
        }
    }

    void expand_array(const KVAL_value &array) {
        bool simple = true;
        for (const KVAL_value *member : values(&array))
            if (member->units != nullptr || (member->type & KVAL_ARRAY) != 0) simple = false;
        // Arrays of plain numbers and strings stay on one line.
        std::vector<step> &steps = scratch_;
        steps.push_back({step::open, nullptr, '[', simple});
        bool first = true;
        for (const KVAL_value *member : values(&array)) {
            if (!first) steps.push_back({step::next, nullptr, 0, simple});
            first = false;
            steps.push_back({step::value, member});
        }
        steps.push_back({step::close, nullptr, ']', simple});
        queue(steps);
    }

    // The members grouped by name, each group at the place of its first member: a map
    // from name to group keeps this linear in the number of members.
    void expand_members(const KVAL_parameter *aggregate) {
        std::vector<std::vector<const KVAL_parameter *>> groups;
        std::unordered_map<std::string_view, std::size_t> group_of;
        for (const KVAL_parameter *member : kval::members(aggregate)) {
            if ((member->classification & KVAL_END_MARK) != 0) continue;
            std::string_view name = member->name != nullptr ? member->name : "";
            auto placed = group_of.emplace(name, groups.size());
            if (placed.second) groups.emplace_back();
            groups[placed.first->second].push_back(member);
        }
        if (groups.empty()) {
            out_ += "{}";
            return;
        }
        std::vector<step> &steps = scratch_;
        steps.push_back({step::open, nullptr, '{'});
        bool first = true;
        for (const auto &group : groups) {
            if (!first) steps.push_back({step::next});
            first = false;
            steps.push_back({step::key, group.front()->name != nullptr ? group.front()->name : ""});
            if (group.size() == 1) {
                steps.push_back({step::parameter, group.front()});
                continue;
            }
            steps.push_back({step::open, nullptr, '['});
            for (std::size_t at = 0; at < group.size(); ++at) {
                if (at > 0) steps.push_back({step::next});
                steps.push_back({step::parameter, group[at]});
            }
            steps.push_back({step::close, nullptr, ']'});
        }
        steps.push_back({step::close, nullptr, '}'});
        queue(steps);
    }

    void key(std::string_view name) {
        append_json_string(out_, name);
        out_ += chosen_.indent > 0 ? ": " : ":";
    }
    void open(char bracket, bool inline_members) {
        out_ += bracket;
        ++depth_;
        if (!inline_members) line_break();
    }
    void next(bool inline_members) {
        out_ += ',';
        if (inline_members) {
            if (chosen_.indent > 0) out_ += ' ';
        } else {
            line_break();
        }
    }
    void close(char bracket, bool inline_members) {
        --depth_;
        if (!inline_members) line_break();
        out_ += bracket;
    }
    void line_break() {
        if (chosen_.indent <= 0) return;
        out_ += '\n';
        std::size_t levels = depth_ < json_indent_levels ? depth_ : json_indent_levels;
        out_.append(levels * static_cast<std::size_t>(chosen_.indent), ' ');
    }

    const json_options &chosen_;
    std::string out_;
    std::vector<step> pending_;
    std::vector<step> scratch_;  // the steps of one expansion, before they are queued
    std::size_t depth_ = 0;
};

}  // namespace detail

// The parameter as JSON: an aggregate (a whole tree) as an object, anything else as its
// value. No line break at the end.
inline std::string to_json(const KVAL_parameter *parameter, const json_options &chosen = {}) {
    detail::json_writer writer(chosen);
    writer.parameter(parameter);
    return writer.take();
}
inline std::string to_json(const parameter_ptr &parameter, const json_options &chosen = {}) {
    return to_json(parameter.get(), chosen);
}
inline std::string to_json(const KVAL_value *value, const json_options &chosen = {}) {
    detail::json_writer writer(chosen);
    writer.value(value);
    return writer.take();
}
inline std::string to_json(const value_ptr &value, const json_options &chosen = {}) {
    return to_json(value.get(), chosen);
}

}  // namespace kval

#endif

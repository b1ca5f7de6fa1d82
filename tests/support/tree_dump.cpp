#include "tree_dump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#include "VESK_strings.h"

namespace tree_dump {

namespace {

bool one_line(style how) { return how == style::compact || how == style::marked; }

std::string escaped(const char *text, bool quote) {
    std::string out;
    for (const char *c = text ? text : ""; *c; ++c) {
        auto byte = static_cast<unsigned char>(*c);
        switch (byte) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"':
            out += quote ? "\\\"" : "\"";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                char code[8];
                std::snprintf(code, sizeof code, "\\x%02x", byte);
                out += code;
            } else {
                out += *c;
            }
        }
    }
    return out;
}

// Names and units: as they are on one line, escaped in the line styles.
std::string plain(const char *text, style how) {
    if (one_line(how)) return text ? text : "";
    return escaped(text, false);
}

std::string quoted(const char *text) { return text ? "\"" + escaped(text, true) + "\"" : "null"; }

// Numbers are shown the same whatever locale a test has set.
class c_numbers {
public:
    c_numbers() : previous_(uselocale(vesk::c_locale())) {}
    ~c_numbers() { uselocale(previous_); }
    c_numbers(const c_numbers &) = delete;
    c_numbers &operator=(const c_numbers &) = delete;

private:
    locale_t previous_;
};

std::string hex(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%#x", static_cast<unsigned>(code));
    return text;
}

std::string printed(const char *format, double real) {
    char text[64];
    std::snprintf(text, sizeof text, format, real);
    return text;
}

// The shortest %.<p>g text that reads back as the same double.
std::string shortest(double real) {
    if (std::isnan(real)) return "nan";
    if (std::isinf(real)) return real < 0 ? "-inf" : "inf";
    std::string out;
    for (int precision = 1; precision <= 17; ++precision) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", precision, real);
        out = text;
        if (std::strtod(text, nullptr) == real) break;
    }
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string real_text(double real, style how) {
    c_numbers numbers;
    switch (how) {
    case style::reference: return shortest(real);
    case style::compact: return printed("%g", real);
    case style::marked: return printed("%.17g", real) + "r";
    case style::exact: return printed("%a", real);
    }
    return std::string();
}

std::string integer_text(const KVAL_value &value, style how) {
    long long integer = value.datum.integer;
    if (how == style::reference) return std::to_string(value.base < 0 ? -integer : integer);
    if (how == style::exact) return "i" + std::to_string(integer) + "/b" + std::to_string(value.base);
    return std::to_string(integer) + (value.base != 10 ? "#" + std::to_string(value.base) : "");
}

std::string marked_string(const KVAL_value &value) {
    const std::string text = value.datum.string ? value.datum.string : "";
    switch (value.type) {
    case KVAL_IDENTIFIER: return text;
    case KVAL_DATE_TIME: return "@" + text;
    case KVAL_TEXT: return "\"" + text + "\"";
    case KVAL_SYMBOL: return "'" + text + "'";
    }
    return "type " + std::to_string(value.type);
}

std::string string_text(const KVAL_value &value, style how) {
    if (how == style::compact) return value.datum.string ? value.datum.string : "";
    if (how == style::marked) return marked_string(value);
    return "\"" + escaped(value.datum.string, true) + "\"";
}

std::string array_text(const KVAL_value &value, style how) {
    std::vector<std::string> members;
    for (KVAL_value **m = value.datum.list; m && *m; ++m) members.push_back(value_text(*m, how));
    bool set = value.type == KVAL_SET;
    if (set && how == style::reference) std::sort(members.begin(), members.end());
    std::string out = set ? "{" : "(";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + members[i];
    return out + (set ? "}" : ")");
}

std::string compact_members(const KVAL_parameter *aggregate, style how) {
    std::string out;
    for (KVAL_parameter **m = aggregate->value.parameters; m && *m; ++m) {
        const KVAL_parameter *p = *m;
        if (!out.empty()) out += " ";
        if (KVAL_IS_AGGREGATE(p->classification)) {
            out += (p->classification == KVAL_GROUP ? "G:" : "O:") + plain(p->name, how) + "{" +
                   compact_members(p, how) + "}";
        } else if (p->classification == KVAL_ASSIGNMENT) {
            out += plain(p->name, how) + "=" + value_text(p->value.value, how);
        } else {
            out += plain(p->name, how);
        }
    }
    return out;
}

std::string tag(const KVAL_parameter *p, style how) {
    if (how == style::exact) return hex(p->classification) + " c=" + quoted(p->comment);
    if (KVAL_IS_AGGREGATE(p->classification)) return (p->classification & 0x8000) ? "OBJECT" : "GROUP";
    return p->classification == KVAL_ASSIGNMENT ? "=" : "TOKEN";
}

std::string line_value(const KVAL_parameter *p, style how) {
    if (KVAL_IS_AGGREGATE(p->classification)) return std::string();
    if (how == style::exact || p->classification == KVAL_ASSIGNMENT) return value_text(p->value.value, how);
    return std::string();
}

void dump_line(const KVAL_parameter *p, const std::string &prefix, style how, std::string &out);

void dump_lines(const KVAL_parameter *aggregate, const std::string &prefix, style how, std::string &out) {
    for (KVAL_parameter **m = aggregate->value.parameters; m && *m; ++m) dump_line(*m, prefix, how, out);
}

void dump_line(const KVAL_parameter *p, const std::string &prefix, style how, std::string &out) {
    std::string path = prefix + (how == style::exact ? quoted(p->name) : plain(p->name, how));
    out += path + "\t" + tag(p, how) + "\t" + line_value(p, how) + "\n";
    if (KVAL_IS_AGGREGATE(p->classification)) dump_lines(p, path + "/", how, out);
}

}  // namespace

std::string value_text(const KVAL_value *value, style how) {
    if (value == nullptr) return how == style::exact ? "(no value)" : "{}";
    std::string out;
    if (how == style::exact) out = "V" + hex(value->type) + " ";
    if (value->type == KVAL_INTEGER) {
        out += integer_text(*value, how);
    } else if (value->type == KVAL_REAL) {
        out += real_text(value->datum.real, how);
    } else if (value->type & KVAL_STRING) {
        out += string_text(*value, how);
    } else if (value->type & KVAL_ARRAY) {
        out += array_text(*value, how);
    } else {
        out += "type " + std::to_string(value->type);
    }
    if (value->units != nullptr) out += " <" + plain(value->units, how) + ">";
    return out;
}

std::string dump(const KVAL_parameter *root, style how) {
    if (root == nullptr) return std::string();
    if (one_line(how)) return compact_members(root, how);
    std::string out;
    if (how == style::exact) {
        dump_line(root, "", how, out);
    } else {
        dump_lines(root, "", how, out);
    }
    return out;
}

}  // namespace tree_dump

#include "tree_dump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tree_dump {

namespace {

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
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                out += hex;
            } else {
                out += *c;
            }
        }
    }
    return out;
}

// The shortest %.<p>g text that reads back as the same double.
std::string real_text(double real) {
    if (std::isnan(real)) return "nan";
    if (std::isinf(real)) return real < 0 ? "-inf" : "inf";
    char text[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, real);
        if (std::strtod(text, nullptr) == real) break;
    }
    std::string out = text;
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string value_text(const KVAL_value *value);

std::string array_text(const KVAL_value *value) {
    std::vector<std::string> members;
    for (KVAL_value **m = value->datum.list; m && *m; ++m) members.push_back(value_text(*m));
    bool set = value->type == KVAL_SET;
    if (set) std::sort(members.begin(), members.end());
    std::string out = set ? "{" : "(";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + members[i];
    return out + (set ? "}" : ")");
}

std::string value_text(const KVAL_value *value) {
    if (value == nullptr) return "{}";
    std::string out;
    if (value->type == KVAL_INTEGER) {
        long long integer = value->datum.integer;
        out = std::to_string(value->base < 0 ? -integer : integer);
    } else if (value->type == KVAL_REAL) {
        out = real_text(value->datum.real);
    } else if (value->type & KVAL_STRING) {
        out = "\"" + escaped(value->datum.string, true) + "\"";
    } else {
        out = array_text(value);
    }
    if (value->units != nullptr) out += " <" + escaped(value->units, false) + ">";
    return out;
}

void dump_members(const KVAL_parameter *aggregate, const std::string &prefix, std::string &out) {
    for (KVAL_parameter **m = aggregate->value.parameters; m && *m; ++m) {
        const KVAL_parameter *p = *m;
        std::string path = prefix + escaped(p->name, false);
        if ((p->classification & 0x2400) == 0x2000) {
            out += path + ((p->classification & 0x8000) ? "\tOBJECT\t\n" : "\tGROUP\t\n");
            dump_members(p, path + "/", out);
        } else if (p->classification == KVAL_ASSIGNMENT) {
            out += path + "\t=\t" + value_text(p->value.value) + "\n";
        } else {
            out += path + "\tTOKEN\t\n";
        }
    }
}

}  // namespace

std::string dump(const KVAL_parameter *root) {
    std::string out;
    if (root != nullptr) dump_members(root, "", out);
    return out;
}

}  // namespace tree_dump

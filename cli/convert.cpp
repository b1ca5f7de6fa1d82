// kval convert: one label written again in the style of an archive (pvl, isis, pds3) or
// as JSON; with --from json, the JSON that kval json writes made into a label again. The
// JSON is read by kval json's mapping backwards: objects are groups (unless they are a
// value with its units), an array that holds groups is members of one name, any other
// array a sequence, null a bare name, a string an identifier or a date and time when it
// reads as one unquoted (else a text, or a symbol when it holds a double quote), true and
// false the identifiers TRUE and FALSE.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "kval_json.hpp"
#include "session.h"

namespace kval_cli {

namespace {

// A JSON document as read: strings decoded, numbers kept as their literal text.
struct json_value {
    enum kind_t { null, boolean, number, string, array, object } kind = null;
    std::string text;  // a string's bytes, a number's literal, "true" or "false"
    std::vector<json_value> elements;
    std::vector<std::pair<std::string, json_value>> members;  // in document order, repeats kept
};

// Deeper than any label the readers take, with its arrays, and far from the end of the
// stack for the recursive reading below.
constexpr int DEEPEST_JSON = 1024;

class json_reader {
public:
    explicit json_reader(const std::string &text) : text_(text) {}

    // The whole text as one document; false with the fault and its offset.
    bool document(json_value &out) {
        if (!value(out, 0)) return false;
        skip_space();
        return at_ == text_.size() || fail("text after the JSON document");
    }
    std::size_t fault_offset() const { return at_; }
    const std::string &fault() const { return fault_; }

private:
    bool fail(const std::string &message) {
        fault_ = message;
        return false;
    }
    void skip_space() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr && text_[at_] != '\0') ++at_;
    }
    bool next_is(char c) {
        skip_space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool value(json_value &out, int depth) {
        if (depth > DEEPEST_JSON) return fail("JSON nested too deeply");
        skip_space();
        if (at_ >= text_.size()) return fail("a JSON value expected, the text ended");
        char c = text_[at_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.kind = json_value::string;
            return string(out.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        for (const char *word : {"true", "false", "null"}) {
            if (text_.compare(at_, std::strlen(word), word) != 0) continue;
            out.kind = word[0] == 'n' ? json_value::null : json_value::boolean;
            out.text = word;
            at_ += std::strlen(word);
            return true;
        }
        return fail("a JSON value expected");
    }
    bool object(json_value &out, int depth) {
        out.kind = json_value::object;
        ++at_;
        if (next_is('}')) return true;
        do {
            skip_space();
            std::string name;
            if (at_ >= text_.size() || text_[at_] != '"') return fail("a quoted key expected");
            if (!string(name)) return false;
            if (!next_is(':')) return fail("':' expected after the key");
            out.members.emplace_back(std::move(name), json_value());
            if (!value(out.members.back().second, depth + 1)) return false;
        } while (next_is(','));
        return next_is('}') || fail("',' or '}' expected");
    }
    bool array(json_value &out, int depth) {
        out.kind = json_value::array;
        ++at_;
        if (next_is(']')) return true;
        do {
            out.elements.emplace_back();
            if (!value(out.elements.back(), depth + 1)) return false;
        } while (next_is(','));
        return next_is(']') || fail("',' or ']' expected");
    }
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(json_value &out) {
        std::size_t start = at_;
        auto digits = [&] {
            std::size_t first = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ > first;
        };
        if (text_[at_] == '-') ++at_;
        if (at_ < text_.size() && text_[at_] == '0') ++at_;
        else if (!digits()) return fail("a digit expected");
        if (at_ < text_.size() && text_[at_] == '.' && (++at_, !digits())) return fail("a digit expected after '.'");
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return fail("a digit expected in the exponent");
        }
        out.kind = json_value::number;
        out.text = text_.substr(start, at_ - start);
        return true;
    }
    bool hex4(unsigned &code) {
        if (text_.size() - at_ < 4) return fail("four hexadecimal digits expected after \\u");
        code = 0;
        for (int digit = 0; digit < 4; ++digit, ++at_) {
            char c = text_[at_];
            unsigned nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
            if (nibble == 16) return fail("four hexadecimal digits expected after \\u");
            code = code * 16 + nibble;
        }
        return true;
    }
    // \u0080 to \u00FF stand for the single bytes that kval json writes so (bytes that
    // are no UTF-8); every other code point becomes its UTF-8 bytes.
    bool escaped_code(std::string &out) {
        unsigned code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (text_.compare(at_, 2, "\\u") != 0) return fail("a low surrogate expected");
            at_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("a low surrogate expected");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("a low surrogate without its high one");
        }
        if (code < 0x100) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
        return true;
    }
    bool string(std::string &out) {
        ++at_;
        for (;;) {
            if (at_ >= text_.size()) return fail("the closing '\"' of a string expected");
            char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character inside a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return fail("an escape expected after '\\'");
            static const char escapes[] = "\"\\/bfnrt", meanings[] = "\"\\/\b\f\n\r\t";
            char escape = text_[at_++];
            const char *plain = escape != '\0' ? std::strchr(escapes, escape) : nullptr;
            if (escape == 'u') {
                if (!escaped_code(out)) return false;
            } else if (plain != nullptr) {
                out += meanings[plain - escapes];
            } else {
                return fail("an unknown escape");
            }
        }
    }

    const std::string &text_;
    std::size_t at_ = 0;
    std::string fault_;
};

bool is_units_object(const json_value &json) {
    if (json.kind != json_value::object || json.members.size() != 2) return false;
    const json_value *value = nullptr, *units = nullptr;
    for (const auto &member : json.members) {
        if (member.first == "value") value = &member.second;
        if (member.first == "units") units = &member.second;
    }
    return value != nullptr && units != nullptr && units->kind == json_value::string &&
           value->kind != json_value::object && value->kind != json_value::null;
}

bool is_group(const json_value &json) { return json.kind == json_value::object && !is_units_object(json); }

// An array of members of one name rather than a sequence: it holds a group.
bool holds_members(const json_value &json) {
    if (json.kind != json_value::array) return false;
    for (const json_value &element : json.elements)
        if (is_group(element)) return true;
    return false;
}

// A text with no other form, or one that reads back as the unquoted string it is.
int string_type(const std::string &text) {
    if (text.find('"') != std::string::npos) return KVAL_SYMBOL;
    const char *end = nullptr;
    kval::value_ptr scanned(KVAL_scan_value(text.c_str(), &end));
    bool bare = scanned && KVAL_errno == KVAL_NO_ERROR && end == text.c_str() + text.size() &&
                (scanned->type == KVAL_IDENTIFIER || scanned->type == KVAL_DATE_TIME) &&
                text == scanned->datum.string;
    return bare ? scanned->type : KVAL_TEXT;
}

class label_builder {
public:
    // The label of the document, or null with the reason.
    kval::parameter_ptr label(const json_value &document, std::string &reason) {
        if (!is_group(document)) {
            reason = "the JSON is not an object of a label's members";
            return nullptr;
        }
        kval::parameter_ptr root = kval::new_aggregate(kval::root_name);
        if (root && add_members(root.get(), document, "")) return root;
        reason = reason_.empty() ? kval::error_message(KVAL_errno) : reason_;
        return nullptr;
    }

private:
    bool refuse(const std::string &path, const std::string &why) {
        reason_ = path + ": " + why;
        return false;
    }
    bool add_members(KVAL_parameter *aggregate, const json_value &object, const std::string &path) {
        for (const auto &member : object.members) {
            const std::string &name = member.first;
            const json_value &json = member.second;
            if (name.empty() || name.find('\0') != std::string::npos)
                return refuse(path + "/" + name, "no name, or a name holding a NUL character");
            if (holds_members(json)) {
                for (const json_value &element : json.elements)
                    if (!add_member(aggregate, name, element, path + "/" + name)) return false;
            } else if (!add_member(aggregate, name, json, path + "/" + name)) {
                return false;
            }
        }
        return true;
    }
    bool add_member(KVAL_parameter *aggregate, const std::string &name, const json_value &json,
                    const std::string &path) {
        kval::parameter_ptr member;
        if (is_group(json)) {
            member = kval::new_aggregate(name, KVAL_GROUP);
            if (member && !add_members(member.get(), json, path)) return false;
        } else if (json.kind == json_value::null) {
            member.reset(KVAL_new_parameter(name.c_str(), KVAL_TOKEN, nullptr, nullptr, nullptr));
        } else {
            kval::value_ptr value = value_of(json, path);
            if (!value) return false;
            member = kval::new_assignment(name, std::move(value));
        }
        return kval::add(aggregate, std::move(member));
    }
    kval::value_ptr value_of(const json_value &json, const std::string &path) {
        switch (json.kind) {
        case json_value::boolean: return kval::new_string(json.text == "true" ? "TRUE" : "FALSE", KVAL_IDENTIFIER);
        case json_value::number: return number_of(json.text, path);
        case json_value::string:
            if (json.text.find('\0') != std::string::npos) return refused(path, "a NUL character has no PVL form");
            return kval::new_string(json.text, string_type(json.text));
        case json_value::array: return sequence_of(json, path);
        case json_value::object:
            if (is_group(json)) return refused(path, "a group inside a sequence has no PVL form");
            return value_with_units(json, path);
        case json_value::null: break;
        }
        return refused(path, "null inside an array has no PVL form");
    }
    kval::value_ptr refused(const std::string &path, const std::string &why) {
        refuse(path, why);
        return nullptr;
    }
    kval::value_ptr number_of(const std::string &literal, const std::string &path) {
        const char *first = literal.data(), *last = first + literal.size();
        if (literal.find_first_of(".eE") == std::string::npos) {
            std::int64_t integer = 0;
            if (std::from_chars(first, last, integer).ec != std::errc())
                return refused(path, "an integer beyond 64 bits");
            return kval::new_integer(integer);
        }
        double real = 0;
        if (std::from_chars(first, last, real).ec != std::errc()) return refused(path, "a number beyond the reals");
        return kval::new_real(real);
    }
    kval::value_ptr sequence_of(const json_value &json, const std::string &path) {
        kval::value_ptr sequence(KVAL_new_value(KVAL_SEQUENCE, nullptr, 0, nullptr));
        for (std::size_t at = 0; sequence && at < json.elements.size(); ++at) {
            kval::value_ptr element = value_of(json.elements[at], path + "[" + std::to_string(at) + "]");
            if (!element || !kval::add(sequence.get(), std::move(element))) return nullptr;
        }
        return sequence;
    }
    kval::value_ptr value_with_units(const json_value &json, const std::string &path) {
        const json_value *datum = nullptr, *units = nullptr;
        for (const auto &member : json.members) (member.first == "value" ? datum : units) = &member.second;
        if (units->text.find('\0') != std::string::npos) return refused(path, "a NUL character has no PVL form");
        kval::value_ptr value = value_of(*datum, path);
        if (!value) return nullptr;
        value->units = static_cast<char *>(std::malloc(units->text.size() + 1));
        if (value->units == nullptr) throw std::bad_alloc();
        std::memcpy(value->units, units->text.c_str(), units->text.size() + 1);
        return value;
    }

    std::string reason_;
};

// The line and column (from 1, in bytes) of an offset in the text.
diagnostic json_fault(const std::string &text, std::size_t offset, const std::string &message) {
    diagnostic fault;
    fault.error = true;
    fault.message = message;
    fault.offset = offset;
    fault.line = 1;
    std::size_t line_start = 0;
    for (std::size_t at = 0; at < offset && at < text.size(); ++at)
        if (text[at] == '\n') {
            ++fault.line;
            line_start = at + 1;
        }
    fault.column = offset - line_start + 1;
    return fault;
}

std::string whole_file(std::FILE *stream) {
    std::string text;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, got);
    return text;
}

kval::parameter_ptr tree_of_json(session &work, std::size_t index, std::string &err) {
    const std::string &file = work.name(index);
    std::string reason;
    file_ptr stream = work.inputs.open(index, &reason);
    if (!stream) {
        err = "kval: " + file + ": error: cannot open: " + reason + '\n';
        return nullptr;
    }
    std::string text = whole_file(stream.get());
    if (std::ferror(stream.get())) {
        err = "kval: " + file + ": error: cannot read: " + std::strerror(errno) + '\n';
        return nullptr;
    }
    json_value document;
    json_reader reader(text);
    if (!reader.document(document)) {
        err = "kval: " + diagnostic_line(file, json_fault(text, reader.fault_offset(), reader.fault()));
        return nullptr;
    }
    kval::parameter_ptr tree = label_builder().label(document, reason);
    if (!tree) err = "kval: " + file + ": error: " + reason + '\n';
    return tree;
}

kval::parameter_ptr tree_of_label(session &work, std::size_t index, std::string &err) {
    label_reading reading = work.read(index);
    err = error_lines(work.name(index), reading);
    if (reading.has_error()) return nullptr;
    return std::move(reading.tree);
}

const char *form_name(label_form form) {
    switch (form) {
    case label_form::pvl: return "pvl";
    case label_form::isis: return "isis";
    case label_form::pds3: return "pds3";
    case label_form::json: return "json";
    }
    return "";
}

// The tree in the chosen form; false with the writer's reason. Reals are written as the
// shortest text that reads back as the same number.
bool converted(const KVAL_parameter *tree, label_form form, std::string &text, std::string &reason) {
    if (form == label_form::json) {
        text = kval::to_json(tree) + '\n';
        return true;
    }
    kval::style layout = form == label_form::isis ? kval::style::isis
                         : form == label_form::pds3 ? kval::style::pds3 : kval::style::pvl;
    int code = KVAL_NO_ERROR;
    text = kval::to_string(tree, layout, &code);
    if (code == KVAL_NO_ERROR) return true;
    reason = std::string("cannot be written as ") + form_name(form) + ": " + kval::error_message(code);
    return false;
}

}  // namespace

int run_convert(session &work) {
    std::vector<char> failed(work.count(), 0);
    bool written = work.run([&](std::size_t index) {
        job_output output;
        kval::parameter_ptr tree = work.chosen.from_json ? tree_of_json(work, index, output.err)
                                                         : tree_of_label(work, index, output.err);
        std::string reason;
        failed[index] = !tree || !converted(tree.get(), work.chosen.convert_to, output.out, reason);
        if (tree && failed[index]) output.err += "kval: " + work.name(index) + ": error: " + reason + '\n';
        return output;
    });
    return written ? status_of(work, failed) : STATUS_FAILED;
}

}  // namespace kval_cli

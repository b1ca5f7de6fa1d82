// The writer's promise, checked on trees built through the API from a stream of bytes:
// every tree that the writer writes with the round-trip real setting reads back as the
// same tree, or the write fails with a code. The bytes choose the shape (assignments,
// tokens, groups and objects nested a few levels), every value type with units on
// elements and arrays, integers at the 64-bit edges in every base, reals from every
// binade (subnormals, zeros, infinities and NaNs included), and names, texts, units and
// comments drawn from all bytes and from the pieces that the reader treats specially.
// The written text is read back leniently from memory and from a stream, where it must
// give the same tree, and strictly, where it must give the same tree or a code.
// Shared by the fuzz target fuzz_write_read and the test suite's round-trip test.
#ifndef KVAL_ROUND_TRIP_ORACLE_H
#define KVAL_ROUND_TRIP_ORACLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KVAL.h"
#include "fuzz_support.h"

namespace round_trip {

// The bytes as a source of choices; past their end every choice is 0.
class source {
public:
    source(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    unsigned byte() { return position_ < size_ ? data_[position_++] : 0; }
    unsigned below(unsigned count) { return byte() % count; }
    std::uint64_t bits(int count) {
        std::uint64_t value = 0;
        for (int taken = 0; taken < count; taken += 8) value = value << 8 | byte();
        return count >= 64 ? value : value & ((std::uint64_t{1} << count) - 1);
    }
    bool exhausted() const { return position_ >= size_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Pieces that quoting, folding, verbatim marks, comments, units and numbers care about.
inline const char *const tricky_pieces[] = {
    "\\", "\"", "'", "''", "\\v", "\\'", "\n", "\r\n", "\t", "\f", "\v", " ", "  ", "-", "#", "/*", "*/",
    "<", ">", "=", ",", ";", "&", "(", "}", "A", "b", "1", ".", "E5", "\xC3\xA9", "\x7F", "GROUP",
    "END", "The Container", "INF", "NaN", "0x1F", "16#FF#", "12", "2020-01-01", "12:30", "+",
};
inline const char *const plain_words[] = {
    "IMAGE", "LINES", "N/A", "NULL", "UNK", "2020-01-01T00:00:00.000Z", "abc-", "x_1", "km/s", "DEG",
    "MSB_INTEGER", "Core", "i", "n", "e", "A.B", "/path/to/file.img",
};
inline const char *const special_names[] = {
    "GROUP", "END_GROUP", "END", "OBJECT", "BEGIN_GROUP", "end_object", "The Container", "group",
};

template <std::size_t N>
const char *pick(source &bytes, const char *const (&table)[N]) {
    return table[bytes.below(N)];
}

inline std::string some_text(source &bytes) {
    std::string text;
    switch (bytes.below(5)) {
    case 0:
    case 1:
        for (unsigned pieces = 1 + bytes.below(4); pieces > 0; --pieces) text += pick(bytes, tricky_pieces);
        break;
    case 2:
        for (unsigned length = bytes.below(12); length > 0; --length)
            text += static_cast<char>(1 + bytes.below(255));
        break;
    case 3:
        text = pick(bytes, plain_words);
        break;
    default:
        if (bytes.below(2) != 0) text = static_cast<char>(1 + bytes.below(255));
        break;
    }
    return text;
}

inline std::string some_name(source &bytes) {
    switch (bytes.below(8)) {
    case 0:
        return some_text(bytes);
    case 1:
        return pick(bytes, special_names);
    default:
        return pick(bytes, plain_words);
    }
}

inline std::int64_t some_integer(source &bytes) {
    static const std::int64_t edges[] = {0, 1, -1, INT64_MIN, INT64_MAX, INT64_MIN + 1, INT64_MAX - 1,
                                         2147483648LL, -2147483649LL, 255};
    if (bytes.below(2) == 0) return edges[bytes.below(sizeof edges / sizeof edges[0])];
    return static_cast<std::int64_t>(bytes.bits(64));
}

inline int some_base(source &bytes) {
    static const int bases[] = {10, 0, -10, 16, -16, 2, -2, 8, 36, -36};
    if (bytes.below(3) != 0) return bases[bytes.below(sizeof bases / sizeof bases[0])];
    int radix = 2 + static_cast<int>(bytes.below(35));
    return bytes.below(2) != 0 ? -radix : radix;
}

// Any bit pattern, so every binade comes up; sometimes a decimal that labels hold.
inline double some_real(source &bytes) {
    static const double decimals[] = {1.0, 0.1, 11.20537656, -142.8571429, 1e300, 5e-324, 1e21, 123456.0,
                                      -0.0, 2.5e-308, 0.000100000};
    if (bytes.below(4) == 0) return decimals[bytes.below(sizeof decimals / sizeof decimals[0])];
    std::uint64_t pattern = bytes.bits(64);
    double real;
    std::memcpy(&real, &pattern, sizeof real);
    return real;
}

inline KVAL_value *some_value(source &bytes, int depth) {
    std::string units = some_text(bytes);
    const char *unit_text = bytes.below(4) == 0 ? units.c_str() : nullptr;
    unsigned kind = bytes.below(depth < 3 ? 9 : 7);
    switch (kind) {
    case 0: {
        long integer = static_cast<long>(some_integer(bytes));
        return KVAL_new_value(KVAL_INTEGER, &integer, some_base(bytes), unit_text);
    }
    case 1: {
        double real = some_real(bytes);
        return KVAL_new_value(KVAL_REAL, &real, 0, unit_text);
    }
    case 2: case 3: case 4: case 5: case 6: {
        static const int types[] = {KVAL_TEXT, KVAL_SYMBOL, KVAL_IDENTIFIER, KVAL_DATE_TIME, KVAL_STRING};
        std::string text = kind >= 4 && bytes.below(2) == 0 ? pick(bytes, plain_words) : some_text(bytes);
        return KVAL_new_value(types[kind - 2], text.c_str(), 0, unit_text);
    }
    default: {
        KVAL_value *array = KVAL_new_value(kind == 7 ? KVAL_SET : KVAL_SEQUENCE, nullptr, 0, unit_text);
        for (unsigned members = bytes.below(4); members > 0 && array != nullptr; --members) {
            KVAL_value *member = some_value(bytes, depth + 1);
            if (member != nullptr && KVAL_add_value(array, member) == nullptr) KVAL_free_value(member);
        }
        return array;
    }
    }
}

inline KVAL_parameter *some_parameter(source &bytes, int depth) {
    std::string name = some_name(bytes);
    std::string comment = some_text(bytes);
    const char *comment_text = bytes.below(6) == 0 ? comment.c_str() : nullptr;
    unsigned kind = bytes.below(depth < 3 ? 6 : 4);
    if (kind <= 1) {
        KVAL_value *value = some_value(bytes, 0);
        if (value == nullptr) return nullptr;
        KVAL_parameter *assignment = KVAL_new_parameter(name.c_str(), KVAL_ASSIGNMENT, value, comment_text, nullptr);
        if (assignment == nullptr) KVAL_free_value(value);
        return assignment;
    }
    if (kind <= 3) return KVAL_new_parameter(name.c_str(), KVAL_TOKEN, nullptr, comment_text, nullptr);
    KVAL_parameter *aggregate =
        KVAL_new_parameter(name.c_str(), kind == 4 ? KVAL_GROUP : KVAL_OBJECT, nullptr, comment_text, nullptr);
    for (unsigned members = bytes.below(4); members > 0 && aggregate != nullptr; --members) {
        KVAL_parameter *member = some_parameter(bytes, depth + 1);
        if (member != nullptr && KVAL_add_parameter(aggregate, member) == nullptr) KVAL_free_parameter(member);
    }
    return aggregate;
}

inline KVAL_parameter *some_tree(source &bytes) {
    KVAL_parameter *root = KVAL_new_parameter("The Container", KVAL_GROUP, nullptr, nullptr, nullptr);
    for (int members = 0; members < 16 && root != nullptr && !bytes.exhausted(); ++members) {
        KVAL_parameter *member = some_parameter(bytes, 0);
        if (member != nullptr && KVAL_add_parameter(root, member) == nullptr) KVAL_free_parameter(member);
    }
    return root;
}

// Value kinds as the text tells them: the three unquoted string types are one (the reader
// tells an identifier from a date and time by its characters), any array but a set is a
// sequence.
inline int kind_of(int type) {
    if (type == KVAL_IDENTIFIER || type == KVAL_DATE_TIME || type == KVAL_STRING) return KVAL_STRING;
    if ((type & KVAL_ARRAY) && type != KVAL_SET) return KVAL_SEQUENCE;
    return type;
}

inline bool same_text(const char *first, const char *second) {
    return std::strcmp(first != nullptr ? first : "", second != nullptr ? second : "") == 0;
}

inline bool same_optional_text(const char *first, const char *second) {
    return (first == nullptr) == (second == nullptr) && (first == nullptr || std::strcmp(first, second) == 0);
}

// Null-terminated member lists (null when empty) of pairwise equal members.
template <typename Record>
bool same_lists(Record *const *first, Record *const *second, bool (*same)(const Record *, const Record *)) {
    static Record *const none[] = {nullptr};
    if (first == nullptr) first = none;
    if (second == nullptr) second = none;
    for (; *first != nullptr && *second != nullptr; ++first, ++second)
        if (!same(*first, *second)) return false;
    return *first == nullptr && *second == nullptr;
}

// Integers are the same number (integer times the sign of base) in the same radix.
inline bool same_value(const KVAL_value *first, const KVAL_value *second) {
    if (kind_of(first->type) != kind_of(second->type) || !same_optional_text(first->units, second->units)) return false;
    if (first->type & KVAL_ARRAY) return same_lists(first->datum.list, second->datum.list, same_value);
    if (first->type & KVAL_STRING) return same_text(first->datum.string, second->datum.string);
    if (first->type == KVAL_REAL) return std::memcmp(&first->datum.real, &second->datum.real, sizeof(double)) == 0;
    auto number = [](const KVAL_value *value) {
        __int128 integer = value->datum.integer;
        return value->base < 0 ? -integer : integer;
    };
    auto radix = [](const KVAL_value *value) {
        int base = value->base < 0 ? -value->base : value->base;
        return base == 0 ? 10 : base;
    };
    return number(first) == number(second) && radix(first) == radix(second);
}

inline bool same_parameter(const KVAL_parameter *first, const KVAL_parameter *second) {
    if (first->classification != second->classification || !same_text(first->name, second->name) ||
        !same_optional_text(first->comment, second->comment))
        return false;
    if (KVAL_IS_AGGREGATE(first->classification))
        return same_lists(first->value.parameters, second->value.parameters, same_parameter);
    const KVAL_value *a = first->value.value, *b = second->value.value;
    return (a == nullptr) == (b == nullptr) && (a == nullptr || same_value(a, b));
}

// How one written text reads back: "" when it keeps the promise, else what went wrong.
inline std::string check_reading(const KVAL_parameter *tree, const std::string &text, KVAL_options options,
                                 bool strict, bool from_stream) {
    options.strict = strict ? 1 : 0;
    KVAL_parameter *again;
    if (from_stream) {
        FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "rb");
        if (stream == nullptr) std::abort();
        again = KVAL_read_aggregate_with(stream, 0, nullptr, &options);
        std::fclose(stream);
    } else {
        again = KVAL_scan_aggregate_with(text.c_str(), nullptr, &options);
    }
    int code = KVAL_errno;
    bool same = again != nullptr && same_parameter(tree, again);
    KVAL_free_parameter(again);
    if (same || (strict && code != 0)) return "";
    std::string mode = strict ? "strict" : from_stream ? "lenient, from a stream" : "lenient";
    return "read back (" + mode + ", code " + std::to_string(code) + ") as another tree";
}

// Builds a tree from the bytes (the first chooses verbatim strings), writes it with the
// round-trip setting and reads it back. "" when the promise holds; otherwise a description
// with the written text.
inline std::string check(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return "";
    const KVAL_options options{0, data[0] & 1, KVAL_ROUND_TRIP_REALS, nullptr};
    source bytes(data + 1, size - 1);
    KVAL_parameter *tree = some_tree(bytes);
    if (tree == nullptr) return "";
    int code = -1;
    std::string text = fuzz_support::written(tree, 0, &code, &options);
    std::string fault;
    if (code == 0) {
        fault = check_reading(tree, text, options, false, false);
        if (fault.empty()) fault = check_reading(tree, text, options, false, true);
        if (fault.empty()) fault = check_reading(tree, text, options, true, false);
    } else if (std::strcmp(KVAL_error_message(code), KVAL_error_message(16)) == 0) {
        fault = "write failed with an unknown code " + std::to_string(code);
    }
    KVAL_free_parameter(tree);
    if (!fault.empty()) fault += (options.verbatim_strings ? " (verbatim strings)" : "") + std::string(":\n") + text;
    return fault;
}

}  // namespace round_trip

#endif

// Writing a tree, a parameter or a value back out as PVL text.
//
// Output is gathered in a buffer on the stack and handed to the stream with fwrite in
// large runs, so a label costs a handful of stream calls instead of one per token.
// Everything buffered is handed over before a call returns; the stream itself is never
// flushed or closed.
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"

using namespace kval_internal;

namespace {

constexpr char DEFAULT_REAL_FORMAT[] = "%#G";

struct output {
    FILE *stream;
    std::size_t used;
    char buffer[8192];
};

void flush(output &out) {
    if (out.used != 0) std::fwrite(out.buffer, 1, out.used, out.stream);
    out.used = 0;
}

void put(output &out, const char *text, std::size_t length) {
    if (length > sizeof out.buffer - out.used) {
        flush(out);
        if (length > sizeof out.buffer) {
            std::fwrite(text, 1, length, out.stream);
            return;
        }
    }
    std::memcpy(out.buffer + out.used, text, length);
    out.used += length;
}

void put(output &out, const char *text) { put(out, text, std::strlen(text)); }

void put(output &out, char character) {
    if (out.used == sizeof out.buffer) flush(out);
    out.buffer[out.used++] = character;
}

void put_line_break(output &out) { put(out, LINE_BREAK, sizeof LINE_BREAK - 1); }

void put_indentation(output &out, int depth) {
    static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    constexpr int run = static_cast<int>(sizeof tabs - 1);
    while (depth > 0) {
        int count = depth < run ? depth : run;
        put(out, tabs, static_cast<std::size_t>(count));
        depth -= count;
    }
}

void put_error_comment(output &out, int code) {
    put_line_break(out);
    put_line_break(out);
    put(out, COMMENT_START_DELIMITERS);
    put(out, " KVAL data error: ");
    put(out, message_for(code));
    put(out, ' ');
    put(out, COMMENT_END_DELIMITERS);
    put_line_break(out);
    put_line_break(out);
}

enum class real_argument { none, plain, long_double };

// What a real-number format asks for: exactly one floating-point conversion (flags
// "-+ #0", a width and a precision of at most three digits each, no length modifier
// or the no-op "l", or "L" for a long double), surrounded by any literal text with
// "%%" for a percent sign. Anything else (no conversion, two, "%n", "%s", "*" widths,
// positional arguments) is refused, so the application's setting can never make the
// formatting read an argument that is not there or write through a pointer.
real_argument classify_real_format(const char *format) {
    if (format == nullptr) return real_argument::none;
    real_argument found = real_argument::none;
    for (const char *cursor = format; *cursor != '\0'; ++cursor) {
        if (*cursor != '%') continue;
        ++cursor;
        if (*cursor == '%') continue;
        if (found != real_argument::none) return real_argument::none;
        while (*cursor != '\0' && std::strchr("-+ #0", *cursor) != nullptr) ++cursor;
        for (int digits = 0; *cursor >= '0' && *cursor <= '9'; ++cursor)
            if (++digits > 3) return real_argument::none;
        if (*cursor == '.') {
            ++cursor;
            for (int digits = 0; *cursor >= '0' && *cursor <= '9'; ++cursor)
                if (++digits > 3) return real_argument::none;
        }
        real_argument kind = real_argument::plain;
        if (*cursor == 'l') {
            ++cursor;
        } else if (*cursor == 'L') {
            kind = real_argument::long_double;
            ++cursor;
        }
        if (*cursor == '\0' || std::strchr("aAeEfFgG", *cursor) == nullptr) return real_argument::none;
        found = kind;
    }
    return found;
}

// Whether arithmetic rounds to nearest, the default mode, told by arithmetic itself: any
// other mode moves one of these sums off 1. (No floating-point environment call, so
// that the library needs no maths library.)
bool rounding_to_nearest() {
    volatile double one = 1.0, tiny = 0x1p-60;
    return one + tiny == 1.0 && one - tiny == 1.0;
}

// The default "%#G" form of reals printed in fixed notation (exponents -4 to 5), the
// common case, without the formatting machinery: the six significant digits are the
// nearest integer to |real| times a power of ten. That product is exact to well within
// a millionth, so the integer is the correctly rounded one unless the product lies
// within that margin of a half; such near-ties, zero, the exponent form, values that
// are not finite and any rounding mode but the default return false and go to snprintf.
bool put_default_real_fixed(output &out, double real) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    static const double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    constexpr double FIRST = 100000, PAST_LAST = 1000000;
    constexpr double MARGIN = 1e-6;
    double magnitude = real < 0 ? -real : real;
    if (!(magnitude >= 0.0000999 && magnitude < 999999.6)) return false;
    if (!rounding_to_nearest()) return false;
    // The power of ten that brings the magnitude to six digits before the point.
    int scale = 0;
    while (scale < 9 && magnitude * powers_of_ten[scale] < FIRST) ++scale;
    double scaled = magnitude * powers_of_ten[scale];
    if (scaled < FIRST) return false;  // below 0.0001: six digits need the exponent form
    double whole = static_cast<double>(static_cast<std::uint32_t>(scaled));
    double fraction = scaled - whole;
    if (fraction > 0.5 - MARGIN && fraction < 0.5 + MARGIN) return false;
    double rounded = fraction > 0.5 ? whole + 1 : whole;
    if (rounded >= PAST_LAST) return false;
    char digits[6];
    auto significand = static_cast<std::uint32_t>(rounded);
    for (int index = 5; index >= 0; --index, significand /= 10)
        digits[index] = static_cast<char>('0' + significand % 10);
    // Six digits with the point after 6 - scale of them; scales 6 to 9 are the values
    // below one, written 0.000ddd with scale - 6 zeros after the point.
    char text[16];
    std::size_t length = 0;
    if (real < 0) text[length++] = '-';
    if (scale >= 6) {
        text[length++] = '0';
        text[length++] = '.';
        for (int zero = 6; zero < scale; ++zero) text[length++] = '0';
        std::memcpy(text + length, digits, 6);
        length += 6;
    } else {
        std::size_t before = static_cast<std::size_t>(6 - scale);
        std::memcpy(text + length, digits, before);
        length += before;
        text[length++] = '.';
        std::memcpy(text + length, digits + before, 6 - before);
        length += 6 - before;
    }
    put(out, text, length);
    return true;
#else
    (void)out;
    (void)real;
    return false;
#endif
}

// Formats with the "C" locale in force for this thread, so the decimal point is a
// period whatever locale the application chose. A result longer than the free room
// (a long literal text in the format) goes straight to the stream behind what is
// buffered.
void put_real(output &out, double real) {
    const char *format = KVAL_real_number_format;
    real_argument kind = classify_real_format(format);
    if (kind == real_argument::none) {
        format = DEFAULT_REAL_FORMAT;
        kind = real_argument::plain;
    }
    if (std::strcmp(format, DEFAULT_REAL_FORMAT) == 0 && put_default_real_fixed(out, real)) return;
    constexpr std::size_t usual_room = 512;
    if (sizeof out.buffer - out.used < usual_room) flush(out);
    char *place = out.buffer + out.used;
    std::size_t room = sizeof out.buffer - out.used;
    locale_t previous = uselocale(c_locale());
    int length = kind == real_argument::long_double
                     ? std::snprintf(place, room, format, static_cast<long double>(real))
                     : std::snprintf(place, room, format, real);
    if (length >= 0 && static_cast<std::size_t>(length) < room) {
        out.used += static_cast<std::size_t>(length);
    } else if (length >= 0) {
        flush(out);
        if (kind == real_argument::long_double)
            std::fprintf(out.stream, format, static_cast<long double>(real));
        else
            std::fprintf(out.stream, format, real);
    }
    uselocale(previous);
}

void put_unsigned_decimal(output &out, std::uint64_t magnitude, bool negative) {
    char digits[24];
    char *cursor = digits + sizeof digits;
    do {
        *--cursor = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--cursor = '-';
    put(out, cursor, static_cast<std::size_t>(digits + sizeof digits - cursor));
}

// The magnitude of a signed 64-bit number without overflow for the most negative one.
std::uint64_t magnitude_of(std::int64_t number) {
    return number < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(number)
                      : static_cast<std::uint64_t>(number);
}

int put_integer(output &out, std::int64_t integer, std::int32_t base) {
    std::int64_t radix = base < 0 ? -static_cast<std::int64_t>(base) : base;
    if (radix == 0 || radix == 10) {
        bool negative = (integer < 0) != (base < 0) && integer != 0;
        put_unsigned_decimal(out, magnitude_of(integer), negative);
        return 0;
    }
    if (radix < 2 || radix > 36) return KVAL_errno = KVAL_NUMBER_OVERFLOW;
    std::int64_t shown_base = integer < 0 ? -static_cast<std::int64_t>(base) : base;
    put_unsigned_decimal(out, static_cast<std::uint64_t>(radix), shown_base < 0);
    put(out, '#');
    char digits[72];
    vesk::ulltostring(magnitude_of(integer), static_cast<int>(radix), digits);
    put(out, digits);
    put(out, '#');
    return 0;
}

// An apostrophe inside a single-quoted string is written twice, as VICAR labels write it,
// so that the lenient reader takes it back as one (an escaped one stays as it is).
void put_quoted(output &out, char quote, const char *text) {
    put(out, quote);
    const char *rest = text;
    const char *mark = quote == '\'' ? text : nullptr;
    while (mark != nullptr && (mark = std::strchr(mark, '\'')) != nullptr) {
        if (mark == text || mark[-1] != '\\') {
            put(out, rest, static_cast<std::size_t>(mark - rest) + 1);
            rest = mark;
        }
        ++mark;
    }
    if (rest != nullptr) put(out, rest);
    put(out, quote);
}

int put_value(output &out, const KVAL_value *value, int array_nesting);

// An unquoted string ending in "-" at the end of a line would be joined with the next line
// when read back (ISIS breaks long values so): it is written quoted.
bool ends_broken_line(const char *text) {
    if (text == nullptr) return false;
    std::size_t length = std::strlen(text);
    return length >= 2 && text[length - 1] == '-';
}

int put_array(output &out, const KVAL_value *array, int array_nesting) {
    if (array_nesting > MAX_NESTING) return KVAL_errno = KVAL_ILLEGAL_SYNTAX;
    bool is_set = array->type == KVAL_SET;
    put(out, is_set ? '{' : '(');
    if (array->datum.list != nullptr) {
        for (KVAL_value *const *member = array->datum.list; *member != nullptr; ++member) {
            if (member != array->datum.list) put(out, ", ", 2);
            int code = put_value(out, *member, array_nesting);
            if (code != 0) return code;
        }
    }
    put(out, is_set ? '}' : ')');
    return 0;
}

int put_value(output &out, const KVAL_value *value, int array_nesting) {
    if (value == nullptr || value->type == 0) return KVAL_errno = KVAL_BAD_ARGUMENT;
    int type = value->type;
    int code = 0;
    if (type & KVAL_ARRAY) {
        code = put_array(out, value, array_nesting + 1);
    } else if (type & KVAL_STRING) {
        if (type == KVAL_TEXT)
            put_quoted(out, '"', value->datum.string);
        else if (type == KVAL_SYMBOL)
            put_quoted(out, '\'', value->datum.string);
        else if (ends_broken_line(value->datum.string))
            put_quoted(out, '"', value->datum.string);
        else if (value->datum.string != nullptr)
            put(out, value->datum.string);
    } else if (type == KVAL_REAL) {
        put_real(out, value->datum.real);
    } else {
        code = put_integer(out, value->datum.integer, value->base);
    }
    if (code != 0) return code;
    if (value->units != nullptr) {
        put(out, " <", 2);
        put(out, value->units);
        put(out, '>');
    }
    return 0;
}

void put_name(output &out, const char *name) {
    if (name[std::strcspn(name, WHITE_SPACE)] != '\0')
        put_quoted(out, '\'', name);
    else
        put(out, name);
}

void put_comment_lines(output &out, const char *comment, int depth) {
    for (;;) {
        const char *line_end = std::strchr(comment, '\n');
        std::size_t length = line_end ? static_cast<std::size_t>(line_end - comment) : std::strlen(comment);
        put_indentation(out, depth);
        put(out, COMMENT_START_DELIMITERS);
        put(out, comment, length);
        put(out, COMMENT_END_DELIMITERS);
        put_line_break(out);
        if (line_end == nullptr) return;
        comment = line_end + 1;
    }
}

// One statement line; the line stays unfinished when its value cannot be written.
int put_statement_line(output &out, int classification, const char *name, const KVAL_value *value,
                       int depth) {
    put_indentation(out, depth);
    const char *word = special_name_for(classification);
    put_name(out, word != nullptr ? word : name);
    if ((classification & KVAL_TOKEN) == 0) {
        put(out, " = ", 3);
        if (classification & KVAL_AGGREGATE) {
            put_name(out, name);
        } else {
            int code = put_value(out, value, 0);
            if (code != 0) return code;
        }
    }
    put_line_break(out);
    return 0;
}

int fail_with_comment(output &out, int code) {
    put_error_comment(out, code);
    return code;
}

int next_depth(int depth) { return depth < 0 || depth == INT_MAX ? depth : depth + 1; }

// `nesting` counts the aggregates between the parameter of the outermost call and this
// one. Hand-built trees may nest without limit; beyond the depth the parsers accept
// (plus the root around a label) writing stops, so recursion stays far from the end
// of the stack.
int put_parameter(output &out, const KVAL_parameter *parameter, int depth, int nesting) {
    if (parameter == nullptr || parameter->name == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        return fail_with_comment(out, KVAL_errno);
    }
    if (nesting > MAX_NESTING + 1) {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return fail_with_comment(out, KVAL_errno);
    }
    int classification = parameter->classification;
    bool aggregate = is_aggregate(classification);
    bool root = aggregate && std::strcmp(parameter->name, ROOT_NAME) == 0;
    if (parameter->comment != nullptr) put_comment_lines(out, parameter->comment, depth);
    if (!root) {
        const KVAL_value *value = aggregate ? nullptr : parameter->value.value;
        int code = put_statement_line(out, classification, parameter->name, value, depth);
        if (code != 0) return fail_with_comment(out, code);
    }
    if (!aggregate) return 0;
    int member_depth = root ? depth : next_depth(depth);
    if (parameter->value.parameters != nullptr) {
        for (KVAL_parameter *const *member = parameter->value.parameters; *member != nullptr; ++member) {
            int code = put_parameter(out, *member, member_depth, nesting + 1);
            if (code != 0) return fail_with_comment(out, code);
        }
    }
    if (root) {
        put_indentation(out, depth);
        put(out, special_name_for(KVAL_END));
        put_line_break(out);
        return 0;
    }
    int code = put_statement_line(out, classification | KVAL_END_MARK, parameter->name, nullptr, depth);
    if (code != 0) return fail_with_comment(out, code);
    return 0;
}

}  // namespace

extern "C" {

int KVAL_write_parameter(const KVAL_parameter *parameter, FILE *stream, int depth) {
    KVAL_errno = KVAL_NO_ERROR;
    output out;
    out.stream = stream != nullptr ? stream : stdout;
    out.used = 0;
    int code = put_parameter(out, parameter, depth, 0);
    flush(out);
    return code;
}

int KVAL_write_value(const KVAL_value *value, FILE *stream) {
    KVAL_errno = KVAL_NO_ERROR;
    output out;
    out.stream = stream != nullptr ? stream : stdout;
    out.used = 0;
    int code = put_value(out, value, 0);
    flush(out);
    return code;
}

}  // extern "C"

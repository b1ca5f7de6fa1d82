// Writing a tree, a parameter or a value back out as PVL text that reads back as the same
// tree: a name, string, units text or comment that the reader would take back otherwise
// is quoted or marked so that it comes back, or, when no text does, the write fails with
// KVAL_UNWRITABLE. What reads back as it is is written exactly as it always was.
//
// Output is gathered in a buffer on the stack and handed to the stream with fwrite in
// large runs, so a label costs a handful of stream calls instead of one per token.
// Everything buffered is handed over before a call returns; the stream itself is never
// flushed or closed.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "VESK_strings.h"
#include "internal.h"
#include "record_framer.h"
#include "scan.h"

using namespace kval_internal;

namespace {

constexpr char DEFAULT_REAL_FORMAT[] = "%#G";

struct output {
    FILE *stream;
    KVAL_options options;  // of the call
    bool root_member;      // the statement being written is a member of a label's root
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

// The shortest digits that read back to the same double (std::to_chars), given a decimal
// point when they have none, so that the text reads as a real and not as an integer.
int put_round_trip_real(output &out, double real) {
    if (!std::isfinite(real)) return KVAL_errno = KVAL_UNWRITABLE;
    char text[40];
    char *end = std::to_chars(text, text + sizeof text, real).ptr;
    char *exponent = std::find(text, end, 'e');
    put(out, text, static_cast<std::size_t>(exponent - text));
    if (std::find(text, exponent, '.') == exponent) put(out, ".0", 2);
    if (exponent != end) {
        put(out, 'E');
        put(out, exponent + 1, static_cast<std::size_t>(end - exponent - 1));
    }
    return 0;
}

// Formats with the "C" locale in force for this thread, so the decimal point is a
// period whatever locale the application chose. A result longer than the free room
// (a long literal text in the format) goes straight to the stream behind what is
// buffered.
int put_real(output &out, double real) {
    const char *format = out.options.real_number_format;
    if (format != nullptr && std::strcmp(format, KVAL_ROUND_TRIP_REALS) == 0)
        return put_round_trip_real(out, real);
    real_argument kind = classify_real_format(format);
    if (kind == real_argument::none) {
        format = DEFAULT_REAL_FORMAT;
        kind = real_argument::plain;
    }
    if (std::strcmp(format, DEFAULT_REAL_FORMAT) == 0 && put_default_real_fixed(out, real)) return 0;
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
    return 0;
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

// The number a value stands for is integer times the sign of base; +2^63 (INT64_MIN with a
// negative base) is outside the 64-bit range that the reader keeps, so it is not written.
int put_integer(output &out, std::int64_t integer, std::int32_t base) {
    std::int64_t radix = base < 0 ? -static_cast<std::int64_t>(base) : base;
    bool decimal = radix == 0 || radix == 10;
    if (!decimal && (radix < 2 || radix > 36)) return KVAL_errno = KVAL_NUMBER_OVERFLOW;
    if (integer == INT64_MIN && base < 0) return KVAL_errno = KVAL_NUMBER_OVERFLOW;
    if (decimal) {
        bool negative = (integer < 0) != (base < 0) && integer != 0;
        put_unsigned_decimal(out, magnitude_of(integer), negative);
        return 0;
    }
    std::int64_t shown_base = integer < 0 ? -static_cast<std::int64_t>(base) : base;
    put_unsigned_decimal(out, static_cast<std::uint64_t>(radix), shown_base < 0);
    put(out, '#');
    char digits[72];
    vesk::ulltostring(magnitude_of(integer), static_cast<int>(radix), digits);
    put(out, digits);
    put(out, '#');
    return 0;
}

// The writer's options with strict reading turned off.
KVAL_options lenient(KVAL_options options) {
    options.strict = 0;
    return options;
}

// The reader's view of a candidate text: checks scan with the writer's options in lenient
// mode (a form that only the lenient reader takes back is still written, as always) and
// leave the caller's error code as it was.
class reader_probe {
public:
    explicit reader_probe(const KVAL_options &options)
        : code_(KVAL_errno), options_(lenient(options)), context_(&options_) {
        KVAL_errno = KVAL_NO_ERROR;
    }
    ~reader_probe() { KVAL_errno = code_; }
    reader_probe(const reader_probe &) = delete;
    reader_probe &operator=(const reader_probe &) = delete;

    scan_context &context() { return context_; }

private:
    int code_;
    KVAL_options options_;
    repairs_paused repairs_;
    scan_context context_;
};

// A candidate text in a block of its own, as the scanners need it: terminated.
class candidate {
public:
    explicit candidate(std::size_t room) : text_(static_cast<char *>(std::malloc(room + 1))) {}
    ~candidate() { std::free(text_); }
    candidate(const candidate &) = delete;
    candidate &operator=(const candidate &) = delete;

    bool made() const { return text_ != nullptr; }
    void add(const char *text, std::size_t length) {
        std::memcpy(text_ + length_, text, length);
        length_ += length;
        text_[length_] = '\0';
    }
    void add(char character) { add(&character, 1); }
    const char *text() const { return text_; }
    std::size_t length() const { return length_; }

private:
    char *text_;
    std::size_t length_ = 0;
};

// Outcome of trying a candidate: it reads back (0), it does not (KVAL_UNWRITABLE), or it
// could not be tried (KVAL_OUT_OF_MEMORY).
int outcome(bool reads_back, bool out_of_memory) {
    if (reads_back) return 0;
    return out_of_memory ? KVAL_OUT_OF_MEMORY : KVAL_UNWRITABLE;
}

// Only a quote mark, a backslash (before the closing mark, or as part of a verbatim mark)
// or a line delimiter (folded away) inside a quoted text can make it read back otherwise.
bool plainly_quotable(const char *text, char quote) {
    for (; *text != '\0'; ++text)
        if (*text == quote || *text == '\\' || has_class(*text, LINE_END)) return false;
    return true;
}

// An apostrophe inside a single-quoted text is written twice, as VICAR labels write it,
// so that the lenient reader takes it back as one (an escaped one stays as it is).
void add_doubling_apostrophes(candidate &form, char quote, const char *text, std::size_t length) {
    for (std::size_t index = 0; index < length; ++index) {
        form.add(text[index]);
        if (quote == '\'' && text[index] == '\'' && (index == 0 || text[index - 1] != '\\')) form.add('\'');
    }
}

// The text between quote marks, with a verbatim mark behind it when asked: the reader drops
// a mark that ends the contents, so the mark keeps a closing backslash from escaping the
// quote, and a verbatim mark that ends the text from being dropped.
int try_quoted(candidate &form, char quote, const char *text, std::size_t length, bool mark,
               const KVAL_options &options) {
    form.add(quote);
    add_doubling_apostrophes(form, quote, text, length);
    if (mark) form.add(VERBATIM_STRING_DELIMITERS, 2);
    form.add(quote);
    reader_probe probe(options);
    const char *end = nullptr;
    char *contents = scan_quoted_string(form.text(), &end, probe.context());
    bool same = contents != nullptr && end == form.text() + form.length() && std::strcmp(contents, text) == 0;
    bool out_of_memory = contents == nullptr && KVAL_errno == KVAL_OUT_OF_MEMORY;
    std::free(contents);
    return outcome(same, out_of_memory);
}

int put_quoted(output &out, char quote, const char *text) {
    if (text == nullptr || plainly_quotable(text, quote)) {
        put(out, quote);
        if (text != nullptr) put(out, text);
        put(out, quote);
        return 0;
    }
    std::size_t length = std::strlen(text);
    int code = KVAL_UNWRITABLE;
    for (int marked = 0; marked <= (out.options.verbatim_strings ? 0 : 1) && code == KVAL_UNWRITABLE; ++marked) {
        candidate form(2 * length + 4);
        if (!form.made()) return KVAL_errno = KVAL_OUT_OF_MEMORY;
        code = try_quoted(form, quote, text, length, marked != 0, out.options);
        if (code == 0) put(out, form.text(), form.length());
    }
    return code == 0 ? 0 : KVAL_errno = code;
}

// Letters, digits and "_", "-", ".", "/", ":" read back as the same identifier or date and
// time unless the whole text reads as a number (also INF or NAN); a closing "-" would
// continue the value on the next line.
bool plainly_bare(const char *text) {
    const char *cursor = text;
    for (; *cursor != '\0'; ++cursor) {
        char c = *cursor;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::strchr("_-./:", c) != nullptr;
        if (!plain) return false;
    }
    if (cursor == text || cursor[-1] == '-') return false;
    char *stop = nullptr;
    int saved_errno = errno;
    strtod_l(text, &stop, c_locale());
    errno = saved_errno;
    return stop != cursor;
}

// Whether the text written without quotes reads back as an unquoted string (an
// identifier, or a date and time) with the very same text, and not as a number, a quoted
// string, a shorter token or nothing.
int reads_back_bare(const char *text, const KVAL_options &options) {
    if (plainly_bare(text)) return 0;
    reader_probe probe(options);
    KVAL_value read{};
    const char *end = nullptr;
    int code = scan_datum(&read, text, &end, probe.context());
    bool string = (read.type & KVAL_STRING) != 0;
    bool same = code == 0 && string && read.type != KVAL_TEXT && read.type != KVAL_SYMBOL &&
                end == text + std::strlen(text) && std::strcmp(read.datum.string, text) == 0;
    if (string) std::free(read.datum.string);
    return outcome(same, code == KVAL_OUT_OF_MEMORY);
}

int put_bare(output &out, const char *text) {
    if (text == nullptr) return 0;
    int code = reads_back_bare(text, out.options);
    if (code != 0) return KVAL_errno = code;
    put(out, text);
    return 0;
}

// The units text as the reader leaves it: words separated by single spaces, nothing that
// the reader skips (white space of other kinds, "&", comments) and no ">"; the reader's
// probe decides on text holding "=" or "<", which units do not run over.
int put_units(output &out, const char *units) {
    bool plain = *units != ' ';
    for (const char *cursor = units; *cursor != '\0' && plain; ++cursor)
        plain = !(has_class(*cursor, WHITE) && *cursor != ' ') && std::strchr("&/<=>", *cursor) == nullptr &&
                !(*cursor == ' ' && (cursor[1] == ' ' || cursor[1] == '\0'));
    if (!plain) {
        std::size_t length = std::strlen(units);
        candidate form(length + 2);
        if (!form.made()) return KVAL_errno = KVAL_OUT_OF_MEMORY;
        form.add('<');
        form.add(units, length);
        form.add('>');
        reader_probe probe(out.options);
        const char *end = nullptr;
        char *read = scan_units_from(form.text(), &end, probe.context());
        bool same = read != nullptr && end == form.text() + form.length() && std::strcmp(read, units) == 0;
        bool out_of_memory = read == nullptr && KVAL_errno == KVAL_OUT_OF_MEMORY;
        std::free(read);
        int code = outcome(same, out_of_memory);
        if (code != 0) return KVAL_errno = code;
    }
    put(out, " <", 2);
    put(out, units);
    put(out, '>');
    return 0;
}

int put_value(output &out, const KVAL_value *value, int array_nesting);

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

// A plain string, an identifier and a date and time are all written without quotes; the
// reader tells the last two apart by their characters and has no form for the first, so
// each comes back as the unquoted string kind that its text makes.
int put_value(output &out, const KVAL_value *value, int array_nesting) {
    if (value == nullptr || value->type == 0) return KVAL_errno = KVAL_BAD_ARGUMENT;
    int type = value->type;
    int code = 0;
    if (type & KVAL_ARRAY) {
        code = put_array(out, value, array_nesting + 1);
    } else if (type & KVAL_STRING) {
        if (type == KVAL_TEXT)
            code = put_quoted(out, '"', value->datum.string);
        else if (type == KVAL_SYMBOL)
            code = put_quoted(out, '\'', value->datum.string);
        else
            code = put_bare(out, value->datum.string);
    } else if (type == KVAL_REAL) {
        code = put_real(out, value->datum.real);
    } else {
        code = put_integer(out, value->datum.integer, value->base);
    }
    if (code != 0) return code;
    if (value->units != nullptr) return put_units(out, value->units);
    return 0;
}

// A name between quote marks: apostrophes, or double quotes where those do not read back.
int put_quoted_name(output &out, const char *name) {
    int code = put_quoted(out, '\'', name);
    if (code != KVAL_UNWRITABLE) return code;
    KVAL_errno = KVAL_NO_ERROR;
    return put_quoted(out, '"', name);
}

// A statement's own name is read up to "=", white space or ";". One that begins like a
// quoted string or a comment, or with a character that the value before it would take for
// more of itself (units, more elements, a closing bracket), or that holds a delimiter, an
// unprintable byte or a comment mark, is quoted (which only the lenient reader accepts). The value
// before it skips the "&" that join lines, so what follows a leading run of them counts.
bool bare_statement_name(const char *name) {
    const char *start = name + std::strspn(name, "&");
    bool bare = *start != '\0' && std::strchr("'\"#,(){}<>", *start) == nullptr &&
                !(start[0] == '/' && start[1] == '*');
    for (const char *cursor = name; *cursor != '\0' && bare; ++cursor)
        bare = !has_class(*cursor, NAME_END | UNPRINTABLE) && !opens_comment(cursor) &&
               !(cursor[0] == '*' && cursor[1] == '/');
    return bare;
}

// A name that reads as a statement word (GROUP, END, EndGroup...) would change the tree's
// shape even quoted, and an empty one is no name at all; only END followed by "=" reads
// back as an assignment of that name, EndGroup or EndObject with a value that is no string
// (which would name what they close), and either among the root's members, where nothing
// is open for it to close.
int put_statement_name(output &out, const char *name, const KVAL_value *assigned) {
    int word = classify_name(name);
    bool reads_as_word = word != KVAL_TOKEN && !(assigned != nullptr && word == KVAL_END);
    bool closes = dialect_closer(name, std::strlen(name)) != 0 && !out.root_member &&
                  (assigned == nullptr || (assigned->type & KVAL_STRING) != 0);
    if (*name == '\0' || reads_as_word || closes) return KVAL_errno = KVAL_UNWRITABLE;
    if (!bare_statement_name(name)) return put_quoted_name(out, name);
    put(out, name);
    return 0;
}

bool ends_with_hyphen(const char *text) { return *text != '\0' && text[std::strlen(text) - 1] == '-'; }

// An unquoted string whose "-" ends a line would be continued on the next line when read
// back (ISIS breaks long values so); the statement's terminator ";" ends it there.
void put_terminator(output &out) { put(out, ';'); }

bool ends_in_bare_hyphen(const KVAL_value *value) {
    int type = value->type;
    return (type & KVAL_STRING) && !(type & KVAL_ARRAY) && type != KVAL_TEXT && type != KVAL_SYMBOL &&
           value->units == nullptr && value->datum.string != nullptr && ends_with_hyphen(value->datum.string);
}

// An aggregate's name is its identifier value: bare where it reads back so, else quoted.
int put_aggregate_name(output &out, const char *name) {
    if (*name == '\0') return KVAL_errno = KVAL_UNWRITABLE;
    int code = reads_back_bare(name, out.options);
    if (code == KVAL_UNWRITABLE) return put_quoted_name(out, name);
    if (code != 0) return KVAL_errno = code;
    put(out, name);
    if (ends_with_hyphen(name)) put_terminator(out);
    return 0;
}

// Comment lines read back as the comment text only when no line of it holds "*/" or a
// line delimiter other than the line feeds that divide it.
int check_comment(const char *comment) {
    for (const char *cursor = comment; *cursor != '\0'; ++cursor)
        if ((has_class(*cursor, LINE_END) && *cursor != '\n') || (cursor[0] == '*' && cursor[1] == '/'))
            return KVAL_errno = KVAL_UNWRITABLE;
    return 0;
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
    int code = 0;
    if (word != nullptr)
        put(out, word);
    else if ((code = put_statement_name(out, name, classification == KVAL_ASSIGNMENT ? value : nullptr)) != 0)
        return code;
    if ((classification & KVAL_TOKEN) == 0) {
        put(out, " = ", 3);
        code = classification & KVAL_AGGREGATE ? put_aggregate_name(out, name) : put_value(out, value, 0);
        if (code != 0) return code;
        if (!(classification & KVAL_AGGREGATE) && ends_in_bare_hyphen(value)) put_terminator(out);
    }
    put_line_break(out);
    return 0;
}

int fail_with_comment(output &out, int code) {
    put_error_comment(out, code);
    return code;
}

// The statements that the readers keep below an aggregate; a closing statement or END
// there would end the aggregate or the label early when read back.
bool reads_back_as_member(int classification) {
    return classification == KVAL_TOKEN || classification == KVAL_ASSIGNMENT || classification == KVAL_GROUP ||
           classification == KVAL_OBJECT;
}

// The stream reader takes a label whose second byte is a control character for a file of
// sized records. Written without indentation, only a first statement that is a
// one-character bare name alone, or whose quoted name begins with a control character,
// starts so; a space before it keeps the label plain text.
bool starts_like_sized_records(KVAL_parameter *const *members) {
    const KVAL_parameter *first = members != nullptr ? members[0] : nullptr;
    if (first == nullptr || first->comment != nullptr || first->name == nullptr || *first->name == '\0' ||
        !(first->classification == KVAL_TOKEN || first->classification == KVAL_ASSIGNMENT))
        return false;
    const char *name = first->name;
    if (bare_statement_name(name)) return first->classification == KVAL_TOKEN && name[1] == '\0';
    return frames_sized_records(static_cast<unsigned char>(name[0]));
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
    // Only the aggregate handed to the outermost call can be the root: one of that name
    // further down is written as the aggregate it is, or what follows it would be lost.
    bool root = aggregate && nesting == 0 && is_root(parameter);
    if (nesting > 0 && !reads_back_as_member(classification)) {
        KVAL_errno = KVAL_UNWRITABLE;
        return fail_with_comment(out, KVAL_errno);
    }
    if (parameter->comment != nullptr) {
        if (check_comment(parameter->comment) != 0) return fail_with_comment(out, KVAL_errno);
        put_comment_lines(out, parameter->comment, depth);
    }
    if (!root) {
        const KVAL_value *value = aggregate ? nullptr : parameter->value.value;
        int code = put_statement_line(out, classification, parameter->name, value, depth);
        if (code != 0) return fail_with_comment(out, code);
    }
    if (!aggregate) return 0;
    int member_depth = root ? depth : next_depth(depth);
    if (root && depth <= 0 && starts_like_sized_records(parameter->value.parameters)) put(out, ' ');
    if (parameter->value.parameters != nullptr) {
        for (KVAL_parameter *const *member = parameter->value.parameters; *member != nullptr; ++member) {
            out.root_member = root;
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

// The output of one public call, to the stream (null: standard output) with the options of
// the call (null: the thread's settings).
void begin_output(output &out, FILE *stream, const KVAL_options *options) {
    KVAL_errno = KVAL_NO_ERROR;
    out.stream = stream != nullptr ? stream : stdout;
    out.options = options_for_call(options);
    out.root_member = false;
    out.used = 0;
}

int write_parameter(const KVAL_parameter *parameter, FILE *stream, int depth, const KVAL_options *options) {
    output out;
    begin_output(out, stream, options);
    int code = put_parameter(out, parameter, depth, 0);
    flush(out);
    return code;
}

int write_value(const KVAL_value *value, FILE *stream, const KVAL_options *options) {
    output out;
    begin_output(out, stream, options);
    int code = put_value(out, value, 0);
    flush(out);
    return code;
}

}  // namespace

extern "C" {

int KVAL_write_parameter(const KVAL_parameter *parameter, FILE *stream, int depth) {
    return write_parameter(parameter, stream, depth, nullptr);
}

int KVAL_write_value(const KVAL_value *value, FILE *stream) { return write_value(value, stream, nullptr); }

int KVAL_write_parameter_with(const KVAL_parameter *parameter, FILE *stream, int depth, const KVAL_options *options) {
    return write_parameter(parameter, stream, depth, options);
}

int KVAL_write_value_with(const KVAL_value *value, FILE *stream, const KVAL_options *options) {
    return write_value(value, stream, options);
}

}  // extern "C"

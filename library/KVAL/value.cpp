// Datum and value parsing: numbers in every notation, the string kinds, and sets and
// sequences with units after each element. Above each scanner, the rule it reads (notation
// as in lexical.cpp; wsc, quoted and units are the rules read there).
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "VESK_strings.h"
#include "internal.h"
#include "member_list.h"
#include "scan.h"

using namespace kval_internal;

namespace {

constexpr std::uint64_t LARGEST_POSITIVE = INT64_MAX;
constexpr std::uint64_t LARGEST_NEGATIVE = static_cast<std::uint64_t>(INT64_MAX) + 1;

int digit_value(char character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'a' && character <= 'z') return character - 'a' + 10;
    if (character >= 'A' && character <= 'Z') return character - 'A' + 10;
    return 64;
}

struct converted {
    const char *stop;        // where the conversion stopped; the start when nothing was read
    std::uint64_t magnitude; // saturated at UINT64_MAX
    bool negative;
    bool too_large;          // more than 64 bits of digits
};

// Reads the decimal digits at cursor, no more than 19 (their value cannot overflow) and none
// at or beyond limit, into magnitude; returns where it stopped.
const char *leading_decimal_digits(const char *cursor, const char *limit, std::uint64_t &magnitude) {
    constexpr std::ptrdiff_t SAFE_DIGITS = 19;
    const char *stop = limit - cursor > SAFE_DIGITS ? cursor + SAFE_DIGITS : limit;
    for (; cursor < stop && *cursor >= '0' && *cursor <= '9'; ++cursor)
        magnitude = magnitude * 10 + static_cast<unsigned>(*cursor - '0');
    return cursor;
}

// Reads an optional sign, an optional 0x / 0X prefix (when base is 16, or 0 to choose) and the
// digits of the base. Base 0 means hexadecimal after the prefix and decimal otherwise: PVL
// integers are decimal, a leading zero included.
converted convert_digits(const char *text, const char *limit, int base) {
    converted result{text, 0, false, false};
    const char *cursor = text;
    if (cursor < limit && (*cursor == '+' || *cursor == '-')) {
        result.negative = *cursor == '-';
        ++cursor;
    }
    if ((base == 0 || base == 16) && limit - cursor > 2 && cursor[0] == '0' &&
        (cursor[1] == 'x' || cursor[1] == 'X') && digit_value(cursor[2]) < 16) {
        cursor += 2;
        base = 16;
    }
    if (base == 0) base = 10;
    const char *digits = cursor;
    if (base == 10) cursor = leading_decimal_digits(cursor, limit, result.magnitude);
    const std::uint64_t headroom = UINT64_MAX / static_cast<unsigned>(base);
    for (; cursor < limit; ++cursor) {
        int digit = digit_value(*cursor);
        if (digit >= base) break;
        if (result.magnitude > headroom ||
            result.magnitude * base > UINT64_MAX - static_cast<unsigned>(digit)) {
            result.too_large = true;
            result.magnitude = UINT64_MAX;
        } else if (!result.too_large) {
            result.magnitude = result.magnitude * base + static_cast<unsigned>(digit);
        }
    }
    if (cursor != digits) result.stop = cursor;
    return result;
}

std::int64_t negated(std::uint64_t magnitude) {
    return static_cast<std::int64_t>(0 - magnitude);
}

// A range error in the token: strict fails, lenient keeps the nearest limit with a warning.
int out_of_range(const char *token, const char *token_end, const char **end, const scan_context &context) {
    if (end) *end = token_end;
    if (context.options.strict) {
        KVAL_errno = KVAL_NUMBER_OVERFLOW;
        return KVAL_NUMBER_OVERFLOW;
    }
    repair(KVAL_NUMBER_OVERFLOW, token);
    return 0;
}

// integer -> [sign] ( digits | ( '0x' | '0X' ) hex_digits ) | [sign] radix '#' [sign] radix_digits '#'
// Plain integer notation consuming the whole token, or the radix form radix#digits#.
// Returns true when the token is an integer (result and KVAL_errno then set).
bool scan_integer(KVAL_value *value, const char *token, const char *token_end, const char **end,
                  int *result, const scan_context &context) {
    converted plain = convert_digits(token, token_end, 0);
    if (plain.stop == token_end) {
        bool range_error;
        if (plain.negative) {
            range_error = plain.too_large || plain.magnitude > LARGEST_NEGATIVE;
            value->datum.integer = range_error ? INT64_MIN : negated(plain.magnitude);
        } else {
            range_error = plain.too_large || plain.magnitude > LARGEST_POSITIVE;
            value->datum.integer = range_error ? INT64_MAX : static_cast<std::int64_t>(plain.magnitude);
        }
        value->type = KVAL_INTEGER;
        value->base = 10;
        *result = range_error ? out_of_range(token, token_end, end, context) : 0;
        return true;
    }
    if (plain.stop == token || *plain.stop != '#') return false;
    // A radix that cannot be used, or a radix form that is not closed by the token's last
    // character, is no integer; the token is then a string and meets the reserved-character
    // rule for its "#".
    if (plain.too_large || plain.magnitude == 1 || plain.magnitude > 36) return false;
    int radix = static_cast<int>(plain.magnitude);
    converted digits = convert_digits(plain.stop + 1, token_end, radix);
    // radix#..# with nothing but a sign between the marks is no number and no word either.
    const char *inner = plain.stop + 1;
    if (inner < token_end && (*inner == '+' || *inner == '-')) ++inner;
    if (token_end - inner == 1 && *inner == '#') {
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        if (end) *end = plain.stop + 1;
        *result = KVAL_ILLEGAL_SYNTAX;
        return true;
    }
    if (digits.stop == plain.stop + 1 || digits.stop != token_end - 1 || *digits.stop != '#') return false;
    value->type = KVAL_INTEGER;
    value->base = plain.negative ? -radix : radix;
    // -2^63 in a radix form has no positive magnitude: it is kept as INT64_MIN with the
    // radix positive, which stands for the same number.
    if (plain.negative && !digits.negative && !digits.too_large && digits.magnitude == LARGEST_NEGATIVE) {
        value->datum.integer = INT64_MIN;
        value->base = radix;
        *result = 0;
        return true;
    }
    // Digits with their own sign reach as far as the conversion's: down to -2^63, the
    // nearest limit kept past it.
    if (digits.too_large || digits.magnitude > (digits.negative ? LARGEST_NEGATIVE : LARGEST_POSITIVE)) {
        value->datum.integer = digits.negative ? INT64_MIN : INT64_MAX;
        *result = out_of_range(token, token_end, end, context);
        return true;
    }
    value->datum.integer = digits.negative ? negated(digits.magnitude)
                                           : static_cast<std::int64_t>(digits.magnitude);
    *result = 0;
    return true;
}

bool may_start_real(char character) {
    switch (character) {
    case '+': case '-': case '.': case 'i': case 'I': case 'n': case 'N':
        return true;
    default:
        return character >= '0' && character <= '9';
    }
}

// Plain decimal reals ([sign] digits [. digits] [E [sign] digits]) whose digits fit in 53
// bits and whose power of ten is at most 22 are converted by one multiplication or division
// of two exact doubles: IEEE arithmetic rounds that once, giving the very double the
// platform conversion gives, at a fraction of its cost. Other plain decimal reals need
// rounding; anything else is the platform conversion's.
enum class decimal_reading { exact, needs_rounding, other };

decimal_reading exact_decimal(const char *token, const char *token_end, double &real) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    static const double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t EXACT_LIMIT = std::uint64_t{1} << 53;
    const char *cursor = token;
    bool negative = false;
    if (cursor < token_end && (*cursor == '+' || *cursor == '-')) negative = *cursor++ == '-';
    std::uint64_t significand = 0;
    int exponent = 0;
    bool digits = false;
    for (; cursor < token_end && *cursor >= '0' && *cursor <= '9'; ++cursor, digits = true) {
        significand = significand * 10 + static_cast<unsigned>(*cursor - '0');
        if (significand > EXACT_LIMIT) return decimal_reading::needs_rounding;
    }
    if (cursor < token_end && *cursor == '.') {
        for (++cursor; cursor < token_end && *cursor >= '0' && *cursor <= '9'; ++cursor, digits = true) {
            significand = significand * 10 + static_cast<unsigned>(*cursor - '0');
            // Past these bounds no written exponent (at most four digits) brings it back.
            if (significand > EXACT_LIMIT || --exponent < -10100) return decimal_reading::needs_rounding;
        }
    }
    if (!digits) return decimal_reading::other;
    if (cursor < token_end && (*cursor == 'e' || *cursor == 'E')) {
        ++cursor;
        bool negative_exponent = false;
        if (cursor < token_end && (*cursor == '+' || *cursor == '-')) negative_exponent = *cursor++ == '-';
        int written = 0, exponent_digits = 0;
        for (; cursor < token_end && *cursor >= '0' && *cursor <= '9'; ++cursor, ++exponent_digits) {
            if (exponent_digits == 4) return decimal_reading::needs_rounding;
            written = written * 10 + (*cursor - '0');
        }
        if (exponent_digits == 0) return decimal_reading::other;
        exponent += negative_exponent ? -written : written;
    }
    if (cursor != token_end) return decimal_reading::other;
    if (exponent < -22 || exponent > 22) return decimal_reading::needs_rounding;
    double exact = static_cast<double>(significand);
    exact = exponent < 0 ? exact / powers_of_ten[-exponent] : exact * powers_of_ten[exponent];
    real = negative ? -exact : exact;
    return decimal_reading::exact;
#else
    (void)token;
    (void)token_end;
    (void)real;
    return decimal_reading::needs_rounding;
#endif
}

// Other decimal reals, of many digits or a large power of ten, that lie in the range of the
// doubles: std::from_chars rounds them correctly, to the very double the platform conversion
// gives, without a copy of the token. A sign "+", which it does not take, changes nothing.
// Anything it does not read whole, or finds out of range, returns false.
bool rounded_decimal(const char *token, const char *token_end, double &real) {
    const char *digits = *token == '+' ? token + 1 : token;
    const char *first = *digits == '-' && digits == token ? digits + 1 : digits;
    // INF and NAN are the platform conversion's (hexadecimal reals it does not read whole).
    if (first == token_end || !((*first >= '0' && *first <= '9') || *first == '.')) return false;
    std::from_chars_result read = std::from_chars(digits, token_end, real, std::chars_format::general);
    return read.ec == std::errc{} && read.ptr == token_end;
}

// Whether a token that is no plain decimal real may be one of the conversion's other reals:
// past its sign, a hexadecimal one, INF, INFINITY or NAN. A date or a word that starts with
// digits never is, and skips the conversion.
bool may_be_other_real(const char *token, const char *token_end) {
    const char *first = *token == '+' || *token == '-' ? token + 1 : token;
    if (first == token_end) return false;
    switch (*first) {
    case 'i': case 'I': case 'n': case 'N':
        return true;
    case '0':
        return token_end - first > 1 && (first[1] == 'x' || first[1] == 'X');
    default:
        return false;
    }
}

// real -> [sign] ( digits [ '.' { digit } ] | '.' digits ) [ ( 'e' | 'E' ) [sign] digits ]
//       | hexadecimal real | 'INF' | 'INFINITY' | 'NAN'      letters in either case
// The conversion's grammar of reals (decimal and hexadecimal forms, INF, INFINITY, NAN),
// always in the "C" locale. Returns true when the token is a real.
bool scan_real(KVAL_value *value, const char *token, const char *token_end, const char **end,
               int *result, const scan_context &context) {
    if (!may_start_real(*token)) return false;
    double exact;
    decimal_reading reading = exact_decimal(token, token_end, exact);
    if (reading == decimal_reading::exact ||
        (reading == decimal_reading::needs_rounding && rounded_decimal(token, token_end, exact))) {
        value->type = KVAL_REAL;
        value->datum.real = exact;
        *result = 0;
        return true;
    }
    if (reading == decimal_reading::other && !may_be_other_real(token, token_end)) return false;
    std::size_t length = static_cast<std::size_t>(token_end - token);
    char small[128];
    char *copy = small;
    if (length >= sizeof small) {
        copy = static_cast<char *>(std::malloc(length + 1));
        if (copy == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            if (end) *end = token;
            *result = KVAL_OUT_OF_MEMORY;
            return true;
        }
    }
    std::memcpy(copy, token, length);
    copy[length] = '\0';
    char *stop = nullptr;
    int saved_errno = errno;
    errno = 0;
    double real = strtod_l(copy, &stop, c_locale());
    // A result below the normal range but not zero is still the nearest double, no
    // range error; only a result that overflowed or fell to zero is.
    bool range_error = errno == ERANGE && (real == 0 || real == HUGE_VAL || real == -HUGE_VAL);
    errno = saved_errno;
    // Past the largest double the nearest limit is kept, as for integers: ISIS writes DBL_MAX
    // rounded up to 15 digits, which must read back as a number the writer can write.
    if (range_error && std::isinf(real)) real = std::copysign(DBL_MAX, real);
    bool whole = stop == copy + length;
    if (copy != small) std::free(copy);
    if (!whole) return false;
    value->type = KVAL_REAL;
    value->datum.real = real;
    *result = range_error ? out_of_range(token, token_end, end, context) : 0;
    return true;
}

bool is_high_byte(char character) { return static_cast<unsigned char>(character) >= 0x80; }

// The first byte of [begin, end) below 0x20 or 0x7F, or null.
const char *first_control(const char *begin, const char *end) {
    for (; begin < end; ++begin)
        if (has_class(*begin, UNPRINTABLE) && !is_high_byte(*begin)) return begin;
    return nullptr;
}

// The bytes of a piece that add no class its reader asks about: no delimiter, "/", date or
// time delimiter, reserved or unprintable byte.
constexpr character_table plain_value_bytes = bytes_outside(VALUE_END | DATE_TIME | RESERVED | UNPRINTABLE, '/');

// The end of the piece of an unquoted datum that starts at piece, and the date or time,
// reserved and unprintable classes met in it.
// A comment may open touching the value.
const char *piece_end_of(const char *piece, std::uint8_t &seen) {
    for (;; ++piece) {
        piece = skip_bytes_in(plain_value_bytes, piece);
        std::uint8_t bits = character_classes.classes[static_cast<unsigned char>(*piece)];
        if ((bits & VALUE_END) || opens_comment(piece)) return piece;
        seen |= bits;
    }
}

// ISIS breaks a long unquoted value after a "-" that ends its line. Where the value goes
// on (the next line, its leading spaces and tabs dropped), or null when the piece ending at
// piece_end does not end so. A "-" alone, or one before a line that holds nothing to join
// or begins a statement, is an ordinary character.
const char *continuation(const char *token, const char *piece_end, scan_context &context) {
    if (piece_end - token < 2 || piece_end[-1] != '-') return nullptr;
    const char *next = piece_end;
    if (*next == '\r') ++next;
    if (*next == '\n') ++next;
    context.looked_at(next);
    if (next == piece_end) return nullptr;
    if (begins_statement(next, context)) return nullptr;
    while (*next == ' ' || *next == '\t') ++next;
    context.looked_at(next);
    if (has_class(*next, VALUE_END) || *next == '#') return nullptr;
    return next;
}

int read_token(KVAL_value *value, const char *token, const char *token_end, std::uint8_t seen,
               const char **end, const scan_context &context);

// One line's piece of an unquoted datum broken over lines: [begin, end) is kept, next is
// where the following piece starts (null for the last piece).
struct piece {
    const char *begin, *end, *next;
};

piece piece_at(const char *token, const char *begin, scan_context &context) {
    std::uint8_t seen = 0;
    const char *stop = piece_end_of(begin, seen);
    context.looked_at(stop);
    const char *next = continuation(token, stop, context);
    return {begin, next != nullptr ? stop - 1 : stop, next};
}

// An unquoted datum broken over lines is read as its joined text; where the scan of the
// joined text stopped is mapped back to the label.
int scan_continued(KVAL_value *value, const char *token, const char **end, scan_context &context) {
    std::size_t length = 0;
    for (piece part = piece_at(token, token, context);; part = piece_at(token, part.next, context)) {
        length += static_cast<std::size_t>(part.end - part.begin);
        if (part.next == nullptr) break;
    }
    auto *joined = static_cast<char *>(std::malloc(length + 1));
    if (joined == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        if (end) *end = token;
        return KVAL_OUT_OF_MEMORY;
    }
    char *out = joined;
    for (piece part = piece_at(token, token, context);; part = piece_at(token, part.next, context)) {
        std::memcpy(out, part.begin, static_cast<std::size_t>(part.end - part.begin));
        out += part.end - part.begin;
        if (part.next == nullptr) break;
    }
    *out = '\0';
    const char *joined_end = joined;
    std::uint8_t seen = 0;
    const char *joined_token_end = piece_end_of(joined, seen);
    int code;
    {
        repairs_in_copy placed(joined, token);
        code = read_token(value, joined, joined_token_end, seen, &joined_end, context);
    }
    auto offset = static_cast<std::size_t>(joined_end - joined);
    for (piece part = piece_at(token, token, context);; part = piece_at(token, part.next, context)) {
        auto kept = static_cast<std::size_t>(part.end - part.begin);
        if (part.next == nullptr || offset < kept) {
            if (end) *end = part.begin + offset;
            break;
        }
        offset -= kept;
    }
    std::free(joined);
    return code;
}

// unquoted -> piece { '-' ( CR [ LF ] | LF ) { ' ' | TAB } piece }      the continuation: lenient, not before a statement
// piece -> { byte but PARAMETER_VALUE_DELIMITERS }
int scan_unquoted(KVAL_value *value, const char *token, const char **end, scan_context &context) {
    // The classes met in the token: they tell whether it may hold a date or time, and
    // whether it needs the search for a reserved or unprintable character at all.
    std::uint8_t seen = 0;
    const char *token_end = piece_end_of(token, seen);
    context.looked_at(token_end);
    // Only a token that ends in "-" may go on over its line end.
    if (token_end - token >= 2 && token_end[-1] == '-' && continuation(token, token_end, context) != nullptr) {
        // Strict reading joins no lines: it refuses what lenient reading would join.
        if (!context.options.strict) return scan_continued(value, token, end, context);
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        if (end) *end = token_end - 1;
        return KVAL_ILLEGAL_SYNTAX;
    }
    return read_token(value, token, token_end, seen, end, context);
}

// token -> integer | real | date_time | identifier      date_time: a token holding "-" or ":"
// The datum that the unquoted token [token, token_end) spells; seen holds the date or time,
// reserved and unprintable classes of its bytes.
int read_token(KVAL_value *value, const char *token, const char *token_end, std::uint8_t seen,
               const char **end, const scan_context &context) {
    bool date_time = (seen & DATE_TIME) != 0;
    if (end) *end = token_end;
    int result = 0;
    if (*token == '+' || *token == '-' || (*token >= '0' && *token <= '9')) {
        if (scan_integer(value, token, token_end, end, &result, context)) return result;
    }
    if (scan_real(value, token, token_end, end, &result, context)) return result;
    char *copy = vesk::strndup(token, static_cast<std::size_t>(token_end - token));
    if (copy == nullptr) {
        KVAL_errno = KVAL_OUT_OF_MEMORY;
        if (end) *end = token;
        return KVAL_OUT_OF_MEMORY;
    }
    value->type = date_time ? KVAL_DATE_TIME : KVAL_IDENTIFIER;
    value->datum.string = copy;
    if ((seen & (RESERVED | UNPRINTABLE)) == 0) return 0;
    const char *found = comb_range(token, token_end);
    if (found == nullptr) return 0;
    if (!context.options.strict && is_high_byte(*found)) found = first_control(found, token_end);
    if (found == nullptr) {
        // Bytes from 0x80 up are kept: Latin-1 or UTF-8 text in a value ("µm", a degree sign).
        repair(KVAL_RESERVED_CHARACTER, comb_range(token, token_end));
        return 0;
    }
    if (context.options.strict || has_class(*found, UNPRINTABLE)) {
        KVAL_errno = KVAL_RESERVED_CHARACTER;
        if (end) *end = found;
        return KVAL_RESERVED_CHARACTER;
    }
    repair(KVAL_RESERVED_CHARACTER, found);
    return 0;
}

// datum -> quoted | unquoted
// The datum that starts at start, where the blanks before it have been skipped (and
// KVAL_errno set to what the skip left).
int scan_datum_at(KVAL_value *value, const char *start, const char **end, scan_context &context) {
    if (end) *end = start;
    switch (datum_start_at(*start)) {
    case datum_start::syntax:
        KVAL_errno = KVAL_ILLEGAL_SYNTAX;
        return KVAL_ILLEGAL_SYNTAX;
    case datum_start::none:
        KVAL_errno = KVAL_EMPTY;
        return KVAL_EMPTY;
    case datum_start::datum:
        break;
    }
    if (*start != '"' && *start != '\'') return scan_unquoted(value, start, end, context);
    char *string = scan_quoted_string(start, end, context);
    if (string == nullptr) return KVAL_errno;
    value->type = *start == '"' ? KVAL_TEXT : KVAL_SYMBOL;
    value->datum.string = string;
    return 0;
}

enum closure { NO_BRACKET, PARENTHESIS, BRACE };

bool opens_array(char character) { return character == '(' || character == '{'; }
bool closes_array(char character) { return character == ')' || character == '}'; }
closure bracket_kind(char bracket) { return bracket == '(' || bracket == ')' ? PARENTHESIS : BRACE; }

// A value under construction: its elements, the bracket it opened with and the one its list
// ended with, and the brackets around it (this one's included). An unbracketed value of one
// element, the common case, is that element: the array record is made only once the value
// is known to need it.
struct elements {
    member_list<KVAL_value> members;
    int type = KVAL_SET;
    closure opening = NO_BRACKET;
    closure closing = NO_BRACKET;
    int depth;

    explicit elements(int around) : depth(around) {}

    ~elements() { members.release_all(KVAL_free_value); }

    // The finished array of the elements, or null (KVAL_errno = KVAL_OUT_OF_MEMORY) with
    // the elements still here.
    KVAL_value *make_array() {
        auto *array = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
        if (array == nullptr) {
            KVAL_errno = KVAL_OUT_OF_MEMORY;
            return nullptr;
        }
        array->type = type;
        if (members.finish(array->datum.list) != 0) {
            std::free(array);
            return nullptr;
        }
        return array;
    }
    KVAL_value *release_lone() { return members.take_only(); }
};

KVAL_value *fail_value_scan(int code, const char *where, const char **end) {
    KVAL_errno = code;
    if (end) *end = where;
    return nullptr;
}

// element -> wsc ( datum | value ) [ wsc units ]
// The element at element (its blanks skipped), which starts a datum or a bracket, added to
// the value; stop moves past it and its units, and after to what follows them. Returns 0,
// or the failure code with stop at its place.
int scan_element(elements &value, const char *element, const char *&stop, const char *&after,
                 scan_context &context) {
    stop = element;
    if (value.members.reserve() != 0) return KVAL_OUT_OF_MEMORY;
    KVAL_value *member;
    if (opens_array(*element)) {
        // In a value without brackets a bracketed element follows another one: the
        // array that the lenient reader makes of them is one more level around it.
        int depth = value.opening == NO_BRACKET ? value.depth + 1 : value.depth;
        member = scan_value(element, &stop, depth, context);
        if (member == nullptr) return KVAL_errno;
        value.members.store(member);
    } else {
        member = static_cast<KVAL_value *>(std::calloc(1, sizeof(KVAL_value)));
        if (member == nullptr) return KVAL_OUT_OF_MEMORY;
        value.members.store(member);
        KVAL_errno = KVAL_NO_ERROR;
        int code = scan_datum_at(member, element, &stop, context);
        if (code != 0) return code;
    }
    // Units: the probe clears the code; finding no "<" leaves only what the skip warned.
    KVAL_errno = KVAL_NO_ERROR;
    after = skip_white_space_and_comments(stop, context);
    if (after == nullptr) return KVAL_MISSING_COMMENT_END;
    if (*after != '<') return 0;
    member->units = scan_units_from(after, &stop, context);
    if (member->units == nullptr) return KVAL_errno;
    after = skip_white_space_and_comments(stop, context);
    return after == nullptr ? KVAL_MISSING_COMMENT_END : 0;
}

// list -> [ element { ',' element } [ ',' ] ]
// lenient: no "," before a '(' or '{' element
// The elements from cursor to the end of the list: the end of the text or of the statement,
// a closing bracket (the value's closing), or what cannot follow an element. Returns 0 with
// stop after the list (and its closing bracket), or the failure code with stop at its place.
int scan_list(elements &value, const char *cursor, const char *&stop, scan_context &context) {
    for (;;) {
        const char *element = skip_white_space_and_comments(cursor, context);
        if (element == nullptr) {
            stop = cursor;
            return KVAL_MISSING_COMMENT_END;
        }
        stop = element;
        // Brackets left open into a line that begins a statement lost their closing one.
        if (value.opening != NO_BRACKET && line_ends_in(cursor, element) && begins_statement(element, context)) return 0;
        datum_start start = datum_start_at(*element);
        if (start == datum_start::none) return 0;
        if (closes_array(*element)) {
            value.closing = bracket_kind(*element);
            stop = element + 1;
            return 0;
        }
        if (start == datum_start::syntax && !opens_array(*element)) return KVAL_ILLEGAL_SYNTAX;
        const char *after = nullptr;
        int code = scan_element(value, element, stop, after, context);
        if (code != 0) return code;
        // A "#" after white space that follows a complete value starts a comment to the end of
        // its line, which the next statement takes; inside brackets the value is not complete.
        if (after > stop && opens_line_comment(after, context) && value.opening == NO_BRACKET) return 0;
        if (*after == ',') {
            cursor = after + 1;
        } else if (opens_array(*after)) {
            if (context.options.strict) return KVAL_ILLEGAL_SYNTAX;
            repair(KVAL_ILLEGAL_SYNTAX, after);
            cursor = after;
        } else if (closes_array(*after)) {
            value.closing = bracket_kind(*after);
            stop = after + 1;
            return 0;
        } else if (datum_start_at(*after) == datum_start::syntax) {
            stop = after;
            return KVAL_ILLEGAL_SYNTAX;
        } else {
            return 0;
        }
    }
}

// array_units -> wsc units      after the closing bracket of an outermost array: lenient
// Units after the closing bracket of an outermost set or sequence belong to the whole array
// (labels write "(59.0679, 11.91448) <KM/S>", and so does the writer); nested arrays take
// theirs as elements. Moves after past them; returns 0 or the failure code.
int scan_array_units(KVAL_value *array, const char *closed, const char *&after, scan_context &context) {
    int code = KVAL_errno;
    const char *units = skip_white_space_and_comments(closed, context);
    if (units == nullptr || *units != '<') {
        KVAL_errno = code;
        return 0;
    }
    KVAL_errno = KVAL_NO_ERROR;
    array->units = scan_units_from(units, &after, context);
    if (array->units == nullptr) return KVAL_errno;
    if (code != 0) KVAL_errno = code;
    return 0;
}

}  // namespace

namespace kval_internal {

// -> wsc datum
int scan_datum(KVAL_value *value, const char *text, const char **end, scan_context &context) {
    KVAL_errno = KVAL_NO_ERROR;
    const char *start = skip_white_space_and_comments(text, context);
    if (start == nullptr) {
        if (end) *end = text;
        return KVAL_MISSING_COMMENT_END;
    }
    return scan_datum_at(value, start, end, context);
}

// value -> wsc ( '{' list '}' | '(' list ')' ) [ array_units ] | wsc list
// lenient: a closing bracket missing or of the other kind
// depth counts the brackets around this value; opening one more than MAX_NESTING fails.
KVAL_value *scan_value(const char *text, const char **end, int depth, scan_context &context) {
    KVAL_errno = KVAL_NO_ERROR;
    const char *cursor = skip_white_space_and_comments(text, context);
    if (cursor == nullptr) return fail_value_scan(KVAL_MISSING_COMMENT_END, text, end);
    elements value(depth);
    if (opens_array(*cursor)) {
        if (depth >= MAX_NESTING) return fail_value_scan(KVAL_ILLEGAL_SYNTAX, cursor, end);
        value.opening = bracket_kind(*cursor);
        if (value.opening == PARENTHESIS) value.type = KVAL_SEQUENCE;
        ++cursor;
        ++value.depth;
    }
    const char *value_end;
    int code = scan_list(value, cursor, value_end, context);
    if (code != 0) return fail_value_scan(code, value_end, end);
    if (value.closing != value.opening) {
        if (context.options.strict) return fail_value_scan(KVAL_ARRAY_CLOSURE_MISMATCH, value_end, end);
        repair(KVAL_ARRAY_CLOSURE_MISMATCH, value.closing == NO_BRACKET ? value_end : value_end - 1);
    }
    bool lone_element = value.opening == NO_BRACKET && value.closing == NO_BRACKET && value.members.count() == 1;
    KVAL_value *result = lone_element ? value.release_lone() : value.make_array();
    if (result == nullptr) return fail_value_scan(KVAL_OUT_OF_MEMORY, value_end, end);
    if (value.closing != NO_BRACKET && value.depth == 1 && !context.options.strict) {
        if (scan_array_units(result, value_end, value_end, context) != 0) {
            KVAL_free_value(result);
            return fail_value_scan(KVAL_errno, value_end, end);
        }
    }
    if (end) *end = value_end;
    return result;
}

}  // namespace kval_internal

extern "C" {

int KVAL_scan_datum(KVAL_value *value, const char *text, const char **end) {
    KVAL_errno = KVAL_NO_ERROR;
    begin_repairs(text);
    if (text == nullptr || value == nullptr) {
        KVAL_errno = KVAL_BAD_ARGUMENT;
        if (end && text) *end = text;
        return KVAL_BAD_ARGUMENT;
    }
    scan_context context;
    return scan_datum(value, text, end, context);
}

KVAL_value *KVAL_scan_value(const char *text, const char **end) {
    if (!begin_scan(text)) return nullptr;
    scan_context context;
    return scan_value(text, end, 0, context);
}

}  // extern "C"

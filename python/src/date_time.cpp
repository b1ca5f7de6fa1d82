// Which unquoted words are dates and times. The library marks every unquoted word holding
// "-" or ":" as a date and time; here only the forms of PDS and ISO 8601 count:
//   date       YYYY-MM-DD or YYYY-DDD (day of the year)
//   time       hh:mm, hh:mm:ss or hh:mm:ss.f... with an optional zone Z, ±hh or ±hh:mm
//   date-time  date "T" time
// and only values that Python's datetime can hold (years 1 to 9999, seconds 0 to 59), so
// that every DateTime has a value. "T" and "Z" may be in either case.
#include "binding.h"

#include <array>

namespace kval_python {

namespace {

struct cursor {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at == text.size(); }
    bool take(char wanted) {
        if (done() || text[at] != wanted) return false;
        ++at;
        return true;
    }
    bool take_either(char upper, char lower) { return take(upper) || take(lower); }
    // Exactly `count` decimal digits as a number, or -1.
    int number(std::size_t count) {
        if (text.size() - at < count) return -1;
        int value = 0;
        for (std::size_t digit = 0; digit < count; ++digit) {
            char c = text[at + digit];
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
        }
        at += count;
        return value;
    }
    bool at_digit() const { return !done() && text[at] >= '0' && text[at] <= '9'; }
};

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The month and day of a day of the year, or false when the year has no such day.
bool month_and_day(int year, int day_of_year, date_time_parts &parts) {
    if (day_of_year < 1 || day_of_year > (is_leap(year) ? 366 : 365)) return false;
    int month = 1;
    while (day_of_year > days_in_month(year, month)) day_of_year -= days_in_month(year, month++);
    parts.month = month;
    parts.day = day_of_year;
    return true;
}

bool read_date(cursor &at, date_time_parts &parts) {
    parts.year = at.number(4);
    if (parts.year < 1 || !at.take('-')) return false;
    std::size_t start = at.at;
    while (at.at_digit()) ++at.at;
    std::size_t digits = at.at - start;
    at.at = start;
    if (digits == 3) return month_and_day(parts.year, at.number(3), parts);
    parts.month = at.number(2);
    if (parts.month < 1 || parts.month > 12 || !at.take('-')) return false;
    parts.day = at.number(2);
    if (at.at_digit()) return false;
    return parts.day >= 1 && parts.day <= days_in_month(parts.year, parts.month);
}

// Digits after the decimal point as microseconds, those beyond the sixth dropped.
bool read_fraction(cursor &at, date_time_parts &parts) {
    if (!at.at_digit()) return false;
    int scale = 100000;
    for (; at.at_digit(); ++at.at, scale /= 10)
        if (scale > 0) parts.microsecond += (at.text[at.at] - '0') * scale;
    return true;
}

bool read_zone(cursor &at, date_time_parts &parts) {
    if (at.done()) return true;
    if (at.take_either('Z', 'z')) {
        parts.zone = date_time_parts::utc;
        return at.done();
    }
    int sign = at.take('+') ? 1 : at.take('-') ? -1 : 0;
    int hours = sign != 0 ? at.number(2) : -1;
    if (hours < 0 || hours > 23) return false;
    int minutes = 0;
    if (at.take(':') && ((minutes = at.number(2)) < 0 || minutes > 59)) return false;
    parts.zone = date_time_parts::offset;
    parts.offset_minutes = sign * (hours * 60 + minutes);
    return at.done();
}

bool read_time(cursor &at, date_time_parts &parts) {
    parts.hour = at.number(2);
    if (parts.hour < 0 || parts.hour > 23 || !at.take(':')) return false;
    parts.minute = at.number(2);
    if (parts.minute < 0 || parts.minute > 59) return false;
    if (at.take(':')) {
        parts.second = at.number(2);
        if (parts.second < 0 || parts.second > 59) return false;
        if (at.take('.') && !read_fraction(at, parts)) return false;
    }
    return read_zone(at, parts);
}

}  // namespace

std::optional<date_time_parts> date_time_of(std::string_view text) {
    date_time_parts parts;
    cursor at{text};
    // A date starts with four digits and "-", a time with two digits and ":".
    bool date_first = text.size() > 4 && text[4] == '-';
    if (date_first) {
        if (!read_date(at, parts)) return std::nullopt;
        parts.has_date = true;
        if (at.done()) return parts;
        if (!at.take_either('T', 't')) return std::nullopt;
    }
    if (!read_time(at, parts)) return std::nullopt;
    parts.has_time = true;
    return parts;
}

py::object python_date_time_parts(const std::string &text) {
    std::optional<date_time_parts> parts = date_time_of(text);
    if (!parts) return py::none();
    py::object date = py::none(), time = py::none(), zone = py::none();
    if (parts->has_date) date = py::make_tuple(parts->year, parts->month, parts->day);
    if (parts->has_time) time = py::make_tuple(parts->hour, parts->minute, parts->second, parts->microsecond);
    if (parts->zone != date_time_parts::none) zone = py::int_(parts->offset_minutes);
    return py::make_tuple(date, time, zone);
}

}  // namespace kval_python

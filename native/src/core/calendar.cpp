/*
 * Converts between text, calendar dates and counts of days or seconds since 1970-01-01, and finds
 * when a repeating follow-up next falls due. The parsers check length and separators before
 * reading digits by position, then check ranges, and answer nothing on a mismatch; the formatters
 * check nothing. Day arithmetic goes through day_number and date_from_day_number, which start the
 * year in March so that the leap day comes last.
 */
#include "core/calendar.hpp"

#include <algorithm>
#include <cstdio>

namespace crm {

namespace {

// Does no bounds check: the caller must have made sure that s holds from + count characters. On
// false, out may hold a partial number.
bool read_digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; is_real_date tests that first.
int days_in_month(int year, int month) {
    static const int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return k_days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
}

} // namespace

std::optional<Date> parse_date(std::string_view s) {
    Date d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !read_digits(s, 0, 4, d.year) ||
        !read_digits(s, 5, 2, d.month) || !read_digits(s, 8, 2, d.day))
        return std::nullopt;
    if (!is_real_date(d)) return std::nullopt;
    return d;
}

bool is_real_date(const Date& d) {
    return d.year >= 1000 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= days_in_month(d.year, d.month);
}

std::string format_date(const Date& d) {
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", d.year, d.month, d.day);
    return out;
}

// Howard Hinnant's days_from_civil.
std::int64_t day_number(const Date& d) {
    const std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
    // Division truncates toward zero, so the shift makes a negative year round down to its
    // 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (d.month + 9) % 12;
    // The fraction gives the days before the month, counted from March: April has mp 1, and 155 /
    // 5 is 31.
    const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date date_from_day_number(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year of the era.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    Date d;
    d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2 ? 1 : 0));
    return d;
}

Date add_months(const Date& date, int months) {
    // November 2024 plus 3 is index 24301, which splits into year 2025 and remainder 1, February.
    const int index = date.year * 12 + (date.month - 1) + months;
    Date out;
    out.year = index / 12;
    out.month = index % 12 + 1;
    out.day = std::min(date.day, days_in_month(out.year, out.month));
    return out;
}

std::optional<std::int64_t> parse_utc_time(std::string_view s) {
    if (s.size() != 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
    const auto date = parse_date(s.substr(0, 10));
    int hour, minute, second;
    if (!date || !read_digits(s, 11, 2, hour) || !read_digits(s, 14, 2, minute) || !read_digits(s, 17, 2, second) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    return day_number(*date) * 86400 + hour * 3600 + minute * 60 + second;
}

std::string format_utc_time(std::int64_t seconds) {
    // Rounds down before 1970: second -1 is day -1 with 86399 seconds left, 1969-12-31 23:59:59.
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const std::int64_t rest = seconds - days * 86400;
    char out[16];
    std::snprintf(out, sizeof out, " %02d:%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return format_date(date_from_day_number(days)) + out;
}

std::optional<Repeat> parse_repeat(std::string_view s) {
    // The longest form is four digits and a unit, as in "3650d", so the count cannot overflow.
    if (s.size() < 2 || s.size() > 5) return std::nullopt;
    Repeat r;
    const char unit = s.back();
    if (unit == 'd') r.unit = Repeat::Unit::days;
    else if (unit == 'm') r.unit = Repeat::Unit::months;
    else return std::nullopt;
    // Refusing a leading zero leaves each count one spelling: "7d" but not "07d".
    if (s[0] == '0' || !read_digits(s, 0, s.size() - 1, r.count)) return std::nullopt;
    const int most = r.unit == Repeat::Unit::days ? k_max_repeat_days : k_max_repeat_months;
    if (r.count < 1 || r.count > most) return std::nullopt;
    return r;
}

bool is_repeat_text(std::string_view text) { return text.empty() || parse_repeat(text).has_value(); }

// The count is a divisor here, so it must be at least 1, as parse_repeat ensures.
Date next_due(const Date& due, const Repeat& repeat, const Date& today) {
    const std::int64_t after = day_number(today);
    if (repeat.unit == Repeat::Unit::days) {
        const std::int64_t from = day_number(due);
        std::int64_t steps = 1;
        // Due on day 100 every 7 days, with today 114: 14 / 7 + 1 is 3 steps, day 121, since a
        // date equal to today does not count.
        if (from + repeat.count <= after) steps = (after - from) / repeat.count + 1;
        return date_from_day_number(from + steps * repeat.count);
    }
    // Whole months from due to today, less one for a day of the month not yet reached.
    const int months_between = (today.year - due.year) * 12 + (today.month - due.month) - 1;
    // The estimate may fall short but does not overshoot. Monthly from January 31, with today
    // March 15, it starts at 1 step, the end of February, and goes on to March 31.
    for (int steps = std::max(1, months_between / repeat.count);; ++steps) {
        const Date next = add_months(due, steps * repeat.count);
        if (day_number(next) > after) return next;
    }
}

} // namespace crm

#pragma once

// Calendar dates and UTC times in the forms the store keeps them
// (YYYY-MM-DD; YYYY-MM-DD HH:MM:SS), and the rules of a follow-up's repeat
// and a contact's keep-in-touch rhythm.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace crm {

struct Date {
    int year = 0, month = 0, day = 0;
};

// A day the calendar has, in the years 1000 to 9999.
bool is_real_date(const Date& date);
// The years a date the user picks for a follow-up or a logged note may
// name, and the years of the log's times.
inline constexpr int k_earliest_year = 1900;
inline constexpr int k_latest_year = 2200;
// A real calendar date written YYYY-MM-DD, else nothing.
std::optional<Date> parse_date(std::string_view text);
std::string format_date(const Date& date);
// Days since 1970-01-01 (negative before), and back.
std::int64_t day_number(const Date& date);
Date date_from_day_number(std::int64_t days);
// The same day n months on; a day the month does not have becomes its last
// (January 31 plus a month is February 28, or 29 in a leap year).
Date add_months(const Date& date, int months);

// A real moment written YYYY-MM-DD HH:MM:SS, as seconds since 1970-01-01 UTC.
std::optional<std::int64_t> parse_utc_time(std::string_view text);

// Seconds since 1970-01-01 UTC written YYYY-MM-DD HH:MM:SS.
std::string format_utc_time(std::int64_t seconds);

// How a follow-up repeats, as stored and sent: "" for not at all, "Nd" for
// every N days (1 to 3650: a week is "7d"), "Nm" for every N months (1 to
// 120: a quarter is "3m", a year "12m").
struct Repeat {
    enum class Unit { days, months };
    Unit unit = Unit::days;
    int count = 0;
};
inline constexpr int k_max_repeat_days = 3650;
inline constexpr int k_max_repeat_months = 120;
// Nothing for "" and for text that is not a repeat; check with is_repeat_text first.
std::optional<Repeat> parse_repeat(std::string_view text);
bool is_repeat_text(std::string_view text);

// The follow-up's next date once the one due on `due` is done: the first date
// of its series (due plus one, two ... steps, each counted from due) that lies
// after today. Counted from the due date, not from the day it was done, so a
// quarterly follow-up done late stays on its quarter.
Date next_due(const Date& due, const Repeat& repeat, const Date& today);

// The gone-quiet rhythm: a contact is listed once this many days pass
// without contact. 0 is "Don't remind me"; the store keeps the default as NULL.
inline constexpr int k_quiet_days = 30;
inline constexpr int k_max_rhythm_days = 3650;

} // namespace crm

#pragma once

// The Today report's rules, named once, and its two ways of answering.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.hpp"
#include "core/records.hpp"
#include "core/sqlite.hpp"

namespace crm::today {

// Due follow-ups: a follow-up date (a local YYYY-MM-DD) at or before today's
// local date, oldest first, at most this many.
inline constexpr std::size_t k_max_followups = 100;
// Contacts gone quiet: the newest logged note, or the contact's creation when
// none is logged, lies more than the contact's rhythm back (UTC; 30 days
// unless set otherwise, never with "Don't remind me"), and "Not now" was not
// said within that rhythm either. The furthest past their rhythm come first
// (time since the last contact divided by the rhythm), then the longest quiet.
inline constexpr std::size_t k_max_quiet = 50;

// Birthdays: those falling today or in the six days after (local dates),
// soonest first, then by name, at most this many. A contact drops off once a
// note is logged on or after the first day its birthday was listed, as ✓
// logs one. 29 February falls on 28 February in a year without it.
inline constexpr int k_birthday_days = 7;
inline constexpr std::size_t k_max_birthdays = 50;

// When a stored birthday ("YYYY-MM-DD" or "--MM-DD") falls next within
// k_birthday_days of today: the date and the days until it (0 is today).
struct BirthdayDate {
    Date on;
    int days_until = 0;
};
std::optional<BirthdayDate> next_birthday(std::string_view birthday, const Date& today);

// The moment a report describes: today's local date (YYYY-MM-DD) and the UTC time.
struct Clock {
    std::string today, now;
};
Clock read_clock(sql::Connection& conn);

// The two queries of the report: the first binds today's date to ?1, the second the time to ?1.
const std::string& followups_sql();
const std::string& gone_quiet_sql();

// Every contact gone quiet, as the report would list them with no limit: their ids in its order.
std::vector<std::int64_t> gone_quiet_ids(sql::Connection& conn, const Clock& clock);

// The report as the two queries give it.
TodayReport report_by_queries(sql::Connection& conn, const Clock& clock);

// The same report from one pass over the log and one over the contacts;
// nothing when the file holds something the scan does not vouch for (values
// in forms this program never writes, a table without a column it reads).
// A database failure is thrown as from any statement.
std::optional<TodayReport> report_by_scan(sql::Connection& conn, const Clock& clock);

// The birthdays of the coming week, for the report.
std::vector<BirthdayItem> birthdays(sql::Connection& conn, const Clock& clock);

} // namespace crm::today

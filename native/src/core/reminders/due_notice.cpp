/*
 * Turns a Today report into the title and body of a notification, with follow-ups taking the title
 * ahead of contacts gone quiet. read_due_notice makes the report from the store over a read-only
 * connection, once the schema version is found to equal the program's own, and hands it to
 * due_notice. Database errors leave it as CommandError.
 */
#include "core/reminders/due_notice.hpp"

#include <vector>

#include "core/commands/today.hpp"
#include "core/error.hpp"
#include "core/migrate.hpp"
#include "core/store.hpp"

namespace crm::reminders {

namespace {

std::string counted(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

// How a contact is named in one line of text: its name, else its company.
std::string shown_name(const Contact& contact) {
    if (!contact.name.empty()) return contact.name;
    if (!contact.company.empty()) return contact.company;
    return "a contact without a name";
}

// "Ann Lee", "Ann Lee and Bob Berg", "Ann Lee, Bob Berg and 3 more".
std::string name_list(const std::vector<std::string>& names, std::int64_t total) {
    std::string out;
    const std::size_t shown = std::min(names.size(), k_names_shown);
    // total may count more contacts than names holds, so the rest is taken from total and not from
    // the list's length.
    const std::int64_t rest = total - static_cast<std::int64_t>(shown);
    for (std::size_t i = 0; i < shown; ++i) {
        // " and " joins the last name only when no "more" follows. Two names of a total of 2 give
        // "A and B"; of a total of 3, rest is 1 and they give "A, B and 1 more".
        if (i > 0) out += (i + 1 == shown && rest == 0) ? " and " : ", ";
        out += names[i];
    }
    if (rest > 0) out += " and " + std::to_string(rest) + " more";
    return out;
}

template <class Item>
std::vector<std::string> names_of(const std::vector<Item>& items) {
    std::vector<std::string> names;
    for (const Item& item : items) names.push_back(shown_name(item.contact));
    return names;
}

} // namespace

std::optional<Notice> due_notice(const TodayReport& report) {
    // The larger of the two, so a report whose total is lower than its number of rows still counts
    // each row, and name_list's rest cannot fall below zero.
    const std::int64_t due = std::max<std::int64_t>(report.followups_total, std::ssize(report.followups));
    const std::int64_t quiet = std::max<std::int64_t>(report.cold_total, std::ssize(report.cold));
    if (due > 0) {
        Notice notice{counted(due, "follow-up due today", "follow-ups due today"),
                      name_list(names_of(report.followups), due)};
        // When follow-ups are due, quiet contacts are only counted, not named.
        if (quiet > 0) notice.body += " · " + std::to_string(quiet) + " gone quiet";
        return notice;
    }
    if (quiet > 0)
        return Notice{counted(quiet, "contact gone quiet", "contacts gone quiet"),
                      name_list(names_of(report.cold), quiet)};
    return std::nullopt;
}

std::optional<Notice> read_due_notice(const std::filesystem::path& dir) {
    const std::filesystem::path db = dir / k_store_file;
    try {
        if (!std::filesystem::exists(db)) return std::nullopt; // no store yet: nothing can be due
        auto conn = sql::Connection::open_read_only(db.string(), k_busy_timeout_ms);
        // Checked before the report's queries run, since they are written for the current schema
        // and a read-only connection cannot upgrade the store.
        const int found = stored_schema_version(conn);
        if (found > schema_version()) throw CommandError(made_by_newer_version(found));
        if (found < schema_version())
            throw CommandError("the store is at schema version " + std::to_string(found) +
                               "; open the window once to bring it up to date");
        return due_notice(today::report_by_queries(conn, today::read_clock(conn)));
    } catch (const sql::DbError& e) {
        throw CommandError(std::string("cannot read the store: ") + e.what());
    }
}

} // namespace crm::reminders

#include "core/commands/today.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/calendar.hpp"
#include "core/commands/commands.hpp"

namespace crm::today {

namespace {

const std::string k_rhythm = "COALESCE(c." + std::string(k_rhythm_column) + "," + std::to_string(k_quiet_days) + ")";

// What the report adds to a listed row beyond the stored values.
void finish(FollowUpItem& item, const Clock& clock) {
    const auto due = parse_date(item.contact.next_action);
    const auto today = parse_date(clock.today);
    item.days_late.reset();
    if (due && today) item.days_late = day_number(*today) - day_number(*due);
}

void finish(ColdContactItem& item, const Clock& clock) {
    const auto last = parse_utc_time(item.last_contact);
    const auto now = parse_utc_time(clock.now);
    item.days_quiet.reset();
    if (last && now) item.days_quiet = (*now - *last) / 86400;
}

} // namespace

Clock read_clock(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT date('now','localtime'), datetime('now')");
    stmt.step();
    return Clock{stmt.read_text(0), stmt.read_text(1)};
}

namespace {

const std::string k_due_where = " FROM customers WHERE next_action!='' AND next_action<=?1";

// The newest note of reaching out of every contact is computed once, by one grouped pass over
// the log, and joined; a correlated MAX per contact would scan the whole log
// once per contact.
const std::string k_quiet_where =
    " FROM customers c "
    "LEFT JOIN (SELECT customer_id, MAX(created_at) AS newest FROM customer_interactions WHERE " +
    std::string(k_reached_out_sql) +
    " GROUP BY customer_id) m ON m.customer_id=c.id "
    "WHERE " +
    k_rhythm + " > 0 AND MAX(COALESCE(m.newest, c.created_at), COALESCE(c." + std::string(k_hidden_column) +
    ", '')) < datetime(?1, '-' || " + k_rhythm + " || ' days') ";
const std::string k_quiet_columns = ", COALESCE(m.newest, c.created_at) AS last_contact, " + k_rhythm + " AS rhythm";
const std::string k_quiet_order =
    "ORDER BY (CAST(strftime('%s', ?1) AS INTEGER) - CAST(strftime('%s', last_contact) AS INTEGER)) * 1.0 / rhythm "
    "DESC, last_contact ASC, c.id ASC";

std::int64_t count_of(sql::Connection& conn, const std::string& where, const std::string& bound) {
    auto stmt = conn.prepare("SELECT count(*)" + where);
    stmt.bind(1, bound);
    stmt.step();
    return stmt.read_int(0);
}

} // namespace

const std::string& followups_sql() {
    static const std::string sql = "SELECT " + column_list(ContactView::due) + "," + std::string(k_repeat_column) +
                                   k_due_where + " ORDER BY next_action ASC LIMIT " + std::to_string(k_max_followups);
    return sql;
}

const std::string& gone_quiet_sql() {
    static const std::string sql = "SELECT " + column_list(ContactView::quiet, "c.", ", ") + k_quiet_columns +
                                   ", m.newest IS NULL" + k_quiet_where + k_quiet_order + " LIMIT " +
                                   std::to_string(k_max_quiet);
    return sql;
}

std::vector<std::int64_t> gone_quiet_ids(sql::Connection& conn, const Clock& clock) {
    auto stmt = conn.prepare("SELECT c.id" + k_quiet_columns + k_quiet_where + k_quiet_order);
    stmt.bind(1, clock.now);
    std::vector<std::int64_t> ids;
    while (stmt.step()) ids.push_back(stmt.read_int(0));
    return ids;
}

TodayReport report_by_queries(sql::Connection& conn, const Clock& clock) {
    TodayReport report;
    auto due = conn.prepare(followups_sql());
    due.bind(1, clock.today);
    const int repeat = static_cast<int>(due.column_count()) - 1;
    while (due.step()) {
        FollowUpItem& item = report.followups.emplace_back();
        read_contact(due, ContactView::due, item.contact);
        item.repeat = due.read_text(repeat);
        finish(item, clock);
    }
    auto quiet = conn.prepare(gone_quiet_sql());
    quiet.bind(1, clock.now);
    const int last_contact = static_cast<int>(quiet.column_count()) - 3;
    while (quiet.step()) {
        ColdContactItem& item = report.cold.emplace_back();
        read_contact(quiet, ContactView::quiet, item.contact);
        item.last_contact = quiet.read_text(last_contact);
        item.keep_in_touch = quiet.read_int(last_contact + 1);
        item.never_contacted = quiet.read_int(last_contact + 2) != 0;
        finish(item, clock);
    }
    report.followups_total = count_of(conn, k_due_where, clock.today);
    report.cold_total = count_of(conn, k_quiet_where, clock.now);
    return report;
}

namespace {

// Thrown when the file holds something the scan does not vouch for; the
// queries then answer instead.
struct Unusual {};

using Stamp = std::int64_t; // YYYYMMDDHHMMSS

// A timestamp in the form datetime('now') writes (YYYY-MM-DD HH:MM:SS) packed
// into its digits, so that comparing numbers compares the texts.
std::optional<Stamp> pack(std::string_view t) {
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') {
        return std::nullopt;
    }
    Stamp value = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 4 || i == 7 || i == 10 || i == 13 || i == 16) continue;
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        value = value * 10 + (t[i] - '0');
    }
    return value;
}

std::string unpack(Stamp s) {
    std::string t = "0000-00-00 00:00:00";
    for (int i = 18; i >= 0; --i) {
        if (t[i] != '0') continue; // a separator
        t[i] = static_cast<char>('0' + s % 10);
        s /= 10;
    }
    return t;
}

// A time column: nothing for NULL, the packed text otherwise.
std::optional<Stamp> read_stamp(const sql::Statement& stmt, int i) {
    const int type = stmt.column_type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) throw Unusual{};
    // pack takes nothing but ASCII digits and separators, so the bytes need no UTF-8 check
    // first: the log's times are read a million at a time.
    const auto stamp = pack(stmt.text_bytes(i));
    if (!stamp) throw Unusual{};
    return stamp;
}

// Seconds since 1970 of a stamp naming a real moment: only the listed
// contacts' are needed, for their order and their days.
std::int64_t seconds_of(Stamp s) {
    const auto part = [&s] {
        const int out = static_cast<int>(s % 100);
        s /= 100;
        return out;
    };
    const int second = part(), minute = part(), hour = part();
    Date date;
    date.day = part();
    date.month = part();
    date.year = static_cast<int>(s);
    if (!is_real_date(date) || hour > 23 || minute > 59 || second > 59) throw Unusual{};
    return day_number(date) * 86400 + hour * 3600 + minute * 60 + second;
}

std::int64_t read_id(const sql::Statement& stmt, int i) {
    if (stmt.column_type(i) != SQLITE_INTEGER) throw Unusual{};
    return stmt.read_int(i);
}

// The rhythm in days, 0 for none; a value this program never writes is for the queries.
std::int64_t read_rhythm(const sql::Statement& stmt, int i) {
    const int type = stmt.column_type(i);
    if (type == SQLITE_NULL) return k_quiet_days;
    if (type != SQLITE_INTEGER) throw Unusual{};
    const std::int64_t days = stmt.read_int(i);
    if (days > k_max_rhythm_days) throw Unusual{};
    return std::max<std::int64_t>(days, 0);
}

// Prepares a statement of the scan. A table without a column the scan reads
// is a file it does not vouch for: the queries then answer, naming their own
// statement. Any other failure is the database's and is thrown.
sql::Statement prepare(sql::Connection& conn, const std::string& sql) {
    try {
        return conn.prepare(sql);
    } catch (const sql::DbError&) {
        if ((conn.error_code() & 0xff) == SQLITE_ERROR) throw Unusual{};
        throw;
    }
}

// The newest note's time of each contact, by contact id. Ids are the
// table's row ids, nearly always dense: a vector indexed by id spares a
// million notes a hash each. Ids below zero, or spread too far apart for one
// (more than four slots a contact), take a hash map.
class NewestNotes {
public:
    // contacts: how many there are; min_id and max_id: their lowest and highest ids.
    NewestNotes(std::int64_t contacts, std::int64_t min_id, std::int64_t max_id) {
        if (contacts > 0 && min_id >= 0 && max_id <= 4 * contacts + 1024) {
            m_dense.assign(static_cast<std::size_t>(max_id) + 1, k_none);
        }
    }

    void note(std::int64_t id, Stamp at) {
        if (!m_dense.empty()) {
            if (id < 0 || id >= static_cast<std::int64_t>(m_dense.size())) return; // no such contact
            Stamp& newest = m_dense[static_cast<std::size_t>(id)];
            if (at > newest) newest = at;
            return;
        }
        auto [it, added] = m_sparse.try_emplace(id, at);
        if (!added && at > it->second) it->second = at;
    }

    std::optional<Stamp> of(std::int64_t id) const {
        if (!m_dense.empty()) {
            if (id < 0 || id >= static_cast<std::int64_t>(m_dense.size())) return std::nullopt;
            const Stamp at = m_dense[static_cast<std::size_t>(id)];
            return at == k_none ? std::nullopt : std::optional<Stamp>(at);
        }
        const auto found = m_sparse.find(id);
        return found == m_sparse.end() ? std::nullopt : std::optional<Stamp>(found->second);
    }

private:
    static constexpr Stamp k_none = -1; // pack never gives a negative stamp
    std::vector<Stamp> m_dense;
    std::unordered_map<std::int64_t, Stamp> m_sparse;
};

NewestNotes newest_notes(sql::Connection& conn) {
    auto bounds = prepare(conn, "SELECT count(*), coalesce(min(id), 0), coalesce(max(id), 0) FROM customers");
    if (!bounds.step()) throw Unusual{};
    NewestNotes newest(bounds.read_int(0), bounds.read_int(1), bounds.read_int(2));
    auto log = prepare(conn, "SELECT customer_id, created_at FROM customer_interactions WHERE " +
                                 std::string(k_reached_out_sql));
    while (log.step()) {
        if (log.column_type(0) == SQLITE_NULL) continue;
        const std::int64_t id = read_id(log, 0);
        const auto at = read_stamp(log, 1);
        if (at) newest.note(id, *at);
    }
    return newest;
}

// The same report from one pass over the log and one over the contacts:
// the gone-quiet query would sort the whole log for its GROUP BY, and the
// two queries scan the contacts twice. Rows tied on the sort key come in
// id order, as the queries' ORDER BY ... LIMIT gives them.
TodayReport scan(sql::Connection& conn, const Clock& clock) {
    const auto now = pack(clock.now);
    if (!now) throw Unusual{};
    const std::int64_t now_seconds = seconds_of(*now);
    // The moment a rhythm back from now, as datetime(now, '-N days') gives
    // it; nearly every contact has the same rhythm as the one before.
    std::int64_t cutoff_rhythm = -1;
    Stamp cutoff = 0;
    const auto cutoff_for = [&](std::int64_t rhythm) {
        if (rhythm != cutoff_rhythm) {
            cutoff_rhythm = rhythm;
            cutoff = *pack(format_utc_time(now_seconds - rhythm * 86400));
        }
        return cutoff;
    };

    // The newest note of each contact; NULL ids join no contact, MAX skips NULL times.
    const NewestNotes newest = newest_notes(conn);

    struct Due {
        std::string date;
        std::int64_t id;
        bool operator<(const Due& o) const { return date != o.date ? date < o.date : id < o.id; }
    };
    struct Quiet {
        Stamp last;
        std::int64_t age, rhythm, id;
        bool never;
        // Further past the rhythm first: age / rhythm compared without division.
        bool operator<(const Quiet& o) const {
            const std::int64_t a = age * o.rhythm, b = o.age * rhythm;
            if (a != b) return a > b;
            return last != o.last ? last < o.last : id < o.id;
        }
    };
    std::vector<Due> due;
    std::vector<Quiet> quiet;
    auto contacts = prepare(conn, "SELECT id, next_action, created_at, " + std::string(k_rhythm_column) + ", " +
                                      std::string(k_hidden_column) + " FROM customers");
    while (contacts.step()) {
        const std::int64_t id = read_id(contacts, 0);
        const int type = contacts.column_type(1);
        if (type == SQLITE_TEXT) {
            // Compared as bytes, as the BINARY collation does.
            const auto text = contacts.try_text(1);
            if (!text) throw Unusual{}; // not UTF-8
            const std::string_view date = *text;
            if (!date.empty() && date <= std::string_view(clock.today)) due.push_back({std::string(date), id});
        } else if (type != SQLITE_NULL) {
            throw Unusual{};
        }
        const auto created = read_stamp(contacts, 2);
        const std::int64_t rhythm = read_rhythm(contacts, 3);
        const auto hidden = read_stamp(contacts, 4);
        const std::optional<Stamp> noted = newest.of(id);
        const bool never = !noted;
        const std::optional<Stamp> last = never ? created : noted;
        if (!last || rhythm == 0) continue;
        const Stamp before = cutoff_for(rhythm);
        if (*last < before && (!hidden || *hidden < before)) quiet.push_back({*last, 0, rhythm, id, never});
    }
    for (Quiet& q : quiet) q.age = now_seconds - seconds_of(q.last);
    const auto first = [](auto& rows, std::size_t n) {
        n = std::min(n, rows.size());
        std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end());
        rows.resize(n);
    };
    TodayReport report;
    report.followups_total = static_cast<std::int64_t>(due.size());
    report.cold_total = static_cast<std::int64_t>(quiet.size());
    first(due, k_max_followups);
    first(quiet, k_max_quiet);

    // The listed contacts' fields, read at the same column numbers and names
    // as in the queries, so that a bad value fails with the same message.
    auto due_row = prepare(conn, "SELECT " + column_list(ContactView::due) + "," + std::string(k_repeat_column) +
                                     " FROM customers WHERE id=?1");
    const int repeat = static_cast<int>(due_row.column_count()) - 1;
    for (const Due& d : due) {
        due_row.reset();
        due_row.bind(1, d.id);
        if (!due_row.step()) throw Unusual{};
        FollowUpItem& item = report.followups.emplace_back();
        read_contact(due_row, ContactView::due, item.contact);
        item.repeat = due_row.read_text(repeat);
        finish(item, clock);
    }
    auto quiet_row = prepare(conn, "SELECT " + column_list(ContactView::quiet) + " FROM customers WHERE id=?1");
    for (const Quiet& q : quiet) {
        quiet_row.reset();
        quiet_row.bind(1, q.id);
        if (!quiet_row.step()) throw Unusual{};
        ColdContactItem& item = report.cold.emplace_back();
        read_contact(quiet_row, ContactView::quiet, item.contact);
        item.last_contact = unpack(q.last);
        item.keep_in_touch = q.rhythm;
        item.never_contacted = q.never;
        finish(item, clock);
    }
    return report;
}

} // namespace

std::optional<TodayReport> report_by_scan(sql::Connection& conn, const Clock& clock) {
    try {
        // One read transaction, so that the scans see the file as one statement would.
        sql::Transaction snapshot(conn, sql::Begin::deferred);
        return scan(conn, clock);
    } catch (const Unusual&) {
        return std::nullopt;
    }
}

std::optional<BirthdayDate> next_birthday(std::string_view birthday, const Date& today) {
    if (birthday.empty() || birthday_problem(birthday)) return std::nullopt;
    const auto number = [&](std::size_t from) { return (birthday[from] - '0') * 10 + (birthday[from + 1] - '0'); };
    const int month = number(birthday.size() - 5), day = number(birthday.size() - 2);
    const int born = birthday[0] == '-' ? 0 : number(0) * 100 + number(2);
    const std::int64_t first = day_number(today);
    for (int n = 0; n < k_birthday_days; ++n) {
        const Date d = date_from_day_number(first + n);
        if (d.year < born || d.month != month) continue;
        const bool leap_day_moved = month == 2 && day == 29 && d.day == 28 && !is_real_date(Date{d.year, 2, 29});
        if (d.day == day || leap_day_moved) return BirthdayDate{d, n};
    }
    return std::nullopt;
}

std::vector<BirthdayItem> birthdays(sql::Connection& conn, const Clock& clock) {
    std::vector<BirthdayItem> out;
    const auto today = parse_date(clock.today);
    if (!today) return out;
    // Few contacts have a birthday in any week: the others are passed over by
    // their card alone, and only those listed are read in full.
    auto cards = conn.prepare("SELECT customer_id, birthday FROM contact_cards WHERE birthday!=''");
    struct Found {
        std::int64_t id;
        std::string birthday;
        BirthdayDate when;
    };
    std::vector<Found> found;
    while (cards.step()) {
        const auto text = cards.try_text(1);
        if (!text || cards.column_type(0) != SQLITE_INTEGER) continue; // not as this program writes them
        if (const auto when = next_birthday(*text, *today))
            found.push_back({cards.read_int(0), std::string(*text), *when});
    }
    auto contact = conn.prepare("SELECT " + column_list(ContactView::quiet) + " FROM customers WHERE id=?1");
    auto noted = conn.prepare("SELECT 1 FROM customer_interactions WHERE customer_id=?1 AND " +
                              std::string(k_reached_out_sql) + " AND date(created_at,'localtime')>=?2 LIMIT 1");
    for (const Found& f : found) {
        noted.reset();
        const std::string listed_from =
            format_date(date_from_day_number(day_number(f.when.on) - (k_birthday_days - 1)));
        if (noted.bind(1, f.id).bind(2, listed_from).step()) continue;
        contact.reset();
        if (!contact.bind(1, f.id).step()) continue;
        BirthdayItem& item = out.emplace_back();
        read_contact(contact, ContactView::quiet, item.contact);
        item.birthday = f.birthday;
        item.on = format_date(f.when.on);
        item.days_until = f.when.days_until;
    }
    std::sort(out.begin(), out.end(), [](const BirthdayItem& a, const BirthdayItem& b) {
        if (a.days_until != b.days_until) return a.days_until < b.days_until;
        const std::string_view an = shown_name(a.contact.name, a.contact.company);
        const std::string_view bn = shown_name(b.contact.name, b.contact.company);
        if (an != bn) return an < bn;
        return a.contact.id < b.contact.id;
    });
    if (out.size() > k_max_birthdays) out.resize(k_max_birthdays);
    return out;
}

} // namespace crm::today

namespace crm::commands {

TodayReport get_today(AppState& db) {
    return db.with_connection([](sql::Connection& conn) {
        const today::Clock clock = today::read_clock(conn);
        auto report = today::report_by_scan(conn, clock);
        if (!report) report = today::report_by_queries(conn, clock);
        report->birthdays = today::birthdays(conn, clock);
        return std::move(*report);
    });
}

} // namespace crm::commands

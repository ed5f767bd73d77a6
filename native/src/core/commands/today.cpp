#include "today.hpp"

#include <algorithm>
#include <unordered_map>

#include "calendar.hpp"
#include "commands.hpp"

namespace crm::today {

namespace {

const std::string k_rhythm =
    "COALESCE(c." + std::string(k_rhythm_column) + "," + std::to_string(k_default_rhythm_days) + ")";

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

const std::string& followups_sql() {
    static const std::string sql = "SELECT " + column_list(ContactView::due) + "," + std::string(k_repeat_column) +
                                   " FROM customers WHERE next_action!='' AND next_action<=?1 "
                                   "ORDER BY next_action ASC LIMIT " +
                                   std::to_string(k_max_followups);
    return sql;
}

// The newest note of every contact is computed once, by one grouped pass over
// the log, and joined; a correlated MAX per contact would scan the whole log
// once per contact.
const std::string& gone_quiet_sql() {
    static const std::string sql =
        "SELECT " + column_list(ContactView::quiet, "c.", ", ") +
        ", COALESCE(m.newest, c.created_at) AS last_contact, " + k_rhythm + " AS rhythm, m.newest IS NULL "
        "FROM customers c "
        "LEFT JOIN (SELECT customer_id, MAX(created_at) AS newest FROM customer_interactions "
        "GROUP BY customer_id) m ON m.customer_id=c.id "
        "WHERE " + k_rhythm + " > 0 AND MAX(COALESCE(m.newest, c.created_at), COALESCE(c." +
        std::string(k_hidden_column) + ", '')) < datetime(?1, '-' || " + k_rhythm + " || ' days') "
        "ORDER BY (CAST(strftime('%s', ?1) AS INTEGER) - CAST(strftime('%s', last_contact) AS INTEGER)) * 1.0 / rhythm "
        "DESC, last_contact ASC, c.id ASC LIMIT " + std::to_string(k_max_quiet);
    return sql;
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
    return report;
}

namespace {

// Thrown when the file holds something the scan does not vouch for; the
// queries then answer instead.
struct Unusual {};

// A time column: nothing for NULL, seconds for a time as datetime('now') writes it.
std::optional<std::int64_t> read_time(const sql::Statement& stmt, int i) {
    const int type = stmt.column_type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) throw Unusual{};
    const auto seconds = parse_utc_time(stmt.try_text(i).value_or(std::string_view{}));
    if (!seconds) throw Unusual{};
    return seconds;
}

std::int64_t read_id(const sql::Statement& stmt, int i) {
    if (stmt.column_type(i) != SQLITE_INTEGER) throw Unusual{};
    return stmt.read_int(i);
}

// The rhythm in days, 0 for none; a value this program never writes is for the queries.
std::int64_t read_rhythm(const sql::Statement& stmt, int i) {
    const int type = stmt.column_type(i);
    if (type == SQLITE_NULL) return k_default_rhythm_days;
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
        if ((sqlite3_errcode(conn.handle()) & 0xff) == SQLITE_ERROR) throw Unusual{};
        throw;
    }
}

// The same report from one pass over the log and one over the contacts:
// the gone-quiet query would sort the whole log for its GROUP BY, and the
// two queries scan the contacts twice. Rows tied on the sort key come in
// id order, as the queries' ORDER BY ... LIMIT gives them.
TodayReport scan(sql::Connection& conn, const Clock& clock) {
    const auto now = parse_utc_time(clock.now);
    if (!now) throw Unusual{};

    // The newest note of each contact; NULL ids join no contact, MAX skips NULL times.
    std::unordered_map<std::int64_t, std::int64_t> newest;
    auto log = prepare(conn, "SELECT customer_id, created_at FROM customer_interactions");
    while (log.step()) {
        if (log.column_type(0) == SQLITE_NULL) continue;
        const std::int64_t id = read_id(log, 0);
        const auto at = read_time(log, 1);
        if (!at) continue;
        auto [it, added] = newest.try_emplace(id, *at);
        if (!added && *at > it->second) it->second = *at;
    }

    struct Due {
        std::string date;
        std::int64_t id;
        bool operator<(const Due& o) const { return date != o.date ? date < o.date : id < o.id; }
    };
    struct Quiet {
        std::int64_t last, age, rhythm, id;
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
        const auto created = read_time(contacts, 2);
        const std::int64_t rhythm = read_rhythm(contacts, 3);
        const auto hidden = read_time(contacts, 4);
        const auto found = newest.find(id);
        const bool never = found == newest.end();
        const std::optional<std::int64_t> last = never ? created : std::optional<std::int64_t>(found->second);
        if (!last || rhythm == 0) continue;
        const std::int64_t cutoff = *now - rhythm * 86400;
        if (*last < cutoff && (!hidden || *hidden < cutoff)) quiet.push_back({*last, *now - *last, rhythm, id, never});
    }
    const auto first = [](auto& rows, std::size_t n) {
        n = std::min(n, rows.size());
        std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n), rows.end());
        rows.resize(n);
    };
    first(due, k_max_followups);
    first(quiet, k_max_quiet);

    // The listed contacts' fields, read at the same column numbers and names
    // as in the queries, so that a bad value fails with the same message.
    TodayReport report;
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
        item.last_contact = format_utc_time(q.last);
        item.keep_in_touch = q.rhythm;
        item.never_contacted = q.never;
        finish(item, clock);
    }
    return report;
}

// A read transaction, so that the scans see the file as one statement would.
class ReadSnapshot {
public:
    explicit ReadSnapshot(sql::Connection& conn) : m_conn(conn) { m_conn.execute("BEGIN"); }
    ~ReadSnapshot() { sqlite3_exec(m_conn.handle(), "COMMIT", nullptr, nullptr, nullptr); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    sql::Connection& m_conn;
};

} // namespace

std::optional<TodayReport> report_by_scan(sql::Connection& conn, const Clock& clock) {
    try {
        ReadSnapshot snapshot(conn);
        return scan(conn, clock);
    } catch (const Unusual&) {
        return std::nullopt;
    }
}

} // namespace crm::today

namespace crm::commands {

TodayReport get_today(AppState& db) {
    return db.with_connection([](sql::Connection& conn) {
        const today::Clock clock = today::read_clock(conn);
        if (auto report = today::report_by_scan(conn, clock)) return std::move(*report);
        return today::report_by_queries(conn, clock);
    });
}

} // namespace crm::commands

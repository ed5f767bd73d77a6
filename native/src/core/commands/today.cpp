#include "today.hpp"

#include <algorithm>
#include <unordered_map>

#include "commands.hpp"

namespace crm::today {

namespace {

// SQLite's modifier for the quiet cutoff: "-30 days".
std::string quiet_modifier() {
    std::string out = std::to_string(-k_quiet_days);
    return out += " days";
}

} // namespace

const std::string& followups_sql() {
    static const std::string sql = "SELECT " + column_list(ContactView::due) +
                                   " FROM customers WHERE next_action!='' AND next_action<=date('now','localtime') "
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
        ", COALESCE(m.newest, c.created_at) AS last_contact "
        "FROM customers c "
        "LEFT JOIN (SELECT customer_id, MAX(created_at) AS newest FROM customer_interactions "
        "GROUP BY customer_id) m ON m.customer_id=c.id "
        "WHERE COALESCE(m.newest, c.created_at) < datetime('now','" +
        quiet_modifier() + "') ORDER BY last_contact ASC, c.id ASC LIMIT " + std::to_string(k_max_quiet);
    return sql;
}

TodayReport report_by_queries(sql::Connection& conn) {
    TodayReport report;
    auto due = conn.prepare(followups_sql());
    while (due.step()) read_contact(due, ContactView::due, report.followups.emplace_back().contact);
    auto quiet = conn.prepare(gone_quiet_sql());
    const int last_contact = static_cast<int>(quiet.column_count()) - 1;
    while (quiet.step()) {
        ColdContactItem& item = report.cold.emplace_back();
        read_contact(quiet, ContactView::quiet, item.contact);
        item.last_contact = quiet.read_text(last_contact);
    }
    return report;
}

namespace {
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

// Thrown when the file holds something the scan does not vouch for; the
// queries then answer instead.
struct Unusual {};

// A timestamp column: nothing for NULL, the packed text otherwise.
std::optional<Stamp> read_stamp(const sql::Statement& stmt, int i) {
    const int type = stmt.column_type(i);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_TEXT) throw Unusual{};
    const auto stamp = pack(stmt.try_text(i).value_or(std::string_view{}));
    if (!stamp) throw Unusual{};
    return stamp;
}

std::int64_t read_id(const sql::Statement& stmt, int i) {
    if (stmt.column_type(i) != SQLITE_INTEGER) throw Unusual{};
    return stmt.read_int(i);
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

std::string read_value(sql::Connection& conn, const std::string& expression) {
    auto stmt = prepare(conn, "SELECT " + expression);
    if (!stmt.step() || stmt.column_type(0) != SQLITE_TEXT) throw Unusual{};
    return stmt.read_text(0);
}

// The same report from one pass over the log and one over the contacts:
// the gone-quiet query would sort the whole log for its GROUP BY, and the
// two queries scan the contacts twice. Rows tied on the sort key come in
// id order, as the queries' ORDER BY ... LIMIT gives them.
TodayReport scan(sql::Connection& conn) {
    const std::string today = read_value(conn, "date('now','localtime')");
    const auto cutoff = pack(read_value(conn, "datetime('now','" + quiet_modifier() + "')"));
    if (!cutoff) throw Unusual{};

    // The newest note of each contact; NULL ids join no contact, MAX skips NULL times.
    std::unordered_map<std::int64_t, Stamp> newest;
    auto log = prepare(conn, "SELECT customer_id, created_at FROM customer_interactions");
    while (log.step()) {
        if (log.column_type(0) == SQLITE_NULL) continue;
        const std::int64_t id = read_id(log, 0);
        const auto at = read_stamp(log, 1);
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
        Stamp last;
        std::int64_t id;
        bool operator<(const Quiet& o) const { return last != o.last ? last < o.last : id < o.id; }
    };
    std::vector<Due> due;
    std::vector<Quiet> quiet;
    auto contacts = prepare(conn, "SELECT id, next_action, created_at FROM customers");
    while (contacts.step()) {
        const std::int64_t id = read_id(contacts, 0);
        const int type = contacts.column_type(1);
        if (type == SQLITE_TEXT) {
            // Compared as bytes, as the BINARY collation does.
            const auto text = contacts.try_text(1);
            if (!text) throw Unusual{}; // not UTF-8
            const std::string_view date = *text;
            if (!date.empty() && date <= std::string_view(today)) due.push_back({std::string(date), id});
        } else if (type != SQLITE_NULL) {
            throw Unusual{};
        }
        const auto created = read_stamp(contacts, 2);
        const auto found = newest.find(id);
        const std::optional<Stamp> last = found != newest.end() ? std::optional<Stamp>(found->second) : created;
        if (last && *last < *cutoff) quiet.push_back({*last, id});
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
    auto due_row = prepare(conn, "SELECT " + column_list(ContactView::due) + " FROM customers WHERE id=?1");
    for (const Due& d : due) {
        due_row.reset();
        due_row.bind(1, d.id);
        if (!due_row.step()) throw Unusual{};
        read_contact(due_row, ContactView::due, report.followups.emplace_back().contact);
    }
    auto quiet_row = prepare(conn, "SELECT " + column_list(ContactView::quiet) + " FROM customers WHERE id=?1");
    for (const Quiet& q : quiet) {
        quiet_row.reset();
        quiet_row.bind(1, q.id);
        if (!quiet_row.step()) throw Unusual{};
        ColdContactItem& item = report.cold.emplace_back();
        read_contact(quiet_row, ContactView::quiet, item.contact);
        item.last_contact = unpack(q.last);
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

std::optional<TodayReport> report_by_scan(sql::Connection& conn) {
    try {
        ReadSnapshot snapshot(conn);
        return scan(conn);
    } catch (const Unusual&) {
        return std::nullopt;
    }
}

} // namespace crm::today

namespace crm::commands {

TodayReport get_today(AppState& db) {
    return db.with_connection([](sql::Connection& conn) {
        if (auto report = today::report_by_scan(conn)) return std::move(*report);
        return today::report_by_queries(conn);
    });
}

} // namespace crm::commands

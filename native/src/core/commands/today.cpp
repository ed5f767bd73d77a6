#include "commands.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "today_sql.hpp"

namespace crm::commands {

namespace {

constexpr std::size_t k_max_followups = 100;
constexpr std::size_t k_max_quiet = 50;

// The report as the two queries give it.
TodayReport report_by_queries(sql::Connection& conn) {
    TodayReport report;
    auto due = conn.prepare(today_sql::k_followups);
    while (due.step()) {
        report.followups.push_back({due.read_int(0), due.read_text(1), due.read_text(2), due.read_text(3),
                                    due.read_text(4), due.read_text(5), due.read_text(6)});
    }
    auto quiet = conn.prepare(today_sql::k_gone_quiet);
    while (quiet.step()) {
        report.cold.push_back({quiet.read_int(0), quiet.read_text(1), quiet.read_text(2), quiet.read_text(3),
                               quiet.read_text(4), quiet.read_text(5)});
    }
    return report;
}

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

std::string read_value(sql::Connection& conn, const char* expression) {
    auto stmt = conn.prepare(std::string("SELECT ") + expression);
    if (!stmt.step() || stmt.column_type(0) != SQLITE_TEXT) throw Unusual{};
    return stmt.read_text(0);
}

// The same report from one pass over the log and one over the contacts:
// the gone-quiet query would sort the whole log for its GROUP BY, and the
// two queries scan the contacts twice. Rows tied on the sort key come in
// id order, as the queries' ORDER BY ... LIMIT gives them.
TodayReport report_by_scan(sql::Connection& conn) {
    const std::string today = read_value(conn, "date('now','localtime')");
    const auto cutoff = pack(read_value(conn, "datetime('now','-30 days')"));
    if (!cutoff) throw Unusual{};

    // The newest note of each contact; NULL ids join no contact, MAX skips NULL times.
    std::unordered_map<std::int64_t, Stamp> newest;
    auto log = conn.prepare("SELECT customer_id, created_at FROM customer_interactions");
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
    auto contacts = conn.prepare("SELECT id, next_action, created_at FROM customers");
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
    auto row = conn.prepare("SELECT id,name,company,email,phone,next_action,next_action_note FROM customers WHERE id=?1");
    for (const Due& d : due) {
        row.reset();
        row.bind(1, d.id);
        if (!row.step()) throw Unusual{};
        report.followups.push_back({row.read_int(0), row.read_text(1), row.read_text(2), row.read_text(3),
                                    row.read_text(4), row.read_text(5), row.read_text(6)});
    }
    for (const Quiet& q : quiet) {
        row.reset();
        row.bind(1, q.id);
        if (!row.step()) throw Unusual{};
        report.cold.push_back(
            {row.read_int(0), row.read_text(1), row.read_text(2), row.read_text(3), row.read_text(4), unpack(q.last)});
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

TodayReport get_today(AppState& db) {
    return db.with_connection([](sql::Connection& conn) {
        // Whatever the scan cannot vouch for (an unusual file, or any failure)
        // the queries answer, with their own result or their own error.
        try {
            ReadSnapshot snapshot(conn);
            return report_by_scan(conn);
        } catch (const Unusual&) {
        } catch (const CommandError&) {
        }
        return report_by_queries(conn);
    });
}

} // namespace crm::commands

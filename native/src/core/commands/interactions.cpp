#include "core/commands/commands.hpp"

#include "core/calendar.hpp"
#include "core/store/undo_records.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace {

bool digits(const std::string& s, std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "YYYY-MM-DD HH:MM:SS" naming a real moment of the years k_earliest_year to k_latest_year, as the log stores its
// times.
bool is_log_time(const std::string& s) {
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || !digits(s, 5, 2, month) || !digits(s, 8, 2, day) || !digits(s, 11, 2, hour) ||
        !digits(s, 14, 2, minute) || !digits(s, 17, 2, second))
        return false;
    static const int k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < k_earliest_year || year > k_latest_year || month < 1 || month > 12) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = k_days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day >= 1 && day <= days && hour <= 23 && minute <= 59 && second <= 59;
}

// The follow-up is the date and what to do on it: done, both go (the note
// logged says what was done), unless it repeats: then its date moves on to
// the next of its series and what to do stays.
void done_followup(sql::Connection& conn, std::int64_t id) {
    auto row = conn.prepare("SELECT next_action," + std::string(k_repeat_column) +
                            ",date('now','localtime') FROM customers WHERE id=?1");
    row.bind(1, id);
    std::optional<std::string> next;
    if (row.step()) {
        next = next_followup_date(row.try_text(0).value_or(""), row.try_text(1).value_or(""), row.read_text(2));
    }
    if (next) {
        conn.prepare("UPDATE customers SET next_action=?2 WHERE id=?1").bind(1, id).bind(2, *next).run();
    } else {
        conn.prepare("UPDATE customers SET next_action='',next_action_note='' WHERE id=?1").bind(1, id).run();
    }
}

} // namespace

std::int64_t add_interaction(AppState& db, std::int64_t id, const std::string& note, bool clear) {
    if (id <= 0 || is_blank(note)) throw CommandError("empty");
    return db.with_connection([&](sql::Connection& conn) {
        // The note, the cleared follow-up and what takes them back are written together or not at all.
        sql::Transaction tx(conn);
        conn.prepare("INSERT INTO customer_interactions (customer_id,note) VALUES (?1,?2)")
            .bind(1, id)
            .bind(2, note)
            .run();
        const std::int64_t entry = conn.last_insert_rowid();
        store::keep_logged_note(conn, entry, id, clear);
        if (clear) {
            done_followup(conn, id);
            store::keep_followup_after(conn, entry);
        }
        tx.commit();
        return entry;
    });
}

// Ordered by time so that a note whose date was corrected stands where it belongs;
// notes of the same second keep the order in which they were logged.
std::vector<Interaction> get_interactions(AppState& db, std::int64_t id, std::int64_t offset, std::int64_t limit) {
    if (offset < 0) throw CommandError("offset must not be negative");
    if (limit < 1 || limit > k_log_max_page)
        throw CommandError("limit must be between 1 and " + std::to_string(k_log_max_page));
    return db.with_connection([&](sql::Connection& conn) {
        auto stmt = conn.prepare("SELECT note,created_at,id,kind FROM customer_interactions WHERE customer_id=?1 "
                                 "ORDER BY created_at DESC,id DESC LIMIT ?2 OFFSET ?3");
        stmt.bind(1, id).bind(2, limit).bind(3, offset);
        std::vector<Interaction> items;
        while (stmt.step())
            items.push_back({stmt.read_text(0), stmt.read_text(1), stmt.read_int(2), stmt.read_text(3)});
        return items;
    });
}

std::int64_t count_interactions(AppState& db, std::int64_t id) {
    return db.with_connection([id](sql::Connection& conn) {
        auto stmt = conn.prepare("SELECT count(*) FROM customer_interactions WHERE customer_id=?1");
        stmt.bind(1, id);
        stmt.step();
        return stmt.read_int(0);
    });
}

void edit_interaction(AppState& db, std::int64_t note_id, const std::string& note, const std::string& created_at) {
    if (is_blank(note)) throw CommandError("empty");
    if (!is_log_time(created_at))
        throw CommandError("not a time from " + std::to_string(k_earliest_year) + " to " +
                           std::to_string(k_latest_year) + ": " + created_at.substr(0, 40));
    db.with_connection([&](sql::Connection& conn) {
        conn.prepare("UPDATE customer_interactions SET note=?2,created_at=?3 WHERE id=?1")
            .bind(1, note_id)
            .bind(2, note)
            .bind(3, created_at)
            .run();
        if (conn.changes() == 0) throw CommandError("note not found");
    });
}

void delete_interaction(AppState& db, std::int64_t note_id) {
    db.with_connection([note_id](sql::Connection& conn) {
        conn.prepare("DELETE FROM customer_interactions WHERE id=?1").bind(1, note_id).run();
        if (conn.changes() == 0) throw CommandError("note not found");
    });
}

} // namespace crm::commands

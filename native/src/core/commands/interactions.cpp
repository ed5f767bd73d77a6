#include "commands.hpp"

#include "undo.hpp"
#include "unicode.hpp"

namespace crm::commands {

std::int64_t add_interaction(AppState& db, std::int64_t id, const std::string& note, bool clear) {
    if (id <= 0 || is_blank(note)) throw CommandError("empty");
    return db.with_connection([&](sql::Connection& conn) {
        // The note, the cleared follow-up and what takes them back are written together or not at all.
        sql::Transaction tx(conn);
        conn.prepare("INSERT INTO customer_interactions (customer_id,note) VALUES (?1,?2)").bind(1, id).bind(2, note).run();
        const std::int64_t entry = conn.last_insert_rowid();
        keep_logged_note(conn, entry, id, clear);
        // The follow-up is the date and what to do on it: done, both go (the note logged says what was done).
        if (clear) conn.prepare("UPDATE customers SET next_action='',next_action_note='' WHERE id=?1").bind(1, id).run();
        tx.commit();
        return entry;
    });
}

std::vector<Interaction> get_interactions(AppState& db, std::int64_t id) {
    return db.with_connection([id](sql::Connection& conn) {
        auto stmt = conn.prepare(
            "SELECT note,created_at FROM customer_interactions WHERE customer_id=?1 ORDER BY id DESC LIMIT 30");
        stmt.bind(1, id);
        std::vector<Interaction> items;
        while (stmt.step()) items.push_back({stmt.read_text(0), stmt.read_text(1)});
        return items;
    });
}

} // namespace crm::commands

#include "commands.hpp"

#include "unicode.hpp"

namespace crm::commands {

void add_interaction(AppState& db, std::int64_t id, const std::string& note, bool clear) {
    if (id <= 0 || is_blank(note)) throw CommandError("empty");
    db.with_connection([&](sql::Connection& conn) {
        auto insert = [&] {
            conn.prepare("INSERT INTO customer_interactions (customer_id,note) VALUES (?1,?2)")
                .bind(1, id)
                .bind(2, note)
                .run();
        };
        if (!clear) {
            insert();
            return;
        }
        // The note and the cleared follow-up are written together or not at all.
        sql::Transaction tx(conn);
        insert();
        conn.prepare("UPDATE customers SET next_action='' WHERE id=?1").bind(1, id).run();
        tx.commit();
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

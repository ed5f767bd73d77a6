#include "commands.hpp"

namespace crm::commands {

Business get_business(AppState& db) {
    return db.with_connection([](sql::Connection& conn) {
        auto stmt = conn.prepare("SELECT name,email,phone FROM business WHERE id=1");
        if (!stmt.step()) throw CommandError("Query returned no rows");
        return Business{stmt.read_text(0), stmt.read_text(1), stmt.read_text(2)};
    });
}

void save_business(AppState& db, const Business& business) {
    db.with_connection([&business](sql::Connection& conn) {
        // An upsert: a row removed by another tool is stored again rather than the save being lost.
        conn.prepare("INSERT INTO business (id,name,email,phone) VALUES (1,?1,?2,?3) "
                     "ON CONFLICT(id) DO UPDATE SET name=excluded.name,email=excluded.email,phone=excluded.phone")
            .bind(1, business.name)
            .bind(2, business.email)
            .bind(3, business.phone)
            .run();
    });
}

} // namespace crm::commands

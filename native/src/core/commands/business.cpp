#include "core/commands/commands.hpp"

#include "core/commands/contact_merge.hpp"

namespace crm::commands {

namespace {

Business stored_business(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT name,email,phone FROM business WHERE id=1");
    if (!stmt.step()) throw CommandError("Query returned no rows");
    return Business{stmt.read_text(0), stmt.read_text(1), stmt.read_text(2)};
}

} // namespace

Business get_business(AppState& db) {
    return db.with_connection([](sql::Connection& conn) { return stored_business(conn); });
}

std::string save_business(AppState& db, const Business& sent, const std::optional<Business>& base) {
    return db.with_connection([&sent, &base](sql::Connection& conn) {
        sql::Transaction tx(conn);
        Merged<Business> merged{sent, {}};
        // A row removed by another tool has nothing to merge with.
        if (base && conn.prepare("SELECT 1 FROM business WHERE id=1").step()) {
            merged = merge_business(*base, sent, stored_business(conn));
        }
        const Business& business = merged.value;
        // An upsert: a row removed by another tool is stored again rather than the save being lost.
        conn.prepare("INSERT INTO business (id,name,email,phone) VALUES (1,?1,?2,?3) "
                     "ON CONFLICT(id) DO UPDATE SET name=excluded.name,email=excluded.email,phone=excluded.phone")
            .bind(1, business.name)
            .bind(2, business.email)
            .bind(3, business.phone)
            .run();
        tx.commit();
        return kept_values(merged.kept);
    });
}

} // namespace crm::commands

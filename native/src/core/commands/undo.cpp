// The Undo of a delete and of a logged note: what store/undo_records.hpp kept, put back.

#include "core/commands/commands.hpp"

#include "core/store/undo_records.hpp"

namespace crm::commands {

void undo_delete_contact(AppState& db, std::int64_t id) {
    db.with_connection([id](sql::Connection& conn) {
        sql::Transaction tx(conn);
        store::bring_back_contact(conn, id);
        tx.commit();
    });
}

void undo_interaction(AppState& db, std::int64_t entry) {
    db.with_connection([entry](sql::Connection& conn) {
        sql::Transaction tx(conn);
        store::take_back_note(conn, entry);
        tx.commit();
    });
}

} // namespace crm::commands

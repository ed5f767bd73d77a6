/*
 * Reads and writes contacts as rows of the customers table: the whole list as JSON, one contact by
 * id, a save and a delete. The SQL texts are assembled from the shared field list, so parameter
 * numbers and column positions must keep agreeing with the helpers that bind and read them. Save
 * and delete each put their statements in one transaction, committed after the last of them.
 */
#include "commands.hpp"

#include "undo.hpp"
#include "unicode.hpp"

namespace crm::commands {

namespace contact_sql {

const std::string& list() {
    static const std::string sql = "SELECT " + column_list(ContactView::list) + " FROM customers ORDER BY name ASC";
    return sql;
}

const std::string& by_id() {
    static const std::string sql =
        "SELECT " + column_list(ContactView::full) + "," + plan_columns() + " FROM customers WHERE id=?1";
    return sql;
}

// With three fields the values part comes out as "?1,?2,?3": parameter i belongs to field i, the
// numbering the update uses too, so bind_contact_fields serves both.
const std::string& insert() {
    static const std::string sql = [] {
        std::string values;
        for (std::size_t i = 1; i <= k_contact_field_count; ++i) values += (i > 1 ? ",?" : "?") + std::to_string(i);
        return "INSERT INTO customers (" + field_columns() + ") VALUES (" + values + ")";
    }();
    return sql;
}

// With three fields a, b and c this gives "a=?1,b=?2,c=?3,updated_at=datetime('now') WHERE id=?4".
// The comma after each field is needed because updated_at follows, and the id takes the number
// after the last field.
const std::string& update() {
    static const std::string sql = [] {
        std::string out = "UPDATE customers SET ";
        std::size_t i = 0;
        for (const ContactField& field : k_contact_fields) {
            out.append(field.column).append("=?").append(std::to_string(++i)).append(",");
        }
        return out + "updated_at=datetime('now') WHERE id=?" + std::to_string(i + 1);
    }();
    return sql;
}

} // namespace contact_sql

void write_contact_list(AppState& db, JsonWriter& out) {
    db.with_connection([&out](sql::Connection& conn) {
        // Rows go to the writer as they are stepped, so the list is never held as contacts in
        // memory.
        auto stmt = conn.prepare(contact_sql::list());
        out.begin_array();
        while (stmt.step()) {
            out.begin_object();
            write_contact_members(out, stmt, ContactView::list);
            out.end_object();
        }
        out.end_array();
    });
}

Contact get_contact(AppState& db, std::int64_t id) {
    return db.with_connection([id](sql::Connection& conn) {
        auto stmt = conn.prepare(contact_sql::by_id());
        stmt.bind(1, id);
        if (!stmt.step()) throw CommandError("Query returned no rows");
        Contact contact;
        read_contact(stmt, ContactView::full, contact);
        // Columns count from zero and the full view fills 0 to k_contact_field_count, so the
        // plan's start right after it.
        read_plan(stmt, static_cast<int>(k_contact_field_count) + 1, contact);
        return contact;
    });
}

// The checks run before the transaction, so a refused contact touches nothing. An id of zero or
// less means a new contact; the id returned is the one stored under.
std::int64_t save_contact(AppState& db, const Contact& contact) {
    if (is_blank(contact.name)) throw CommandError("name required");
    if (contact.next_action_repeat) check_repeat(*contact.next_action_repeat);
    if (contact.keep_in_touch) check_rhythm(*contact.keep_in_touch);
    return db.with_connection([&contact](sql::Connection& conn) -> std::int64_t {
        sql::Transaction tx(conn);
        std::int64_t id = contact.id;
        if (id <= 0) {
            auto stmt = conn.prepare(contact_sql::insert());
            bind_contact_fields(stmt, contact);
            stmt.run();
            // Taken before the repeat and rhythm are stored: they need the id, and an insert of
            // theirs could replace the last rowid.
            id = conn.last_insert_rowid();
        } else {
            auto stmt = conn.prepare(contact_sql::update());
            bind_contact_fields(stmt, contact);
            stmt.bind(static_cast<int>(k_contact_field_count) + 1, id);
            stmt.run();
            // A contact deleted meanwhile (say in a second window) must not swallow the edit silently.
            if (conn.changes() == 0) throw CommandError("contact not found");
        }
        // An unset repeat or rhythm means no word about it, and no store call is made for it.
        if (contact.next_action_repeat) store_repeat(conn, id, *contact.next_action_repeat);
        if (contact.keep_in_touch) store_rhythm(conn, id, *contact.keep_in_touch);
        tx.commit();
        return id;
    });
}

void delete_contact(AppState& db, std::int64_t id) {
    db.with_connection([id](sql::Connection& conn) {
        sql::Transaction tx(conn);
        // This must come before the deletes: it gets only the id, so what it keeps has to be still
        // in the store.
        keep_deleted_contact(conn, id);
        conn.prepare("DELETE FROM customers WHERE id=?1").bind(1, id).run();
        conn.prepare("DELETE FROM customer_interactions WHERE customer_id=?1").bind(1, id).run();
        tx.commit();
    });
}

} // namespace crm::commands

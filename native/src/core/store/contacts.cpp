/*
 * Reads and writes a contact as one customers row plus its detail rows, handling the row first and
 * the details after it. The SQL is built once from the field table and kept in statics, so
 * columns, placeholders and binds must share that table's order. The functions taking a connection
 * begin no transaction themselves, so their several statements stand or fall together only inside
 * the caller's.
 */
#include "core/store/contacts.hpp"

#include "core/calendar.hpp"
#include "core/store/detail_rows.hpp"

namespace crm::store {

namespace contact_sql {

const std::string& by_id() {
    static const std::string sql =
        "SELECT " + column_list(ContactView::full) + "," + plan_columns() + " FROM customers WHERE id=?1";
    return sql;
}

const std::string& insert() {
    static const std::string sql = [] {
        std::string values;
        for (std::size_t i = 1; i <= k_contact_field_count; ++i) values += (i > 1 ? ",?" : "?") + std::to_string(i);
        return "INSERT INTO customers (" + field_columns() + ") VALUES (" + values + ")";
    }();
    return sql;
}

const std::string& update() {
    static const std::string sql = [] {
        std::string out = "UPDATE customers SET ";
        std::size_t i = 0;
        for (const ContactField& field : k_contact_fields) {
            // With three fields this gives a=?1,b=?2,c=?3, and the id then takes ?4. The trailing
            // comma stays because updated_at follows.
            out.append(field.column).append("=?").append(std::to_string(++i)).append(",");
        }
        return out + "updated_at=datetime('now') WHERE id=?" + std::to_string(i + 1);
    }();
    return sql;
}

} // namespace contact_sql

std::optional<Contact> find_contact(sql::Connection& conn, std::int64_t id) {
    Contact contact;
    auto stmt = conn.prepare(contact_sql::by_id());
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    read_contact(stmt, ContactView::full, contact);
    // Result columns count from 0, so starting at the field count plus one relies on column_list
    // giving exactly one column besides the fields.
    read_plan(stmt, static_cast<int>(k_contact_field_count) + 1, contact);
    contact.details = load_details(conn, contact);
    return contact;
}

std::int64_t insert_contact(sql::Connection& conn, const Contact& c) {
    auto stmt = conn.prepare(contact_sql::insert());
    bind_contact_fields(stmt, c);
    stmt.run();
    // Read before store_details, whose own inserts would replace the connection's last rowid.
    const std::int64_t id = conn.last_insert_rowid();
    store_details(conn, id, c);
    return id;
}

bool update_contact(sql::Connection& conn, std::int64_t id, const Contact& c) {
    auto stmt = conn.prepare(contact_sql::update());
    bind_contact_fields(stmt, c);
    stmt.bind(static_cast<int>(k_contact_field_count) + 1, id);
    stmt.run();
    // SQLite counts a matched row even when its values stay the same, so 0 means no such id.
    // Leaving here avoids writing details for a missing contact.
    if (conn.changes() == 0) return false;
    store_details(conn, id, c);
    return true;
}

void write_repeat(sql::Connection& conn, std::int64_t id, const std::string& repeat) {
    static const std::string sql = "UPDATE customers SET " + std::string(k_repeat_column) + "=?2 WHERE id=?1";
    conn.prepare(sql).bind(1, id).bind(2, repeat).run();
}

// The default is kept as NULL, as in a store that never had a rhythm.
void write_rhythm(sql::Connection& conn, std::int64_t id, std::int64_t days) {
    static const std::string sql = "UPDATE customers SET " + std::string(k_rhythm_column) + "=?2 WHERE id=?1";
    auto stmt = conn.prepare(sql);
    stmt.bind(1, id);
    if (days == k_quiet_days) {
        stmt.bind_null(2);
    } else {
        stmt.bind(2, days);
    }
    stmt.run();
}

void delete_contact(sql::Connection& conn, std::int64_t id, KeptFor kept_for) {
    // Comes first because the deletes below remove the rows to be kept.
    keep_deleted_contact(conn, id, kept_for);
    conn.prepare("DELETE FROM customers WHERE id=?1").bind(1, id).run();
    conn.prepare("DELETE FROM customer_interactions WHERE customer_id=?1").bind(1, id).run();
    remove_details(conn, id);
}

} // namespace crm::store

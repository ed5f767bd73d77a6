#include "core/commands/commands.hpp"

#include "core/commands/contact_merge.hpp"
#include "core/commands/detail_rows.hpp"
#include "core/commands/undo.hpp"
#include "core/unicode.hpp"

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
            out.append(field.column).append("=?").append(std::to_string(++i)).append(",");
        }
        return out + "updated_at=datetime('now') WHERE id=?" + std::to_string(i + 1);
    }();
    return sql;
}

} // namespace contact_sql

namespace {

// The contact as stored, with its details and plan; nothing when it is gone.
std::optional<Contact> stored_contact(sql::Connection& conn, std::int64_t id) {
    Contact contact;
    auto stmt = conn.prepare(contact_sql::by_id());
    stmt.bind(1, id);
    if (!stmt.step()) return std::nullopt;
    read_contact(stmt, ContactView::full, contact);
    read_plan(stmt, static_cast<int>(k_contact_field_count) + 1, contact);
    contact.details = load_details(conn, contact);
    return contact;
}

} // namespace

void write_contact_list(AppState& db, JsonWriter& out) {
    db.with_connection([&out](sql::Connection& conn) {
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
        std::optional<Contact> contact = stored_contact(conn, id);
        if (!contact) throw CommandError("Query returned no rows");
        return std::move(*contact);
    });
}

std::int64_t save_contact(AppState& db, const Contact& sent, const std::optional<Contact>& base) {
    if (is_blank(sent.name) && is_blank(sent.company)) throw CommandError("name or company required");
    if (sent.next_action_repeat) check_repeat(*sent.next_action_repeat);
    if (sent.keep_in_touch) check_rhythm(*sent.keep_in_touch);
    Contact contact = sent;
    settle_details(contact);
    std::optional<Contact> opened = base;
    if (opened) settle_details(*opened);
    return db.with_connection([&contact, &opened](sql::Connection& conn) -> std::int64_t {
        sql::Transaction tx(conn);
        std::int64_t id = contact.id;
        std::vector<NotedValue> kept;
        if (id > 0 && opened) {
            const std::optional<Contact> now = stored_contact(conn, id);
            if (!now) throw CommandError("contact not found");
            Merged<Contact> merged = merge_contact(*opened, contact, *now);
            contact = std::move(merged.value);
            kept = std::move(merged.kept);
            settle_details(contact);
        }
        if (id <= 0) {
            auto stmt = conn.prepare(contact_sql::insert());
            bind_contact_fields(stmt, contact);
            stmt.run();
            id = conn.last_insert_rowid();
        } else {
            auto stmt = conn.prepare(contact_sql::update());
            bind_contact_fields(stmt, contact);
            stmt.bind(static_cast<int>(k_contact_field_count) + 1, id);
            stmt.run();
            // A contact deleted meanwhile (say in a second window) must not swallow the edit silently.
            if (conn.changes() == 0) throw CommandError("contact not found");
        }
        if (contact.next_action_repeat) store_repeat(conn, id, *contact.next_action_repeat);
        if (contact.keep_in_touch) store_rhythm(conn, id, *contact.keep_in_touch);
        store_details(conn, id, contact);
        if (!kept.empty()) add_own_note(conn, id, kept_note(kept), k_note_by_save);
        tx.commit();
        return id;
    });
}

std::optional<std::int64_t> store_version(AppState& db) {
    return db.try_with_connection([](sql::Connection& conn) {
        auto stmt = conn.prepare("PRAGMA data_version");
        stmt.step();
        return stmt.read_int(0);
    });
}

void delete_contact(AppState& db, std::int64_t id) {
    db.with_connection([id](sql::Connection& conn) {
        sql::Transaction tx(conn);
        keep_deleted_contact(conn, id);
        conn.prepare("DELETE FROM customers WHERE id=?1").bind(1, id).run();
        conn.prepare("DELETE FROM customer_interactions WHERE customer_id=?1").bind(1, id).run();
        remove_details(conn, id);
        tx.commit();
    });
}

} // namespace crm::commands

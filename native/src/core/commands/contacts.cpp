/*
 * Lists, reads, saves and deletes contacts, and reports the store's version number. Each function
 * does its store work in a callback that is given the connection, and the writes open a
 * transaction there and commit it as their last step. A save checks and settles the sent contact
 * first; when the caller also sends the contact as it was opened, the save merges the two with the
 * stored row and then writes the result.
 */
#include "core/commands/commands.hpp"

#include "core/commands/contact_merge.hpp"
#include "core/store/contacts.hpp"
#include "core/store/detail_rows.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace contact_sql {

const std::string& list() {
    static const std::string sql = "SELECT " + column_list(ContactView::list) + " FROM customers ORDER BY name ASC";
    return sql;
}

} // namespace contact_sql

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
        std::optional<Contact> contact = store::find_contact(conn, id);
        if (!contact) throw CommandError("Query returned no rows");
        return std::move(*contact);
    });
}

std::int64_t save_contact(AppState& db, const Contact& sent, const std::optional<Contact>& base) {
    if (is_blank(sent.name) && is_blank(sent.company)) throw CommandError("name or company required");
    if (sent.next_action_repeat) check_repeat(*sent.next_action_repeat);
    if (sent.keep_in_touch) check_rhythm(*sent.keep_in_touch);
    Contact contact = sent;
    store::settle_details(contact);
    std::optional<Contact> opened = base;
    if (opened) store::settle_details(*opened);
    return db.with_connection([&contact, &opened](sql::Connection& conn) -> std::int64_t {
        sql::Transaction tx(conn);
        std::int64_t id = contact.id;
        std::vector<store::NotedValue> kept;
        if (id > 0 && opened) {
            // Read inside the transaction, so that the merge and the update below work on the same
            // row. Without an opened contact nothing is merged and the sent one is written as it
            // is.
            const std::optional<Contact> now = store::find_contact(conn, id);
            if (!now) throw CommandError("contact not found");
            Merged<Contact> merged = merge_contact(*opened, contact, *now);
            contact = std::move(merged.value);
            kept = std::move(merged.kept);
            // The merge makes a new value, so the settling done above has to be done again before
            // it is written.
            store::settle_details(contact);
        }
        if (id <= 0) {
            id = store::insert_contact(conn, contact);
        } else if (!store::update_contact(conn, id, contact)) {
            // A contact deleted meanwhile (say in a second window) must not swallow the edit silently.
            throw CommandError("contact not found");
        }
        if (contact.next_action_repeat) store::write_repeat(conn, id, *contact.next_action_repeat);
        if (contact.keep_in_touch) store::write_rhythm(conn, id, *contact.keep_in_touch);
        if (!kept.empty()) store::add_own_note(conn, id, kept_note(kept), k_note_by_save);
        tx.commit();
        return id;
    });
}

std::optional<std::int64_t> store_version(AppState& db) {
    return db.try_with_connection([](sql::Connection& conn) {
        // SQLite changes this number when another connection commits, not for this connection's
        // own writes, so only two readings on the same connection can be compared.
        auto stmt = conn.prepare("PRAGMA data_version");
        stmt.step();
        return stmt.read_int(0);
    });
}

void delete_contact(AppState& db, std::int64_t id) {
    db.with_connection([id](sql::Connection& conn) {
        sql::Transaction tx(conn);
        store::delete_contact(conn, id);
        tx.commit();
    });
}

} // namespace crm::commands

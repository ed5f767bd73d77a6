#include "commands.hpp"

#include "unicode.hpp"

namespace crm::commands {

void for_each_list_item(AppState& db, const std::function<void(const ContactListItem&)>& on_item) {
    db.with_connection([&on_item](sql::Connection& conn) {
        auto stmt = conn.prepare("SELECT id,name,company,email,phone,tags,next_action FROM customers ORDER BY name ASC");
        ContactListItem item;
        while (stmt.step()) {
            item.id = stmt.read_int(0);
            stmt.read_text_to(1, item.name);
            stmt.read_text_to(2, item.company);
            stmt.read_text_to(3, item.email);
            stmt.read_text_to(4, item.phone);
            stmt.read_text_to(5, item.tags);
            stmt.read_text_to(6, item.next_action);
            on_item(item);
        }
    });
}

std::vector<ContactListItem> list_contacts(AppState& db) {
    std::vector<ContactListItem> items;
    for_each_list_item(db, [&items](const ContactListItem& item) { items.push_back(item); });
    return items;
}

Contact get_contact(AppState& db, std::int64_t id) {
    return db.with_connection([id](sql::Connection& conn) {
        auto stmt = conn.prepare("SELECT id,name,company,email,phone,address,tags,notes,next_action,next_action_note "
                                 "FROM customers WHERE id=?1");
        stmt.bind(1, id);
        if (!stmt.step()) throw CommandError("Query returned no rows");
        return Contact{stmt.read_int(0),  stmt.read_text(1), stmt.read_text(2), stmt.read_text(3),
                       stmt.read_text(4), stmt.read_text(5), stmt.read_text(6), stmt.read_text(7),
                       stmt.read_text(8), stmt.read_text(9)};
    });
}

namespace {

// ?1 to ?9: the nine text fields, in the order of both statements below.
void bind_fields(sql::Statement& stmt, const Contact& c) {
    stmt.bind(1, c.name)
        .bind(2, c.company)
        .bind(3, c.email)
        .bind(4, c.phone)
        .bind(5, c.address)
        .bind(6, c.tags)
        .bind(7, c.notes)
        .bind(8, c.next_action)
        .bind(9, c.next_action_note);
}

} // namespace

std::int64_t save_contact(AppState& db, const Contact& contact) {
    if (is_blank(contact.name)) throw CommandError("name required");
    return db.with_connection([&contact](sql::Connection& conn) -> std::int64_t {
        if (contact.id <= 0) {
            auto stmt = conn.prepare("INSERT INTO customers "
                                     "(name,company,email,phone,address,tags,notes,next_action,next_action_note) "
                                     "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)");
            bind_fields(stmt, contact);
            stmt.run();
            return conn.last_insert_rowid();
        }
        auto stmt = conn.prepare("UPDATE customers SET name=?1,company=?2,email=?3,phone=?4,address=?5,tags=?6,"
                                 "notes=?7,next_action=?8,next_action_note=?9,updated_at=datetime('now') "
                                 "WHERE id=?10");
        bind_fields(stmt, contact);
        stmt.bind(10, contact.id);
        stmt.run();
        // A contact deleted meanwhile (say in a second window) must not swallow the edit silently.
        if (conn.changes() == 0) throw CommandError("contact not found");
        return contact.id;
    });
}

void delete_contact(AppState& db, std::int64_t id) {
    db.with_connection([id](sql::Connection& conn) {
        sql::Transaction tx(conn);
        conn.prepare("DELETE FROM customers WHERE id=?1").bind(1, id).run();
        conn.prepare("DELETE FROM customer_interactions WHERE customer_id=?1").bind(1, id).run();
        tx.commit();
    });
}

} // namespace crm::commands

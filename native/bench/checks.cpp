/*
 * Holds the dispatcher's answers against answers built from SQL on a separate bare SQLite handle
 * and throws at the first difference. Rows pass through each_row into the record types, to_json
 * turns those into the expected text, and expect_same compares it with the reply byte for byte, so
 * row order counts as much as content. The raw handle must therefore see the same data as the
 * dispatcher's store. The CSV export is checked twice: its reply, then the file it wrote.
 */
#include "checks.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/commands/commands.hpp"
#include "core/commands/today.hpp"
#include "core/csv.hpp"
#include "core/records.hpp"
#include "core/store/contacts.hpp"
#include "core/store/detail_rows.hpp"

namespace crm::bench {

namespace {

// Steps sql (with ?1 bound to id when given) and hands each row to on_row.
template <class Fn>
void each_row(sqlite3* db, const std::string& sql, std::optional<std::int64_t> id, Fn&& on_row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    if (id) sqlite3_bind_int64(stmt, 1, *id);
    while (sqlite3_step(stmt) == SQLITE_ROW) on_row(stmt);
    sqlite3_finalize(stmt);
}

std::string text(sqlite3_stmt* stmt, int i) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    // The text is fetched before its length, so that sqlite3_column_bytes counts the UTF-8 form
    // just produced. NULL becomes an empty string.
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))) : std::string();
}

void expect_same(Dispatcher& d, const std::string& command, const std::string& args, const std::string& expected) {
    const Reply reply = d.invoke_text(command, args);
    if (!reply.ok) throw std::runtime_error(command + " failed: " + reply.text);
    if (reply.text != expected) throw std::runtime_error(command + " answered differently from its SQL");
}

// The view's fields of a row that starts with the id, read by the field table.
Contact read_row(sqlite3_stmt* s, ContactView view) {
    Contact c;
    c.id = sqlite3_column_int64(s, 0);
    // The query must select its fields in the field table's order after the id. A field outside
    // the view has no column, so the counter moves only when one is read.
    int column = 1;
    for (const ContactField& field : k_contact_fields) {
        if (in_view(field, view)) c.*field.member = text(s, column++);
    }
    return c;
}

} // namespace

void check_answers(Dispatcher& d, sqlite3* raw, std::int64_t id, const std::filesystem::path& export_path) {
    std::vector<ContactListItem> list;
    each_row(raw, commands::contact_sql::list(), std::nullopt,
             [&](sqlite3_stmt* s) { list.push_back({read_row(s, ContactView::list)}); });
    expect_same(d, "list_contacts", "", to_json(list));

    // The Today report as its two queries give it.
    const TodayReport today = d.state().with_connection(
        [](sql::Connection& conn) { return today::report_by_queries(conn, today::read_clock(conn)); });
    expect_same(d, "get_today", "", to_json(today));

    const std::string id_args = "{\"id\":" + std::to_string(id) + "}";
    Contact contact;
    each_row(raw, store::contact_sql::by_id(), id, [&](sqlite3_stmt* s) {
        contact = read_row(s, ContactView::full);
        // The id is column 0 and the fields fill columns 1 to k_contact_field_count, so the two
        // extra values take the next two positions.
        contact.next_action_repeat = text(s, static_cast<int>(k_contact_field_count) + 1);
        contact.keep_in_touch = sqlite3_column_int64(s, static_cast<int>(k_contact_field_count) + 2);
    });
    // The details as the store's one reader of them gives them: here only the fields are checked against SQL.
    contact.details =
        d.state().with_connection([&](sql::Connection& conn) { return store::load_details(conn, contact); });
    expect_same(d, "get_contact", id_args, to_json(contact));

    // Newest first, with the id deciding between notes of the same second; without that tie-break
    // the expected order would not be fixed.
    std::vector<Interaction> notes;
    each_row(raw,
             "SELECT note,created_at,id FROM customer_interactions WHERE customer_id=?1 "
             "ORDER BY created_at DESC,id DESC LIMIT 30",
             id, [&](sqlite3_stmt* s) {
                 notes.push_back({text(s, 0), text(s, 1), sqlite3_column_int64(s, 2), {}});
             });
    expect_same(d, "get_interactions", id_args, to_json(notes));

    std::string csv_text = csv::header_line();
    each_row(raw, commands::contact_sql::export_rows(), std::nullopt, [&](sqlite3_stmt* s) {
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            if (i > 0) csv_text += ',';
            csv::append_field(csv_text, text(s, i));
        }
        csv_text += csv::k_line_end;
    });
    // This call must come before the file is read, as the command writes it. The reply is the path
    // as a JSON string, so the dispatcher's save dialog has to answer export_path.
    expect_same(d, "export_csv", "", json_quote(export_path.string()));
    // Binary mode leaves line ends as written, so they are compared too.
    std::ifstream file(export_path, std::ios::binary);
    std::stringstream written;
    written << file.rdbuf();
    if (written.str() != csv_text) throw std::runtime_error("export_csv wrote other bytes than its SQL gives");
}

} // namespace crm::bench

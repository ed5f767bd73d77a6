/*
 * Words and stores the notes the program itself adds to a contact's log: noted_values joins fields
 * and values into one text, and add_own_note inserts a text as a row with its kind.
 */
#include "core/store/own_notes.hpp"

#include "core/records.hpp"
#include "core/unicode.hpp"

namespace crm::store {

std::string noted_values(const std::vector<NotedValue>& values, std::string_view where) {
    std::string out;
    for (const NotedValue& v : values) {
        if (!out.empty()) out += "; ";
        // A value that is_blank accepts is written as "empty".
        out.append(v.field).append(" ").append(where).append(": ").append(is_blank(v.value) ? "empty" : v.value);
    }
    return out;
}

void add_own_note(sql::Connection& conn, std::int64_t contact, std::string_view text, std::string_view kind) {
    conn.prepare("INSERT INTO customer_interactions (customer_id, note, kind) VALUES (?1, ?2, ?3)")
        .bind(1, contact)
        .bind(2, text)
        .bind(3, kind)
        .run();
}

} // namespace crm::store

/*
 * Walks k_contact_fields to build column lists, bind parameters, read rows and write JSON, so the
 * table's order ties each value to its field. Rows are read by position, not by column name: the
 * SELECT list and the reader must use the same view. The lookups between fields, kinds of details
 * and card properties are linear searches of the same small tables.
 */
#include "core/fields.hpp"

#include "core/calendar.hpp"
#include "core/json_writer.hpp"
#include "core/sqlite.hpp"
#include "core/unicode.hpp"

#include <stdexcept>

namespace crm {

std::string_view shown_name(std::string_view name, std::string_view company) { return is_blank(name) ? company : name; }

const ContactField& field_of(DetailKind kind) {
    for (const ContactField& field : k_contact_fields) {
        if (field.member == info(kind).field) return field;
    }
    // Thrown only if the two tables disagree, not for anything a user entered.
    throw std::logic_error("no field holds a kind of details");
}

DetailKind detail_kind_of(const ContactField& field) {
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        if (kind.field == field.member) return kind.kind;
    }
    throw std::logic_error("the field holds no kind of details");
}

const ContactField* field_of_property(std::string_view property) {
    for (const ContactField& field : k_contact_fields) {
        if (field.property == property) return &field;
    }
    return nullptr;
}

std::string column_list(ContactView view, std::string_view prefix, std::string_view separator) {
    std::string out(prefix);
    out += k_contact_id;
    for (const ContactField& field : k_contact_fields) {
        if (!in_view(field, view)) continue;
        out += separator;
        out += prefix;
        out += field.column;
    }
    return out;
}

void read_contact(const sql::Statement& stmt, ContactView view, Contact& out, int first) {
    out.id = stmt.read_int(first);
    int column = first + 1;
    for (const ContactField& field : k_contact_fields) {
        // The column advances only for fields in the view. For due with first 0, address, tags and
        // notes are skipped, so next_action is column 5.
        if (in_view(field, view)) stmt.read_text_to(column++, out.*field.member);
    }
}

void write_contact_members(JsonWriter& out, const Contact& c, ContactView view) {
    out.field(k_contact_id, c.id);
    for (const ContactField& field : k_contact_fields) {
        if (in_view(field, view)) out.field(field.key, c.*field.member);
    }
}

void write_contact_members(JsonWriter& out, const sql::Statement& stmt, ContactView view, int first) {
    out.field(k_contact_id, stmt.read_int(first));
    int column = first + 1;
    for (const ContactField& field : k_contact_fields) {
        if (in_view(field, view)) out.field(field.key, stmt.text_view(column++));
    }
}

std::string plan_columns(std::string_view prefix) {
    std::string out(prefix);
    // The prefix is repeated inside COALESCE. A NULL rhythm becomes k_quiet_days, while a stored 0
    // stays 0.
    out.append(k_repeat_column).append(",COALESCE(").append(prefix).append(k_rhythm_column).append(",");
    return out.append(std::to_string(k_quiet_days)).append(")");
}

// Sets both optionals, so the contact then counts as carrying its repeat and rhythm.
void read_plan(const sql::Statement& stmt, int first, Contact& out) {
    out.next_action_repeat = stmt.read_text(first);
    out.keep_in_touch = stmt.read_int(first + 1);
}

std::string field_columns() {
    std::string out;
    for (const ContactField& field : k_contact_fields) {
        if (!out.empty()) out += ',';
        out += field.column;
    }
    return out;
}

void bind_contact_fields(sql::Statement& stmt, const Contact& c) {
    // SQLite numbers parameters from 1. The nine fields take ?1 to ?9 and the id is not bound, so
    // a statement's further parameters start at ?10.
    int index = 1;
    for (const ContactField& field : k_contact_fields) stmt.bind(index++, c.*field.member);
}

} // namespace crm

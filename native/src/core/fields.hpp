#pragma once

// The contact's fields, described once: the column in the customers table,
// the key in JSON (answers and the save_contact argument), the form's label
// and kind of entry, the header and place in the CSV export, which answers
// carry the field, its name in notes and messages, its vCard property and
// how the card holds it, and how the list's search finds it. Every SELECT
// list, bind, row read, JSON form, argument decoding, CSV line, vCard line
// read, written and written back, sync note, merge and search of a contact
// walks k_contact_fields, and the build writes the rows out for the page
// (the form's element ids and layout among them) and the Python tests
// (native/cmake/contract.cmake reads them from this file).
//
// A new field of text, then, is:
//   1. its row here, with its member in Contact beside it (a static_assert
//      below holds the two to each other);
//   2. a migration step (migrate.cpp) adding its column, marked
//      Then::put_field_columns_first so the column takes its place in
//      table order;
//   3. its key or column in the answers six tests hold byte for byte
//      (unit/test_dispatch.cpp, test_contacts.cpp, test_business_export.cpp,
//      test_console.cpp, test_import.cpp; fault/test_bad_input.cpp's foreign
//      values), which say so when they fail;
// and tests/sync/test_sync_fields.cpp walks it through every road. A field
// with a card of its own in the form (as the follow-up's) is placed by hand
// in src/form.js; a CardForm other than text or first_part is a new kind of
// card value and needs its reading and writing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/details.hpp"

namespace crm {

namespace sql {
class Statement;
}
class JsonWriter;

// A contact in full: the argument of save_contact and the result of get_contact.
struct Contact {
    std::int64_t id = 0; // 0 or negative in an argument: create a new contact
    std::string name, company, email, phone, address, tags, notes, next_action, next_action_note;
    // Every e-mail, phone and address and the birthday: in get_contact's
    // answer and an import's records; in a save_contact argument only when
    // sent (left out, the stored details stay as they are).
    std::optional<ContactDetails> details;
    // The follow-up's repeat and the keep-in-touch rhythm (its columns are
    // below). In a save_contact argument a key left out leaves the stored value
    // as it is; get_contact answers both.
    std::optional<std::string> next_action_repeat;
    std::optional<std::int64_t> keep_in_touch;
};

// The answers that carry a part of a contact: the full record (get_contact,
// save_contact), the contact list, a due follow-up and a contact gone quiet.
enum class ContactView : unsigned { full = 0, list = 1, due = 2, quiet = 4 };

// How the form takes a field: one line of text, an e-mail address, a phone
// number, several lines, comma-separated tags, a local date (YYYY-MM-DD).
enum class FieldKind { text, email, phone, lines, tags, date };

// How a card holds a field: as one text value (NOTE), as the first part of
// a structured value (ORG), as the card's name (FN, with N beside it), as
// each value of the contact's details of the field's kind (EMAIL, TEL,
// ADR: the field holds the preferred one), or as a list of texts (CATEGORIES).
enum class CardForm { text, first_part, name, details, list };

// How the list's search finds a field: by its words, by a phone number's
// digits, or not at all.
enum class Search { words, digits, none };

struct ContactField {
    std::string_view column; // in the customers table
    std::string_view key;    // in JSON
    std::string_view label;  // in the form
    FieldKind kind;
    std::string_view csv_header; // in the export's header line
    std::size_t csv_place;       // 0-based column of the export
    unsigned views;              // ContactView bits beyond the full record
    std::string_view noted;      // in the log's notes and in messages ("e-mail", "follow-up")
    std::string_view property;   // the vCard property
    CardForm card;
    Search search;
    std::string Contact::*member;
};

namespace detail {
inline constexpr unsigned k_list = static_cast<unsigned>(ContactView::list);
inline constexpr unsigned k_due = static_cast<unsigned>(ContactView::due);
inline constexpr unsigned k_quiet = static_cast<unsigned>(ContactView::quiet);
} // namespace detail

// In the order of the customers table's columns; answers write their keys in this order.
inline constexpr ContactField k_contact_fields[] = {
    {"name", "name", "Name", FieldKind::text, "Name", 0, detail::k_list | detail::k_due | detail::k_quiet, "name", "FN",
     CardForm::name, Search::words, &Contact::name},
    {"company", "company", "Company", FieldKind::text, "Company", 1, detail::k_list | detail::k_due | detail::k_quiet,
     "company", "ORG", CardForm::first_part, Search::words, &Contact::company},
    {"email", "email", "Email", FieldKind::email, "Email", 2, detail::k_list | detail::k_due | detail::k_quiet,
     "e-mail", "EMAIL", CardForm::details, Search::words, &Contact::email},
    {"phone", "phone", "Phone", FieldKind::phone, "Phone", 3, detail::k_list | detail::k_due | detail::k_quiet, "phone",
     "TEL", CardForm::details, Search::digits, &Contact::phone},
    {"address", "address", "Address", FieldKind::lines, "Address", 4, 0, "address", "ADR", CardForm::details,
     Search::words, &Contact::address},
    {"tags", "tags", "Tags", FieldKind::tags, "Tags", 5, detail::k_list, "tags", "CATEGORIES", CardForm::list,
     Search::words, &Contact::tags},
    {"notes", "notes", "Notes", FieldKind::lines, "Notes", 8, 0, "notes", "NOTE", CardForm::text, Search::words,
     &Contact::notes},
    {"next_action", "next_action", "Next action date", FieldKind::date, "Next Action", 6,
     detail::k_list | detail::k_due, "follow-up", "X-BRINDLECOVE-NEXT-ACTION", CardForm::text, Search::none,
     &Contact::next_action},
    {"next_action_note", "next_action_note", "What to do", FieldKind::text, "Next Action Note", 7, detail::k_due,
     "follow-up note", "X-BRINDLECOVE-NEXT-ACTION-NOTE", CardForm::text, Search::words, &Contact::next_action_note},
};
inline constexpr std::size_t k_contact_field_count = std::size(k_contact_fields);

// The place of the field keyed key in the table.
consteval std::size_t field_index(std::string_view key) {
    for (std::size_t i = 0; i < k_contact_field_count; ++i) {
        if (k_contact_fields[i].key == key) return i;
    }
    throw "no field has this key";
}
constexpr std::size_t index_of(const ContactField& field) {
    return static_cast<std::size_t>(&field - k_contact_fields);
}

// Every text member of Contact is a field of the table: a member added
// without its row (or the other way round) fails here.
static_assert(sizeof(Contact) == sizeof(std::int64_t) + k_contact_field_count * sizeof(std::string) +
                                     sizeof(std::optional<ContactDetails>) + sizeof(std::optional<std::string>) +
                                     sizeof(std::optional<std::int64_t>),
              "each text member of Contact has its row in k_contact_fields");

// The field holding the preferred value of a kind of details, and the kind a details field holds.
const ContactField& field_of(DetailKind kind);
DetailKind detail_kind_of(const ContactField& field);
// The field a card's property (upper case, no group) gives, or null.
const ContactField* field_of_property(std::string_view property);

// The id column and key, before every field in each view.
inline constexpr std::string_view k_contact_id = "id";

constexpr bool in_view(const ContactField& field, ContactView view) {
    return view == ContactView::full || (field.views & static_cast<unsigned>(view)) != 0;
}

// The fields in the order of the export's columns.
inline constexpr std::array<const ContactField*, k_contact_field_count> k_csv_fields = [] {
    std::array<const ContactField*, k_contact_field_count> out{};
    for (const ContactField& field : k_contact_fields) out[field.csv_place] = &field;
    return out;
}();
// Checked on the places themselves: GCC's sanitizer builds refuse comparing
// the table's addresses in a constant expression.
static_assert(
    [] {
        bool taken[k_contact_field_count] = {};
        for (const ContactField& field : k_contact_fields) {
            if (field.csv_place >= k_contact_field_count || taken[field.csv_place]) return false;
            taken[field.csv_place] = true;
        }
        return true;
    }(),
    "each field has its own place in the export");

// Kept in customers beside the fields, but not fields: they are no text the
// user types, no column of the export and no part of an import's record.
// The follow-up's repeat: "", "Nd" or "Nm" (calendar.hpp).
inline constexpr std::string_view k_repeat_column = "next_action_repeat";
inline constexpr std::string_view k_repeat_key = "next_action_repeat";
// The keep-in-touch rhythm in days: NULL for the default, 0 for "Don't remind me".
inline constexpr std::string_view k_rhythm_column = "keep_in_touch_days";
inline constexpr std::string_view k_rhythm_key = "keep_in_touch";
// When "Not now" last hid the contact from the gone-quiet card (UTC), or NULL.
inline constexpr std::string_view k_hidden_column = "quiet_hidden_at";
// Every column of customers beyond id and the fields, in table order.
inline constexpr std::string_view k_contact_extra_columns[] = {"created_at", "updated_at", k_repeat_column,
                                                               k_rhythm_column, k_hidden_column};

// "next_action_repeat,COALESCE(keep_in_touch_days,30)": the two values get_contact answers.
// What a contact is called wherever it is listed: its name, or for a company on its own, the company.
std::string_view shown_name(std::string_view name, std::string_view company);

std::string plan_columns(std::string_view prefix = "");
// Reads the two plan_columns values from column first on.
void read_plan(const sql::Statement& stmt, int first, Contact& out);

// "id" and the view's columns, each after prefix, joined by separator:
// column_list(ContactView::list) is "id,name,company,email,phone,tags,next_action".
std::string column_list(ContactView view, std::string_view prefix = "", std::string_view separator = ",");

// Reads the row's id (column first) and the view's fields (the columns after
// it) into out, reusing out's storage; the row comes from column_list(view).
void read_contact(const sql::Statement& stmt, ContactView view, Contact& out, int first = 0);

// The members "id" and the view's fields, in table order, inside an open object.
void write_contact_members(JsonWriter& out, const Contact& c, ContactView view);
// The same members straight from a row that read_contact would read, with
// the same checks and failures: a long list is not copied into records first.
void write_contact_members(JsonWriter& out, const sql::Statement& stmt, ContactView view, int first = 0);

// "name,company,...": every field's column, in table order.
std::string field_columns();
// Binds every field's text to ?1, ?2 ... in table order.
void bind_contact_fields(sql::Statement& stmt, const Contact& c);

} // namespace crm

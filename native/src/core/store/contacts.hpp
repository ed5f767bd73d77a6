#pragma once

// A contact's rows as the store keeps them, written from one place: its
// customers row, its details and card (detail_rows.hpp), and on delete the
// log as well, kept first for Undo (undo_records.hpp). The commands and the
// sync both write contacts through here, inside their own transactions.

#include <cstdint>
#include <optional>
#include <string>

#include "core/fields.hpp"
#include "core/sqlite.hpp"
#include "core/store/undo_records.hpp"

namespace crm::store {

// The statements of one contact, made once from the field table (the
// benchmarks' floors run the same text). insert and update bind the fields
// to ?1..?N in table order, update the id to ?N+1; by_id reads the fields
// and then the plan (plan_columns) of contact ?1.
namespace contact_sql {
const std::string& by_id();
const std::string& insert();
const std::string& update();
} // namespace contact_sql

// The contact as stored, with its plan and details; nothing when it is gone.
std::optional<Contact> find_contact(sql::Connection& conn, std::int64_t id);

// c's details settled (settle_details). A new contact's fields, card (with
// c's UID when no other contact has it) and details; answers its id.
std::int64_t insert_contact(sql::Connection& conn, const Contact& c);
// The same over contact id, which keeps its card; false when there is no such contact.
bool update_contact(sql::Connection& conn, std::int64_t id, const Contact& c);

// The follow-up's repeat and the keep-in-touch rhythm of contact id (its
// plan), each checked before (check_repeat, check_rhythm).
void write_repeat(sql::Connection& conn, std::int64_t id, const std::string& repeat);
void write_rhythm(sql::Connection& conn, std::int64_t id, std::int64_t days);

// Deletes the contact with its log, details and card, kept first for Undo.
void delete_contact(sql::Connection& conn, std::int64_t id, KeptFor kept_for = KeptFor::user);

} // namespace crm::store

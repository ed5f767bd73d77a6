#pragma once

// Where a contact's details live in the store, and the one way to read and
// write them.
//
// contact_details holds every e-mail, phone and address of a contact with
// its label, in the user's order (place), one of each kind marked preferred.
// The preferred value is also the contact's own field (customers.email,
// .phone, .address), and the field wins: a program that writes only the
// fields (an older page, another tool) changes the preferred value, and
// reading shows the field's value in the preferred row's place.
//
// contact_cards holds one row per contact: its vCard UID, made once and kept
// for good, and its birthday. A contact gets its card when it is saved or
// imported; one stored before the cards existed, or by another program, gets
// it when a UID is first asked for (give_cards_to_all).

#include <cstdint>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "core/fields.hpp"
#include "core/sqlite.hpp"

namespace crm::store {

// The same e-mail in any case, the same phone digits, the same address text.
bool same_value(DetailKind kind, std::string_view a, std::string_view b);

// SQL for a new UID: "urn:uuid:" and a random (version 4) UUID.
const std::string& new_uid_sql();

// Reads contacts' details with statements prepared once, for reading many.
class DetailsReader {
public:
    explicit DetailsReader(sql::Connection& conn);
    // The details of the contact c (its id and its three fields as stored).
    ContactDetails read(const Contact& c);

private:
    sql::Statement m_rows, m_card;
};

// The details of one contact, as DetailsReader::read gives them.
ContactDetails load_details(sql::Connection& conn, const Contact& c);

// Checks what a save_contact argument's details say and makes the contact's
// email, phone and address fields the preferred value of each list it
// carries. Throws CommandError for a list too long, two values marked
// preferred, or a birthday that is no date.
void settle_details(Contact& c);

// Writes the parts of c.details that it carries (every part when c has no
// details object: then the rows follow c's fields, as an older page expects),
// after c's fields are stored. The contact keeps its card.
void store_details(sql::Connection& conn, std::int64_t id, const Contact& c);

// Writes the details of contacts as an import adds or updates them, with
// statements prepared once.
class DetailsWriter {
public:
    explicit DetailsWriter(sql::Connection& conn);
    // A new contact's card (with d.uid when no other contact has it) and details.
    void add_new(std::int64_t id, const ContactDetails& d);
    // What a stored contact lacks of d: each value it does not have yet,
    // after its own ones, and the birthday when it has none. Returns the
    // rows added and whether the birthday was set.
    std::pair<std::vector<std::int64_t>, bool> add_missing(std::int64_t id, const ContactDetails& d);

private:
    void insert(std::int64_t id, DetailKind kind, const Detail& d, std::int64_t place);

    sql::Connection& m_conn;
    sql::Statement m_card, m_detail, m_birthday;
    DetailsReader m_reader;
};

// Gives the contact a card when it has none: with uid when no other contact
// has that one, else with a new one.
void give_card(sql::Connection& conn, std::int64_t id, std::string_view uid = {});
// Gives the contact's card uid, unless another contact's card has it.
void take_uid(sql::Connection& conn, std::int64_t id, std::string_view uid);
// A card for every contact that has none.
void give_cards_to_all(sql::Connection& conn);

// Removes the contact's details and card (its delete keeps them for Undo first).
void remove_details(sql::Connection& conn, std::int64_t id);

} // namespace crm::store

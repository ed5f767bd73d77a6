#pragma once

// What the quick actions keep so that they can be taken back: a contact
// deleted with its whole log, and a note logged with the follow-up it
// cleared. They are kept in temporary tables of the store's connection, in
// the same transaction as the action itself, so they hold every value
// exactly as stored, cost no memory of the program's own and are gone when
// it closes. Only the latest few of each are kept.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sqlite.hpp"

namespace crm::store {

// How many deleted contacts, and how many logged notes, can be taken back.
inline constexpr int k_undo_contacts = 20;
inline constexpr int k_undo_notes = 50;

// The columns kept of a contact's rows: every column of its customers row the
// program knows, its notes with their ids, and its details and card (a
// detail's own id aside, which a later detail may have taken).
const std::string& contact_columns();
inline constexpr std::string_view k_note_columns = "id,customer_id,note,created_at,kind";
inline constexpr std::string_view k_detail_columns = "customer_id,kind,label,value,preferred,place";
inline constexpr std::string_view k_card_columns = "customer_id,uid,birthday";

// Who deleted a contact: the user here (the latest few are kept), or a sync
// as deleted on another device (every one is kept, with its card as the
// server last had it, so that Undo sends it back whole).
enum class KeptFor { user, sync };

// Keeps the contact id and its log before they are deleted, inside the delete's transaction.
void keep_deleted_contact(sql::Connection& conn, std::int64_t id, KeptFor kept_for = KeptFor::user);

// Keeps the note just logged as entry, and the contact's follow-up as it is
// now when the logging is about to clear it; inside the logging's transaction.
void keep_logged_note(sql::Connection& conn, std::int64_t entry, std::int64_t contact, bool clears);

// Keeps the contact's follow-up as the logging of entry left it, once
// written: Undo puts the earlier one back only while this one stands.
void keep_followup_after(sql::Connection& conn, std::int64_t entry);

// Brings the kept contact back with its id, log, details and card (and, when
// a sync deleted it, its tie to the server's card, to go back there as new);
// throws CommandError when it is not kept or its id is taken. Inside the caller's transaction.
void bring_back_contact(sql::Connection& conn, std::int64_t id);

// Removes the note kept as entry, while it is still the one logged, and puts
// back the follow-up its logging cleared, unless set again since; throws
// CommandError when it is not kept. Inside the caller's transaction.
void take_back_note(sql::Connection& conn, std::int64_t entry);

// Forgets everything kept for Undo: what it names belongs to a store just replaced.
void forget_undo(sql::Connection& conn);

} // namespace crm::store

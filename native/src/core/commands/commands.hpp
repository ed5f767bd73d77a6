#pragma once

// The native commands (dispatch.cpp lists them, one row each). Each takes its decoded arguments and returns
// its value, or throws CommandError with the error string for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.hpp"
#include "core/records.hpp"
#include "core/store.hpp"

namespace crm::commands {

// The contact list as the JSON array of its items, written into out.
void write_contact_list(AppState& db, JsonWriter& out);
Contact get_contact(AppState& db, std::int64_t id);

// With base (what the page's form was filled with), the contact is merged
// with the stored one (contact_merge.hpp) and the stored values given way to
// are logged; without, every field is written as sent.
std::int64_t save_contact(AppState& db, const Contact& contact, const std::optional<Contact>& base = std::nullopt);
// SQLite's data_version of the store's connection: it moves with every commit
// another program makes (the console, a second window), never with our own.
// Nothing while a long command holds the connection: it is asked often, from
// the window's thread, and must not wait.
std::optional<std::int64_t> store_version(AppState& db);
// The deleted contact is kept so that undo_delete_contact can bring it back with its id and whole log.
void delete_contact(AppState& db, std::int64_t id);
void undo_delete_contact(AppState& db, std::int64_t id);

// The new note's id. clear empties the contact's follow-up (date and what to do).
std::int64_t add_interaction(AppState& db, std::int64_t id, const std::string& note, bool clear);
// Removes a note logged by add_interaction since the program started and puts back the follow-up it cleared.
void undo_interaction(AppState& db, std::int64_t entry);
// A contact's log, newest first (by time, then by the order of logging):
// `limit` notes (1 to k_log_max_page) after skipping the `offset` newest.
constexpr std::int64_t k_log_first_page = 30;
constexpr std::int64_t k_log_max_page = 1000;
std::vector<Interaction> get_interactions(AppState& db, std::int64_t id, std::int64_t offset = 0,
                                          std::int64_t limit = k_log_first_page);
std::int64_t count_interactions(AppState& db, std::int64_t id);
// note_id is the note's own id; created_at is "YYYY-MM-DD HH:MM:SS", UTC, years k_earliest_year to k_latest_year
// (calendar.hpp).
void edit_interaction(AppState& db, std::int64_t note_id, const std::string& note, const std::string& created_at);
void delete_interaction(AppState& db, std::int64_t note_id);

TodayReport get_today(AppState& db);

// Moves a contact's follow-up to date (YYYY-MM-DD, or "" for none), keeping
// what to do; answers the date it had, which moves it back.
std::string reschedule_followup(AppState& db, std::int64_t id, const std::string& date);
// How the follow-up repeats once done: "", "Nd" or "Nm" (calendar.hpp).
void set_followup_repeat(AppState& db, std::int64_t id, const std::string& repeat);
// The keep-in-touch rhythm in days (0: "Don't remind me") for the listed
// contacts, or for every contact carrying the tag; answers how many there are.
std::int64_t set_keep_in_touch(AppState& db, const std::vector<std::int64_t>& ids, std::int64_t days);
std::int64_t set_keep_in_touch_for_tag(AppState& db, const std::string& tag, std::int64_t days);
// "Not now": hides a contact from the gone-quiet card for one rhythm, logging
// nothing; hidden false shows it again (the Undo).
void set_not_now(AppState& db, std::int64_t id, bool hidden);

// Whether the comma-separated tags hold tag: whole, white space around it and letter case (A-Z) not counted.
bool has_tag(std::string_view tags, std::string_view tag);

// Refuse a repeat or a rhythm the store does not keep.
void check_repeat(const std::string& repeat);
void check_rhythm(std::int64_t days);
// What done does to a follow-up: the next date of a repeating one (from its
// due date), or nothing when it does not repeat and simply goes.
std::optional<std::string> next_followup_date(std::string_view due, std::string_view repeat, std::string_view today);

Business get_business(AppState& db);
// With base (what the dialog was filled with), merged with the stored details
// as a contact is; answers the stored values given way to ("phone elsewhere:
// 555-0888"), "" for none.
std::string save_business(AppState& db, const Business& business, const std::optional<Business>& base = std::nullopt);

// The path of the written file as text, or nothing when the user cancelled.
std::optional<std::string> export_csv(AppState& db, SaveDialog& dialog);
// Every contact with every detail in Google Contacts' CSV columns, for another program; as export_csv.
std::optional<std::string> export_google_csv(AppState& db, SaveDialog& dialog);

// Every contact, or those of ids, as vCard 4.0: the path of the written file, or nothing when the user cancelled.
std::optional<std::string> export_vcard(AppState& db, SaveDialog& dialog,
                                        const std::optional<std::vector<std::int64_t>>& ids = std::nullopt);

// Hands a mailto:, tel:, http: or https: address to the opener; refuses any other.
void open_url(UrlOpener& opener, const std::string& url);

// The statements listing contacts, made once from the field table (the
// benchmarks' floors run the same text); one contact's are store/contacts.hpp's.
namespace contact_sql {
const std::string& list();
const std::string& export_rows();
const std::string& export_cards();
} // namespace contact_sql

} // namespace crm::commands

#pragma once

// The records that cross the command bridge, and their JSON forms. In
// results, keys are written in the order of the fields (the contact's in the
// order of k_contact_fields); every text field is a JSON string (never
// null), ids are JSON integers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/fields.hpp"
#include "core/json_writer.hpp"

namespace crm {

// A row of the contact list: the fields of ContactView::list.
struct ContactListItem {
    Contact contact;
};

// A due follow-up on the Today report: the fields of ContactView::due, how
// it repeats, and how many days late it is by the local date (0: due today;
// nothing when its date is no date).
struct FollowUpItem {
    Contact contact;
    std::string repeat;
    std::optional<std::int64_t> days_late;
};

// A contact gone quiet: the fields of ContactView::quiet, when it was last
// contacted (its creation when nothing is logged: never_contacted), whole
// days since then (nothing when that time is no time), and its rhythm.
struct ColdContactItem {
    Contact contact;
    std::string last_contact;
    std::int64_t keep_in_touch = 0;
    std::optional<std::int64_t> days_quiet;
    bool never_contacted = false;
};

// A birthday in the coming week: the fields of ContactView::quiet, the
// birthday as stored, the local date it falls on and the days until then.
struct BirthdayItem {
    Contact contact;
    std::string birthday, on;
    std::int64_t days_until = 0;
};

struct TodayReport {
    std::vector<FollowUpItem> followups;
    std::vector<ColdContactItem> cold;
    std::vector<BirthdayItem> birthdays;
    // How many are due and gone quiet in all, the rows beyond those listed included.
    std::int64_t followups_total = 0, cold_total = 0;
};

// One note of a contact's log; id is the note's own, for editing and deleting
// it; kind says who wrote it (k_note_by_user, k_note_by_sync, k_note_by_save or k_note_by_mail).
struct Interaction {
    std::string note, created_at;
    std::int64_t id = 0;
    std::string kind;
};

// A note the user logged (a call, a meeting): it tells of reaching out, so
// it moves "last contact" (as a note of an e-mail does).
inline constexpr std::string_view k_note_by_user = "";
// A note the program wrote about itself: what a sync could not keep.
inline constexpr std::string_view k_note_by_sync = "sync";
// A note the program wrote about itself: what a save from the form wrote over.
inline constexpr std::string_view k_note_by_save = "save";
// A note the mail check wrote: an e-mail sent to or received from the
// contact, which tells of reaching out as the user's own notes do.
inline constexpr std::string_view k_note_by_mail = "mail";
// The condition on a row of the log that it tells of reaching out.
inline constexpr std::string_view k_reached_out_sql = "kind IN ('', 'mail')";

// The user's own business: the argument of save_business and the result of get_business.
struct Business {
    std::string name, email, phone;
};

// The key of a contact's details in get_contact's answer and save_contact's argument.
inline constexpr const char* k_details_key = "details";

// {"emails":[{"label":..,"value":..,"preferred":..}],"phones":[..],"addresses":[..],"birthday":..}
void write_json(JsonWriter& out, const ContactDetails& d);
void write_json(JsonWriter& out, const Contact& c);
void write_json(JsonWriter& out, const ContactListItem& c);
void write_json(JsonWriter& out, const FollowUpItem& c);
void write_json(JsonWriter& out, const ColdContactItem& c);
void write_json(JsonWriter& out, const BirthdayItem& b);
void write_json(JsonWriter& out, const TodayReport& r);
void write_json(JsonWriter& out, const Interaction& i);
void write_json(JsonWriter& out, const Business& b);

template <class T>
void write_json(JsonWriter& out, const std::vector<T>& items) {
    out.begin_array();
    for (const T& item : items) write_json(out, item);
    out.end_array();
}

template <class T>
std::string to_json(const T& value) {
    JsonWriter out;
    write_json(out, value);
    return out.take();
}

} // namespace crm

#pragma once

// Two contacts of one person made one: the rules of merge_contacts, apart
// from the store. Where the two hold one value each and differ (a name, the
// preferred e-mail, the birthday) the user chooses a side, by default the
// contact edited last; where a field holds several values (e-mails, phones,
// addresses, tags) both sides' values are kept; the notes are joined; the
// follow-up is the one there is, or the earlier of two (the other's is
// named in the log); the keep-in-touch rhythm is the shorter one.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/fields.hpp"

namespace crm::commands {

enum class Side { keep, other };

// The choices a merge takes, by the field's JSON key; a field left out takes the side edited last.
using MergeChoices = std::map<std::string, Side, std::less<>>;
inline constexpr std::string_view k_birthday_choice = "birthday";
// The fields the user chooses a side for: each holds one value (the e-mail,
// phone and address fields the preferred one of their lists).
inline constexpr std::string_view k_chosen_fields[] = {"name",  "company", "email",
                                                       "phone", "address", k_birthday_choice};

bool is_chosen_field(std::string_view key);

struct MergedPair {
    // The kept contact's id and UID, every value of both as the rules say.
    Contact contact;
    // The follow-up given way to (the later of two), as the log names it; nothing when none was.
    std::optional<std::string> followup_note;
};

// keep and other as get_contact reads them, with details and plan; other_newer:
// the other was edited last, so its side is the default of each choice.
MergedPair merge_pair(const Contact& keep, const Contact& other, bool other_newer, const MergeChoices& choices);

} // namespace crm::commands

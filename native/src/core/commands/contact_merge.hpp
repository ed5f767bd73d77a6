#pragma once

// A save from a copy the page held: the page sends what it shows (mine) and
// what it was filled with (base), and the store holds the contact as it is
// now (theirs), perhaps changed meanwhile by a sync, Today or another
// program. Field by field, and value by value in each list of details: a
// part the user left as it was takes the store's value; a part only the
// user changed takes the user's; a part both changed takes the user's, and
// the store's value is named in the merge's account (`kept`), which the
// save logs. The follow-up (its date, what to do and its repeat) is one
// part: half of one reminder and half of another is no reminder.

#include <string>
#include <vector>

#include "core/store/own_notes.hpp"
#include "core/records.hpp"

namespace crm::commands {

template <class T>
struct Merged {
    T value;
    // The store's values given way to the user's, in the order of the form.
    std::vector<store::NotedValue> kept;
};

// mine and base are settled save_contact arguments (settle_details); theirs
// is the stored contact with its details. A part mine leaves out (a list,
// the repeat, the rhythm) is left out of the result too, and one the user
// did not change is left out as well: the store keeps it as it is.
Merged<Contact> merge_contact(const Contact& base, const Contact& mine, const Contact& theirs);

Merged<Business> merge_business(const Business& base, const Business& mine, const Business& theirs);

// The store's values a save gave way to, as its note and save_business's
// answer name them: "phone elsewhere: 555-0888; notes elsewhere: empty".
std::string kept_values(const std::vector<store::NotedValue>& kept);
// The note logged for them: "Changed elsewhere while edited here: " and kept_values.
std::string kept_note(const std::vector<store::NotedValue>& kept);

} // namespace crm::commands

#pragma once

// merge_contacts, merge_preview, undo_merge and list_merges: two contacts of
// one person made one by merge_pair's rules (merge_pair.hpp), written by
// store/merge_records.hpp, which also says what becomes of the other contact,
// its log, its UID and its card on the server; Undo brings both back exactly
// for as long as the program runs.

#include <cstdint>
#include <string>
#include <vector>

#include "core/commands/merge_pair.hpp"
#include "core/store.hpp"
#include "core/store/merge_records.hpp"

namespace crm::commands {

struct MergeDone {
    std::int64_t id = 0;    // the kept contact
    std::int64_t merge = 0; // what undo_merge takes
};

// What merge_contacts would make of the two with no choices, and which side was edited last
// (the side each choice takes when left out); nothing is written.
struct MergePreview {
    Contact contact;
    bool other_newer = false;
};
MergePreview preview_merge(AppState& db, std::int64_t keep, std::int64_t other);

MergeDone merge_contacts(AppState& db, std::int64_t keep, std::int64_t other, const MergeChoices& choices);
void undo_merge(AppState& db, std::int64_t merge);
std::vector<store::MergeKept> list_merges(AppState& db);

} // namespace crm::commands

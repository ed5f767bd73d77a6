#pragma once

// Two contacts made one in the store, and both brought back exactly: the
// rows of merge_contacts and undo_merge (commands/merge.hpp).
//
// The kept contact takes the merged values, every note of both logs (ids and
// times as they were) and the earlier created time; the other contact goes,
// and its vCard UID becomes an alias of the kept one (contact_aliases), so
// that a card bringing it again lands on the kept contact. A synced other
// contact leaves its tie in sync_cards behind: the next sync deletes its card
// on the server (If-Match) and writes the kept one's.
//
// What Undo needs is kept in temporary tables of the store's connection, in
// the merge's own transaction, as every value was stored; they are gone when
// the program closes or the store is replaced.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.hpp"
#include "core/sqlite.hpp"

namespace crm::store {

// A merge that Undo can still take back.
struct MergeKept {
    std::int64_t merge = 0, id = 0, other = 0;
    std::string name, other_name; // as each was listed before the merge
};

// When the contact was last edited, as stored ("" for none).
std::string edited_at(sql::Connection& conn, std::int64_t id);

// Writes merged over keep and takes other into it (see above), kept first for
// Undo; followup_note, when given, is logged on keep. Answers the merge's
// number for bring_back_merge. Inside the caller's transaction.
std::int64_t merge_into(sql::Connection& conn, std::int64_t keep, std::int64_t other, const Contact& merged,
                        const std::optional<std::string>& followup_note);

// Puts both contacts back as they were before the merge; throws CommandError
// when the merge is not kept, the merged contact is gone or the other's id is
// taken. Inside the caller's transaction.
void bring_back_merge(sql::Connection& conn, std::int64_t merge);

// The merges kept, newest first.
std::vector<MergeKept> kept_merges(sql::Connection& conn);

// The contact that the contact whose UID this was went into; nothing when no merge named it.
std::optional<std::int64_t> merged_into(sql::Connection& conn, std::string_view uid);

// Forgets every merge kept for Undo (forget_undo calls it).
void forget_merges(sql::Connection& conn);

} // namespace crm::store

/*
 * Runs the merge commands against the store: both contacts are read, merge_pair works out the
 * combined one in memory, and the result is either answered as a preview or written. Preview and
 * merge take the same steps up to the writing, so a preview shows what a merge without choices
 * would make. merge_contacts answers a merge id, which undo_merge needs to bring the two back.
 */
#include "core/commands/merge.hpp"

#include "core/store/contacts.hpp"
#include "core/store/detail_rows.hpp"
#include "core/store/merge_records.hpp"

namespace crm::commands {

namespace {

struct Pair {
    Contact keep, other;
    bool other_newer = false;
};

Pair read_pair(sql::Connection& conn, std::int64_t keep_id, std::int64_t other_id) {
    if (keep_id == other_id) throw CommandError("a contact cannot be merged with itself");
    std::optional<Contact> keep = store::find_contact(conn, keep_id);
    std::optional<Contact> other = store::find_contact(conn, other_id);
    if (!keep || !other) throw CommandError("contact not found");
    // Strictly later: on equal times the kept contact's side is the default.
    const bool other_newer = store::edited_at(conn, other_id) > store::edited_at(conn, keep_id);
    return {std::move(*keep), std::move(*other), other_newer};
}

} // namespace

MergePreview preview_merge(AppState& db, std::int64_t keep_id, std::int64_t other_id) {
    return db.with_connection([&](sql::Connection& conn) {
        const Pair pair = read_pair(conn, keep_id, other_id);
        MergedPair merged = merge_pair(pair.keep, pair.other, pair.other_newer, {});
        store::settle_details(merged.contact);
        return MergePreview{std::move(merged.contact), pair.other_newer};
    });
}

MergeDone merge_contacts(AppState& db, std::int64_t keep_id, std::int64_t other_id, const MergeChoices& choices) {
    // merge_pair looks up only the keys it knows, so an unknown one would be ignored in silence;
    // it is refused here before the store is touched.
    for (const auto& [key, side] : choices) {
        if (!is_chosen_field(key)) throw CommandError("no choice is made for `" + key + "` in a merge");
    }
    return db.with_connection([&](sql::Connection& conn) {
        // Opened before the pair is read, so the contacts merged are the ones the writing
        // replaces.
        sql::Transaction tx(conn);
        const Pair pair = read_pair(conn, keep_id, other_id);
        MergedPair merged = merge_pair(pair.keep, pair.other, pair.other_newer, choices);
        store::settle_details(merged.contact);
        const std::int64_t merge = store::merge_into(conn, keep_id, other_id, merged.contact, merged.followup_note);
        tx.commit();
        return MergeDone{keep_id, merge};
    });
}

void undo_merge(AppState& db, std::int64_t merge) {
    db.with_connection([merge](sql::Connection& conn) {
        sql::Transaction tx(conn);
        store::bring_back_merge(conn, merge);
        tx.commit();
    });
}

std::vector<store::MergeKept> list_merges(AppState& db) {
    return db.with_connection([](sql::Connection& conn) { return store::kept_merges(conn); });
}

} // namespace crm::commands

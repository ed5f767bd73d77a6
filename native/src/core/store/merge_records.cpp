/*
 * Folds one contact into another and can take that back, by first copying both contacts' rows into
 * temporary tables under a merge number. merge_into copies the rows, rewrites the kept contact,
 * moves the other's notes and aliases to it and deletes the other. bring_back_merge runs the
 * reverse: it clears what the merge left in the main tables, puts the copies back and forgets
 * them. The row in temp.merges ties a number to its two contacts; without it the copies cannot be
 * listed or brought back.
 */
#include "core/store/merge_records.hpp"

#include "core/error.hpp"
#include "core/store/contacts.hpp"
#include "core/store/detail_rows.hpp"
#include "core/store/own_notes.hpp"
#include "core/store/undo_records.hpp"

namespace crm::store {

namespace {

// Each kept table holds the merge's number and the rows of both contacts as they were.
struct KeptTable {
    // The temporary table, the store table it copies, the columns copied, and the column that
    // holds the contact's id.
    std::string_view kept, table, columns, owner;
};
// Made on first use because contact_columns() is built at run time; the view stays valid since
// that string is static too.
const KeptTable& kept_contacts() {
    static const KeptTable t{"merge_contacts", "customers", contact_columns(), "id"};
    return t;
}
// A table added here must also be named in forget and forget_merges, which list the tables by
// hand.
constexpr KeptTable k_kept_rows[] = {
    {"merge_notes", "customer_interactions", k_note_columns, "customer_id"},
    {"merge_details", "contact_details", k_detail_columns, "customer_id"},
    {"merge_cards", "contact_cards", k_card_columns, "customer_id"},
    {"merge_aliases", "contact_aliases", "uid,customer_id", "customer_id"},
};

// The SQL text is built once but run at each call: temporary tables belong to one connection, so
// another connection starts without them.
void ensure_tables(sql::Connection& conn) {
    static const std::string sql = [] {
        std::string out = "CREATE TEMP TABLE IF NOT EXISTS merges (merge INTEGER PRIMARY KEY, keep, other, made_note);";
        const auto add = [&out](const KeptTable& t) {
            // Columns get no declared type, so SQLite converts no value on the way in and the row
            // can go back as it was stored.
            out +=
                "CREATE TEMP TABLE IF NOT EXISTS " + std::string(t.kept) + " (merge," + std::string(t.columns) + ");";
        };
        add(kept_contacts());
        for (const KeptTable& t : k_kept_rows) add(t);
        return out;
    }();
    conn.execute_batch(sql.c_str());
}

void keep_rows(sql::Connection& conn, const KeptTable& t, std::int64_t merge, std::int64_t keep, std::int64_t other) {
    const std::string columns(t.columns);
    // The insert names no columns and so goes by position: the merge number first, then t.columns
    // in the order ensure_tables created them.
    conn.prepare("INSERT INTO temp." + std::string(t.kept) + " SELECT ?1," + columns + " FROM main." +
                 std::string(t.table) + " WHERE " + std::string(t.owner) + " IN (?2,?3)")
        .bind(1, merge)
        .bind(2, keep)
        .bind(3, other)
        .run();
}

// Rows return under their old ids in the order they were copied. A row that still holds the same
// key is replaced, so it does not stop the undo.
void put_back(sql::Connection& conn, const KeptTable& t, std::int64_t merge) {
    const std::string columns(t.columns);
    conn.prepare("INSERT OR REPLACE INTO main." + std::string(t.table) + " (" + columns + ") SELECT " + columns +
                 " FROM temp." + std::string(t.kept) + " WHERE merge=?1 ORDER BY rowid")
        .bind(1, merge)
        .run();
}

void forget(sql::Connection& conn, std::int64_t merge) {
    conn.prepare("DELETE FROM temp.merges WHERE merge=?1").bind(1, merge).run();
    for (const KeptTable& t : {kept_contacts(), k_kept_rows[0], k_kept_rows[1], k_kept_rows[2], k_kept_rows[3]}) {
        conn.prepare("DELETE FROM temp." + std::string(t.kept) + " WHERE merge=?1").bind(1, merge).run();
    }
}

} // namespace

// Gives "" both for a contact without an edit time and for an id that is not stored.
std::string edited_at(sql::Connection& conn, std::int64_t id) {
    auto stmt = conn.prepare("SELECT COALESCE(updated_at,'') FROM customers WHERE id=?1");
    stmt.bind(1, id);
    return stmt.step() ? stmt.read_text(0) : std::string();
}

std::int64_t merge_into(sql::Connection& conn, std::int64_t keep_id, std::int64_t other_id, const Contact& merged,
                        const std::optional<std::string>& followup_note) {
    // Read before the update, since the repeat and the rhythm are compared below with what the
    // contact had.
    const std::optional<Contact> keep = find_contact(conn, keep_id);
    if (!keep || !find_contact(conn, other_id)) throw CommandError("contact not found");
    // Both need a card before the rows are copied: the other's UID becomes the alias further down,
    // and an undo then gives each contact the same UID back.
    give_card(conn, keep_id);
    give_card(conn, other_id);
    ensure_tables(conn);
    // The first merge gets 1. If 1 and 2 are kept and 2 is taken back, the next merge is 2 again,
    // which is sound only because forget removes each copy of the old 2.
    auto next = conn.prepare("SELECT COALESCE(max(merge),0)+1 FROM temp.merges");
    next.step();
    const std::int64_t merge = next.read_int(0);
    // Everything has to be copied before the first change to either contact, or Undo would bring
    // back merged values.
    keep_rows(conn, kept_contacts(), merge, keep_id, other_id);
    for (const KeptTable& t : k_kept_rows) keep_rows(conn, t, merge, keep_id, other_id);

    update_contact(conn, keep_id, merged);
    // A merged contact without a repeat clears the one the kept contact had, unlike the rhythm
    // below, where a missing value leaves the stored one alone.
    if (merged.next_action_repeat != keep->next_action_repeat) {
        write_repeat(conn, keep_id, merged.next_action_repeat.value_or(""));
    }
    if (merged.keep_in_touch && merged.keep_in_touch != keep->keep_in_touch) {
        write_rhythm(conn, keep_id, *merged.keep_in_touch);
    }
    // The earlier time comes from the copies, which still hold both rows; min skips NULL, so a
    // contact without a time does not win.
    conn.prepare("UPDATE customers SET created_at=(SELECT min(created_at) FROM temp.merge_contacts WHERE merge=?1) "
                 "WHERE id=?2")
        .bind(1, merge)
        .bind(2, keep_id)
        .run();
    // Every note of both in one log, each with its id and time.
    conn.prepare("UPDATE customer_interactions SET customer_id=?1 WHERE customer_id=?2")
        .bind(1, keep_id)
        .bind(2, other_id)
        .run();
    std::int64_t made_note = 0; // the follow-up note the merge logged; note ids start at 1
    if (followup_note) {
        add_own_note(conn, keep_id, *followup_note, k_note_by_save);
        // Read at once, because the alias insert below would change the last row id.
        made_note = conn.last_insert_rowid();
    }
    // Needs the other contact's card, so it has to run before remove_details.
    conn.prepare("INSERT OR REPLACE INTO contact_aliases (uid,customer_id) "
                 "SELECT uid,?1 FROM contact_cards WHERE customer_id=?2")
        .bind(1, keep_id)
        .bind(2, other_id)
        .run();
    // Aliases from earlier merges move along: if C went into B and B now goes into A, C's UID
    // points straight at A, and merged_into needs only one lookup.
    conn.prepare("UPDATE contact_aliases SET customer_id=?1 WHERE customer_id=?2")
        .bind(1, keep_id)
        .bind(2, other_id)
        .run();
    conn.prepare("DELETE FROM customers WHERE id=?1").bind(1, other_id).run();
    remove_details(conn, other_id);
    conn.prepare("INSERT INTO temp.merges (merge,keep,other,made_note) VALUES (?1,?2,?3,?4)")
        .bind(1, merge)
        .bind(2, keep_id)
        .bind(3, other_id)
        .bind(4, made_note)
        .run();
    return merge;
}

// Each check comes before the first change. After B went into A and A into C, the first merge
// cannot be taken back until the second is, because A is gone until then. Edits made to the merged
// contact's fields and details since the merge are lost, as its row is written back from the copy.
void bring_back_merge(sql::Connection& conn, std::int64_t merge) {
    {
        {
            ensure_tables(conn);
            auto found = conn.prepare("SELECT keep,other,made_note FROM temp.merges WHERE merge=?1");
            found.bind(1, merge);
            const std::string unknown =
                "merge " + std::to_string(merge) + " cannot be taken back: it was taken back already or is unknown";
            if (!found.step()) throw CommandError(unknown);
            const std::int64_t keep = found.read_int(0), other = found.read_int(1);
            const std::int64_t made_note = found.read_int(2);
            if (!find_contact(conn, keep)) {
                throw CommandError("merge " + std::to_string(merge) +
                                   " cannot be taken back: the merged contact was deleted since");
            }
            if (find_contact(conn, other)) {
                throw CommandError("merge " + std::to_string(merge) +
                                   " cannot be taken back: the other contact's id is taken");
            }
            // Only notes that existed at the merge, and the follow-up note it logged, are removed
            // here; a made_note of 0 matches none. The copied notes then return to their own
            // contacts, even one deleted since.
            conn.prepare("DELETE FROM main.customer_interactions WHERE id IN (SELECT id FROM temp.merge_notes WHERE "
                         "merge=?1) "
                         "OR id=?2")
                .bind(1, merge)
                .bind(2, made_note)
                .run();
            conn.prepare("DELETE FROM main.customers WHERE id=?1").bind(1, keep).run();
            // Without this, details that came from the other contact or were added since would
            // stay beside the ones put back.
            remove_details(conn, keep);
            // Limited to UIDs this merge knew, so an alias the kept contact gained from a later
            // merge stays.
            conn.prepare(
                    "DELETE FROM main.contact_aliases WHERE customer_id=?1 AND uid IN "
                    "(SELECT uid FROM temp.merge_cards WHERE merge=?2 UNION SELECT uid FROM temp.merge_aliases WHERE "
                    "merge=?2)")
                .bind(1, keep)
                .bind(2, merge)
                .run();
            put_back(conn, kept_contacts(), merge);
            for (const KeptTable& t : k_kept_rows) put_back(conn, t, merge);
            forget(conn, merge);
        }
    }
}

// Each merge has two rows in merge_contacts, so it is joined twice, by keep and by other, to get
// both names as they were before the merge.
std::vector<MergeKept> kept_merges(sql::Connection& conn) {
    {
        ensure_tables(conn);
        std::vector<MergeKept> out;
        auto stmt =
            conn.prepare("SELECT m.merge,m.keep,m.other,COALESCE(k.name,''),COALESCE(k.company,''),"
                         "COALESCE(o.name,''),COALESCE(o.company,'') FROM temp.merges m "
                         "JOIN temp.merge_contacts k ON k.merge=m.merge AND k.id=m.keep "
                         "JOIN temp.merge_contacts o ON o.merge=m.merge AND o.id=m.other ORDER BY m.merge DESC");
        while (stmt.step()) {
            out.push_back({stmt.read_int(0), stmt.read_int(1), stmt.read_int(2),
                           std::string(shown_name(stmt.read_text(3), stmt.read_text(4))),
                           std::string(shown_name(stmt.read_text(5), stmt.read_text(6)))});
        }
        return out;
    }
}

void forget_merges(sql::Connection& conn) {
    ensure_tables(conn);
    conn.execute_batch("DELETE FROM temp.merges; DELETE FROM temp.merge_contacts; DELETE FROM temp.merge_notes;"
                       "DELETE FROM temp.merge_details; DELETE FROM temp.merge_cards; DELETE FROM temp.merge_aliases;");
}

// The join drops an alias whose contact has been deleted since, so such a UID gives nothing, as an
// empty one does.
std::optional<std::int64_t> merged_into(sql::Connection& conn, std::string_view uid) {
    auto stmt = conn.prepare(
        "SELECT a.customer_id FROM contact_aliases a JOIN customers c ON c.id=a.customer_id WHERE a.uid=?1");
    stmt.bind(1, uid);
    if (uid.empty() || !stmt.step()) return std::nullopt;
    return stmt.read_int(0);
}

} // namespace crm::store

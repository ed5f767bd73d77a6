/*
 * Keeps copies of deleted contacts and of just logged notes in temporary tables, so that either
 * can be undone while the connection lasts. For a contact, keep_deleted_contact copies its rows
 * before they are deleted, and bring_back_contact inserts them again under the same id. For a
 * note, keep_logged_note stores its text and the follow-up as it stood, keep_followup_after adds
 * the follow-up as the logging left it, and take_back_note compares both with the store before it
 * changes anything. A copy is forgotten once used, so a second undo throws.
 */
#include "core/store/undo_records.hpp"

#include <string>

#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/store/merge_records.hpp"

namespace crm::store {

// The columns of a customers row that a deleted contact keeps: every one the program knows.
const std::string& contact_columns() {
    // Joined once: id, then the field columns, then the extra ones. The same list creates the
    // temporary table, fills it and puts rows back, so their order agrees; merge_records.cpp keeps
    // a view of this string, which must therefore stay static.
    static const std::string columns = [] {
        std::string out = "id," + field_columns();
        for (const std::string_view column : k_contact_extra_columns) out.append(",").append(column);
        return out;
    }();
    return columns;
}

namespace {

// A contact a sync deleted keeps its card as the server last had it: brought back, it goes there again as new.
constexpr std::string_view k_sync_card_columns = "customer_id,href,etag,uid,server_card,local_card";
// The copy of each table is named "undo_" plus its name, so ensure_tables has to create a table of
// exactly that name for each entry.
constexpr std::pair<std::string_view, std::string_view> k_detail_tables[] = {{"contact_details", k_detail_columns},
                                                                             {"contact_cards", k_card_columns}};

// Columns without a declared type keep each value as it was stored (text, number, blob or NULL).
void ensure_tables(sql::Connection& conn) {
    // The two after_ columns default to '', which stands for a follow-up left empty until
    // keep_followup_after writes the real values.
    static const std::string sql = "CREATE TEMP TABLE IF NOT EXISTS undo_contacts (" + contact_columns() +
                                   ");"
                                   "CREATE TEMP TABLE IF NOT EXISTS undo_contact_notes (" +
                                   std::string(k_note_columns) +
                                   ");"
                                   "CREATE TEMP TABLE IF NOT EXISTS undo_contact_details (" +
                                   std::string(k_detail_columns) +
                                   ");"
                                   "CREATE TEMP TABLE IF NOT EXISTS undo_contact_cards (" +
                                   std::string(k_card_columns) +
                                   ");"
                                   "CREATE TEMP TABLE IF NOT EXISTS undo_sync_cards (" +
                                   std::string(k_sync_card_columns) +
                                   ");"
                                   "CREATE TEMP TABLE IF NOT EXISTS undo_notes "
                                   "(entry INTEGER PRIMARY KEY, contact, note, clears, next_action, next_action_note, "
                                   "after_action DEFAULT '', after_note DEFAULT '');";
    conn.execute_batch(sql.c_str());
}

// The temporary contact tables have no unique key, so keeping an id twice would double its rows;
// keep_deleted_contact calls this first for that reason.
void forget_contact(sql::Connection& conn, std::int64_t id) {
    conn.prepare("DELETE FROM temp.undo_contacts WHERE id=?1").bind(1, id).run();
    conn.prepare("DELETE FROM temp.undo_contact_notes WHERE customer_id=?1").bind(1, id).run();
    conn.prepare("DELETE FROM temp.undo_contact_details WHERE customer_id=?1").bind(1, id).run();
    conn.prepare("DELETE FROM temp.undo_contact_cards WHERE customer_id=?1").bind(1, id).run();
    conn.prepare("DELETE FROM temp.undo_sync_cards WHERE customer_id=?1").bind(1, id).run();
}

} // namespace

void forget_undo(sql::Connection& conn) {
    // The deletes below would fail on a connection where the tables were not created yet.
    ensure_tables(conn);
    conn.execute_batch(
        "DELETE FROM temp.undo_contacts; DELETE FROM temp.undo_contact_notes; DELETE FROM temp.undo_notes;"
        "DELETE FROM temp.undo_contact_details; DELETE FROM temp.undo_contact_cards;"
        "DELETE FROM temp.undo_sync_cards;");
    forget_merges(conn);
}

// Has to run while the contact's rows are still in the main tables, since it copies them from
// there. Any older copy of the same id is dropped first, even when the contact turns out not to
// exist.
void keep_deleted_contact(sql::Connection& conn, std::int64_t id, KeptFor kept_for) {
    ensure_tables(conn);
    forget_contact(conn, id);
    conn.prepare("INSERT INTO temp.undo_contacts SELECT " + contact_columns() + " FROM main.customers WHERE id=?1")
        .bind(1, id)
        .run();
    // Reads the count of the insert just run, so no other statement may come between them.
    if (conn.changes() == 0) return; // no such contact: nothing to bring back
    conn.prepare("INSERT INTO temp.undo_contact_notes SELECT " + std::string(k_note_columns) +
                 " FROM main.customer_interactions WHERE customer_id=?1")
        .bind(1, id)
        .run();
    for (const auto& [table, columns] : k_detail_tables) {
        conn.prepare("INSERT INTO temp.undo_" + std::string(table) + " SELECT " + std::string(columns) + " FROM main." +
                     std::string(table) + " WHERE customer_id=?1")
            .bind(1, id)
            .run();
    }
    // A row in undo_sync_cards is also what exempts a contact from the limit below. A contact
    // deleted by a sync but without a sync_cards row gets none, and so counts among the latest
    // few.
    if (kept_for == KeptFor::sync) {
        conn.prepare("INSERT INTO temp.undo_sync_cards SELECT " + std::string(k_sync_card_columns) +
                     " FROM main.sync_cards WHERE customer_id=?1")
            .bind(1, id)
            .run();
    }
    // Only the latest few deleted here; every one a sync deleted.
    conn.execute("DELETE FROM temp.undo_contacts WHERE id NOT IN (SELECT customer_id FROM temp.undo_sync_cards) AND "
                 "rowid NOT IN (SELECT rowid FROM temp.undo_contacts WHERE id NOT IN "
                 "(SELECT customer_id FROM temp.undo_sync_cards) ORDER BY rowid DESC LIMIT " +
                 std::to_string(k_undo_contacts) + ")");
    // Notes, details and cards of the contacts just dropped go too. undo_sync_cards needs no such
    // step, because a contact with a row there is not dropped by the limit.
    for (const char* table : {"undo_contact_notes", "undo_contact_details", "undo_contact_cards"}) {
        conn.execute("DELETE FROM temp." + std::string(table) +
                     " WHERE customer_id NOT IN (SELECT id FROM temp.undo_contacts)");
    }
}

// Call it after the note is stored, as its text is read back by id, and before the follow-up is
// changed, as the values read here are the ones an undo restores. clears says whether logging the
// note ends the follow-up; without it, taking the note back leaves the follow-up alone.
void keep_logged_note(sql::Connection& conn, std::int64_t entry, std::int64_t contact, bool clears) {
    ensure_tables(conn);
    conn.prepare("INSERT OR REPLACE INTO temp.undo_notes (entry,contact,note,clears,next_action,next_action_note) "
                 "VALUES (?1,?2,"
                 "(SELECT note FROM main.customer_interactions WHERE id=?1),?3,"
                 "(SELECT next_action FROM main.customers WHERE id=?2),"
                 "(SELECT next_action_note FROM main.customers WHERE id=?2))")
        .bind(1, entry)
        .bind(2, contact)
        .bind(3, static_cast<std::int64_t>(clears))
        .run();
    // The newest are those with the highest note ids, not those kept last.
    conn.execute("DELETE FROM temp.undo_notes WHERE entry NOT IN "
                 "(SELECT entry FROM temp.undo_notes ORDER BY entry DESC LIMIT " +
                 std::to_string(k_undo_notes) + ")");
}

// Runs after the follow-up has its new values and after keep_logged_note, which creates the table
// and the row; for an entry that is not kept it changes nothing.
void keep_followup_after(sql::Connection& conn, std::int64_t entry) {
    conn.prepare("UPDATE temp.undo_notes SET "
                 "after_action=(SELECT next_action FROM main.customers WHERE id=contact),"
                 "after_note=(SELECT next_action_note FROM main.customers WHERE id=contact) WHERE entry=?1")
        .bind(1, entry)
        .run();
}

// Both checks come before the first insert, so a contact that is unknown or whose id is in use
// leaves the store as it was.
void bring_back_contact(sql::Connection& conn, std::int64_t id) {
    ensure_tables(conn);
    auto kept = conn.prepare("SELECT count(*) FROM temp.undo_contacts WHERE id=?1");
    kept.bind(1, id).step();
    if (kept.read_int(0) == 0) {
        throw CommandError("contact " + std::to_string(id) +
                           " cannot be brought back: it was brought back already or is unknown");
    }
    auto taken = conn.prepare("SELECT count(*) FROM main.customers WHERE id=?1");
    taken.bind(1, id).step();
    // Only a store restored meanwhile can hold the id again.
    if (taken.read_int(0) != 0) {
        throw CommandError("contact " + std::to_string(id) + " cannot be brought back: its id is taken");
    }
    conn.prepare("INSERT INTO main.customers (" + contact_columns() + ") SELECT " + contact_columns() +
                 " FROM temp.undo_contacts WHERE id=?1")
        .bind(1, id)
        .run();
    // Notes return with their old ids, so whatever refers to a note by id still finds it.
    conn.prepare("INSERT INTO main.customer_interactions (" + std::string(k_note_columns) + ") SELECT " +
                 std::string(k_note_columns) + " FROM temp.undo_contact_notes WHERE customer_id=?1 ORDER BY id")
        .bind(1, id)
        .run();
    for (const auto& [table, columns] : k_detail_tables) {
        conn.prepare("INSERT INTO main." + std::string(table) + " (" + std::string(columns) + ") SELECT " +
                     std::string(columns) + " FROM temp.undo_" + std::string(table) + " WHERE customer_id=?1")
            .bind(1, id)
            .run();
    }
    // Deleted by a sync: its card goes back to the server as new, over the server's last copy.
    conn.prepare("INSERT OR IGNORE INTO main.sync_cards (" + std::string(k_sync_card_columns) + ",gone) SELECT " +
                 std::string(k_sync_card_columns) + ",1 FROM temp.undo_sync_cards WHERE customer_id=?1")
        .bind(1, id)
        .run();
    // Drops the copy, so that bringing the same contact back again ends in the error above.
    forget_contact(conn, id);
}

// Removes the note first, then restores the follow-up if it is still as the logging left it. Say
// the follow-up note was "call" and logging cleared it to '': while it is still '', "call"
// returns, but if it now says "visit", that stays. The comparisons use IS, so that NULL matches
// NULL, which = would not do.
void take_back_note(sql::Connection& conn, std::int64_t entry) {
    ensure_tables(conn);
    const std::string unknown =
        "note " + std::to_string(entry) + " cannot be taken back: it was taken back already or is unknown";
    // The note must still be the one logged: a note deleted or a store restored meanwhile is left alone.
    conn.prepare("DELETE FROM main.customer_interactions WHERE id=?1 AND EXISTS (SELECT 1 FROM temp.undo_notes u "
                 "WHERE u.entry=?1 AND u.contact IS customer_interactions.customer_id "
                 "AND u.note IS customer_interactions.note)")
        .bind(1, entry)
        .run();
    // Nothing deleted means the entry is not kept or the stored note differs from it; throwing
    // here leaves the follow-up untouched.
    if (conn.changes() == 0) throw CommandError(unknown);
    // A follow-up set again since the note was logged is the user's newer word: it stays.
    conn.prepare("UPDATE main.customers SET "
                 "next_action=(SELECT next_action FROM temp.undo_notes WHERE entry=?1),"
                 "next_action_note=(SELECT next_action_note FROM temp.undo_notes WHERE entry=?1) "
                 "WHERE id=(SELECT contact FROM temp.undo_notes WHERE entry=?1 AND clears) "
                 "AND next_action IS (SELECT after_action FROM temp.undo_notes WHERE entry=?1) "
                 "AND next_action_note IS (SELECT after_note FROM temp.undo_notes WHERE entry=?1)")
        .bind(1, entry)
        .run();
    // Comes last because the update above reads the old follow-up from this row.
    conn.prepare("DELETE FROM temp.undo_notes WHERE entry=?1").bind(1, entry).run();
}

} // namespace crm::store

// undo_interaction and undo_delete_contact: taking back a logged note and a deleted contact.

#include "test_support.hpp"

namespace crm::testing {
namespace {

using nlohmann::json;

std::string id_args(std::int64_t id) { return json{{"id", id}}.dump(); }

// The tests take a text snapshot of whole tables before an action and expect the same text after
// its undo, so a lost column, a changed type or a touched timestamp all show up as a difference.
class Undo : public StoreTest {
protected:
    // Returns the id of the new note, which undo_interaction later takes. With clear set, the
    // contact's follow-up is cleared along with the logging.
    std::int64_t log(std::int64_t id, const std::string& note, bool clear) {
        return ok("add_interaction", json{{"id", id}, {"note", note}, {"clear", clear}}.dump()).get<std::int64_t>();
    }
    // Every row of a table, every value with its storage class (quote() writes 'a', NULL, 5 or X'07').
    std::string dump(const std::string& table, const std::string& columns) {
        std::string quoted;
        std::size_t start = 0;
        while (start < columns.size()) {
            // On the last column find() gives npos, so the minimum falls back to the string's
            // length and start then steps past it, ending the loop. For "id,name" the result is
            // quote(id)||'|'||quote(name). Names are split at bare commas, so an expression
            // containing a comma would break.
            const auto end = std::min(columns.find(',', start), columns.size());
            quoted += (quoted.empty() ? "quote(" : "||'|'||quote(") + columns.substr(start, end - start) + ")";
            start = end + 1;
        }
        // The inner ORDER BY id keeps two snapshots of the same rows comparable, one row per line.
        // The table therefore needs an id column.
        return scalar("SELECT group_concat(" + quoted + ", char(10)) FROM (SELECT * FROM " + table + " ORDER BY id)");
    }
    // Every column the store's tables have, so that a column added later is compared too.
    std::string every_column(const std::string& table) {
        // group_concat joins with a comma by default, which is the separator dump() splits on.
        return scalar("SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('" + table +
                      "') ORDER BY cid)");
    }
    std::string contacts() { return dump("customers", every_column("customers")); }
    std::string notes() { return dump("customer_interactions", every_column("customer_interactions")); }
};

TEST_F(Undo, TakingBackANoteRemovesItAndPutsBackTheFollowUpItClearedExactly) {
    const struct {
        const char* what;
        const char* follow_up; // next_action and next_action_note, as SQL values
        bool clear;
    } cases[] = {
        {"a due follow-up", "'2026-01-10', 'renewal call'", true},
        {"a date without a task", "'2026-01-10', ''", true},
        {"values another tool wrote", "'soon', NULL", true},
        {"a contact gone quiet", "'', 'kept'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM customers; DELETE FROM customer_interactions");
        const auto ann = add_contact("Ann");
        const auto ben = add_contact("Ben", R"({"next_action":"2026-02-02","next_action_note":"other"})");
        // The SQL goes straight to the table, so it can store values such as 'soon' or NULL as
        // they are. The old updated_at makes it visible if undo leaves a newer timestamp behind.
        exec(std::string("UPDATE customers SET (next_action, next_action_note) = (") + c.follow_up +
             "), updated_at = '2001-01-01 00:00:00' WHERE id = " + std::to_string(ann));
        log(ann, "met", false);
        const std::string before = contacts();

        const auto entry = log(ann, "Reached out: renewal call", c.clear);
        // Without this check a clear that did nothing would let the comparison after the undo pass
        // trivially.
        if (c.clear) {
            EXPECT_NE(contacts(), before);
        }
        // A later note on another contact means the entry taken back is no longer the newest one;
        // undo has to go by id and leave "met" and "later" in place.
        log(ben, "later", false);
        EXPECT_EQ(ok("undo_interaction", id_args(entry)), nullptr);
        EXPECT_EQ(contacts(), before);
        EXPECT_EQ(scalar("SELECT group_concat(note, ',') FROM customer_interactions"), "met,later");
        EXPECT_EQ(err("undo_interaction", id_args(entry)),
                  "note " + std::to_string(entry) + " cannot be taken back: it was taken back already or is unknown");
    }
}

TEST_F(Undo, AFollowUpSetAgainSinceIsKept) {
    const auto ann = add_contact("Ann", R"({"next_action":"2026-01-10","next_action_note":"renewal call"})");
    const auto entry = log(ann, "Reached out: renewal call", true);
    // The new follow-up replaces the one that logging cleared. Undo still removes the note, but
    // putting back "renewal call" here would overwrite newer data.
    exec("UPDATE customers SET next_action = '2026-03-01', next_action_note = 'send the contract'");
    EXPECT_EQ(ok("undo_interaction", id_args(entry)), nullptr);
    EXPECT_EQ(scalar("SELECT next_action || '|' || next_action_note FROM customers"), "2026-03-01|send the contract");
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "0");
}

TEST_F(Undo, OnlyNotesLoggedSinceTheStartAndUnchangedCanBeTakenBack) {
    const auto ann = add_contact("Ann", R"({"next_action":"2026-01-10"})");
    exec("INSERT INTO customer_interactions (customer_id, note) VALUES (1, 'from before')");
    // Logged with clear, so an undo that was wrongly accepted would also bring back 2026-01-10 and
    // change the contact snapshot.
    const auto edited = log(ann, "Reached out", true);
    exec("UPDATE customer_interactions SET note = 'Reached out by phone' WHERE id = " + std::to_string(edited));
    const auto moved = log(ann, "moved", false);
    exec("UPDATE customer_interactions SET customer_id = 9 WHERE id = " + std::to_string(moved));
    const std::string before = contacts() + "\n" + notes();
    // Four reasons for the same refusal: note 1 was inserted by SQL rather than logged, one had
    // its text edited, one was moved to customer 9, and 77 does not exist.
    for (const std::int64_t entry : {std::int64_t{1}, edited, moved, std::int64_t{77}}) {
        EXPECT_EQ(err("undo_interaction", id_args(entry)),
                  "note " + std::to_string(entry) + " cannot be taken back: it was taken back already or is unknown");
    }
    EXPECT_EQ(contacts() + "\n" + notes(), before);
}

TEST_F(Undo, TheLatestNotesAndDeletedContactsCanBeTakenBack) {
    const auto ann = add_contact("Ann");
    std::vector<std::int64_t> entries;
    // The loop runs 51 times. The first note can no longer be taken back while the second can,
    // which pins the limit at the latest 50 notes.
    for (int i = 0; i <= 50; ++i) entries.push_back(log(ann, "note " + std::to_string(i), false));
    EXPECT_NE(err("undo_interaction", id_args(entries[0])), "");
    EXPECT_EQ(ok("undo_interaction", id_args(entries[1])), nullptr);

    for (int i = 0; i <= 20; ++i) add_contact("C" + std::to_string(i));
    // Ann has id 1, so C0 to C20 hold ids 2 to 22. That makes 21 deletions: contact 2 has dropped
    // out and contact 3 is the oldest of the 20 that can still come back.
    for (std::int64_t id = 2; id <= 22; ++id) ok("delete_contact", id_args(id));
    EXPECT_EQ(err("undo_delete_contact", id_args(2)),
              "contact 2 cannot be brought back: it was brought back already or is unknown");
    EXPECT_EQ(ok("undo_delete_contact", id_args(3)), nullptr);
}

TEST_F(Undo, ADeletedContactComesBackWithItsIdAndEveryNote) {
    const auto keep = add_contact("Keep");
    const auto maya = add_contact("Maya", R"({"company":"Acme","email":"m@example.com","phone":"555","address":
        "41 Main St\nSpringfield","tags":"vip","notes":" n ","next_action":"2026-01-10","next_action_note":"call"})");
    // More notes than one page of the log, some with odd values another tool left.
    for (int i = 0; i < 35; ++i) log(maya, "note " + std::to_string(i), false);
    log(keep, "kept", false);
    // Maya is contact 2 and her notes are 1 to 35. Notes 1 to 9 get distinct times, for example
    // 00:00:07 for note 7, and the NULL tags and the blob note check that storage classes survive
    // as well as text.
    exec("UPDATE customers SET created_at = '2020-05-05 10:00:00', updated_at = '2021-06-06 11:00:00', tags = NULL, "
         "next_action_repeat = '3m', keep_in_touch_days = 90, quiet_hidden_at = '2026-01-02 03:04:05' WHERE id = 2;"
         "UPDATE customer_interactions SET created_at = '2022-01-01 00:00:0' || (id % 10) WHERE id < 10;"
         "UPDATE customer_interactions SET note = X'07' WHERE id = 3;"
         "UPDATE customer_interactions SET kind = 'sync' WHERE id = 4");
    const std::string before = contacts() + "\n" + notes();

    EXPECT_EQ(ok("delete_contact", id_args(maya)), nullptr);
    // Deleting Maya takes her 35 notes with her; the one left belongs to Keep.
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "1");
    EXPECT_EQ(ok("undo_delete_contact", id_args(maya)), nullptr);
    EXPECT_EQ(contacts() + "\n" + notes(), before);
    EXPECT_EQ(err("undo_delete_contact", id_args(maya)),
              "contact 2 cannot be brought back: it was brought back already or is unknown");
    // Ids stay unique: the next contact and note come after every one brought back.
    EXPECT_EQ(add_contact("Next"), 3);
    // Maya's notes took ids 1 to 35 and Keep's first note 36, so the next is 37.
    EXPECT_EQ(log(keep, "next", false), 37);
}

TEST_F(Undo, AContactWhoseIdIsTakenAgainIsNotBroughtBack) {
    const auto ann = add_contact("Ann");
    log(ann, "met", false);
    ok("delete_contact", id_args(ann));
    // The call succeeds although no such contact exists, but it must not leave an entry that undo
    // would accept, as the check on 99 below confirms.
    ok("delete_contact", id_args(99)); // nobody: nothing to bring back
    // Only a store restored meanwhile can hold the id again.
    exec("INSERT INTO customers (id, name) VALUES (1, 'Restored')");
    const std::string before = contacts() + "\n" + notes();
    // The message differs from the one for an unknown contact: the deletion is still remembered,
    // but restoring it would collide with the row now holding id 1.
    EXPECT_EQ(err("undo_delete_contact", id_args(ann)), "contact 1 cannot be brought back: its id is taken");
    EXPECT_EQ(err("undo_delete_contact", id_args(99)),
              "contact 99 cannot be brought back: it was brought back already or is unknown");
    // A refused undo must change nothing at all; bringing back just the note "met" would attach it
    // to the contact named Restored.
    EXPECT_EQ(contacts() + "\n" + notes(), before);
}

} // namespace
} // namespace crm::testing

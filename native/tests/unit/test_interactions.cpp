// add_interaction and get_interactions.

#include "test_support.hpp"

namespace crm::testing {
namespace {

using Interactions = StoreTest;

// The braces make a JSON object, not an array, because nlohmann reads a list whose items are all
// pairs led by a string as an object.
nlohmann::json log_args(std::int64_t id, const std::string& note, bool clear) {
    return {{"id", id}, {"note", note}, {"clear", clear}};
}

TEST_F(Interactions, BlankNotesAndNonPositiveIdsAreRefusedBeforeAnythingIsWritten) {
    add_contact("Ann");
    // The third note holds only non-ASCII spaces in UTF-8, so a check for ASCII blanks alone would
    // let it through. The last two pair a good note with a bad id, so the id alone must cause the
    // refusal.
    for (const auto& [id, note] : std::vector<std::pair<std::int64_t, std::string>>{
             {1, ""}, {1, " \t\r\n"}, {1, "\xE3\x80\x80\xC2\xA0"}, {0, "hi"}, {-5, "hi"}}) {
        EXPECT_EQ(err("add_interaction", log_args(id, note, true).dump()), "empty") << id << " " << note;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "0");
}

TEST_F(Interactions, NotesAreStoredUntrimmedAndReadNewestFirstThirtyAtMost) {
    const auto id = add_contact("Ann");
    // 31 is one past the limit: newest first, index 0 is note 31, index 29 is note 2, and note 1
    // drops out.
    for (int i = 1; i <= 31; ++i) ok("add_interaction", log_args(id, " note " + std::to_string(i) + " ", false).dump());
    const auto log = ok("get_interactions", nlohmann::json{{"id", id}}.dump());
    ASSERT_EQ(log.size(), 30u);
    // All 31 share a second or two: the order comes from the log's own ids.
    EXPECT_EQ(log[0]["note"], " note 31 ");
    EXPECT_EQ(log[29]["note"], " note 2 ");
    EXPECT_EQ(log[0]["created_at"].get<std::string>().size(), 19u);
    // The limit applies to reading alone; note 1 is still in the table.
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "31");
}

TEST_F(Interactions, UnknownIdsAreLoggedAndReadBack) {
    // clear is true here, yet with no contact 77 to update the command still succeeds.
    EXPECT_EQ(ok("add_interaction", log_args(77, "orphan", true).dump()), 1); // the note's own id
    EXPECT_EQ(ok("get_interactions", R"({"id":77})")[0]["note"], "orphan");
    for (const char* id : {"0", "-5", "12345"}) {
        EXPECT_EQ(ok("get_interactions", std::string(R"({"id":)") + id + "}"), nlohmann::json::array());
    }
}

TEST_F(Interactions, NullNoteReadsAsEmpty) {
    exec("INSERT INTO customer_interactions (customer_id, note) VALUES (1, NULL)");
    // Compared as raw text, so the order of the keys counts too.
    EXPECT_EQ(call("get_interactions", R"({"id":1})").text, R"([{"note":"","created_at":)" +
                                                                  nlohmann::json(scalar("SELECT created_at FROM customer_interactions")).dump() + "}]");
}

TEST_F(Interactions, ClearEmptiesOnlyTheFollowUp) {
    const auto a = add_contact("A", R"({"next_action":"2000-01-01","next_action_note":"call"})");
    const auto b = add_contact("B", R"({"next_action":"2000-01-01"})");
    exec("UPDATE customers SET updated_at='2001-01-01 00:00:00'");
    ok("add_interaction", log_args(a, "Reached out", true).dump());
    ok("add_interaction", log_args(b, "Reached out", false).dump());
    // In SQL, || yields NULL when either side is NULL, so this text also shows that both cleared
    // columns hold empty strings. The old updated_at shows that clearing does not count as an
    // edit.
    EXPECT_EQ(scalar("SELECT next_action || '|' || next_action_note || '|' || updated_at FROM customers WHERE id=1"),
              "||2001-01-01 00:00:00");
    EXPECT_EQ(scalar("SELECT next_action FROM customers WHERE id=2"), "2000-01-01");
    const auto today = ok("get_today");
    ASSERT_EQ(today["followups"].size(), 1u);
    EXPECT_EQ(today["followups"][0]["id"], b);
}

TEST_F(Interactions, ClearWritesTheNoteAndTheUpdateTogetherOrNotAtAll) {
    const auto id = add_contact("A", R"({"next_action":"2000-01-01"})");
    // ABORT undoes just the failing UPDATE, so a note inserted before it disappears only if both
    // statements share a transaction that is rolled back.
    exec("CREATE TRIGGER frozen BEFORE UPDATE ON customers BEGIN SELECT RAISE(ABORT, 'frozen'); END");
    EXPECT_EQ(err("add_interaction", log_args(id, "Reached out", true).dump()), "frozen");
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "0");
    // Without clear there is only the insert, which the trigger does not touch.
    EXPECT_EQ(ok("add_interaction", log_args(id, "note", false).dump()), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "1");
}

} // namespace
} // namespace crm::testing

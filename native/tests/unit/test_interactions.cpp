// The log's commands: add_interaction, get_interactions, count_interactions,
// edit_interaction and delete_interaction.

#include "test_support.hpp"

namespace crm::testing {
namespace {

using Interactions = StoreTest;

// Arguments for add_interaction. With clear set, the command also empties the contact's follow-up.
nlohmann::json log_args(std::int64_t id, const std::string& note, bool clear) {
    return {{"id", id}, {"note", note}, {"clear", clear}};
}

TEST_F(Interactions, BlankNotesAndNonPositiveIdsAreRefusedBeforeAnythingIsWritten) {
    // Ann has id 1, so the blank notes below are refused for their text and not for their id.
    add_contact("Ann");
    // The third note is an ideographic space (U+3000) and a no-break space (U+00A0) in UTF-8:
    // blank means more than ASCII white space. The ids 0 and -5 come with a good note, so there
    // the id alone is the cause, yet the error is the same word.
    for (const auto& [id, note] : std::vector<std::pair<std::int64_t, std::string>>{
             {1, ""}, {1, " \t\r\n"}, {1, "\xE3\x80\x80\xC2\xA0"}, {0, "hi"}, {-5, "hi"}}) {
        EXPECT_EQ(err("add_interaction", log_args(id, note, true).dump()), "empty") << id << " " << note;
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "0");
}

TEST_F(Interactions, NotesAreStoredUntrimmedAndReadNewestFirstThirtyAtMost) {
    const auto id = add_contact("Ann");
    // One note more than a page holds by default, so exactly the oldest must drop out.
    for (int i = 1; i <= 31; ++i) ok("add_interaction", log_args(id, " note " + std::to_string(i) + " ", false).dump());
    const auto log = ok("get_interactions", nlohmann::json{{"id", id}}.dump());
    ASSERT_EQ(log.size(), 30u);
    // All 31 share a second or two: the order comes from the log's own ids.
    EXPECT_EQ(log[0]["note"], " note 31 ");
    // Index 29 counts back from note 31, which gives note 2; note 1 is the one left out. The
    // spaces around the text show that it is stored as given.
    EXPECT_EQ(log[29]["note"], " note 2 ");
    // 19 characters is the length of "2026-01-01 10:00:00": a date, a space and a time to the
    // second.
    EXPECT_EQ(log[0]["created_at"].get<std::string>().size(), 19u);
    // The limit is on reading only; nothing is dropped from the table.
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "31");
}

// The log does not ask whether the contact exists: any positive id can be written to.
TEST_F(Interactions, UnknownIdsAreLoggedAndReadBack) {
    EXPECT_EQ(ok("add_interaction", log_args(77, "orphan", true).dump()), 1); // the note's own id
    EXPECT_EQ(ok("get_interactions", R"({"id":77})")[0]["note"], "orphan");
    // Reading is more lenient than writing. 0 and -5 are refused by add_interaction, but here they
    // give an empty list like any id without notes.
    for (const char* id : {"0", "-5", "12345"}) {
        EXPECT_EQ(ok("get_interactions", std::string(R"({"id":)") + id + "}"), nlohmann::json::array());
    }
}

TEST_F(Interactions, NullNoteReadsAsEmpty) {
    // Written with SQL because add_interaction refuses an empty note. The time is left to the
    // table's default and read back below.
    exec("INSERT INTO customer_interactions (customer_id, note) VALUES (1, NULL)");
    // The raw text is compared, not parsed JSON, which also fixes the order of the members and the
    // absence of spaces.
    EXPECT_EQ(call("get_interactions", R"({"id":1})").text,
              R"([{"note":"","created_at":)" +
                  nlohmann::json(scalar("SELECT created_at FROM customer_interactions")).dump() +
                  R"(,"id":1,"kind":""}])");
}

TEST_F(Interactions, TheWholeLogIsReadPageByPageAndCounted) {
    const auto id = add_contact("Ann");
    const auto other = add_contact("Ben");
    // Written with SQL to give each note its own second, from 00:00:01 for n1 to 00:00:40 for n40,
    // so the expected order rests on the times and not on how fast the test runs.
    for (int i = 1; i <= 40; ++i) {
        exec("INSERT INTO customer_interactions (customer_id,note,created_at) VALUES (" + std::to_string(id) + ",'n" +
             std::to_string(i) + "',datetime('2026-01-01', '+" + std::to_string(i) + " seconds'))");
    }
    // Ben's note must show up neither in Ann's pages nor in her count.
    ok("add_interaction", log_args(other, "not Ann's", false).dump());
    auto notes = [](const nlohmann::json& log) {
        std::vector<std::string> out;
        for (const auto& item : log) out.push_back(item["note"]);
        return out;
    };
    struct Page {
        std::string args;
        std::vector<std::string> expected; // first and last note
        std::size_t size;
    };
    // With 40 notes, the default page is n40 down to n11. An offset of 30 leaves 10, so a limit of
    // 15 returns only n10 to n1.
    const Page pages[] = {
        {R"({"id":1})", {"n40", "n11"}, 30},
        {R"({"id":1,"offset":30,"limit":15})", {"n10", "n1"}, 10},
        {R"({"id":1,"offset":0,"limit":1})", {"n40", "n40"}, 1},
        {R"({"id":1,"offset":39,"limit":1000})", {"n1", "n1"}, 1},
    };
    for (const Page& page : pages) {
        const auto log = notes(ok("get_interactions", page.args));
        // Must be an ASSERT: front() and back() below are undefined on an empty vector.
        ASSERT_EQ(log.size(), page.size) << page.args;
        EXPECT_EQ((std::vector<std::string>{log.front(), log.back()}), page.expected) << page.args;
    }
    // An offset equal to the count is just past the last note, and gives an empty list rather than
    // an error.
    EXPECT_EQ(ok("get_interactions", R"({"id":1,"offset":40,"limit":15})"), nlohmann::json::array());
    EXPECT_EQ(ok("count_interactions", R"({"id":1})"), 40);
    EXPECT_EQ(ok("count_interactions", R"({"id":2})"), 1);
    EXPECT_EQ(ok("count_interactions", R"({"id":99})"), 0);
    // 0 and 1001 lie just outside the allowed limits; 1000 is accepted in the pages above.
    for (const auto& [args, message] : std::vector<std::pair<std::string, std::string>>{
             {R"({"id":1,"offset":-1})", "offset must not be negative"},
             {R"({"id":1,"limit":0})", "limit must be between 1 and 1000"},
             {R"({"id":1,"limit":1001})", "limit must be between 1 and 1000"}}) {
        EXPECT_EQ(err("get_interactions", args), message) << args;
    }
}

nlohmann::json edit_args(std::int64_t id, const std::string& note, const std::string& created_at) {
    return {{"id", id}, {"note", note}, {"created_at", created_at}};
}

TEST_F(Interactions, ANoteIsEditedInTextAndTimeAndTheLogKeepsTimeOrder) {
    const auto id = add_contact("Ann");
    for (const char* note : {"first", "second", "third"}) ok("add_interaction", log_args(id, note, false).dump());
    // The note's own id becomes the day: notes 1 to 3 fall on March 1 to 3. The pasted "0" makes
    // this valid only for ids of one digit.
    exec("UPDATE customer_interactions SET created_at='2026-03-0' || id || ' 09:00:00'");
    // Logged late: the second note happened before the first.
    EXPECT_EQ(ok("edit_interaction", edit_args(2, " called\r\n back ", "2026-02-28 17:30:00").dump()), nullptr);
    const auto log = ok("get_interactions", R"({"id":1})");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["note"], "third");
    EXPECT_EQ(log[1]["note"], "first");
    // The second note was between the other two and is now last, since its new time is the oldest.
    // Comparing the whole object shows that the text keeps its spaces and line break, and that the
    // id and kind stay the same.
    EXPECT_EQ(log[2],
              (nlohmann::json{
                  {"note", " called\r\n back "}, {"created_at", "2026-02-28 17:30:00"}, {"id", 2}, {"kind", ""}}));
    // Today reads the same times: the newest note is still the third.
    EXPECT_EQ(scalar("SELECT max(created_at) FROM customer_interactions"), "2026-03-03 09:00:00");
}

TEST_F(Interactions, EditsThatCannotBeStoredAreRefusedAndChangeNothing) {
    const auto id = add_contact("Ann");
    ok("add_interaction", log_args(id, "kept", false).dump());
    // Text and time in one string, so that a single comparison at the end shows whether any
    // refused edit changed either.
    const auto before = scalar("SELECT note || '|' || created_at FROM customer_interactions");
    // The message repeats the time as it was given, so for an empty time it ends right after the
    // colon and space.
    const std::string bad_time = "not a time from 1900 to 2200: ";
    // Each row but the last breaks one rule: a blank text, February 29 in a year that is not a
    // leap year, a second before the range and a second after it, no time of day, a "T" for the
    // space, hour 24, no time at all. The last is a good edit of a note that does not exist.
    for (const auto& [note_id, note, time, message] :
         std::vector<std::tuple<int, std::string, std::string, std::string>>{
             {1, " \t\n", "2026-01-01 10:00:00", "empty"},
             {1, "x", "2026-02-29 10:00:00", bad_time + "2026-02-29 10:00:00"},
             {1, "x", "1899-12-31 23:59:59", bad_time + "1899-12-31 23:59:59"},
             {1, "x", "2201-01-01 00:00:00", bad_time + "2201-01-01 00:00:00"},
             {1, "x", "2026-01-01", bad_time + "2026-01-01"},
             {1, "x", "2026-01-01T10:00:00", bad_time + "2026-01-01T10:00:00"},
             {1, "x", "2026-01-01 24:00:00", bad_time + "2026-01-01 24:00:00"},
             {1, "x", "", bad_time},
             {7, "x", "2026-01-01 10:00:00", "note not found"}}) {
        EXPECT_EQ(err("edit_interaction", edit_args(note_id, note, time).dump()), message) << note << " " << time;
    }
    EXPECT_EQ(scalar("SELECT note || '|' || created_at FROM customer_interactions"), before);
    // The edges of the range and a leap day are times.
    for (const char* time : {"1900-01-01 00:00:00", "2200-12-31 23:59:59", "2024-02-29 12:00:00"}) {
        EXPECT_EQ(ok("edit_interaction", edit_args(1, "kept", time).dump()), nullptr) << time;
    }
}

TEST_F(Interactions, ANoteIsDeletedAloneByItsOwnId) {
    const auto id = add_contact("Ann");
    for (const char* note : {"a", "b", "c"}) ok("add_interaction", log_args(id, note, false).dump());
    // This is the note's id, not the contact's: 2 is "b", while Ann herself is contact 1.
    EXPECT_EQ(ok("delete_interaction", R"({"id":2})"), nullptr);
    const auto log = ok("get_interactions", R"({"id":1})");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["note"], "c");
    EXPECT_EQ(log[1]["note"], "a");
    // Deleting it again is an error, not a silent success.
    EXPECT_EQ(err("delete_interaction", R"({"id":2})"), "note not found");
}

TEST_F(Interactions, ClearEmptiesOnlyTheFollowUp) {
    // Both follow-ups lie in the past, so get_today would list both if neither were cleared.
    const auto a = add_contact("A", R"({"next_action":"2000-01-01","next_action_note":"call"})");
    const auto b = add_contact("B", R"({"next_action":"2000-01-01"})");
    // A known old time, so that a clear that touched updated_at would be seen below.
    exec("UPDATE customers SET updated_at='2001-01-01 00:00:00'");
    ok("add_interaction", log_args(a, "Reached out", true).dump());
    ok("add_interaction", log_args(b, "Reached out", false).dump());
    // The two leading bars are two empty strings. They must be empty and not NULL, because in
    // SQLite joining with NULL would make the whole result NULL.
    EXPECT_EQ(scalar("SELECT next_action || '|' || next_action_note || '|' || updated_at FROM customers WHERE id=1"),
              "||2001-01-01 00:00:00");
    EXPECT_EQ(scalar("SELECT next_action FROM customers WHERE id=2"), "2000-01-01");
    const auto today = ok("get_today");
    ASSERT_EQ(today["followups"].size(), 1u);
    EXPECT_EQ(today["followups"][0]["id"], b);
}

TEST_F(Interactions, ClearWritesTheNoteAndTheUpdateTogetherOrNotAtAll) {
    const auto id = add_contact("A", R"({"next_action":"2000-01-01"})");
    // Makes the second of the two writes fail: any update of customers aborts, while inserting
    // into the log still works.
    exec("CREATE TRIGGER frozen BEFORE UPDATE ON customers BEGIN SELECT RAISE(ABORT, 'frozen'); END");
    EXPECT_EQ(err("add_interaction", log_args(id, "Reached out", true).dump()), "frozen");
    // The note had to be taken back with the failed update, or the log would show a contact made
    // while the follow-up still stood.
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "0");
    // Without clear there is only the insert, which the trigger does not touch.
    EXPECT_EQ(ok("add_interaction", log_args(id, "note", false).dump()), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions"), "1");
}

} // namespace
} // namespace crm::testing

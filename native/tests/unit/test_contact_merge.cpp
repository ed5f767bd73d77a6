// save_contact and save_business with a base: the three-way merge of what
// the form opened with, what the user sent and what the store holds now.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "test_support.hpp"

namespace crm::testing {
namespace {

using json = nlohmann::json;
using Merge = StoreTest;

// Checks how saves that carry a base combine two edits of one record. Most of the work is a table
// of cases, each a set of patches over k_opened, run by one test that saves the contact, changes
// it without a base, saves the form's copy with the base, and compares the stored contact and its
// log. The other tests cover a save without a base, a contact deleted meanwhile, the store version
// that tells of another program's commit, and the business details, whose clashes come back as the
// command's answer. This helper builds one entry of a details list.
json detail(const char* label, const char* value, bool preferred) {
    return {{"label", label}, {"value", value}, {"preferred", preferred}};
}

// The contact as the form opens it: two phones, a follow-up, a birthday.
const json k_opened = {
    {"name", "Ana"},
    {"company", "Acme"},
    {"email", "ana@acme.test"},
    {"phone", "555-0100"},
    {"address", "1 Road"},
    {"tags", "lead"},
    {"notes", "met at expo"},
    {"next_action", "2027-02-01"},
    {"next_action_note", "call"},
    {"next_action_repeat", ""},
    {"keep_in_touch", 30},
    {"details",
     {{"emails", json::array({detail("work", "ana@acme.test", true)})},
      {"phones", json::array({detail("mobile", "555-0100", true), detail("home", "555-0101", false)})},
      {"addresses", json::array({detail("", "1 Road", true)})},
      {"birthday", "1980-03-07"}}},
};

// A patch giving the phones (the preferred one first) and so the phone field.
json phones(const json& list) { return {{"phone", list[0]["value"]}, {"details", {{"phones", list}}}}; }

// Lays one patch over another so that a case can change plain fields and the phones together.
// merge_patch goes into nested objects but replaces arrays whole and removes a key given as null.
json with(json patch, const json& more) {
    patch.merge_patch(more);
    return patch;
}

// The three patches each apply to the contact as opened, not one after another. With theirs
// setting company to Initech and mine to Acme Ltd, expected says Acme Ltd. A part changed only in
// theirs must be repeated in expected, or the test looks for the opened value.
struct Case {
    const char* what;
    json theirs;      // changed elsewhere meanwhile (a save without base, as the console makes)
    json mine;        // changed in the form
    json expected;    // the contact afterwards, over the opened one
    // Written without the opening words of the note, which the test puts in front.
    const char* kept; // the parts of the log's note, or "" for no note
};

// Each a merge patch over k_opened (an array is replaced whole).
const std::vector<Case> k_cases = {
    {"a field only changed elsewhere keeps the store's value",
     phones(json::array({detail("mobile", "555-0888", true), detail("home", "555-0101", false)})),
     {{"notes", "typed"}},
     with({{"notes", "typed"}},
          phones(json::array({detail("mobile", "555-0888", true), detail("home", "555-0101", false)}))),
     ""},
    {"a field only the user changed takes the user's value",
     json::object(),
     {{"company", "Acme Ltd"}},
     {{"company", "Acme Ltd"}},
     ""},
    {"a field both changed takes the user's, the other is noted",
     {{"company", "Initech"}, {"notes", "from the phone"}},
     {{"company", "Acme Ltd"}, {"notes", ""}},
     {{"company", "Acme Ltd"}, {"notes", ""}},
     "company elsewhere: Initech; notes elsewhere: from the phone"},
    {"the same change on both sides is no clash",
     {{"tags", "lead, vip"}},
     {{"tags", "lead, vip"}},
     {{"tags", "lead, vip"}},
     ""},
    {"a field emptied elsewhere and changed here is noted as none",
     {{"notes", ""}},
     {{"notes", "met at expo, twice"}},
     {{"notes", "met at expo, twice"}},
     "notes elsewhere: empty"},
    {"the preferred phone changed on both sides: the user's, the other noted and not added",
     phones(json::array({detail("mobile", "555-0888", true), detail("home", "555-0101", false)})),
     phones(json::array({detail("mobile", "555-0199", true), detail("home", "555-0101", false)})),
     phones(json::array({detail("mobile", "555-0199", true), detail("home", "555-0101", false)})),
     "phone elsewhere: 555-0888"},
    {"phones added on both sides are all kept, the store's after the user's",
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("home", "555-0101", false), detail("work", "555-0300", false)})),
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("home", "555-0101", false), detail("fax", "555-0200", false)})),
     phones(json::array({detail("mobile", "555-0100", true), detail("home", "555-0101", false),
                         detail("fax", "555-0200", false), detail("work", "555-0300", false)})),
     ""},
    {"a phone removed elsewhere stays removed while the user adds another",
     phones(json::array({detail("mobile", "555-0100", true)})),
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("home", "555-0101", false), detail("fax", "555-0200", false)})),
     phones(json::array({detail("mobile", "555-0100", true), detail("fax", "555-0200", false)})), ""},
    {"a phone removed here stays removed though relabelled elsewhere, one added there is kept",
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("cottage", "555-0101", false), detail("", "555-0102", false)})),
     phones(json::array({detail("mobile", "555-0100", true)})),
     phones(json::array({detail("mobile", "555-0100", true), detail("", "555-0102", false)})), ""},
    {"a label changed elsewhere is kept while the user adds a phone",
     phones(json::array({detail("mobile", "555-0100", true), detail("cottage", "555-0101", false)})),
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("home", "555-0101", false), detail("", "555-0102", false)})),
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("cottage", "555-0101", false), detail("", "555-0102", false)})),
     ""},
    {"the same number written another way is one phone",
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("home", "555-0101", false), detail("", "(555) 0300", false)})),
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("home", "555-0101", false), detail("work", "555 0300", false)})),
     phones(json::array(
         {detail("mobile", "555-0100", true), detail("home", "555-0101", false), detail("work", "555 0300", false)})),
     ""},
    {"a follow-up cleared elsewhere (done on Today) stays cleared",
     {{"next_action", ""}, {"next_action_note", ""}},
     {{"notes", "typed"}},
     {{"notes", "typed"}, {"next_action", ""}, {"next_action_note", ""}},
     ""},
    {"a follow-up changed by the user is theirs whole; the one set elsewhere is noted",
     {{"next_action", "2027-03-01"}, {"next_action_note", "send the offer"}},
     {{"next_action_note", "call about renewal"}},
     {{"next_action_note", "call about renewal"}},
     "follow-up elsewhere: 2027-03-01 send the offer"},
    {"a follow-up cleared elsewhere and edited here is the user's, noted as none",
     {{"next_action", ""}, {"next_action_note", ""}},
     {{"next_action", "2027-02-08"}},
     {{"next_action", "2027-02-08"}},
     "follow-up elsewhere: empty"},
    {"a repeat set elsewhere is kept when the user leaves the follow-up alone",
     {{"next_action_repeat", "1m"}},
     {{"name", "Ana Lima"}},
     {{"name", "Ana Lima"}, {"next_action_repeat", "1m"}},
     ""},
    {"a rhythm set elsewhere is kept when the user leaves it alone",
     {{"keep_in_touch", 90}},
     {{"notes", "typed"}},
     {{"notes", "typed"}, {"keep_in_touch", 90}},
     ""},
    {"a rhythm changed on both sides is the user's, the other noted",
     {{"keep_in_touch", 90}},
     {{"keep_in_touch", 0}},
     {{"keep_in_touch", 0}},
     "keep in touch elsewhere: every 90 days"},
    {"a birthday changed on both sides is the user's, the other noted",
     {{"details", {{"birthday", "1980-07-03"}}}},
     {{"details", {{"birthday", "--03-08"}}}},
     {{"details", {{"birthday", "--03-08"}}}},
     "birthday elsewhere: 1980-07-03"},
    {"several clashes make one note, in the order of the form",
     {{"name", "Ana Maria"}, {"notes", "b"}, {"next_action", ""}, {"next_action_note", ""}},
     {{"name", "Ana L."}, {"notes", "a"}, {"next_action", "2027-05-05"}},
     {{"name", "Ana L."}, {"notes", "a"}, {"next_action", "2027-05-05"}},
     "name elsewhere: Ana Maria; notes elsewhere: b; follow-up elsewhere: empty"},
};

TEST_F(Merge, EachPartTakesTheSideThatChangedItAndAClashIsNoted) {
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.what);
        // The cases share one store, and a note left by an earlier case would upset the count of
        // log entries below.
        exec("DELETE FROM customers; DELETE FROM contact_details; DELETE FROM customer_interactions");
        const std::int64_t id = ok("save_contact", json{{"contact", k_opened}}.dump());
        // Read back rather than taken from k_opened, so that it carries the id and the stored form
        // of each field. The same object then serves as the base and as the start of both edits.
        const json opened = ok("get_contact", json{{"id", id}}.dump());
        json theirs = opened;
        theirs.merge_patch(c.theirs);
        // Sent without a base, so it is written as it stands and plays the change made elsewhere.
        ok("save_contact", json{{"contact", theirs}}.dump());
        // Starts from the opened contact and not from theirs: fields the user left alone still
        // hold old values, as in a form opened before the other change. The merge has to tell
        // these from real edits by comparing with the base.
        json mine = opened;
        mine.merge_patch(c.mine);
        // Getting the same id back shows that the merge updated the contact instead of adding a
        // second one.
        EXPECT_EQ(ok("save_contact", json{{"contact", mine}, {"base", opened}}.dump()), id);
        json expected = opened;
        expected.merge_patch(c.expected);
        // The whole contact is compared, so a field that changed without being named in the case
        // fails too.
        EXPECT_EQ(ok("get_contact", json{{"id", id}}.dump()), expected);
        const json log = ok("get_interactions", json{{"id", id}}.dump());
        if (std::string(c.kept).empty()) {
            // Taking the other side's value, or agreeing with it, loses nothing of either edit, so
            // nothing is logged.
            EXPECT_EQ(log, json::array());
        } else {
            // Must end the test on failure, because indexing a const JSON array past its end is
            // undefined.
            ASSERT_EQ(log.size(), 1u);
            // However many parts clash there is one note, with the parts joined by semicolons as
            // in the last case.
            EXPECT_EQ(log[0]["note"], std::string("Changed elsewhere while edited here: ") + c.kept);
            EXPECT_EQ(log[0]["kind"], "save"); // the program's own: no reaching out
        }
    }
}

// The contrast to the merge: the second save was made from the old copy and puts Acme back over
// Initech, and no note tells of it.
TEST_F(Merge, WithoutABaseEveryFieldIsWrittenAsSent) {
    const std::int64_t id = ok("save_contact", json{{"contact", k_opened}}.dump());
    json opened = ok("get_contact", json{{"id", id}}.dump());
    json theirs = opened;
    theirs["company"] = "Initech";
    ok("save_contact", json{{"contact", theirs}}.dump());
    opened["notes"] = "typed";
    ok("save_contact", json{{"contact", opened}}.dump());
    // Equal to the copy sent last, company included, so nothing of the save in between remains.
    EXPECT_EQ(ok("get_contact", json{{"id", id}}.dump()), opened);
    EXPECT_EQ(ok("count_interactions", json{{"id", id}}.dump()), 0);
}

TEST_F(Merge, AContactDeletedMeanwhileIsReportedAndNothingIsWritten) {
    const std::int64_t id = ok("save_contact", json{{"contact", k_opened}}.dump());
    const json opened = ok("get_contact", json{{"id", id}}.dump());
    ok("delete_contact", json{{"id", id}}.dump());
    // A base means the contact is expected to exist. Treating the missing one as new would bring
    // back a deleted contact, so the save fails, and the count below shows that no row was added.
    EXPECT_EQ(err("save_contact", json{{"contact", opened}, {"base", opened}}.dump()), "contact not found");
    EXPECT_EQ(scalar("SELECT count(*) FROM customers"), "0");
}

TEST_F(Merge, AnotherProgramsCommitMovesTheStoreVersionAndOurOwnDoNot) {
    const json before = ok("store_version");
    add_contact("Ana");
    // A save through the fixture's own state must not look like a change from outside.
    EXPECT_EQ(ok("store_version"), before);
    const auto other = open_store(dir.path() / "data"); // a second program on the same store
    other->with_connection(
        [](sql::Connection& conn) { conn.execute("UPDATE customers SET notes='from the console'"); });
    const json after = ok("store_version");
    EXPECT_NE(after, before);
    // Asking does not move the version: it stays put until the next commit from elsewhere.
    EXPECT_EQ(ok("store_version"), after);
}

TEST_F(Merge, TheStoreVersionNeverWaitsForALongCommand) {
    // The first promise tells this thread that the connection is taken, the second tells the other
    // thread to give it back.
    std::promise<void> holding, release;
    // Written by one thread and read by the other, hence atomic.
    std::atomic<bool> held{false};
    std::thread long_command([&] {
        state->with_connection([&](sql::Connection&) {
            // Set before the promise is fulfilled, so it is certain to be true once the wait below
            // returns.
            held = true;
            holding.set_value();
            // Let go after a while in any case, so that a call that waits still ends.
            release.get_future().wait_for(std::chrono::seconds(3));
            // Cleared while the connection is still held. A call that had to wait for the
            // connection could return only after this, and would then read false.
            held = false;
        });
    });
    // Without this wait store_version might run before the other thread has the connection, and
    // the test would prove nothing.
    holding.get_future().wait();
    const json answer = ok("store_version");
    // Read before the release, since the other thread may clear the flag at any moment after it.
    const bool still_held = held;
    release.set_value();
    // Joined before the last call below, so that the connection is free again by then. Destroying
    // a thread that was not joined would end the whole program.
    long_command.join();
    EXPECT_TRUE(still_held) << "store_version waited for the long command";
    // While the connection is busy the answer is null at once; once it is free the answer is a
    // number again.
    EXPECT_EQ(answer, nullptr);
    EXPECT_TRUE(ok("store_version").is_number_integer());
}

TEST_F(Merge, TheBusinessDetailsMergeTheSameWay) {
    ok("save_business", R"({"business":{"name":"Cove","email":"hi@cove.test","phone":"555-0001"}})");
    const json opened = ok("get_business");
    ok("save_business", R"({"business":{"name":"Cove","email":"new@cove.test","phone":"555-0002"}})");
    // The e-mail still has its opened value, so it counts as untouched, while name and phone are
    // edits.
    const json mine = {{"name", "Cove Ltd"}, {"email", "hi@cove.test"}, {"phone", "555-0003"}};
    // Only the phone changed on both sides. The clash is the answer itself, in the same words as
    // the contact's note but without its opening.
    EXPECT_EQ(ok("save_business", json{{"business", mine}, {"base", opened}}.dump()), "phone elsewhere: 555-0002");
    // The e-mail comes from the other save, name and phone from this one. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ok("get_business"), (json{{"name", "Cove Ltd"}, {"email", "new@cove.test"}, {"phone", "555-0003"}}));
}

} // namespace
} // namespace crm::testing

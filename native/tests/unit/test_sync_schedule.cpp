// When the sync account syncs by itself: on start and every so many minutes,
// kept with the account, changed by sync_schedule; a value out of range is
// refused with what is allowed and changes nothing.

#include "test_support.hpp"

namespace crm::testing {
namespace {

// Works on the account's row directly and reads the schedule back through sync_status, so the
// tests see what a caller of the commands would see.
class SyncSchedule : public StoreTest {
protected:
    // Writes the row by SQL, so no server is asked. The schedule is left out and takes the table's
    // defaults, which the first test relies on.
    void add_account() {
        exec("INSERT INTO sync_account (id, url, user) VALUES (1, 'http://127.0.0.1:9/ann/contacts/', 'ann')");
    }
    // Gives on_start and every_minutes as JSON text, for example "true 0". A number sent back as a
    // string would show its quotes and fail the comparison.
    std::string schedule() {
        const auto s = ok("sync_status");
        return s.at("on_start").dump() + " " + s.at("every_minutes").dump();
    }
};

TEST_F(SyncSchedule, ANewAccountSyncsOnStartOnlyAndTheChoiceIsKept) {
    // Without an account the status already reports the same schedule that a new account starts
    // with.
    EXPECT_EQ(schedule(), "true 0");
    add_account();
    EXPECT_EQ(schedule(), "true 0");
    // Covers both ends of the allowed range, 5 and 1440, and then 0, which turns the timed sync
    // off. Each call replaces what the one before it set.
    for (const char* args : {R"({"on_start":false,"every_minutes":5})", R"({"on_start":true,"every_minutes":1440})",
                             R"({"on_start":false,"every_minutes":0})"}) {
        SCOPED_TRACE(args);
        EXPECT_TRUE(ok("sync_schedule", args).is_null());
        const auto sent = nlohmann::json::parse(args);
        EXPECT_EQ(schedule(), sent["on_start"].dump() + " " + sent["every_minutes"].dump());
    }
    // Changing the schedule leaves the account's address as it was.
    EXPECT_EQ(ok("sync_status")["account"], "http://127.0.0.1:9/ann/contacts/");
}

TEST_F(SyncSchedule, WithoutAnAccountThereIsNothingToSchedule) {
    EXPECT_EQ(err("sync_schedule", R"({"on_start":true,"every_minutes":30})"), "no sync account is set up");
    // The refused call must not have created an account row to hold the schedule.
    EXPECT_EQ(scalar("SELECT count(*) FROM sync_account"), "0");
}

TEST_F(SyncSchedule, ABadValueIsRefusedWithWhatIsAllowedAndChangesNothing) {
    add_account();
    // Starts from "false 60", which differs from the defaults and from the values sent below, so
    // both a reset and a half-applied change would show.
    ok("sync_schedule", R"({"on_start":false,"every_minutes":60})");
    const std::string allowed = "minutes is not offered: choose 0 (never) or 5 to 1440 minutes";
    const struct {
        const char* args;
        std::string error;
    } cases[] = {
        {R"({"on_start":true,"every_minutes":4})", "sync every 4 " + allowed},
        {R"({"on_start":true,"every_minutes":1441})", "sync every 1441 " + allowed},
        {R"({"on_start":true,"every_minutes":-5})", "sync every -5 " + allowed},
        {R"({"on_start":true,"every_minutes":"30"})", "invalid args `every_minutes` for command `sync_schedule`"},
        {R"({"on_start":1,"every_minutes":30})", "invalid args `on_start` for command `sync_schedule`"},
        {R"({"every_minutes":30})", "invalid args `on_start` for command `sync_schedule`"},
        {R"({"on_start":true})", "invalid args `every_minutes` for command `sync_schedule`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Compares only as much of the error as the case gives, so an argument error may go on
        // with further detail.
        EXPECT_EQ(err("sync_schedule", c.args).substr(0, c.error.size()), c.error);
        EXPECT_EQ(schedule(), "false 60");
    }
}

TEST_F(SyncSchedule, SetupRefusesABadScheduleBeforeAskingTheServer) {
    // Nothing listens on port 9: only the schedule can be what is refused, and no account is kept.
    EXPECT_EQ(err("sync_setup", R"({"url":"http://127.0.0.1:9/","user":"ann","password":"pw",)"
                                R"("addressbook":"http://127.0.0.1:9/ann/contacts/","every_minutes":2})"),
              "sync every 2 minutes is not offered: choose 0 (never) or 5 to 1440 minutes");
    EXPECT_EQ(scalar("SELECT count(*) FROM sync_account"), "0");
}

} // namespace
} // namespace crm::testing

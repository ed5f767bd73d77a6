// The morning notice: its words for a table of days, and the store read without a change.

#include "core/reminders/due_notice.hpp"

#include "core/error.hpp"
#include "core/migrate.hpp"
#include "core/store.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

// Checks the morning notice twice over: first its words, from reports built in memory, then the
// reading of a store file on disk. report_of makes one row per name but takes the totals apart
// from the rows, because the notice counts everything due while a report may list only some of it.
// The store tests take the file's bytes before a read and compare them after it, so a read that
// changes the store fails even if its words are right.
TodayReport report_of(const std::vector<std::string>& due, std::int64_t due_total,
                      const std::vector<std::string>& quiet, std::int64_t quiet_total) {
    TodayReport report;
    for (const auto& name : due) report.followups.emplace_back().contact.name = name;
    for (const auto& name : quiet) report.cold.emplace_back().contact.name = name;
    report.followups_total = due_total;
    report.cold_total = quiet_total;
    return report;
}

TEST(DueNotice, WordsForEachKindOfDay) {
    struct Case {
        const char* what;
        TodayReport report;
        const char* title;
        const char* body;
    };
    // Follow-ups come before quiet contacts: when something is due, the quiet ones add only their
    // count to the body, and they are named only when nothing is due. Two names are shown at most,
    // and the rest comes from the total: 140 due with two rows gives 140 - 2 = "138 more".
    const Case cases[] = {
        {"one due", report_of({"Ann Lee"}, 1, {}, 0), "1 follow-up due today", "Ann Lee"},
        {"two due", report_of({"Ann Lee", "Bob Berg"}, 2, {}, 0), "2 follow-ups due today", "Ann Lee and Bob Berg"},
        {"many due, some gone quiet", report_of({"Ann Lee", "Bob Berg", "Cy Dunn"}, 3, {"Di Ek", "Ed Fox"}, 2),
         "3 follow-ups due today", "Ann Lee, Bob Berg and 1 more · 2 gone quiet"},
        {"more due than the report lists", report_of({"Ann Lee", "Bob Berg"}, 140, {}, 0), "140 follow-ups due today",
         "Ann Lee, Bob Berg and 138 more"},
        {"only gone quiet", report_of({}, 0, {"Di Ek"}, 1), "1 contact gone quiet", "Di Ek"},
        {"many gone quiet", report_of({}, 0, {"Di Ek", "Ed Fox", "Flo Gu"}, 7), "7 contacts gone quiet",
         "Di Ek, Ed Fox and 5 more"},
        {"no name", report_of({""}, 1, {}, 0), "1 follow-up due today", "a contact without a name"},
    };
    for (const Case& c : cases) {
        const auto notice = reminders::due_notice(c.report);
        // An assert, since the lines below dereference the optional.
        ASSERT_TRUE(notice) << c.what;
        EXPECT_EQ(notice->title, c.title) << c.what;
        EXPECT_EQ(notice->body, c.body) << c.what;
    }
    EXPECT_FALSE(reminders::due_notice(TodayReport{})) << "nothing due, nobody quiet";
}

TEST(DueNotice, CompanyNamesAContactWithoutAName) {
    TodayReport report;
    // The name stays empty here, so the company must stand in before the words "a contact without
    // a name" are used.
    report.followups.emplace_back().contact.company = "Berg & Sons";
    report.followups_total = 1;
    EXPECT_EQ(reminders::due_notice(report)->body, "Berg & Sons");
}

class DueNoticeStore : public StoreTest {
protected:
    std::filesystem::path db() const { return dir.path() / "data" / k_store_file; }
};

TEST_F(DueNoticeStore, ReadsTheStoreAndLeavesItAsItWas) {
    // Asked of SQLite in local time, because a UTC date can be a day off near midnight and the
    // contact would then not be due today.
    const std::string today = scalar("SELECT date('now','localtime')");
    add_contact("Ann Lee", nlohmann::json{{"next_action", today}, {"keep_in_touch", 0}}.dump());
    add_contact("Later On", R"({"next_action":"2999-01-01","keep_in_touch":0})");
    state.reset(); // the window closed: only the notice reads the file
    // Listed only after the store is closed, since an open SQLite connection can keep side files
    // next to the database. A file that the read left behind would show up as a difference.
    const auto files = list_dir(dir.path() / "data");
    const std::string bytes = read_file(db());

    const auto notice = reminders::read_due_notice(dir.path() / "data");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->title, "1 follow-up due today");
    EXPECT_EQ(notice->body, "Ann Lee");
    EXPECT_EQ(list_dir(dir.path() / "data"), files);
    EXPECT_EQ(read_file(db()), bytes);
}

TEST_F(DueNoticeStore, NoStoreIsNothingDue) { EXPECT_FALSE(reminders::read_due_notice(dir.path() / "elsewhere")); }

TEST_F(DueNoticeStore, AStoreOfAnotherVersionIsLeftForTheWindow) {
    struct Case {
        int version;
        const char* says;
    };
    const Case cases[] = {{schema_version() - 1, "open the window once to bring it up to date"},
                          {schema_version() + 1, "newer version"}};
    for (const Case& c : cases) {
        exec("PRAGMA user_version = " + std::to_string(c.version));
        const std::string bytes = read_file(db());
        try {
            reminders::read_due_notice(dir.path() / "data");
            // A read that returns without throwing is a failure too, but a non-fatal one, so the
            // other version is still tried.
            ADD_FAILURE() << "version " << c.version << " was read";
        } catch (const CommandError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_file(db()), bytes);
    }
}

} // namespace
} // namespace crm::testing

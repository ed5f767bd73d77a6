// The morning routine: a follow-up's repeat and its dates, snoozing it, the
// keep-in-touch rhythm and "Not now", and how late Today says each row is.

#include <cstdlib>
#include <ctime>

#include "core/calendar.hpp"
#include "core/commands/today.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

using nlohmann::json;

TEST(Calendar, ARepeatCountsFromTheDueDateAcrossMonthEndsAndLeapYears) {
    const struct {
        const char *due, *repeat, *today, *next;
    } cases[] = {
        {"2026-01-31", "1m", "2026-01-31", "2026-02-28"},  // month end: the last day the month has
        {"2028-01-31", "1m", "2028-01-31", "2028-02-29"},  // ... in a leap year
        {"2028-02-29", "12m", "2028-02-29", "2029-02-28"}, // a yearly one from a leap day
        {"2028-02-29", "48m", "2028-03-01", "2032-02-29"},
        {"2026-11-30", "3m", "2026-11-30", "2027-02-28"}, // a quarter across the year's end
        {"2026-08-31", "3m", "2026-09-01", "2026-11-30"},
        {"2026-01-15", "3m", "2026-02-20", "2026-04-15"}, // done late: still on its quarter
        {"2026-01-31", "1m", "2026-03-05", "2026-03-31"}, // two months late, each step from the due date
        {"2026-12-25", "14d", "2026-12-25", "2027-01-08"},
        {"2026-01-01", "7d", "2026-01-30", "2026-02-05"}, // missed weeks are skipped, the weekday kept
        {"2026-03-01", "7d", "2026-02-20", "2026-03-08"}, // done early: one step on
        {"2027-06-30", "12m", "2027-06-30", "2028-06-30"},
    };
    for (const auto& c : cases) {
        const auto repeat = parse_repeat(c.repeat);
        ASSERT_TRUE(repeat) << c.repeat;
        EXPECT_EQ(format_date(next_due(*parse_date(c.due), *repeat, *parse_date(c.today))), c.next)
            << c.due << " + " << c.repeat << " done " << c.today;
    }
}

TEST(Calendar, OnlyRealDatesTimesAndRepeatsAreRead) {
    for (const char* date : {"2026-02-28", "2028-02-29", "1999-12-31"}) EXPECT_TRUE(parse_date(date)) << date;
    for (const char* date :
         {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-10", "26-01-10", "2026/01/10", "2026-01-10 "})
        EXPECT_FALSE(parse_date(date)) << date;
    EXPECT_EQ(parse_utc_time("1970-01-02 00:00:01"), 86401);
    EXPECT_EQ(format_utc_time(*parse_utc_time("2028-02-29 23:59:59")), "2028-02-29 23:59:59");
    for (const char* time : {"2026-02-30 00:00:00", "2026-01-01 24:00:00", "2026-01-01T00:00:00"})
        EXPECT_FALSE(parse_utc_time(time)) << time;
    for (const char* repeat : {"", "1d", "7d", "3650d", "1m", "3m", "120m"})
        EXPECT_TRUE(is_repeat_text(repeat)) << repeat;
    for (const char* repeat : {"0d", "3651d", "121m", "07d", "d", "2w", "1y", "-1d", " 7d"})
        EXPECT_FALSE(is_repeat_text(repeat)) << repeat;
}

#ifndef _WIN32
// Makes the local date differ from the UTC date for the test's length: far
// east of UTC in the afternoon (UTC), far west in the morning.
class OtherLocalDate {
public:
    OtherLocalDate() {
        if (const char* tz = std::getenv("TZ")) m_saved = tz;
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        setenv("TZ", utc.tm_hour >= 12 ? "EAST-14" : "WEST+12", 1);
        tzset();
    }
    ~OtherLocalDate() {
        if (m_saved) setenv("TZ", m_saved->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    OtherLocalDate(const OtherLocalDate&) = delete;
    OtherLocalDate& operator=(const OtherLocalDate&) = delete;

private:
    std::optional<std::string> m_saved;
};
#endif

class Followups : public StoreTest {
protected:
    std::string sql_value(const std::string& expression) { return scalar("SELECT " + expression); }
    std::int64_t log(std::int64_t id, bool clear) {
        return ok("add_interaction", json{{"id", id}, {"note", "Reached out"}, {"clear", clear}}.dump())
            .get<std::int64_t>();
    }
    json contact(std::int64_t id) { return ok("get_contact", json{{"id", id}}.dump()); }
    // The report as the scan gives it, and as the queries give it: the two must agree.
    json today_both_ways() {
        const auto report = ok("get_today");
        const auto by_queries = state->with_connection(
            [](sql::Connection& conn) { return today::report_by_queries(conn, today::read_clock(conn)); });
        EXPECT_EQ(report, json::parse(to_json(by_queries)));
        return report;
    }
};

TEST_F(Followups, DoneOnARepeatingFollowUpMovesItOnAQuarterFromItsDueDateAndUndoPutsItBack) {
    const std::string due = sql_value("date('now','localtime','start of month','-1 month','+14 days')");
    const std::int64_t id =
        add_contact("Quarterly", json{{"next_action", due}, {"next_action_note", "VAT return"}}.dump());
    ok("set_followup_repeat", json{{"id", id}, {"repeat", "3m"}}.dump());
    const auto entry = log(id, true);
    EXPECT_EQ(contact(id)["next_action"], sql_value("date('now','localtime','start of month','+2 months','+14 days')"));
    EXPECT_EQ(contact(id)["next_action_note"], "VAT return");
    EXPECT_EQ(contact(id)["next_action_repeat"], "3m");
    EXPECT_EQ(ok("count_interactions", json{{"id", id}}.dump()), 1);
    ok("undo_interaction", json{{"id", entry}}.dump());
    EXPECT_EQ(contact(id)["next_action"], due);
    EXPECT_EQ(contact(id)["next_action_note"], "VAT return");

    // A date the user set after the ✓ is the newer word: Undo leaves it.
    const auto again = log(id, true);
    ok("reschedule_followup", json{{"id", id}, {"date", "2030-01-02"}}.dump());
    ok("undo_interaction", json{{"id", again}}.dump());
    EXPECT_EQ(contact(id)["next_action"], "2030-01-02");

    // Without a repeat the follow-up goes, as it always did.
    ok("set_followup_repeat", json{{"id", id}, {"repeat", ""}}.dump());
    log(id, true);
    EXPECT_EQ(contact(id)["next_action"], "");
    EXPECT_EQ(contact(id)["next_action_note"], "");
}

TEST_F(Followups, SnoozingAnswersTheDateItHadSoUndoCanPutItBack) {
    const std::int64_t id = add_contact("Snoozed", R"({"next_action":"2026-03-01","next_action_note":"call"})");
    EXPECT_EQ(ok("reschedule_followup", json{{"id", id}, {"date", "2026-03-08"}}.dump()),
              (json{{"previous", "2026-03-01"}}));
    EXPECT_EQ(contact(id)["next_action"], "2026-03-08");
    EXPECT_EQ(contact(id)["next_action_note"], "call");
    EXPECT_EQ(ok("reschedule_followup", json{{"id", id}, {"date", "2026-03-01"}}.dump()),
              (json{{"previous", "2026-03-08"}}));
    EXPECT_EQ(ok("reschedule_followup", json{{"id", id}, {"date", ""}}.dump()), (json{{"previous", "2026-03-01"}}));
    EXPECT_EQ(err("reschedule_followup", json{{"id", id}, {"date", "2026-02-30"}}.dump()),
              "not a date: \"2026-02-30\" (YYYY-MM-DD, or \"\" for none)");
    EXPECT_EQ(err("reschedule_followup", json{{"id", 999}, {"date", "2026-03-01"}}.dump()), "contact not found");
}

TEST_F(Followups, TheRepeatAndTheRhythmAreKeptBySaveAndChecked) {
    const std::int64_t id = add_contact("Plain");
    EXPECT_EQ(contact(id)["next_action_repeat"], "");
    EXPECT_EQ(contact(id)["keep_in_touch"], 30);
    auto saved = contact(id);
    saved["next_action_repeat"] = "12m";
    saved["keep_in_touch"] = 90;
    ok("save_contact", json{{"contact", saved}}.dump());
    EXPECT_EQ(contact(id)["next_action_repeat"], "12m");
    EXPECT_EQ(contact(id)["keep_in_touch"], 90);
    // A page that sends neither key leaves both as they are.
    ok("save_contact", json{{"contact", {{"id", id}, {"name", "Plain"}}}}.dump());
    EXPECT_EQ(contact(id)["next_action_repeat"], "12m");
    EXPECT_EQ(contact(id)["keep_in_touch"], 90);
    // The default is stored as no value, as in a store that never had a rhythm.
    ok("set_keep_in_touch", json{{"ids", {id}}, {"days", 30}}.dump());
    EXPECT_EQ(scalar("SELECT quote(keep_in_touch_days) FROM customers WHERE id=" + std::to_string(id)), "NULL");

    EXPECT_EQ(err("set_followup_repeat", json{{"id", id}, {"repeat", "2w"}}.dump()),
              "not a repeat: \"2w\" (\"7d\" is every 7 days up to 3650, \"3m\" every 3 months up to 120, \"\" none)");
    EXPECT_EQ(err("set_followup_repeat", json{{"id", 999}, {"repeat", "7d"}}.dump()), "contact not found");
    EXPECT_EQ(err("set_keep_in_touch", json{{"ids", {id}}, {"days", 3651}}.dump()),
              "keep_in_touch must be 0 (don't remind) or 1 to 3650 days, not 3651");
    saved["keep_in_touch"] = -1;
    EXPECT_EQ(err("save_contact", json{{"contact", saved}}.dump()),
              "keep_in_touch must be 0 (don't remind) or 1 to 3650 days, not -1");
    EXPECT_EQ(err("set_keep_in_touch", json{{"ids", {id}}, {"tag", "x"}, {"days", 7}}.dump()),
              "set_keep_in_touch takes `ids` or `tag`, not both");
}

TEST_F(Followups, TheRhythmIsSetForAListOrEveryContactCarryingATag) {
    const auto a = add_contact("a", R"({"tags":"lead, VIP"})");
    const auto b = add_contact("b", R"({"tags":"vip"})");
    const auto c = add_contact("c", R"({"tags":"vipx, very vip"})");
    const auto d = add_contact("d");
    EXPECT_EQ(ok("set_keep_in_touch", json{{"tag", " Vip "}, {"days", 14}}.dump()), 2);
    EXPECT_EQ(contact(a)["keep_in_touch"], 14);
    EXPECT_EQ(contact(b)["keep_in_touch"], 14);
    EXPECT_EQ(contact(c)["keep_in_touch"], 30);
    EXPECT_EQ(ok("set_keep_in_touch", json{{"ids", {c, d, 999}}, {"days", 0}}.dump()), 2);
    EXPECT_EQ(contact(d)["keep_in_touch"], 0);
    EXPECT_EQ(err("set_keep_in_touch", json{{"tag", "a,b"}, {"days", 7}}.dump()), "not a tag: \"a,b\"");

    // A deleted contact comes back with its rhythm and repeat.
    ok("set_followup_repeat", json{{"id", a}, {"repeat", "7d"}}.dump());
    ok("delete_contact", json{{"id", a}}.dump());
    ok("undo_delete_contact", json{{"id", a}}.dump());
    EXPECT_EQ(contact(a)["keep_in_touch"], 14);
    EXPECT_EQ(contact(a)["next_action_repeat"], "7d");
}

// Each contact's rhythm decides when it has gone quiet; "Don't remind me"
// never does; "Not now" hides it for one rhythm; the furthest past their
// rhythm come first, whatever the dates.
TEST_F(Followups, GoneQuietFollowsEachRhythmAndOrdersByHowFarPastItIs) {
    const struct {
        const char* name;
        int last_note_days_ago; // 0: nothing logged
        int created_days_ago;
        int rhythm;           // -1: the default
        int not_now_days_ago; // -1: never said
    } cases[] = {
        {"fortnightly, 20 days", 20, 400, 14, -1},          // 1.43 rhythms
        {"never contacted, 40 days", 0, 40, -1, -1},        // 1.33
        {"quarterly, 100 days", 100, 400, 90, -1},          // 1.11
        {"don't remind, 200 days", 200, 400, 0, -1},        // never
        {"not now just said, 45 days", 45, 400, -1, 0},     // hidden
        {"not now a rhythm ago, 35 days", 35, 400, -1, 31}, // 1.17: shown again
        {"recent, 10 days", 10, 400, -1, -1},
        {"monthly, 60 days", 60, 400, 30, -1},             // 2.0
        {"not now weekly, 8 days", 8, 400, 7, 8},          // 1.14: its own rhythm is over
        {"not now quarterly, 100 days", 100, 400, 90, 40}, // hidden for its own rhythm, past the default
    };
    for (const auto& c : cases) {
        const auto id = add_contact(c.name);
        const std::string at = std::to_string(id);
        exec("UPDATE customers SET created_at=datetime('now','-" + std::to_string(c.created_days_ago) +
             " days') WHERE id=" + at);
        if (c.last_note_days_ago > 0) {
            exec("INSERT INTO customer_interactions (customer_id,note,created_at) VALUES (" + at +
                 ",'n',datetime('now','-" + std::to_string(c.last_note_days_ago) + " days'))");
        }
        if (c.rhythm >= 0) ok("set_keep_in_touch", json{{"ids", {id}}, {"days", c.rhythm}}.dump());
        if (c.not_now_days_ago >= 0) {
            ok("set_not_now", json{{"id", id}, {"hidden", true}}.dump());
            exec("UPDATE customers SET quiet_hidden_at=datetime('now','-" + std::to_string(c.not_now_days_ago) +
                 " days') WHERE id=" + at);
        }
    }
    auto names = [](const json& report) {
        std::vector<std::string> out;
        for (const auto& item : report["cold"]) out.push_back(item["name"]);
        return out;
    };
    const auto report = today_both_ways();
    EXPECT_EQ(names(report), (std::vector<std::string>{"monthly, 60 days", "fortnightly, 20 days",
                                                       "never contacted, 40 days", "not now a rhythm ago, 35 days",
                                                       "not now weekly, 8 days", "quarterly, 100 days"}));
    const auto& never = report["cold"][2];
    EXPECT_EQ(never["days_quiet"], 40);
    EXPECT_EQ(never["keep_in_touch"], 30);
    EXPECT_EQ(never["never_contacted"], true);
    EXPECT_EQ(report["cold"][1]["days_quiet"], 20);
    EXPECT_EQ(report["cold"][1]["keep_in_touch"], 14);
    EXPECT_EQ(report["cold"][1]["never_contacted"], false);
    // "Not now" logs nothing, and is taken back by hidden false.
    EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions WHERE customer_id=5"), "1");
    ok("set_not_now", json{{"id", 5}, {"hidden", false}}.dump());
    EXPECT_EQ(names(today_both_ways()).at(1), "not now just said, 45 days"); // 1.5 rhythms
}

// Due rows say how many days late they are by the local date, where the
// local date is not the UTC date.
TEST_F(Followups, DueRowsSayHowLateByTheLocalDate) {
#ifdef _WIN32
    // Wine reads the time zone once, as the process starts: the Windows run
    // sets far zones for whole runs instead.
    GTEST_SKIP() << "the time zone cannot change inside a running process here";
#else
    const OtherLocalDate zone;
    ASSERT_NE(sql_value("date('now','localtime')"), sql_value("date('now')"));
    add_contact("six days", json{{"next_action", sql_value("date('now','localtime','-6 days')")}}.dump());
    add_contact("today", json{{"next_action", sql_value("date('now','localtime')")}, {"phone", "+44 1"}}.dump());
    add_contact("tomorrow", json{{"next_action", sql_value("date('now','localtime','+1 day')")}}.dump());
    add_contact("not a date", R"({"next_action":"1 day"})");
    const auto due = today_both_ways()["followups"];
    ASSERT_EQ(due.size(), 3u);
    EXPECT_EQ(due[0]["name"], "not a date");
    EXPECT_EQ(due[0]["days_late"], nullptr);
    EXPECT_EQ(due[1]["days_late"], 6);
    EXPECT_EQ(due[2]["days_late"], 0);
    EXPECT_EQ(due[2]["phone"], "+44 1");
    EXPECT_EQ(due[2]["next_action_repeat"], "");

    // A weekly follow-up done today moves to a week after its local due date.
    ok("set_followup_repeat", json{{"id", 1}, {"repeat", "7d"}}.dump());
    log(1, true);
    EXPECT_EQ(contact(1)["next_action"], sql_value("date('now','localtime','+1 day')"));
#endif
}

// A backup holds the repeat, the rhythm and "Not now"; restoring it brings them back.
TEST_F(Followups, ARestoreCarriesTheRepeatTheRhythmAndNotNow) {
    const auto id = add_contact("Kept", R"({"next_action":"2026-03-01"})");
    ok("set_followup_repeat", json{{"id", id}, {"repeat", "12m"}}.dump());
    ok("set_keep_in_touch", json{{"ids", {id}}, {"days", 7}}.dump());
    ok("set_not_now", json{{"id", id}, {"hidden", true}}.dump());
    const std::string hidden = scalar("SELECT quiet_hidden_at FROM customers");
    dialog.answer = dir.path() / "backup.db";
    ok("backup_database");
    ok("set_followup_repeat", json{{"id", id}, {"repeat", ""}}.dump());
    ok("set_keep_in_touch", json{{"ids", {id}}, {"days", 0}}.dump());
    ok("set_not_now", json{{"id", id}, {"hidden", false}}.dump());
    open_dialog.answer = dir.path() / "backup.db";
    ok("restore_commit", json{{"token", ok("restore_preview")["token"]}}.dump());
    EXPECT_EQ(contact(id)["next_action_repeat"], "12m");
    EXPECT_EQ(contact(id)["keep_in_touch"], 7);
    EXPECT_EQ(scalar("SELECT quiet_hidden_at FROM customers"), hidden);
}

// A store made before the rhythm existed: every contact has the default
// rhythm and no repeat, so Today lists what it listed before.
TEST_F(Followups, AStoreFromBeforeTheRhythmKeepsItsTodayAsItWas) {
    const std::filesystem::path folder = dir.path() / "old";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(CRM_UNIT_FIXTURES) / "store-before-versions.db",
                               folder / "crm.db");
    std::string before;
    {
        // The report as the earlier program's query gives it on the old file.
        auto conn = open_database(folder / "crm.db");
        conn.execute_batch("UPDATE customers SET created_at=datetime('now','-40 days');"
                           "UPDATE customer_interactions SET created_at=datetime('now','-10 days');");
        auto stmt =
            conn.prepare("SELECT group_concat(id) FROM (SELECT c.id FROM customers c WHERE "
                         "COALESCE((SELECT MAX(created_at) FROM customer_interactions ci WHERE ci.customer_id=c.id), "
                         "c.created_at) < datetime('now','-30 days') ORDER BY 1)");
        stmt.step();
        before = stmt.read_text(0);
    }
    open_store_in(folder);
    std::string after;
    const json report = ok("get_today");
    for (const auto& item : report["cold"]) after += (after.empty() ? "" : ",") + item["id"].dump();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(after.empty());
    const json list = ok("list_contacts");
    for (const auto& item : list) {
        EXPECT_EQ(contact(item["id"])["keep_in_touch"], 30);
        EXPECT_EQ(contact(item["id"])["next_action_repeat"], "");
    }
}

} // namespace
} // namespace crm::testing

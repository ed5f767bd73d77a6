// get_today: due follow-ups by the local date, contacts quiet for 30+ days (UTC).

#include <cstdio>
#include <ctime>

#include "core/commands/today.hpp"
#include "test_support.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace crm::testing {
namespace {

// The gone-quiet rule written per contact, the plain form of the grouped query.
constexpr const char* k_gone_quiet_reference =
    "SELECT c.id, c.name, c.company, c.email, c.phone, "
    "COALESCE((SELECT MAX(created_at) FROM customer_interactions ci WHERE ci.customer_id=c.id AND ci.kind=''), "
    "c.created_at) AS last_contact "
    "FROM customers c "
    "WHERE COALESCE((SELECT MAX(created_at) FROM customer_interactions ci WHERE ci.customer_id=c.id AND ci.kind=''), "
    "c.created_at) < datetime('now','-30 days') "
    "ORDER BY last_contact ASC LIMIT 50";

class Today : public StoreTest {
protected:
    // An SQLite date expression evaluated now, as text.
    std::string sql_value(const std::string& expression) { return scalar("SELECT " + expression); }

    std::vector<std::string> followup_names() {
        const auto report = ok("get_today");
        std::vector<std::string> out;
        for (const auto& item : report["followups"]) out.push_back(item["name"]);
        return out;
    }
    std::vector<std::string> cold_names() {
        const auto report = ok("get_today");
        std::vector<std::string> out;
        for (const auto& item : report["cold"]) out.push_back(item["name"]);
        return out;
    }
};

TEST_F(Today, AnEmptyDatabaseGivesTwoEmptyLists) {
    EXPECT_EQ(call("get_today").text,
              R"({"followups":[],"cold":[],"birthdays":[],"followups_total":0,"cold_total":0})");
}

TEST_F(Today, FollowUpsAreDueOnOrBeforeTheLocalDateOldestFirst) {
    const std::string today = sql_value("date('now','localtime')");
    const std::string tomorrow = sql_value("date('now','localtime','+1 day')");
    const std::string last_week = sql_value("date('now','localtime','-7 days')");
    add_contact("today", nlohmann::json{{"next_action", today}}.dump());
    add_contact("tomorrow", nlohmann::json{{"next_action", tomorrow}}.dump());
    add_contact("last week", nlohmann::json{{"next_action", last_week}, {"next_action_note", "call"}}.dump());
    add_contact("none", R"({"next_action":"","next_action_note":"ignored"})");
    add_contact("digit first", R"({"next_action":"1 day"})");
    add_contact("letter first", R"({"next_action":"soon"})");
    exec("INSERT INTO customers (name, next_action) VALUES ('null date', NULL)");
    EXPECT_EQ(followup_names(), (std::vector<std::string>{"digit first", "last week", "today"}));
    EXPECT_EQ(ok("get_today")["followups"][1]["next_action_note"], "call");
}

// The local date is the system's: on Windows its own time zone (under Wine
// the one TZ names when Wine starts, which the C runtime alone would misread).
TEST_F(Today, TheLocalDateIsTheSystems) {
    char system_today[16];
#if defined(_WIN32)
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    std::snprintf(system_today, sizeof system_today, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
#else
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(system_today, sizeof system_today, "%Y-%m-%d", &local);
#endif
    EXPECT_EQ(sql_value("date('now','localtime')"), system_today);
    add_contact("today", nlohmann::json{{"next_action", system_today}}.dump());
    add_contact(
        "tomorrow",
        nlohmann::json{{"next_action", sql_value(std::string("date('") + system_today + "','+1 day')")}}.dump());
    EXPECT_EQ(followup_names(), std::vector<std::string>{"today"});
}

TEST_F(Today, QuietMeansLastContactMoreThanThirtyDaysAgo) {
    add_contact("created 31 days ago");
    add_contact("created 29 days ago");
    add_contact("noted 30 days and 1 s ago");
    add_contact("noted 29 days ago");
    add_contact("noted just now");
    exec("UPDATE customers SET created_at=datetime('now','-31 days') WHERE id IN (1,3,4,5);"
         "UPDATE customers SET created_at=datetime('now','-29 days') WHERE id=2;"
         "INSERT INTO customer_interactions (customer_id,note,created_at) VALUES "
         "(3,'a',datetime('now','-30 days','-1 second')),(3,NULL,NULL),"
         "(4,'b',datetime('now','-29 days')),(5,'c',datetime('now','-40 days'));"
         // A sync's own note is no contact.
         "INSERT INTO customer_interactions (customer_id,note,kind) VALUES (1,'Changed on the server','sync');");
    ok("add_interaction", R"({"id":5,"note":"now","clear":false})");
    const auto cold = ok("get_today")["cold"];
    ASSERT_EQ(cold.size(), 2u);
    EXPECT_EQ(cold[0]["name"], "created 31 days ago");
    EXPECT_EQ(cold[0]["last_contact"], scalar("SELECT created_at FROM customers WHERE id=1"));
    EXPECT_EQ(cold[1]["name"], "noted 30 days and 1 s ago");
    ok("add_interaction", R"({"id":1,"note":"Reached out","clear":false})");
    EXPECT_EQ(cold_names(), (std::vector<std::string>{"noted 30 days and 1 s ago"}));
}

TEST_F(Today, ListsAreCappedAtOneHundredAndFiftyAndCountedInFull) {
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<120) "
        "INSERT INTO customers (name,next_action,created_at) "
        "SELECT 'c' || i, date('2000-01-01', '+' || i || ' days'), datetime('now', '-' || (31 + i) || ' days') FROM n");
    const auto today = ok("get_today");
    ASSERT_EQ(today["followups"].size(), 100u);
    EXPECT_EQ(today["followups"][0]["name"], "c1");
    EXPECT_EQ(today["followups"][99]["name"], "c100");
    ASSERT_EQ(today["cold"].size(), 50u);
    EXPECT_EQ(today["cold"][0]["name"], "c120");
    EXPECT_EQ(today["cold"][49]["name"], "c71");
    EXPECT_EQ(today["followups_total"], 120);
    EXPECT_EQ(today["cold_total"], 120);

    // The list's Gone quiet tab: every one of them, in Today's order, whatever the sort; a search narrows it.
    const auto all = ok("list_window", R"({"filter":"quiet","sort":"recent","limit":500})");
    EXPECT_EQ(all["matched"], 120);
    ASSERT_EQ(all["rows"].size(), 120u);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(all["rows"][i]["id"], today["cold"][i]["id"]) << i;
    EXPECT_EQ(all["rows"][119]["name"], "c1");
    ok("add_interaction", R"({"id":120,"note":"Reached out","clear":false})");
    const auto found = ok("list_window", R"({"filter":"quiet","search":"c12"})");
    EXPECT_EQ(found["matched"], 1); // c12, as c120 is no longer quiet
    EXPECT_EQ(found["rows"][0]["name"], "c12");
}

// The grouped gone-quiet query gives exactly the rows of the per-contact form
// of the same rule: ties, NULL timestamps, contacts without a log, log rows
// without a contact, and ids stored by another tool as text or real.
TEST_F(Today, GoneQuietMatchesThePerContactQuery) {
    exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<45)
      INSERT INTO customers (name, company, created_at)
      SELECT 'c' || i, CASE WHEN i % 3 = 0 THEN NULL ELSE 'co' END,
             CASE WHEN i % 7 = 0 THEN NULL
                  ELSE datetime('2020-01-01', '+' || (i % 5) || ' days') END FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200)
      INSERT INTO customer_interactions (customer_id, note, created_at)
      SELECT (i % 50) + 1, 'n' || i,
             CASE WHEN i % 11 = 0 THEN NULL
                  WHEN i % 4 = 0 THEN datetime('now', '-' || (i % 3) || ' days')
                  ELSE datetime('2020-02-01', '+' || (i % 6) || ' days') END FROM n;
      INSERT INTO customer_interactions (customer_id, note, created_at) VALUES
        ('12', 'text id', '2021-01-01 00:00:00'), (13.5, 'real id', '2030-01-01 00:00:00'),
        (NULL, 'no contact', '1990-01-01 00:00:00');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<30)
      INSERT INTO customer_interactions (customer_id, note, created_at, kind)
      SELECT (i * 7 % 50) + 1, 'own ' || i, datetime('now'), 'sync' FROM n;
    )sql");
    // Each row as "id|name|company|last_contact", in the order the query gives.
    const std::string now = sql_value("datetime('now')");
    auto rows = [&](const std::string& sql) {
        return state->with_connection([&sql, &now](sql::Connection& conn) {
            std::vector<std::string> out;
            auto stmt = conn.prepare(sql);
            if (sqlite3_bind_parameter_count(stmt.handle()) > 0) stmt.bind(1, now);
            while (stmt.step()) {
                out.push_back(std::to_string(stmt.read_int(0)) + "|" + stmt.read_text(1) + "|" + stmt.read_text(2) +
                              "|" + stmt.read_text(5));
            }
            return out;
        });
    };
    auto last_contacts = [](const std::vector<std::string>& list) {
        std::vector<std::string> out;
        for (const auto& row : list) out.push_back(row.substr(row.rfind('|') + 1));
        return out;
    };
    auto sorted = [](std::vector<std::string> list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    const auto ours = rows(today::gone_quiet_sql());
    const auto reference = rows(k_gone_quiet_reference);
    ASSERT_GT(ours.size(), 10u);
    ASSERT_LT(ours.size(), 50u); // the whole set, so no tie is cut by the limit
    EXPECT_EQ(sorted(ours), sorted(reference));
    // Same order by last_contact; rows with equal last_contact come in no defined order.
    EXPECT_EQ(last_contacts(ours), last_contacts(reference));
}

// The command's report equals what its two queries give, on files with ties,
// NULLs, contacts without a log, stray log rows, and values another tool
// wrote in other forms; and the scan answers wherever it vouches for the file.
struct TodayFile {
    const char* name;
    const char* sql;
    bool scan_vouches;
};

void PrintTo(const TodayFile& file, std::ostream* out) { *out << file.name; }

class TodayMatchesQueries : public Today, public ::testing::WithParamInterface<TodayFile> {};

TEST_P(TodayMatchesQueries, SameRowsSameOrder) {
    exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60)
      INSERT INTO customers (name, company, email, phone, next_action, next_action_note, created_at)
      SELECT 'c' || i, CASE WHEN i % 3 = 0 THEN NULL ELSE 'co' END, 'e' || i, NULL,
             CASE i % 6 WHEN 0 THEN NULL WHEN 1 THEN '' WHEN 2 THEN date('now','localtime','+1 day')
                        ELSE date('2020-01-01', '+' || (i % 9) || ' days') END,
             CASE WHEN i % 4 = 0 THEN 'call' END,
             CASE WHEN i % 7 = 0 THEN NULL ELSE datetime('2020-01-01', '+' || (i % 5) || ' days') END FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200)
      INSERT INTO customer_interactions (customer_id, note, created_at)
      SELECT (i % 65) + 1, 'n' || i,
             CASE WHEN i % 11 = 0 THEN NULL
                  WHEN i % 4 = 0 THEN datetime('now', '-' || (i % 3) || ' days')
                  ELSE datetime('2020-02-01', '+' || (i % 6) || ' days') END FROM n;
      INSERT INTO customer_interactions (customer_id, note, created_at) VALUES
        (NULL, 'no contact', '1990-01-01 00:00:00'), (9999, 'gone contact', '1990-01-01 00:00:00');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40)
      INSERT INTO customer_interactions (customer_id, note, created_at, kind)
      SELECT (i * 3 % 65) + 1, 'own ' || i, datetime('now'), 'sync' FROM n;
    )sql");
    exec(GetParam().sql);

    // The rows of a query of the Part's form, each cut to its first `columns` values.
    auto rows = [&](const std::string& sql, int key_column, int columns, const std::string& bound) {
        return state->with_connection([&](sql::Connection& conn) {
            std::vector<std::pair<std::string, std::string>> out; // (sort key, whole row)
            auto stmt = conn.prepare(sql);
            if (sqlite3_bind_parameter_count(stmt.handle()) > 0) stmt.bind(1, bound);
            while (stmt.step()) {
                std::string row;
                for (int i = 0; i < columns; ++i) {
                    row += (i ? "|" : "") + (i ? stmt.read_text(i) : std::to_string(stmt.read_int(0)));
                }
                out.emplace_back(stmt.read_text(key_column), row);
            }
            return out;
        });
    };
    // The report's items cut to the keys the Part names, which come first.
    auto as_rows = [](const nlohmann::ordered_json& items, const char* key, int keys) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& item : items) {
            std::string row;
            for (auto it = item.begin(); it != std::next(item.begin(), keys); ++it) {
                row += (it == item.begin() ? "" : "|") + (it->is_string() ? it->get<std::string>() : it->dump());
            }
            out.emplace_back(item[key].get<std::string>(), row);
        }
        return out;
    };
    // Rows tied on the sort key come in no defined order: compare the keys in
    // order and the rows as sets.
    auto same = [](auto a, auto b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].first, b[i].first) << i;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b);
    };
    const auto report = nlohmann::ordered_json::parse(call("get_today").text); // keys in sent order
    const auto clock = state->with_connection(today::read_clock);
    const auto due = rows(today::followups_sql(), 5, 7, clock.today);
    const auto quiet = rows(k_gone_quiet_reference, 5, 6, "");
    ASSERT_GT(due.size(), 10u);
    ASSERT_GT(quiet.size(), 10u);
    ASSERT_LT(quiet.size(), 50u); // no tie is cut by the limit
    same(as_rows(report["followups"], "next_action", 7), due);
    same(as_rows(report["cold"], "last_contact", 6), quiet);

    // Which path answered: the scan where it vouches for the file, giving
    // exactly the queries' report; otherwise nothing, and the queries answer.
    const auto by_scan =
        state->with_connection([&](sql::Connection& conn) { return today::report_by_scan(conn, clock); });
    ASSERT_EQ(by_scan.has_value(), GetParam().scan_vouches);
    if (by_scan) {
        EXPECT_EQ(to_json(*by_scan), to_json(state->with_connection([&](sql::Connection& conn) {
                      return today::report_by_queries(conn, clock);
                  })));
    }
}

// When a birthday falls next within the week from a given day: across the
// year's end, on 29 February in leap years and on 28 February in the others,
// never before the year of birth.
TEST(NextBirthday, FallsWithinTheWeekFromToday) {
    struct Case {
        const char* birthday;
        const char* today;
        const char* on; // "" when not within the week
        int days_until;
    };
    const Case cases[] = {
        {"--03-07", "2026-03-07", "2026-03-07", 0},
        {"1980-03-07", "2026-03-01", "2026-03-07", 6},
        {"1980-03-07", "2026-02-28", "", 0},        // seven days on
        {"1980-03-07", "2026-03-08", "", 0},        // a day past
        {"--01-02", "2026-12-28", "2027-01-02", 5}, // over the year's end
        {"--12-31", "2026-12-31", "2026-12-31", 0},
        {"--12-30", "2026-12-31", "", 0},
        {"--01-03", "2026-12-28", "2027-01-03", 6},
        {"--01-04", "2026-12-28", "", 0},
        {"--02-29", "2028-02-29", "2028-02-29", 0}, // a leap year has the day
        {"--02-29", "2028-02-24", "2028-02-29", 5},
        {"--02-29", "2028-02-28", "2028-02-29", 1},    // not on the 28th in a leap year
        {"2000-02-29", "2027-02-25", "2027-02-28", 3}, // the 28th in the others
        {"2000-02-29", "2027-03-01", "", 0},
        {"--02-28", "2027-02-28", "2027-02-28", 0},
        {"2030-05-01", "2026-04-28", "", 0}, // not born yet
        {"2026-05-01", "2026-04-28", "2026-05-01", 3},
        {"", "2026-01-01", "", 0},
        {"--13-01", "2026-01-01", "", 0},
        {"1 May", "2026-04-28", "", 0},
    };
    for (const Case& c : cases) {
        const auto found = today::next_birthday(c.birthday, *parse_date(c.today));
        const std::string where = std::string(c.birthday) + " from " + c.today;
        if (std::string(c.on).empty()) {
            EXPECT_FALSE(found) << where;
            continue;
        }
        ASSERT_TRUE(found) << where;
        EXPECT_EQ(format_date(found->on), c.on) << where;
        EXPECT_EQ(found->days_until, c.days_until) << where;
    }
}

// The report lists the week's birthdays soonest first with the contact's
// e-mail and phone, and drops one whose contact was noted since it was listed.
TEST_F(Today, BirthdaysOfTheComingWeek) {
    const auto shift = [](int days) { return std::string(days < 0 ? "" : "+") + std::to_string(days) + " days"; };
    const auto month_day = [&](int days) {
        return sql_value("strftime('--%m-%d','now','localtime','" + shift(days) + "')");
    };
    const auto date = [&](int days) { return sql_value("date('now','localtime','" + shift(days) + "')"); };
    const auto with_birthday = [](const std::string& birthday) {
        return nlohmann::json{{"email", "a@example.com"}, {"phone", "+1 555"}, {"details", {{"birthday", birthday}}}}
            .dump();
    };
    add_contact("in six days", with_birthday(month_day(6)));
    add_contact("today", with_birthday("1990" + month_day(0).substr(1)));
    add_contact("in seven days", with_birthday(month_day(7)));
    add_contact("yesterday", with_birthday(month_day(-1)));
    const std::int64_t noted = add_contact("noted", with_birthday(month_day(2)));
    add_contact("none");
    auto names = [&] {
        std::vector<std::string> out;
        const auto report = ok("get_today");
        for (const auto& item : report["birthdays"]) out.push_back(item["name"]);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"today", "noted", "in six days"}));
    const auto first = ok("get_today")["birthdays"][0];
    EXPECT_EQ(first, (nlohmann::json{{"id", 2},
                                     {"name", "today"},
                                     {"company", ""},
                                     {"email", "a@example.com"},
                                     {"phone", "+1 555"},
                                     {"birthday", "1990" + month_day(0).substr(1)},
                                     {"on", date(0)},
                                     {"days_until", 0}}));
    // A note older than the week before the birthday does not count.
    exec("INSERT INTO customer_interactions (customer_id,note,created_at) VALUES (" + std::to_string(noted) +
         ",'old',datetime('now','-6 days'))");
    EXPECT_EQ(names(), (std::vector<std::string>{"today", "noted", "in six days"}));
    // Nor does a sync's own note.
    exec("INSERT INTO customer_interactions (customer_id,note,kind) VALUES (" + std::to_string(noted) +
         ",'Changed on the server','sync')");
    EXPECT_EQ(names(), (std::vector<std::string>{"today", "noted", "in six days"}));
    ok("add_interaction", nlohmann::json{{"id", noted}, {"note", "Happy birthday"}, {"clear", false}}.dump());
    EXPECT_EQ(names(), (std::vector<std::string>{"today", "in six days"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, TodayMatchesQueries,
    ::testing::Values(TodayFile{"AsWritten", "SELECT 1", true},
                      // Follow-up dates that are not dates compare as text, as in the query.
                      TodayFile{"FollowUpsNotDates",
                                "UPDATE customers SET next_action='1 day' WHERE id=5;"
                                "UPDATE customers SET next_action='soon' WHERE id=10;",
                                true},
                      // Contact ids below zero, or so far apart that a slot for every id would not fit.
                      TodayFile{"IdBelowZero",
                                "UPDATE customers SET id=-3 WHERE id=8;"
                                "UPDATE customer_interactions SET customer_id=-3 WHERE customer_id=8;",
                                true},
                      TodayFile{"IdsFarApart",
                                "UPDATE customers SET id=4000000000000 WHERE id=9;"
                                "UPDATE customer_interactions SET customer_id=4000000000000 WHERE customer_id=9;",
                                true},
                      // Times in forms this program never writes.
                      TodayFile{"OtherTimeForms",
                                "UPDATE customers SET created_at='2020-01-01T00:00:00' WHERE id=11;"
                                "UPDATE customer_interactions SET created_at='2020-02-01' WHERE id=3;",
                                false}),
    [](const ::testing::TestParamInfo<TodayFile>& info) { return std::string(info.param.name); });

} // namespace
} // namespace crm::testing

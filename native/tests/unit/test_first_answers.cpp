// The first answers worked out at start: handed over only while they are
// what the commands would answer at the moment of the call.

#include <chrono>
#include <map>
#include <thread>

#include "bridge/answer.hpp"
#include "bridge/first_answers.hpp"
#include "sqlite_db.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

constexpr const char* k_first_commands[] = {"get_business", "get_today", "list_window"};

class FirstAnswersTest : public StoreTest {
protected:
    FirstAnswersTest() {
        // More contacts gone quiet than Today lists, a few fresh ones, and follow-ups due.
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
             "INSERT INTO customers (name, email, next_action, created_at) "
             "SELECT 'Contact ' || i, 'c' || i || '@example.com', "
             "CASE WHEN i % 4 = 0 THEN date('now','localtime','-' || i || ' days') ELSE '' END, "
             "CASE WHEN i <= 55 THEN datetime('now','-' || (40 + i) || ' days') ELSE datetime('now') END FROM n");
        exec("INSERT INTO customer_interactions (customer_id, note, created_at) "
             "SELECT id, 'called', datetime(created_at, '+1 day') FROM customers WHERE id % 3 = 0");
    }

    // The page's form of an answer: success or failure and its text.
    std::string first_call(const std::string& command, const std::string& args = "") {
        return bridge::page_answer(0, first.invoke_text(command, args));
    }
    std::string fresh(const std::string& command) { return bridge::page_answer(0, reference.invoke_text(command, "")); }

    // What the commands read changes without a commit to the file, which no
    // check can see: temporary views that shadow the tables on the store's
    // connection. Only a held answer still shows the tables.
    void shadow_business() {
        exec("CREATE TEMP VIEW business AS SELECT id, 'Shadow' AS name, email, phone FROM main.business");
    }
    // The list's index is made again after any change on the store's connection, a temporary table's too.
    void shadow_contacts() {
        exec("CREATE TEMP VIEW customers AS SELECT * FROM main.customers WHERE id <> 55; "
             "CREATE TEMP TABLE touched (x); INSERT INTO touched VALUES (1)");
    }

    void expect_fresh_answers() {
        for (const char* command : k_first_commands) EXPECT_EQ(first_call(command), fresh(command)) << command;
    }

    std::filesystem::path file() const { return dir.path() / "data" / "crm.db"; }

    Dispatcher reference{*state, platform.platform()};
    bridge::FirstAnswers first{*dispatcher};
};

TEST_F(FirstAnswersTest, EachHeldAnswerIsTheCommandsOwnAndServesOneCall) {
    first.start();
    first.wait();
    std::map<std::string, std::string> at_start;
    for (const char* command : k_first_commands) at_start[command] = fresh(command);
    shadow_business();
    shadow_contacts();
    // In another order than they were computed: the page may ask in any order.
    for (const char* command : {"list_window", "get_today", "get_business"}) {
        ASSERT_NE(fresh(command), at_start[command]) << command;
        EXPECT_EQ(first_call(command), at_start[command]) << command;
    }
    // A second call asks the database again.
    expect_fresh_answers();
}

struct OtherCall {
    const char* command;
    const char* args;
};

void PrintTo(const OtherCall& call, std::ostream* out) { *out << call.command << " " << call.args; }

class AnyOtherFirstCall : public FirstAnswersTest, public ::testing::WithParamInterface<OtherCall> {};

TEST_P(AnyOtherFirstCall, DiscardsEveryHeldAnswer) {
    first.start();
    first.wait();
    std::map<std::string, std::string> at_start;
    for (const char* command : k_first_commands) at_start[command] = fresh(command);
    shadow_business();
    shadow_contacts();
    for (const char* command : k_first_commands) ASSERT_NE(fresh(command), at_start[command]) << command;
    first_call(GetParam().command, GetParam().args);
    expect_fresh_answers();
}

TEST_F(FirstAnswersTest, AContactSavedBeforeTheFirstCallsIsInTheirAnswers) {
    first.start();
    first.wait();
    const Reply saved = first.invoke_text("save_contact", R"({"contact":{"name":"Zed","next_action":"2000-01-01"}})");
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_NE(first_call("get_today").find("Zed"), std::string::npos);
    EXPECT_NE(first_call("list_window").find("Zed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    FirstAnswers, AnyOtherFirstCall,
    ::testing::Values(OtherCall{"save_contact", R"({"contact":{"name":"New","next_action":"2000-01-01"}})"},
                      OtherCall{"delete_contact", R"({"id":4})"},
                      OtherCall{"add_interaction", R"({"id":5,"note":"called","clear":true})"},
                      OtherCall{"save_business", R"({"business":{"name":"B","email":"","phone":""}})"},
                      OtherCall{"import_preview", ""},
                      OtherCall{"import_commit", R"({"token":"x","duplicates":"skip"})"},
                      OtherCall{"undo_import", R"({"batch":1})"}, OtherCall{"restore_preview", ""},
                      OtherCall{"restore_commit", R"({"token":"x"})"}, OtherCall{"backup_database", ""},
                      OtherCall{"export_csv", ""}, OtherCall{"get_contact", R"({"id":1})"},
                      OtherCall{"get_interactions", R"({"id":3})"},
                      OtherCall{"open_url", R"({"url":"https://example.com/"})"}, OtherCall{"no_such_command", ""},
                      // The first commands themselves, with arguments the page never sends.
                      OtherCall{"list_window", "{}"}, OtherCall{"get_today", "null"}),
    [](const ::testing::TestParamInfo<OtherCall>& info) {
        return std::string(info.param.command) + "_" + std::to_string(info.index);
    });

TEST_F(FirstAnswersTest, ACommitByAnotherConnectionIsSeen) {
    first.start();
    first.wait();
    Db other(file());
    other.exec("UPDATE business SET name='Elsewhere' WHERE id=1; "
               "INSERT INTO customers (name, created_at) VALUES ('Oldest', datetime('now','-400 days'))");
    expect_fresh_answers();
}

// A contact that goes quiet between the start and the page's call enters a
// list of contacts gone quiet that is not full.
TEST_F(FirstAnswersTest, TodayIsFreshWhenTheClockMovesItsShortList) {
    exec("DELETE FROM customers WHERE id > 10");
    exec("INSERT INTO customers (name, created_at) VALUES ('Going quiet', datetime('now','-30 days','+1 second'))");
    first.start();
    first.wait();
    while (scalar("SELECT datetime('now','-30 days') > created_at FROM customers WHERE name='Going quiet'") != "1")
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(fresh("get_today").find("Going quiet"), std::string::npos);
    expect_fresh_answers();
}

// Errors at start are met by the page's own call: a damaged table gives the
// command's own error, and a database locked only at start answers once free.
TEST_F(FirstAnswersTest, ADamagedTableFailsAsTheCommandDoes) {
    exec("DROP TABLE customer_interactions");
    first.start();
    first.wait();
    ASSERT_FALSE(reference.invoke_text("get_today", "").ok);
    expect_fresh_answers();
}

TEST_F(FirstAnswersTest, ADatabaseLockedAtStartAnswersOnceFree) {
    state->with_connection([](sql::Connection& conn) { sqlite3_busy_timeout(conn.handle(), 0); });
    {
        Db other(file());
        other.exec("BEGIN EXCLUSIVE");
        first.start();
        first.wait();
        other.exec("ROLLBACK");
    }
    for (const char* command : k_first_commands) {
        const Reply reply = first.invoke_text(command, "");
        EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
        EXPECT_EQ(bridge::page_answer(0, reply), fresh(command)) << command;
    }
}

} // namespace
} // namespace crm::testing

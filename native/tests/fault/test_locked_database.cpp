// Another process holds an exclusive lock on crm.db: a command waits out the
// 5 s busy timeout, fails with "database is locked", changes nothing, and
// works once the lock is gone.

#include <gtest/gtest.h>

#include <iostream>

#include "fault_support.hpp"

namespace crm::fault {
namespace {

struct LockedCase {
    const char* what;
    const char* cmd;
    json args;
};

TEST(LockedDatabase, CommandsFailWithDatabaseIsLockedThenWorkAgain) {
    TempDir tmp;
    const auto data = tmp / "data";
    Bridge bridge(data);
    ASSERT_EQ(bridge.call("save_contact", json{{"contact", {{"name", "Ann"}, {"next_action", "2020-01-01"}}}}),
              (json{{"ok", 1}}));

    const LockedCase cases[] = {
        {"a read", "list_contacts", json::object()},
        {"one statement", "save_contact", json{{"contact", {{"name", "Bob"}}}}},
        {"a transaction of two", "add_interaction", json{{"id", 1}, {"note", "called"}, {"clear", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = read_file(data / "crm.db");
        {
            // A sqlite3 connection of this test process: another process to the bridge.
            Db other(data / "crm.db");
            other.exec("BEGIN EXCLUSIVE");
            const auto start = std::chrono::steady_clock::now();
            const json answer = bridge.call(c.cmd, c.args);
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(answer, (json{{"err", "database is locked"}}));
            // Loose on purpose: it must wait for the timeout, not fail at once.
            EXPECT_GT(waited, 4.0);
            std::cout << "[ figures  ] " << c.cmd << " failed after " << waited << " s\n";
            other.exec("ROLLBACK");
        }
        EXPECT_EQ(read_file(data / "crm.db"), before) << "the failed call changed the file";
        EXPECT_TRUE(bridge.call(c.cmd, c.args).contains("ok")) << "the same call once the lock is gone";
    }

    bridge.process().close_input();
    EXPECT_EQ(bridge.process().wait_for(std::chrono::seconds(60)), 0) << bridge.stderr_text();

    // Exactly the writes of the calls that succeeded, once each.
    Db db(data / "crm.db");
    EXPECT_EQ(db.rows("SELECT name,next_action FROM customers ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"Ann", ""}, {"Bob", ""}}));
    EXPECT_EQ(db.rows("SELECT customer_id,note FROM customer_interactions"),
              (std::vector<std::vector<std::string>>{{"1", "called"}}));
}

} // namespace
} // namespace crm::fault

// The SQLite layer's own promises: what each transaction kind locks, NULL
// binds, values copied unchanged, text read without its check, and the
// statements a connection keeps for reuse.

#include <cstdint>
#include <optional>
#include <string>

#include "core/os/os.hpp"
#include "core/sqlite.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

class SqliteLayerTest : public ::testing::Test {
protected:
    // Each call opens the same file in the test's own folder, so two connections from here contend
    // for the same locks.
    sql::Connection open() { return sql::Connection::open(path_to_utf8(dir.path() / "t.db"), 0); }
    // The text is copied out while the statement still stands on its row, since SQLite's column
    // text lasts no longer than that.
    static std::string one(sql::Statement&& stmt) {
        EXPECT_TRUE(stmt.step());
        return std::string(stmt.text_bytes(0));
    }
    TempDir dir;
};

TEST_F(SqliteLayerTest, ADeferredTransactionLeavesTheWriteLockToOthersAndAnImmediateOneTakesIt) {
    struct Case {
        sql::Begin kind;
        bool other_may_write;
    };
    for (const Case c : {Case{sql::Begin::deferred, true}, Case{sql::Begin::immediate, false}}) {
        sql::Connection conn = open();
        conn.execute("CREATE TABLE IF NOT EXISTS t (x)");
        sql::Connection other = open();
        {
            sql::Transaction tx(conn, c.kind);
            // BEGIN DEFERRED takes no lock by itself; this read takes a shared one, which still
            // lets another connection reserve the write.
            EXPECT_EQ(one(conn.prepare("SELECT count(*) FROM t")), "0");
            bool began = true;
            try {
                other.execute("BEGIN IMMEDIATE");
            } catch (const sql::DbError& e) {
                began = false;
                EXPECT_STREQ(e.what(), "database is locked");
            }
            EXPECT_EQ(began, c.other_may_write) << (c.other_may_write ? "deferred" : "immediate");
            // The write lock has to be given back here, or the insert below would fail as locked.
            if (began) other.execute("ROLLBACK");
            conn.execute("INSERT INTO t VALUES (1)");
        } // not committed: rolled back
        EXPECT_EQ(one(conn.prepare("SELECT count(*) FROM t")), "0");
    }
}

TEST_F(SqliteLayerTest, ANullBindReplacesTheValueBoundBefore) {
    sql::Connection conn = open();
    auto stmt = conn.prepare("SELECT quote(?1)");
    stmt.bind(1, std::int64_t{5});
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.text_bytes(0), "5");
    stmt.reset(); // the bindings stay
    // Without this bind the second run would give 5 again. quote() writes NULL as a word, which
    // tells it from empty text.
    stmt.bind_null(1);
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.text_bytes(0), "NULL");
}

TEST_F(SqliteLayerTest, AColumnIsBoundUnchangedWhateverItHolds) {
    sql::Connection conn = open();
    // One value of each SQLite storage class, and a text whose single byte FF is not valid UTF-8.
    for (const char* value : {"42", "1.5", "'caf\xC3\xA9'", "x'00ff'", "NULL", "CAST(x'ff' AS TEXT)"}) {
        auto read = conn.prepare(std::string("SELECT ") + value + ", typeof(" + value + "), quote(" + value + ")");
        ASSERT_TRUE(read.step());
        auto copy = conn.prepare("SELECT typeof(?1), quote(?1)");
        // The statement read must still be on its row here. A copy made by way of text would turn
        // 42 into '42', with type text where integer is expected.
        copy.bind_column(1, read, 0);
        ASSERT_TRUE(copy.step());
        EXPECT_EQ(copy.text_bytes(0), read.text_bytes(1)) << value;
        EXPECT_EQ(copy.text_bytes(1), read.text_bytes(2)) << value;
    }
}

TEST_F(SqliteLayerTest, TextBytesAreTheValueAsTextUnchecked) {
    sql::Connection conn = open();
    struct Case {
        const char* sql;
        std::string bytes;
    };
    // The FF literal is split because the A after it would be read as a further hex digit. The
    // text with a zero byte is given its length, 3, or the string would end after the a.
    for (const Case& c : {Case{"SELECT CAST(x'ff41' AS TEXT)", "\xFF"
                                                               "A"},
                          Case{"SELECT 42", "42"}, Case{"SELECT 'a' || char(0) || 'b'", std::string("a\0b", 3)},
                          Case{"SELECT NULL", ""}}) {
        auto stmt = conn.prepare(c.sql);
        ASSERT_TRUE(stmt.step());
        EXPECT_EQ(stmt.text_bytes(0), c.bytes) << c.sql;
    }
}

// How many times the statement has run since it was prepared: 2 when it was reused.
int runs(const sql::Statement& stmt) { return sqlite3_stmt_status(stmt.handle(), SQLITE_STMTSTATUS_RUN, 0); }

TEST_F(SqliteLayerTest, AStatementPreparedAgainIsReusedFromTheStartWithNothingBound) {
    sql::Connection conn = open();
    conn.execute("CREATE TABLE t (x)");
    conn.execute("INSERT INTO t VALUES (1), (2)");
    const std::string sql = "SELECT x, quote(?1) FROM t";
    {
        // Goes out of scope bound to 5 and on the first of two rows, so reuse needs both a rewind
        // and cleared bindings.
        auto first = conn.prepare(sql);
        first.bind(1, std::int64_t{5});
        ASSERT_TRUE(first.step()); // left with a row still to read
    }
    sql::Connection other = open();
    other.execute("INSERT INTO t VALUES (3)"); // the kept statement holds no read lock
    auto again = conn.prepare(sql);
    ASSERT_TRUE(again.step());
    // SQLite counts a run at the first step after a prepare or reset: one for first, one for
    // again. The 1 and NULL below show that neither the row position nor the 5 carried over.
    EXPECT_EQ(runs(again), 2);
    EXPECT_EQ(again.text_bytes(0), "1");
    EXPECT_EQ(again.text_bytes(1), "NULL");
    // The same text while that one is in use: a statement of its own.
    auto nested = conn.prepare(sql);
    ASSERT_TRUE(nested.step());
    EXPECT_EQ(runs(nested), 1);
    EXPECT_EQ(nested.text_bytes(0), "1");
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.text_bytes(0), "2");
}

TEST_F(SqliteLayerTest, OnlyStatementsOverRowsAreKeptAndNoMoreThanTheCacheHolds) {
    sql::Connection conn = open();
    conn.execute("CREATE TABLE t (x)");
    const auto run_twice = [&](const std::string& sql) {
        // The temporary ends with this line, so its statement is free for the next prepare; were
        // it still in use, the count would be 1.
        conn.prepare(sql).run();
        auto again = conn.prepare(sql);
        again.run();
        return runs(again);
    };
    EXPECT_EQ(run_twice("  insert INTO t VALUES (1)"), 2);
    EXPECT_EQ(run_twice("WITH a AS (SELECT 1) SELECT * FROM a"), 2);
    EXPECT_EQ(run_twice("PRAGMA table_info(t)"), 1);
    EXPECT_EQ(run_twice("SELECT 1; "), 1); // text after the statement

    conn.prepare("SELECT 'oldest'").run();
    // Each number makes a different text, so 64 statements come after 'oldest' and push it out;
    // the run count of 1 shows it was prepared afresh.
    for (int i = 0; i < 64; ++i) conn.prepare("SELECT " + std::to_string(i)).run();
    auto oldest = conn.prepare("SELECT 'oldest'");
    oldest.run();
    EXPECT_EQ(runs(oldest), 1);
}

TEST_F(SqliteLayerTest, AStatementMayOutliveItsConnection) {
    std::optional<sql::Statement> late;
    {
        sql::Connection conn = open();
        late.emplace(conn.prepare("SELECT 1"));
        conn.prepare("SELECT 2").run(); // kept in the cache
    }
    late.reset(); // finalized, not handed to the cache that is gone
    SUCCEED();
}

} // namespace
} // namespace crm::testing

// The SQLite layer's own promises: what each transaction kind locks, NULL
// binds, values copied unchanged, and text read without its check.

#include <cstdint>
#include <string>

#include "core/os/os.hpp"
#include "core/sqlite.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

class SqliteLayerTest : public ::testing::Test {
protected:
    sql::Connection open() { return sql::Connection::open(path_to_utf8(dir.path() / "t.db"), 0); }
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
            EXPECT_EQ(one(conn.prepare("SELECT count(*) FROM t")), "0");
            bool began = true;
            try {
                other.execute("BEGIN IMMEDIATE");
            } catch (const sql::DbError& e) {
                began = false;
                EXPECT_STREQ(e.what(), "database is locked");
            }
            EXPECT_EQ(began, c.other_may_write) << (c.other_may_write ? "deferred" : "immediate");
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
    stmt.bind_null(1);
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.text_bytes(0), "NULL");
}

TEST_F(SqliteLayerTest, AColumnIsBoundUnchangedWhateverItHolds) {
    sql::Connection conn = open();
    for (const char* value : {"42", "1.5", "'caf\xC3\xA9'", "x'00ff'", "NULL", "CAST(x'ff' AS TEXT)"}) {
        auto read = conn.prepare(std::string("SELECT ") + value + ", typeof(" + value + "), quote(" + value + ")");
        ASSERT_TRUE(read.step());
        auto copy = conn.prepare("SELECT typeof(?1), quote(?1)");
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
    for (const Case& c : {Case{"SELECT CAST(x'ff41' AS TEXT)", "\xFF"
                                                               "A"},
                          Case{"SELECT 42", "42"}, Case{"SELECT 'a' || char(0) || 'b'", std::string("a\0b", 3)},
                          Case{"SELECT NULL", ""}}) {
        auto stmt = conn.prepare(c.sql);
        ASSERT_TRUE(stmt.step());
        EXPECT_EQ(stmt.text_bytes(0), c.bytes) << c.sql;
    }
}

} // namespace
} // namespace crm::testing

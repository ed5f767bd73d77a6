#pragma once

// A small RAII layer over the SQLite C API: one owning handle for the
// connection, one for a prepared statement, strict column reads and the
// error texts that reach the page.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace crm::sql {

// A failure reported by SQLite; its message is the text the page receives.
class DbError : public CommandError {
public:
    using CommandError::CommandError;
};

struct ConnectionCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// A connection's prepared statements kept for reuse (defined in sqlite.cpp).
class StatementCache;

// Hands a statement back to its connection's cache, reset and with its
// bindings cleared, or finalizes it when it has no cache (or the connection is gone).
struct StatementReturn {
    std::weak_ptr<StatementCache> cache;
    void operator()(sqlite3_stmt* stmt) const noexcept;
};

class Statement;

class Connection {
public:
    // Opens with READWRITE | CREATE | URI | NOMUTEX and extended result codes,
    // then sets the busy timeout. Throws DbError on failure.
    static Connection open(const std::string& path, int busy_timeout_ms);
    // Opens an existing file read-only (the path taken as it is, never as a
    // URI), for reading a file the user chose. Throws DbError on failure.
    static Connection open_read_only(const std::string& path, int busy_timeout_ms);
    // A read-only database in memory holding a copy of a database file's
    // bytes, with defences against what a stranger's schema may hold:
    // triggers and views are off, and SQL functions in the schema are not trusted.
    static Connection open_image(std::string_view bytes);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;

    // Prepares one statement; a refusal is reported with SQLite's message,
    // and with the statement and offset when SQLite names a position. A
    // SELECT, INSERT, UPDATE, DELETE, REPLACE or WITH comes from the
    // connection's cache when the same text was prepared before and is not in
    // use, and goes back to it when the Statement ends: a loop over many rows
    // or cards compiles its statements once.
    Statement prepare(std::string_view sql);
    // Runs a batch of statements, stopping at the first failure.
    void execute_batch(const char* sql);
    // Prepares, steps to completion and finalizes one statement without parameters.
    void execute(std::string_view sql);

    std::int64_t last_insert_rowid() const;
    int changes() const;
    // Rows changed by every statement since the connection opened.
    std::int64_t total_changes() const;
    sqlite3* handle() const { return m_db.get(); }

    // SQLite's current message for this connection, and its (extended) result code.
    std::string error_message() const;
    int error_code() const;

    // The main database's file name, "" for one in memory.
    std::string file_name() const;
    // The main database file through SQLite's own handle on it (another
    // descriptor on the file would drop SQLite's locks when closed): its
    // size, and bytes read from an offset. Nothing, or false, when SQLite
    // holds no such file or cannot say.
    std::optional<std::int64_t> file_size();
    bool read_file(std::span<unsigned char> out, std::int64_t offset);

private:
    explicit Connection(sqlite3* db);
    static Connection open_with(const std::string& path, int busy_timeout_ms, int flags);
    std::unique_ptr<sqlite3, ConnectionCloser> m_db;
    // After m_db, so the kept statements are finalized before the connection closes.
    std::shared_ptr<StatementCache> m_cache;
};

class Statement {
public:
    // Owns stmt and finalizes it at the end.
    Statement(Connection& conn, sqlite3_stmt* stmt) : m_conn(&conn), m_stmt(stmt, StatementReturn{}) {}
    // Owns stmt and hands it back to cache at the end.
    Statement(Connection& conn, sqlite3_stmt* stmt, std::weak_ptr<StatementCache> cache)
        : m_conn(&conn), m_stmt(stmt, StatementReturn{std::move(cache)}) {}
    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Parameters are numbered from 1, as ?1, ?2 ... in the SQL.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind_null(int index);
    // Binds the value in from's column unchanged, whatever its type: for
    // copying rows between databases.
    Statement& bind_column(int index, const Statement& from, int column);

    // Steps once: true when a row is available, false when done.
    bool step();
    // Steps until done; for statements that return no rows.
    void run();
    // Makes the statement ready to step again from the start; bindings stay.
    void reset();

    sqlite3_stmt* handle() const { return m_stmt.get(); }

    int column_count() const;
    int column_type(int index) const;
    std::string column_name(int index) const;

    // Strict reads: an INTEGER column for ids; text that may be NULL ("" then).
    std::int64_t read_int(int index) const;
    std::string read_text(int index) const;
    // The same read into out, reusing its storage: for loops over many rows.
    void read_text_to(int index, std::string& out) const;
    // The same read as a view of SQLite's own copy, valid until the statement moves on.
    std::string_view text_view(int index) const;
    // Lenient read: the text when the value is valid UTF-8 TEXT, otherwise nothing.
    std::optional<std::string_view> try_text(int index) const;
    // Unchecked read: the value as text (SQLite's conversion of a number),
    // its bytes as they are, valid until the statement moves on. For a
    // reader that checks each byte itself, or a message that cleans them.
    std::string_view text_bytes(int index) const;

private:
    [[noreturn]] void fail() const;
    Connection* m_conn;
    std::unique_ptr<sqlite3_stmt, StatementReturn> m_stmt;
};

// How a transaction takes its locks.
enum class Begin {
    // BEGIN: a read lock at the first read, a write lock only at a write: for
    // reads that must see the file as one statement would.
    deferred,
    // BEGIN IMMEDIATE: the write lock at once, so a busy database is waited
    // for before anything runs: for every transaction that writes.
    immediate,
};

// Rolls back in its destructor unless committed (a deferred transaction
// that only read just ends there).
class Transaction {
public:
    explicit Transaction(Connection& conn, Begin kind = Begin::immediate);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection& m_conn;
    bool m_done = false;
};

// Replaces the main database of to with that of from, page for page, with
// SQLite's online backup API: one step, so to changes all at once or not at all.
void copy_database(Connection& from, Connection& to);

// SQLite's own text for a result code ("database disk image is malformed").
std::string result_text(int code);

// Describes the first invalid UTF-8 sequence in text, or nothing when valid.
std::optional<std::string> utf8_error(std::string_view text);

} // namespace crm::sql

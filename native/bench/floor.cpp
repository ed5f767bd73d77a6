/*
 * Runs SQL and file writes with as little around them as possible, to give the benchmarks a lower
 * bound to compare with. RawDb owns the connection, and the free functions borrow its handle,
 * prepare a statement for each call and finalize it after stepping. Errors from SQLite become
 * exceptions carrying the connection's own message.
 */
#include "floor.hpp"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>
#include <stdexcept>

namespace crm::bench {

namespace {

[[noreturn]] void fail(sqlite3* db) { throw std::runtime_error(sqlite3_errmsg(db)); }

} // namespace

RawDb::RawDb(const std::filesystem::path& file) {
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (sqlite3_open_v2(file.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed
        // here, as the destructor does not run when a constructor throws. The message is copied
        // first because closing frees it.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : "cannot open";
        sqlite3_close_v2(m_db);
        throw std::runtime_error(message);
    }
    sqlite3_busy_timeout(m_db, 5000);
}

RawDb::~RawDb() { sqlite3_close_v2(m_db); }

namespace {

// Both id and text would bind to ?1, so callers pass at most one of them.
std::size_t step_all_bound(sqlite3* db, std::string_view sql, std::optional<std::int64_t> id,
                           std::optional<std::string_view> text) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) fail(db);
    if (id) sqlite3_bind_int64(stmt, 1, *id);
    if (text) sqlite3_bind_text(stmt, 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    const int columns = sqlite3_column_count(stmt);
    std::size_t bytes = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_INTEGER) {
                // The sum only has to depend on every value read: a row of 7, "Ann" and NULL adds
                // 1 + 3 + 1 = 5.
                bytes += static_cast<std::size_t>(sqlite3_column_int64(stmt, i) & 1);
            } else {
                const unsigned char* text = sqlite3_column_text(stmt, i);
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)) + (text ? 0 : 1);
            }
        }
    }
    sqlite3_finalize(stmt);
    // Finalizing comes first so the statement is released before the throw; it reports the failed
    // step's error again, so the message still fits.
    if (rc != SQLITE_DONE) fail(db);
    return bytes;
}

} // namespace

std::size_t step_all(sqlite3* db, std::string_view sql, std::optional<std::int64_t> id) {
    return step_all_bound(db, sql, id, std::nullopt);
}

std::size_t step_all_text(sqlite3* db, std::string_view sql, std::string_view text) {
    return step_all_bound(db, sql, std::nullopt, text);
}

void write_once(sqlite3* db, std::string_view sql, const std::vector<std::string>& texts,
                std::optional<std::int64_t> id) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) fail(db);
    int index = 1;
    for (const auto& text : texts) {
        sqlite3_bind_text64(stmt, index++, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    // After the loop, index is one past the last text: with two texts the id goes to ?3.
    if (id) sqlite3_bind_int64(stmt, index, *id);
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) fail(db);
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

void write_file(const std::filesystem::path& path, std::string_view bytes, bool durable) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path.string());
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fflush hands the buffered bytes to the system before fsync sends them to the disk. Testing
    // ok last lets both run even after a short write.
    if (durable) ok = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0 && ok;
    // fclose is tested first so that the file is closed whatever happened before.
    if (std::fclose(file) != 0 || !ok) throw std::runtime_error("cannot write " + path.string());
    if (durable) {
        // A new file's name is stored in its folder, which needs a flush of its own. Failure here
        // is not reported.
        const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
}

} // namespace crm::bench

/*
 * Opens a SQLite connection that lives as long as the object, and turns SQLite's error codes into
 * exceptions carrying its message. exec runs statements without looking at results, rows steps
 * through a query and copies each value as text, and scalar takes the first value from rows.
 */
#include "sqlite_db.hpp"

#include <stdexcept>

#include "core/os/os.hpp"

namespace crm::testing {

Db::Db(const std::filesystem::path& file, int busy_timeout_ms) {
    if (sqlite3_open_v2(path_to_utf8(file).c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. The message is copied before
        // closing, and closing is done here because the destructor does not run after a throwing
        // constructor.
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        throw std::runtime_error("open " + path_to_utf8(file) + ": " + message);
    }
    // A statement that meets another connection's lock retries for up to this long before it fails
    // as busy.
    sqlite3_busy_timeout(m_db, busy_timeout_ms);
}

Db::~Db() { sqlite3_close(m_db); }

void Db::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied and then freed before the throw.
        const std::string text = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

std::vector<std::vector<std::string>> Db::rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(m_db));
    }
    std::vector<std::vector<std::string>> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                row.emplace_back("NULL");
            } else {
                // The length is asked for after the conversion to text, so it counts that text's
                // bytes and keeps embedded zero bytes.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                row.emplace_back(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
        }
        out.push_back(std::move(row));
    }
    // Read before finalizing, while the message still belongs to the last step.
    const std::string message = sqlite3_errmsg(m_db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + message);
    return out;
}

std::string Db::scalar(const std::string& sql) {
    const auto all = rows(sql);
    // The marker tells a missing row from empty text and from "NULL".
    return all.empty() || all[0].empty() ? "<no row>" : all[0][0];
}

} // namespace crm::testing

#pragma once

// Direct SQLite access for fixtures and checks, apart from the program's own layer.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace crm::testing {

// A connection of its own to a database file, as another tool would open it.
class Db {
public:
    explicit Db(const std::filesystem::path& file, int busy_timeout_ms = 5000);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql);
    // Every row of a query, each column as text ("NULL" for NULL).
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    std::string scalar(const std::string& sql);
    sqlite3* handle() { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

} // namespace crm::testing

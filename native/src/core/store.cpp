#include "store.hpp"

#include <system_error>

namespace crm {

namespace {

constexpr const char* k_schema = R"sql(
CREATE TABLE IF NOT EXISTS customers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  company TEXT,
  email TEXT,
  phone TEXT,
  address TEXT,
  tags TEXT,
  notes TEXT,
  next_action TEXT,
  next_action_note TEXT,
  created_at TEXT DEFAULT (datetime('now')),
  updated_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS customer_interactions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER,
  note TEXT,
  created_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS business (
  id INTEGER PRIMARY KEY,
  name TEXT,
  email TEXT,
  phone TEXT
);
)sql";

constexpr const char* k_seed = "INSERT OR IGNORE INTO business (id,name,email,phone) VALUES (1,'My Business','','')";

} // namespace

sql::Connection open_database(const std::filesystem::path& path) {
    return sql::Connection::open(path.string(), k_busy_timeout_ms);
}

void create_schema(sql::Connection& conn) {
    conn.execute_batch(k_schema);
    conn.execute(k_seed);
}

std::unique_ptr<AppState> open_store(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw CommandError(dir.string() + ": " + os_error_text(ec.value()));
    // create_directories reports no error when a plain file has the name.
    if (!std::filesystem::is_directory(dir, ec)) {
        throw CommandError(dir.string() + ": " + os_error_text(static_cast<int>(std::errc::not_a_directory)));
    }
    sql::Connection conn = open_database(dir / "crm.db");
    create_schema(conn); // the connection closes with conn when this throws
    return std::make_unique<AppState>(std::move(conn));
}

} // namespace crm

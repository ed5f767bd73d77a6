#include "store.hpp"

#include <string>

#include "local_time.hpp"
#include "paths.hpp"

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

// SQLite reads a last page that the file cuts short as if it ended in
// zeros, so a crm.db truncated inside a page opens, lists rows of nothing and
// takes new writes on top of them. SQLite only ever writes whole pages, so
// such a file is damaged: refuse it before anything is written. The first
// read rolls back any hot journal; then SQLite's own file handle is asked
// (another descriptor on the file would drop SQLite's locks when closed).
void refuse_partial_page(sql::Connection& conn) {
    conn.execute("SELECT count(*) FROM sqlite_schema");
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
        return;
    sqlite3_int64 size = 0;
    unsigned char header[18] = {};
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < static_cast<sqlite3_int64>(sizeof header) ||
        file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK)
        return;
    const unsigned stored = static_cast<unsigned>(header[16]) << 8 | header[17];
    const sqlite3_int64 page_size = stored == 1 ? 65536 : stored; // 1 stands for 65536
    if (page_size >= 512 && size % page_size != 0) {
        throw sql::DbError(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + " (the file ends inside a page: " +
                           std::to_string(size) + " bytes in pages of " + std::to_string(page_size) + ")");
    }
}

} // namespace

sql::Connection open_database(const std::filesystem::path& path) {
    return sql::Connection::open(path_to_utf8(path), k_busy_timeout_ms);
}

void create_schema(sql::Connection& conn) {
    conn.execute_batch(k_schema);
    conn.execute(k_seed);
    // Interim until the schema version lands: the follow-up's repeat, the rhythm and "Not now".
    auto has = conn.prepare("SELECT count(*) FROM pragma_table_info('customers') WHERE name='keep_in_touch_days'");
    has.step();
    if (has.read_int(0) == 0) {
        conn.execute_batch("ALTER TABLE customers ADD COLUMN next_action_repeat TEXT;"
                           "ALTER TABLE customers ADD COLUMN keep_in_touch_days INTEGER;"
                           "ALTER TABLE customers ADD COLUMN quiet_hidden_at TEXT;");
    }
}

std::unique_ptr<AppState> open_store(const std::filesystem::path& dir) {
    // The follow-ups' local date is the system's.
    use_system_time_zone();
    make_directories(dir);
    sql::Connection conn = open_database(dir / "crm.db");
    // The connection closes with conn when either of these throws.
    refuse_partial_page(conn);
    create_schema(conn);
    return std::make_unique<AppState>(std::move(conn));
}

} // namespace crm

#include "core/store.hpp"

#include <string>

#include "core/migrate.hpp"
#include "core/os/os.hpp"

namespace crm {

namespace {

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

std::unique_ptr<AppState> open_store(const std::filesystem::path& dir) {
    // The follow-ups' local date is the system's.
    use_system_time_zone();
    make_directories(dir);
    sql::Connection conn = open_database(dir / "crm.db");
    // The connection closes with conn when either of these throws.
    refuse_partial_page(conn);
    migrate(conn);
    return std::make_unique<AppState>(std::move(conn));
}

} // namespace crm

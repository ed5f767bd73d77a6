#include "core/store.hpp"

#include <cstdint>
#include <optional>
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
    unsigned char header[18] = {};
    const std::optional<std::int64_t> size = conn.file_size();
    if (!size || *size < static_cast<std::int64_t>(sizeof header) || !conn.read_file(header, 0)) return;
    const unsigned stored = static_cast<unsigned>(header[16]) << 8 | header[17];
    const std::int64_t page_size = stored == 1 ? 65536 : stored; // 1 stands for 65536
    if (page_size >= 512 && *size % page_size != 0) {
        throw sql::DbError(sql::result_text(SQLITE_CORRUPT) + " (the file ends inside a page: " +
                           std::to_string(*size) + " bytes in pages of " + std::to_string(page_size) + ")");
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
    sql::Connection conn = open_database(dir / k_store_file);
    // The connection closes with conn when either of these throws.
    refuse_partial_page(conn);
    migrate(conn);
    return std::make_unique<AppState>(std::move(conn));
}

} // namespace crm

/*
 * Wraps the SQLite C API: a Connection opens a database and prepares statements, a Statement
 * binds, steps and reads columns, and failures are thrown as DbError. Statements that read or
 * write rows come from a cache kept by the connection and return to it after use, so repeated SQL
 * need not be prepared again. A Transaction rolls back unless it was committed. Connections are
 * opened with NOMUTEX, so a connection and its statements must not be used by two threads at once.
 */
#include "core/sqlite.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace crm::sql {

namespace {

const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

// SQLite's own handle on the main database file, if it has one.
sqlite3_file* main_file(sqlite3* db) {
    sqlite3_file* file = nullptr;
    // The handle stays SQLite's own. pMethods is null while no file is open behind it, and the
    // callers call through that table.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
        return nullptr;
    return file;
}

// Statements worth keeping: the ones that read and write rows, run again and
// again. A PRAGMA may compute its answer when prepared, and schema changes
// and transaction control run once.
bool reusable(std::string_view sql) {
    // The first word decides, in either case: " select 1" gives SELECT. SQL that starts with a
    // comment gives an empty word and is not kept.
    const auto start =
        std::find_if(sql.begin(), sql.end(), [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
    const auto end =
        std::find_if(start, sql.end(), [](char c) { return !std::isalpha(static_cast<unsigned char>(c)); });
    std::string word(start, end);
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word == "SELECT" || word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE" ||
           word == "WITH";
}

} // namespace

// The statements not in use, the one handed back last at the end; the one
// handed back longest ago goes when there are more than k_capacity, so SQL
// built with varying text cannot grow the cache without end.
class StatementCache {
public:
    static constexpr std::size_t k_capacity = 64;

    // The idle statement prepared from exactly sql, taken out, or null.
    sqlite3_stmt* take(std::string_view sql) noexcept {
        // Searched from the back, where the latest returned lie. The same text can be there twice,
        // when two statements of it were in use at once.
        const auto it = std::find_if(m_idle.rbegin(), m_idle.rend(), [&](const auto& kept) {
            const char* text = sqlite3_sql(kept.get());
            return text != nullptr && sql == text;
        });
        if (it == m_idle.rend()) return nullptr;
        // Released before the erase, which would otherwise finalize the statement being handed
        // out. next(it).base() is the forward iterator to the element that it points at.
        sqlite3_stmt* stmt = it->release();
        m_idle.erase(std::next(it).base());
        return stmt;
    }

    void give_back(sqlite3_stmt* raw) noexcept {
        // Owned from the start, so that a push_back that throws still leads to the statement being
        // finalized.
        std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt(raw);
        // An idle statement that was not reset could keep a read transaction open. Clearing the
        // bindings frees the bound values and lets the next user start with NULL parameters.
        sqlite3_reset(raw);
        sqlite3_clear_bindings(raw);
        try {
            if (m_idle.size() >= k_capacity) m_idle.erase(m_idle.begin());
            m_idle.push_back(std::move(stmt));
        } catch (...) {
            // Out of memory: the statement is finalized instead of kept.
        }
    }

private:
    std::vector<std::unique_ptr<sqlite3_stmt, StatementFinalizer>> m_idle;
};

void StatementReturn::operator()(sqlite3_stmt* stmt) const noexcept {
    // The cache is held weakly: once it is gone, or if the statement was given none, the statement
    // is finalized here.
    if (const auto kept = cache.lock()) {
        kept->give_back(stmt);
    } else {
        sqlite3_finalize(stmt);
    }
}

Connection::Connection(sqlite3* db) : m_db(db), m_cache(std::make_shared<StatementCache>()) {}

Connection Connection::open_with(const std::string& path, int busy_timeout_ms, int flags) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Connection conn(raw); // owns the handle even when opening failed
    if (rc != SQLITE_OK) {
        // raw is null only when SQLite could not allocate a handle; the text then has to come from
        // the code alone.
        throw DbError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    }
    // Without a timeout a locked database fails at once; with it SQLite retries for about that
    // many milliseconds.
    if (sqlite3_busy_timeout(raw, busy_timeout_ms) != SQLITE_OK) throw DbError(conn.error_message());
    return conn;
}

Connection Connection::open(const std::string& path, int busy_timeout_ms) {
    // With the URI flag a path that starts with "file:" is read as a URI. EXRESCODE makes calls
    // return extended codes, so a comparison with a primary code must mask the low byte first, as
    // prepare does.
    return open_with(path, busy_timeout_ms,
                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                         SQLITE_OPEN_EXRESCODE);
}

Connection Connection::open_read_only(const std::string& path, int busy_timeout_ms) {
    // Without the CREATE flag a missing file is an error instead of a new, empty database.
    return open_with(path, busy_timeout_ms, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
}

Connection Connection::open_image(std::string_view bytes) {
    Connection conn = open_with(
        ":memory:", 0, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
    sqlite3* db = conn.handle();
    // Set before the image is attached, so that its schema is read under these limits from the
    // start, with its triggers and views disabled.
    for (const auto& [option, value] :
         {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
          std::pair{SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}, std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}}) {
        if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) throw DbError(conn.error_message());
    }
    // SQLite takes the copy and frees it with the connection.
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    // Asking for 0 bytes would return null and look like a lack of memory, hence the 1. The buffer
    // must come from SQLite's allocator, because SQLite frees it.
    auto* image = static_cast<unsigned char*>(sqlite3_malloc64(bytes.empty() ? 1 : bytes.size()));
    if (image == nullptr) throw DbError(sqlite3_errstr(SQLITE_NOMEM));
    if (!bytes.empty()) std::memcpy(image, bytes.data(), bytes.size());
    // With FREEONCLOSE SQLite frees the image even when this call fails, so the error path must
    // not free it again.
    const int rc = sqlite3_deserialize(db, "main", image, size, size,
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (rc != SQLITE_OK) throw DbError(conn.error_message());
    return conn;
}

void copy_database(Connection& from, Connection& to) {
    // SQLite records a backup's errors on the destination connection, so the messages are read
    // from to.
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (backup == nullptr) throw DbError(to.error_message());
    // -1 copies all the pages in one step.
    const int step = sqlite3_backup_step(backup, -1);
    // finish reports the step's failure too, and releases the backup on every path.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK) {
        // A busy or locked step does not count as a lasting error, so finish can return SQLITE_OK
        // after it; the step's own code then gives the text.
        throw DbError(finish != SQLITE_OK ? to.error_message() : std::string(sqlite3_errstr(step)));
    }
}

std::string Connection::error_message() const { return sqlite3_errmsg(m_db.get()); }

int Connection::error_code() const { return sqlite3_errcode(m_db.get()); }

std::string Connection::file_name() const {
    const char* name = sqlite3_db_filename(m_db.get(), "main");
    return name ? name : "";
}

std::optional<std::int64_t> Connection::file_size() {
    // Asked through SQLite's handle: on POSIX systems, opening and closing the file separately
    // would drop the locks this process holds on it.
    sqlite3_file* file = main_file(m_db.get());
    sqlite3_int64 size = 0;
    if (file == nullptr || file->pMethods->xFileSize(file, &size) != SQLITE_OK) return std::nullopt;
    return size;
}

bool Connection::read_file(std::span<unsigned char> out, std::int64_t offset) {
    // A read past the end of the file counts as a failure, since xRead then returns a short-read
    // code and not SQLITE_OK.
    sqlite3_file* file = main_file(m_db.get());
    return file != nullptr &&
           file->pMethods->xRead(file, out.data(), static_cast<int>(out.size()), offset) == SQLITE_OK;
}

Statement Connection::prepare(std::string_view sql) {
    const bool keep = reusable(sql);
    if (keep) {
        // Taken out of the cache, so a second Statement of the same SQL, made while this one
        // lives, gets a statement of its own.
        if (sqlite3_stmt* kept = m_cache->take(sql)) return Statement(*this, kept, m_cache);
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        std::string message = error_message();
        // Read before anything else is run on the connection, which would replace the error's
        // details.
        const int offset = sqlite3_error_offset(m_db.get());
        // Only the generic SQLITE_ERROR carries a position worth naming
        // (for example a column missing from a table made by an older version).
        if ((rc & 0xff) == SQLITE_ERROR && offset >= 0) {
            message += " in ";
            message.append(sql);
            message += " at offset ";
            message += std::to_string(offset);
        }
        throw DbError(message);
    }
    // Preparing succeeds without a statement when the text is empty or only a comment.
    if (raw == nullptr) throw DbError("not an SQL statement: " + std::string(sql));
    // Text after the statement would keep it under a key it is never asked for by.
    if (keep && tail == sql.data() + sql.size()) return Statement(*this, raw, m_cache);
    return Statement(*this, raw);
}

void Connection::execute_batch(const char* sql) {
    const char* rest = sql;
    while (rest && *rest) {
        const char* tail = nullptr;
        sqlite3_stmt* raw = nullptr;
        // Each statement runs before the next is prepared, so a later one can use a table that an
        // earlier one creates. A failure leaves the earlier ones done, unless the caller has
        // opened a transaction.
        if (sqlite3_prepare_v2(m_db.get(), rest, -1, &raw, &tail) != SQLITE_OK) {
            sqlite3_finalize(raw);
            throw DbError(error_message());
        }
        // raw is null for the blanks or comment after the last statement.
        if (raw != nullptr) Statement(*this, raw).run();
        rest = tail;
    }
}

void Connection::execute(std::string_view sql) { prepare(sql).run(); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db.get()); }

int Connection::changes() const { return sqlite3_changes(m_db.get()); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(m_db.get()); }

// Parameters count from 1, while columns count from 0. A statement that has been stepped must be
// reset before it is bound again.
Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_stmt.get(), index, value) != SQLITE_OK) fail();
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT: SQLite copies the text, so the caller's buffer may go.
    if (sqlite3_bind_text64(m_stmt.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail();
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(m_stmt.get(), index) != SQLITE_OK) fail();
    return *this;
}

Statement& Statement::bind_column(int index, const Statement& from, int column) {
    // Copies the value with its storage class, without a conversion; from must be standing on a
    // row.
    if (sqlite3_bind_value(m_stmt.get(), index, sqlite3_column_value(from.m_stmt.get(), column)) != SQLITE_OK) fail();
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
}

void Statement::run() {
    while (step()) {}
}

// The bindings stay. The ignored return code only repeats a failure of the last step, which step
// has already thrown.
void Statement::reset() { sqlite3_reset(m_stmt.get()); }

int Statement::column_count() const { return sqlite3_column_count(m_stmt.get()); }

int Statement::column_type(int index) const { return sqlite3_column_type(m_stmt.get(), index); }

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(m_stmt.get(), index);
    return name ? name : "";
}

std::int64_t Statement::read_int(int index) const {
    // The class is checked first because SQLite would convert silently: the text "12x" would read
    // as 12.
    const int type = column_type(index);
    if (type != SQLITE_INTEGER) {
        throw DbError(std::string("Invalid column type ") + storage_class_name(type) +
                      " at index: " + std::to_string(index) + ", name: " + column_name(index));
    }
    return sqlite3_column_int64(m_stmt.get(), index);
}

std::string Statement::read_text(int index) const {
    std::string text;
    read_text_to(index, text);
    return text;
}

// assign can reuse out's buffer, which saves allocations when many rows are read into one string.
void Statement::read_text_to(int index, std::string& out) const { out.assign(text_view(index)); }

// NULL reads as empty text; other classes throw. The view points into SQLite's memory and ends
// with the next step, reset or return of the statement.
std::string_view Statement::text_view(int index) const {
    const int type = column_type(index);
    if (type == SQLITE_NULL) return {};
    if (type != SQLITE_TEXT) {
        throw DbError(std::string("Invalid column type ") + storage_class_name(type) +
                      " at index: " + std::to_string(index) + ", name: " + column_name(index));
    }
    const std::string_view text = text_bytes(index);
    if (auto problem = utf8_error(text)) {
        throw DbError("Conversion error from type Text at index: " + std::to_string(index) + ", " + *problem);
    }
    return text;
}

// Gives nothing where text_view would throw, and also for NULL, which text_view reads as empty.
std::optional<std::string_view> Statement::try_text(int index) const {
    const int type = column_type(index);
    if (type != SQLITE_TEXT) return std::nullopt;
    const std::string_view text = text_bytes(index);
    if (utf8_error(text)) return std::nullopt;
    return text;
}

std::string_view Statement::text_bytes(int index) const {
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
    // Taking the length from SQLite keeps text after an embedded zero byte.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), index));
    return std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(m_stmt.get(), index)));
}

void Statement::fail() const { throw DbError(m_conn->error_message()); }

Transaction::Transaction(Connection& conn, Begin kind) : m_conn(conn) {
    // IMMEDIATE takes the write lock now, so a busy database shows here; DEFERRED takes no lock
    // until a statement needs one.
    m_conn.execute(kind == Begin::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
    // The result is ignored: a destructor must not throw, and SQLite may have rolled back by
    // itself after an error.
    if (!m_done) sqlite3_exec(m_conn.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    m_conn.execute("COMMIT");
    // Set only after COMMIT has succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}

std::string result_text(int code) { return sqlite3_errstr(code); }

std::optional<std::string> utf8_error(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Most text is ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
        std::uint64_t block;
        std::memcpy(&block, s + i, 8);
        // The mask tests the top bit of all eight bytes, whatever the byte order. The first block
        // with a non-ASCII byte ends this loop for good.
        if (block & 0x8080808080808080ULL) break;
        i += 8;
    }
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF. The
        // narrower second-byte ranges below shut out overlong forms (E0, F0), surrogates (ED) and
        // values above U+10FFFF (F4).
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        // Counts the bytes that fit, the lead byte included. For "a" E2 82 at the end of the text,
        // good stops at 2 and 1 + 2 is n: incomplete from index 1. With 41 after them, it is an
        // invalid sequence of 2 bytes from index 1.
        std::size_t good = 1;
        for (; good < len && i + good < n; ++good) {
            const unsigned char b = s[i + good];
            const bool ok = good == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) break;
        }
        if (good < len) {
            if (i + good == n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
            return "invalid utf-8 sequence of " + std::to_string(good) + " bytes from index " + std::to_string(i);
        }
        i += len;
    }
    return std::nullopt;
}

} // namespace crm::sql

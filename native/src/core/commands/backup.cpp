#include "backup.hpp"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "error.hpp"
#include "fields.hpp"
#include "file_write.hpp"
#include "paths.hpp"
#include "unicode.hpp"

namespace crm::commands {

namespace fs = std::filesystem;

namespace {

struct Requirement {
    std::string_view table;
    std::vector<std::string_view> columns;
};

// The tables and columns this program reads and writes; a backup may hold more.
std::vector<Requirement> required_tables() {
    std::vector<std::string_view> customers{k_contact_id};
    for (const ContactField& field : k_contact_fields) customers.push_back(field.column);
    customers.insert(customers.end(), {"created_at", "updated_at"});
    return {
        {"customers", std::move(customers)},
        {"customer_interactions", {"id", "customer_id", "note", "created_at"}},
        {"business", {"id", "name", "email", "phone"}},
    };
}

// Local date and time through SQLite, as the export's file name is made.
std::string local_time(sql::Connection& conn, const char* format) {
    auto stmt = conn.prepare("SELECT strftime(?1,'now','localtime')");
    stmt.bind(1, std::string_view(format));
    if (!stmt.step()) throw sql::DbError("no local time");
    return stmt.read_text(0);
}

fs::path store_path(sql::Connection& conn) {
    const char* name = sqlite3_db_filename(conn.handle(), "main");
    if (name == nullptr || *name == '\0') throw CommandError("the store has no file");
    return path_from_utf8(name);
}

// A copy of the store's current state written to target, replacing it as a whole.
void write_copy(sql::Connection& live, const fs::path& target) {
    write_file_replacing(target, [&live](const fs::path& temporary) {
        // Made here first so that a folder that cannot be written is reported with the system's message.
        create_new_file(temporary);
        try {
            auto copy = open_database(temporary);
            sql::copy_database(live, copy);
        } catch (...) {
            std::error_code ec;
            fs::path journal = temporary;
            fs::remove(journal += "-journal", ec);
            throw;
        }
    });
}

// A name in the data folder that no earlier safety copy has taken.
fs::path free_name(const fs::path& dir, const std::string& stem) {
    fs::path candidate = dir / (stem + ".db");
    std::error_code ec;
    for (int n = 2; fs::exists(candidate, ec); ++n) candidate = dir / (stem + "-" + std::to_string(n) + ".db");
    return candidate;
}

[[noreturn]] void refuse(const std::string& what) { throw CommandError("cannot restore from this file: " + what); }

// The chosen file opened read-only, after checking that it is a sound
// database with this program's tables and columns.
sql::Connection open_backup(const fs::path& path) {
    // The system's message for a file that cannot be read at all.
    check_readable_file(path);
    auto source = sql::Connection::open_read_only(path_to_utf8(path), k_busy_timeout_ms);
    try {
        auto check = source.prepare("PRAGMA integrity_check");
        if (!check.step()) refuse("the integrity check gave no answer");
        const std::string verdict = check.read_text(0);
        if (verdict != "ok") refuse("it is damaged (" + verdict + ")");
    } catch (const sql::DbError& e) {
        refuse(e.what());
    }
    for (const Requirement& required : required_tables()) {
        const std::string table(required.table);
        auto columns = source.prepare("SELECT name FROM pragma_table_info(?1)");
        columns.bind(1, required.table);
        std::vector<std::string> found;
        while (columns.step()) found.push_back(columns.read_text(0));
        if (found.empty()) refuse("it has no table " + table);
        for (const std::string_view column : required.columns) {
            if (std::find(found.begin(), found.end(), column) == found.end()) {
                refuse("the table " + table + " has no column " + std::string(column));
            }
        }
    }
    return source;
}

} // namespace

void write_json(JsonWriter& out, const RestoreResult& r) {
    out.begin_object().field("contacts", r.contacts).field("safety_copy", r.safety_copy).end_object();
}

std::optional<std::string> backup_database(AppState& db, SaveDialog& dialog) {
    const std::string name = db.with_connection([](sql::Connection& conn) {
        return "brindlecove-backup-" + local_time(conn, "%Y-%m-%d") + ".db";
    });
    const auto path = dialog.choose_save_path(name, FileFilter{"Backup", {"db"}});
    if (!path) return std::nullopt;
    db.with_connection([&](sql::Connection& conn) {
        std::error_code ec;
        if (fs::equivalent(*path, store_path(conn), ec)) throw CommandError("a backup cannot replace the store itself");
        write_copy(conn, *path);
    });
    return to_valid_utf8(path_to_utf8(*path));
}

std::optional<RestoreResult> restore_database(AppState& db, OpenDialog& dialog) {
    const auto path = dialog.choose_open_path({FileFilter{"Backup", {"db"}}, FileFilter{"All files", {}}});
    if (!path) return std::nullopt;
    return db.with_connection([&](sql::Connection& conn) {
        const fs::path live = store_path(conn);
        std::error_code ec;
        if (fs::equivalent(*path, live, ec)) throw CommandError("cannot restore from this file: it is the store itself");
        auto source = open_backup(*path);

        const fs::path safety = free_name(live.parent_path(), "crm-before-restore-" + local_time(conn, "%Y%m%d-%H%M%S"));
        write_copy(conn, safety);
        sql::copy_database(source, conn);
        // A backup from before the business row existed gets its seed row, as a new store does.
        create_schema(conn);

        RestoreResult result;
        auto count = conn.prepare("SELECT count(*) FROM customers");
        count.step();
        result.contacts = count.read_int(0);
        result.safety_copy = to_valid_utf8(path_to_utf8(safety));
        return result;
    });
}

} // namespace crm::commands

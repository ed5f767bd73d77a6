#include "core/commands/backup_file.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/commands/import.hpp"
#include "core/error.hpp"
#include "core/fields.hpp"
#include "core/file_write.hpp"
#include "core/migrate.hpp"
#include "core/os/os.hpp"
#include "core/store.hpp"
#include "core/unicode.hpp"

namespace crm::commands {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string& what) { throw CommandError("cannot restore from this file: " + what); }

enum class Kind { id, reference, text };

struct Column {
    std::string name;
    Kind kind;
};

struct Table {
    std::string name;
    std::string row; // what one row is called in a message
    std::vector<Column> columns;
};

// What one row of a table is called in a message.
std::string row_word(std::string_view table) {
    if (table == "customers") return "contact";
    if (table == "customer_interactions") return "note";
    if (table == "business") return "business row";
    if (table == "contact_details") return "contact detail";
    if (table == "contact_cards") return "contact card";
    return "row of " + std::string(table);
}

// The tables and columns of a store this program made at the backup's
// schema version: all a restore takes. The key is the whole number id; an
// INTEGER column holds a whole number or nothing; the rest is text.
std::vector<Table> tables_of(sql::Connection& model) {
    std::vector<Table> tables;
    auto names =
        model.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY rowid");
    while (names.step()) {
        Table table{std::string(names.try_text(0).value_or("")), "", {}};
        table.row = row_word(table.name);
        auto columns = model.prepare("SELECT name, upper(type), pk FROM pragma_table_info(?1) ORDER BY cid");
        columns.bind(1, table.name);
        while (columns.step()) {
            const std::string type(columns.try_text(1).value_or(""));
            const Kind kind = columns.read_int(2) != 0 ? Kind::id : type == "INTEGER" ? Kind::reference : Kind::text;
            table.columns.push_back({std::string(columns.try_text(0).value_or("")), kind});
        }
        tables.push_back(std::move(table));
    }
    return tables;
}

bool starts_with(const std::string& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

fs::path beside(const fs::path& path, const char* suffix) {
    fs::path other = path;
    return other += suffix;
}

// A journal that begins with its magic number holds the pages of a write
// that never finished: SQLite would play it back over the file first.
void refuse_hot_journal(const fs::path& path) {
    static constexpr unsigned char k_magic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::error_code ec;
    const fs::path journal = beside(path, "-journal");
    if (!fs::is_regular_file(journal, ec) || fs::file_size(journal, ec) < sizeof k_magic) return;
    std::string head;
    try {
        head = read_whole_file(journal).substr(0, sizeof k_magic);
    } catch (const CommandError&) {
        return;
    }
    if (std::memcmp(head.data(), k_magic, sizeof k_magic) == 0) {
        refuse("it was left in the middle of a write (its journal lies beside it)");
    }
}

// A file in WAL mode may keep its newest transactions in its -wal file; with
// none there, the file is whole and is read as an ordinary one.
void read_wal_file_as_rollback(const fs::path& path, std::string& bytes) {
    if (!starts_with(bytes, std::string_view("SQLite format 3\0", 16)) || bytes.size() < 100) return;
    if (bytes[18] != 2 && bytes[19] != 2) return;
    std::error_code ec;
    const fs::path wal = beside(path, "-wal");
    if (fs::exists(wal, ec) && fs::file_size(wal, ec) > 0)
        refuse("its newest changes are still in the -wal file beside it");
    bytes[18] = bytes[19] = 1;
}

void check_sound(sql::Connection& image) {
    try {
        auto check = image.prepare("PRAGMA integrity_check");
        if (!check.step()) refuse("the integrity check gave no answer");
        const std::string verdict = check.read_text(0);
        if (verdict != "ok") refuse("it is damaged (" + verdict + ")");
    } catch (const sql::DbError& e) {
        refuse(e.what());
    }
}

// Each known table is a stored table with every known column stored in it.
void check_tables(sql::Connection& image, const std::vector<Table>& tables) {
    for (const Table& table : tables) {
        const std::string name(table.name);
        auto kind = image.prepare("SELECT type, coalesce(sql, '') FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE");
        kind.bind(1, table.name);
        if (!kind.step()) refuse("it has no table " + name);
        const std::string type(kind.try_text(0).value_or(""));
        const std::string sql(kind.try_text(1).value_or(""));
        if (type == "view") refuse(name + " is a view, not a table");
        std::string head = sql.substr(0, 32);
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
        if (type != "table" || head.rfind("CREATE VIRTUAL", 0) == 0) refuse(name + " is not a plain table");

        auto columns = image.prepare("SELECT name, hidden FROM pragma_table_xinfo(?1)");
        columns.bind(1, table.name);
        std::vector<std::pair<std::string, std::int64_t>> found;
        while (columns.step()) found.emplace_back(columns.try_text(0).value_or(""), columns.read_int(1));
        for (const Column& column : table.columns) {
            const auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) {
                return f.first.size() == column.name.size() &&
                       std::equal(f.first.begin(), f.first.end(), column.name.begin(),
                                  [](char a, char b) { return std::tolower(a) == std::tolower(b); });
            });
            if (it == found.end()) refuse("the table " + name + " has no column " + std::string(column.name));
            if (it->second != 0)
                refuse("the column " + std::string(column.name) + " of " + name + " is computed, not stored");
        }
    }
}

// A value as a message shows it: short, and always valid text.
std::string shown(const sql::Statement& read, int i) {
    switch (read.column_type(i)) {
    case SQLITE_NULL: return "empty";
    case SQLITE_BLOB: return "binary data";
    case SQLITE_TEXT: {
        const std::string whole(read.text_bytes(i));
        return "'" + to_valid_utf8(whole.substr(0, 40)) + (whole.size() > 40 ? "…'" : "'");
    }
    default: return std::string(read.text_bytes(i));
    }
}

// Copies one table's known columns row by row, each value checked to be one
// this program can read.
void copy_rows(sql::Connection& image, sql::Connection& store, const Table& table) {
    std::string list;
    std::string marks;
    for (const Column& column : table.columns) {
        if (!list.empty()) list += ", ", marks += ", ";
        list += "\"" + std::string(column.name) + "\"";
        marks += "?";
    }
    auto read = image.prepare("SELECT " + list + " FROM \"" + std::string(table.name) + "\"");
    // A row with the seed business row's id takes its place.
    auto write = store.prepare("INSERT OR REPLACE INTO \"" + table.name + "\" (" + list + ") VALUES (" + marks + ")");
    const std::string row(table.row);
    while (true) {
        try {
            if (!read.step()) break;
        } catch (const sql::DbError& e) {
            refuse(e.what());
        }
        if (read.column_type(0) != SQLITE_INTEGER)
            refuse("a " + row + "'s id is not a whole number (" + shown(read, 0) + ")");
        const std::string which = "the " + row + " with id " + std::to_string(read.read_int(0));
        write.reset();
        for (int i = 0; i < static_cast<int>(table.columns.size()); ++i) {
            const Column& column = table.columns[static_cast<std::size_t>(i)];
            const int type = read.column_type(i);
            if (column.kind == Kind::reference && type != SQLITE_INTEGER && type != SQLITE_NULL) {
                if (column.name == "customer_id") {
                    refuse(which + " belongs to a contact whose id is not a whole number (" + shown(read, i) + ")");
                }
                refuse(which + " holds something other than a whole number in " + column.name + " (" + shown(read, i) +
                       ")");
            }
            if (column.kind == Kind::text && type == SQLITE_BLOB) {
                refuse(which + " holds binary data in " + std::string(column.name));
            }
            if (column.kind == Kind::text && type == SQLITE_TEXT) {
                const auto text = read.try_text(i);
                if (!text) refuse(which + " holds text that is not UTF-8 in " + std::string(column.name));
                write.bind(i + 1, *text);
            } else {
                write.bind_column(i + 1, read, i);
            }
        }
        try {
            write.run();
        } catch (const sql::DbError& e) {
            refuse(which + " cannot be stored (" + std::string(e.what()) + ")");
        }
    }
}

// The ids given out so far, so that ids of contacts deleted before the
// backup are not given out again.
void copy_sequences(sql::Connection& image, sql::Connection& store) {
    auto kind = image.prepare("SELECT 1 FROM sqlite_schema WHERE name='sqlite_sequence' AND type='table'");
    if (!kind.step()) return;
    auto read =
        image.prepare("SELECT name, seq FROM sqlite_sequence WHERE name IN ('customers', 'customer_interactions')");
    auto raise = store.prepare("UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1");
    auto add = store.prepare("INSERT INTO sqlite_sequence (name, seq) SELECT ?1, ?2 "
                             "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = ?1)");
    while (read.step()) {
        const auto name = read.try_text(0);
        if (!name || read.column_type(1) != SQLITE_INTEGER) continue;
        const std::int64_t seq = read.read_int(1);
        raise.reset();
        raise.bind(1, *name).bind(2, seq).run();
        add.reset();
        add.bind(1, *name).bind(2, seq).run();
    }
}

} // namespace

StoreSummary summarize(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT (SELECT count(*) FROM customers), (SELECT count(*) FROM customer_interactions), "
                             "(SELECT max(created_at) FROM customer_interactions)");
    stmt.step();
    return StoreSummary{stmt.read_int(0), stmt.read_int(1), std::string(stmt.try_text(2).value_or(""))};
}

BackupFile::BackupFile(const fs::path& path)
    : m_image([&] {
          // The system's message for a file that cannot be read at all.
          check_readable_file(path);
          std::error_code ec;
          if (fs::file_size(path, ec) > k_backup_limit)
              refuse("it is larger than 1 GiB, more than any store of contacts");
          refuse_hot_journal(path);
          std::string bytes = read_whole_file(path);
          if (bytes.size() > k_backup_limit) refuse("it is larger than 1 GiB, more than any store of contacts");
          m_size = bytes.size();
          m_hash = hash_of(bytes);
          read_wal_file_as_rollback(path, bytes);
          try {
              return sql::Connection::open_image(bytes);
          } catch (const sql::DbError& e) {
              refuse(e.what());
          }
      }()) {
    check_sound(m_image);
    try {
        // A file made before versions were recorded holds the first version's tables.
        m_version = std::max(1, stored_schema_version(m_image));
        if (m_version > schema_version()) {
            refuse("it was " + made_by_newer_version(m_version));
        }
        sql::Connection model = model_store();
        check_tables(m_image, tables_of(model));
    } catch (const sql::DbError& e) {
        refuse(e.what());
    }
}

// An empty store in memory at the file's version.
sql::Connection BackupFile::model_store() const {
    auto store = sql::Connection::open(":memory:", 0);
    migrate(store, m_version);
    return store;
}

sql::Connection BackupFile::build_store() {
    sql::Connection store = model_store();
    {
        sql::Transaction transaction(store);
        try {
            for (const Table& table : tables_of(store)) copy_rows(m_image, store, table);
            copy_sequences(m_image, store);
        } catch (const sql::DbError& e) {
            refuse(e.what());
        }
        transaction.commit();
    }
    // Then the same steps as a store of that version on this program's start.
    migrate(store);
    return store;
}

} // namespace crm::commands

#include "core/migrate.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fields.hpp"

namespace crm {

namespace {

// After its SQL, a step that adds a field's column (ALTER TABLE customers
// ADD COLUMN ..., which puts it last) puts the field columns first again.
enum class Then { nothing, put_field_columns_first };

struct Step {
    const char* sql;
    Then then = Then::nothing;
};

// Append a step to change the schema; never edit one that has shipped.
constexpr Step k_steps[] = {
    // 1: the three tables, as every store had them before versions were recorded.
    {R"sql(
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
)sql"},
    // 2: how a follow-up repeats, the contact's keep-in-touch rhythm in days
    // (NULL: the default 30; 0: "Don't remind me") and when "Not now" last hid
    // it from the gone-quiet card.
    {R"sql(
ALTER TABLE customers ADD COLUMN next_action_repeat TEXT;
ALTER TABLE customers ADD COLUMN keep_in_touch_days INTEGER;
ALTER TABLE customers ADD COLUMN quiet_hidden_at TEXT;
)sql"},
    // 3: every e-mail, phone and address of a contact with its label (the
    // preferred one of each kind is also the contact's own field), and a card
    // per contact: its vCard UID and birthday. Cards are given as contacts
    // need them (see commands/detail_rows.hpp).
    {R"sql(
CREATE TABLE IF NOT EXISTS contact_details (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  customer_id INTEGER NOT NULL,
  kind TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  preferred INTEGER NOT NULL DEFAULT 0,
  place INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS contact_details_by_customer ON contact_details (customer_id);
CREATE TABLE IF NOT EXISTS contact_cards (
  customer_id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  birthday TEXT NOT NULL DEFAULT ''
);
)sql"},
    // 4: the CardDAV account (one row at most; its password lives in the
    // system's secret store, never here) and, per synced contact, the card's
    // resource on the server, its ETag and UID, the card's text as the server
    // last had it (so that what this program does not hold is written back as
    // it was) and the card as this program last wrote or read it (so that a
    // local edit shows as a difference). A table of its own, as the three
    // contact tables keep their columns and a contact need not be synced.
    {R"sql(
CREATE TABLE IF NOT EXISTS sync_account (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  url TEXT NOT NULL,
  user TEXT NOT NULL,
  sync_token TEXT NOT NULL DEFAULT '',
  last_sync TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sync_cards (
  customer_id INTEGER PRIMARY KEY,
  href TEXT NOT NULL UNIQUE,
  etag TEXT NOT NULL DEFAULT '',
  uid TEXT NOT NULL,
  server_card TEXT NOT NULL,
  local_card TEXT NOT NULL
);
)sql"},
    // 5: when the account syncs by itself: on each start (on unless turned
    // off) and every so many minutes while the window is open (0: never; else
    // 5 to 1440, so that a server is never asked more than every five minutes).
    {R"sql(
ALTER TABLE sync_account ADD COLUMN on_start INTEGER NOT NULL DEFAULT 1 CHECK (on_start IN (0, 1));
ALTER TABLE sync_account ADD COLUMN every_minutes INTEGER NOT NULL DEFAULT 0
  CHECK (every_minutes = 0 OR every_minutes BETWEEN 5 AND 1440);
)sql"},
    // 6: who wrote a note of the log: '' the user (a call, a meeting: it moves
    // "last contact"), 'sync' the program about itself (what a sync could not
    // keep), which never counts as reaching out.
    {R"sql(
ALTER TABLE customer_interactions ADD COLUMN kind TEXT NOT NULL DEFAULT '';
)sql"},
    // 7: a birthday in the year Apple's cards give a birthday without one
    // (1604), read before that year was known for what it is, has no year.
    {R"sql(
UPDATE contact_cards SET birthday = '-' || substr(birthday, 5) WHERE birthday GLOB '1604-[0-9][0-9]-[0-9][0-9]';
)sql"},
    // 8: a card deleted on the server while its contact was edited here, kept
    // so that it goes back there as new over the server's last copy (what this
    // program does not hold goes back with it); whether the store was restored
    // from a backup since the last sync (what the backup brought back is then
    // sent, never deleted); and the last sync's counts as JSON, for the Sync dialog.
    {R"sql(
ALTER TABLE sync_cards ADD COLUMN gone INTEGER NOT NULL DEFAULT 0 CHECK (gone IN (0, 1));
ALTER TABLE sync_account ADD COLUMN restored INTEGER NOT NULL DEFAULT 0 CHECK (restored IN (0, 1));
ALTER TABLE sync_account ADD COLUMN last_counts TEXT NOT NULL DEFAULT '';
)sql"},
    // 9: the authentication scheme the account's server asked for ('basic'
    // or 'digest'; '' not known yet), so that every request of a sync, its
    // first too, carries the credentials instead of being refused once.
    {R"sql(
ALTER TABLE sync_account ADD COLUMN auth TEXT NOT NULL DEFAULT '';
)sql"},
    // 10: the vCard UIDs of contacts merged into another: a card or an
    // import that brings one of them again lands on the contact it went into.
    {R"sql(
CREATE TABLE IF NOT EXISTS contact_aliases (
  uid TEXT PRIMARY KEY,
  customer_id INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS contact_aliases_by_customer ON contact_aliases (customer_id);
)sql"},
    // 11: the mailbox the log keeps itself from (one row at most; its
    // password lives in the system's secret store, never here): its server
    // and user, the user's other addresses (one a line), whether a note keeps
    // the e-mail's subject, how many days a folder's first check reads back
    // and when it checks by itself; where each folder has been read to (its
    // UIDVALIDITY and last UID); and a digest of each logged message's key,
    // so that a message is logged once and a deleted note never comes back.
    {R"sql(
CREATE TABLE IF NOT EXISTS mail_account (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  url TEXT NOT NULL,
  user TEXT NOT NULL,
  own_addresses TEXT NOT NULL DEFAULT '',
  subjects INTEGER NOT NULL DEFAULT 1 CHECK (subjects IN (0, 1)),
  span_days INTEGER NOT NULL DEFAULT 90 CHECK (span_days BETWEEN 1 AND 3650),
  on_start INTEGER NOT NULL DEFAULT 1 CHECK (on_start IN (0, 1)),
  every_minutes INTEGER NOT NULL DEFAULT 0 CHECK (every_minutes = 0 OR every_minutes BETWEEN 5 AND 1440),
  last_check TEXT NOT NULL DEFAULT '',
  error TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS mail_folders (
  id INTEGER PRIMARY KEY,
  folder TEXT NOT NULL UNIQUE,
  uidvalidity INTEGER NOT NULL,
  last_uid INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS mail_logged (
  id INTEGER PRIMARY KEY,
  message TEXT NOT NULL UNIQUE
);
)sql"},
    // 12: pairs of contacts the user said are not the same person (the lower
    // id first), never listed as possible duplicates again.
    {R"sql(
CREATE TABLE IF NOT EXISTS not_duplicates (
  a INTEGER NOT NULL,
  b INTEGER NOT NULL,
  PRIMARY KEY (a, b)
) WITHOUT ROWID;
)sql"},
};

// The business row is always there: made on the first start and again on any
// start that finds it deleted.
constexpr const char* k_business_seed =
    "INSERT OR IGNORE INTO business (id, name, email, phone) VALUES (1, 'My Business', '', '')";

constexpr int k_step_count = static_cast<int>(sizeof k_steps / sizeof k_steps[0]);

std::string newer_store(int found) {
    return "this store was " + made_by_newer_version(found) +
           ": open it with that version, or restore a backup made by this one";
}

// The column definitions of a CREATE TABLE statement, as written: the text
// between its outer parentheses cut at the commas outside parentheses and quotes.
std::vector<std::string> column_definitions(std::string_view create) {
    std::vector<std::string> out;
    const auto open = create.find('('), close = create.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        throw CommandError("the customers table's statement has no column list");
    int depth = 0;
    char quote = 0;
    std::string piece;
    for (const char ch : create.substr(open + 1, close - open - 1)) {
        if (quote) quote = ch == quote ? 0 : quote;
        else if (ch == '\'' || ch == '"' || ch == '`' || ch == '[') quote = ch == '[' ? ']' : ch;
        else if (ch == '(') ++depth;
        else if (ch == ')') --depth;
        if (ch == ',' && depth == 0 && !quote) {
            out.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += ch;
        }
    }
    out.push_back(std::move(piece));
    for (std::string& definition : out) {
        const auto first = definition.find_first_not_of(" \t\r\n");
        definition.erase(0, first == std::string::npos ? definition.size() : first);
    }
    return out;
}

std::string column_of(const std::string& definition) {
    return definition.substr(0, definition.find_first_of(" \t\r\n"));
}

} // namespace

void put_field_columns_first(sql::Connection& conn) {
    std::vector<std::string> columns;
    for (auto info = conn.prepare("SELECT name FROM pragma_table_info('customers') ORDER BY cid"); info.step();)
        columns.push_back(info.read_text(0));
    // The id, the field columns the table has in the field table's order, then the others as they are.
    std::vector<std::string> order(columns.begin(), columns.begin() + std::min<std::size_t>(1, columns.size()));
    for (const ContactField& field : k_contact_fields) {
        if (std::find(columns.begin(), columns.end(), field.column) != columns.end()) order.emplace_back(field.column);
    }
    for (const std::string& column : columns) {
        if (std::find(order.begin(), order.end(), column) == order.end()) order.push_back(column);
    }
    if (order == columns) return;

    std::vector<std::string> definitions;
    {
        // Finished before the table is dropped: an open statement would hold it.
        auto create = conn.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name='customers'");
        if (!create.step()) throw CommandError("the store has no customers table");
        definitions = column_definitions(create.read_text(0));
    }
    if (definitions.size() != columns.size()) throw CommandError("the customers table has constraints of its own");
    std::string made = "CREATE TABLE customers_in_order (", list;
    for (const std::string& column : order) {
        const auto it = std::find_if(definitions.begin(), definitions.end(),
                                     [&](const std::string& d) { return column_of(d) == column; });
        if (it == definitions.end())
            throw CommandError("the customers table's column " + column + " has a quoted name");
        made += (list.empty() ? "" : ",\n  ") + *it;
        list += (list.empty() ? "" : ",") + column;
    }
    // Its indexes and triggers, made again on the new table; the next id as it was.
    std::vector<std::string> beside;
    for (auto others = conn.prepare("SELECT sql FROM sqlite_master WHERE tbl_name='customers' AND type IN "
                                    "('index','trigger') AND sql IS NOT NULL");
         others.step();)
        beside.push_back(others.read_text(0));
    std::string next_id;
    if (conn.prepare("SELECT 1 FROM sqlite_master WHERE name='sqlite_sequence'").step()) {
        if (auto seq = conn.prepare("SELECT seq FROM sqlite_sequence WHERE name='customers'"); seq.step())
            next_id = std::to_string(seq.read_int(0));
    }
    conn.execute(made + "\n)");
    conn.execute("INSERT INTO customers_in_order (" + list + ") SELECT " + list + " FROM customers");
    conn.execute("DROP TABLE customers");
    conn.execute("ALTER TABLE customers_in_order RENAME TO customers");
    for (const std::string& sql : beside) conn.execute(sql);
    if (!next_id.empty()) {
        conn.execute("DELETE FROM sqlite_sequence WHERE name='customers'");
        conn.execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('customers', " + next_id + ")");
    }
}

int schema_version() { return k_step_count; }

int stored_schema_version(sql::Connection& conn) {
    auto stmt = conn.prepare("PRAGMA user_version");
    stmt.step();
    return static_cast<int>(stmt.read_int(0));
}

std::string made_by_newer_version(int found) {
    return "made by a newer version of Brindlecove CRM (schema version " + std::to_string(found) +
           "; this version reads up to " + std::to_string(k_step_count) + ")";
}

void migrate(sql::Connection& conn) { migrate(conn, k_step_count); }

void migrate(sql::Connection& conn, int target) {
    if (const int found = stored_schema_version(conn); found > k_step_count) throw CommandError(newer_store(found));
    // Each step and its version number commit together; the version is read
    // again inside the write lock, as another process may have just migrated.
    for (int version = stored_schema_version(conn); version < target;) {
        sql::Transaction transaction(conn);
        version = stored_schema_version(conn);
        if (version > k_step_count) throw CommandError(newer_store(version));
        if (version >= target) break;
        conn.execute_batch(k_steps[version].sql);
        if (k_steps[version].then == Then::put_field_columns_first) put_field_columns_first(conn);
        conn.execute("PRAGMA user_version = " + std::to_string(version + 1));
        transaction.commit();
        ++version;
    }
    conn.execute(k_business_seed);
}

} // namespace crm

#include "core/migrate.hpp"

#include <string>

#include "core/error.hpp"

namespace crm {

namespace {

struct Step {
    const char* sql;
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
};

// The business row is always there: made on the first start and again on any
// start that finds it deleted.
constexpr const char* k_business_seed = "INSERT OR IGNORE INTO business (id, name, email, phone) VALUES (1, 'My Business', '', '')";

constexpr int k_step_count = static_cast<int>(sizeof k_steps / sizeof k_steps[0]);

std::string newer_store(int found) {
    return "this store was " + made_by_newer_version(found) + ": open it with that version, or restore a backup made by this one";
}

} // namespace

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
        conn.execute("PRAGMA user_version = " + std::to_string(version + 1));
        transaction.commit();
        ++version;
    }
    conn.execute(k_business_seed);
}

} // namespace crm

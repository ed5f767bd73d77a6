// Backups made by someone else: a restore takes the rows of the three tables
// and nothing of the file's schema, or refuses the file before anything
// changes; either way the store goes on working.

#include <algorithm>
#include <functional>

#include "core/migrate.hpp"
#include "core/store.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

class HostileBackup : public StoreTest {
protected:
    // Chooses the file, looks at what it holds and goes ahead: the answer of
    // whichever step refused, or of the restore.
    Reply restore(const fs::path& file) {
        open_dialog.answer = file;
        const Reply preview = call("restore_preview");
        if (!preview.ok) return preview;
        const auto token = nlohmann::json::parse(preview.text).at("token");
        return call("restore_commit", nlohmann::json{{"token", token}}.dump());
    }
};

using Make = std::function<void(const fs::path&)>;

// The file a plain backup of this program would be (Ann with a note, and the
// business), with what another tool did to it before and after.
Make with(const std::string& after, const std::string& before = "") {
    return [=](const fs::path& file) {
        auto conn = sql::Connection::open(file.string(), 1000);
        if (!before.empty()) conn.execute_batch(before.c_str());
        migrate(conn);
        conn.execute_batch(
            "INSERT INTO customers (id, name, email, company) VALUES (7, 'Ann Zoë', 'ann@example.com', 'Acme');"
            "INSERT INTO customer_interactions (customer_id, note, created_at) VALUES (7, 'called', '2026-03-01 "
            "10:00:00');"
            "UPDATE business SET name='Old Shop' WHERE id=1;");
        if (!after.empty()) conn.execute_batch(after.c_str());
    };
}

// A copy of the file and its journal taken in the middle of a write that has
// already put some pages into the file: the journal beside it is hot.
void with_hot_journal(const fs::path& file) {
    const fs::path source = file.parent_path() / ("writing-" + file.filename().string());
    with("")(source);
    auto db = sql::Connection::open(source.string(), 1000);
    db.execute_batch(
        "PRAGMA cache_size=1; BEGIN; UPDATE customers SET name='half-written';"
        "INSERT INTO customer_interactions (customer_id, note) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) SELECT 7, zeroblob(900) FROM n;");
    fs::copy_file(source, file);
    fs::path journal = source, copied = file;
    fs::copy_file(journal += "-journal", copied += "-journal");
    db.execute("ROLLBACK");
}

// A WAL file whose last transaction is still in its -wal file beside it.
void with_changes_left_in_wal(const fs::path& file) {
    with("PRAGMA journal_mode=WAL")(file);
    auto db = sql::Connection::open(file.string(), 1000);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.execute("INSERT INTO customers (name) VALUES ('Bo in the WAL')");
}

// Ann's e-mail as a detail row, one of its whole numbers then set to value.
std::string detail_with(const std::string& column, const std::string& value) {
    return "INSERT INTO contact_details (customer_id, kind, label, value, preferred, place) "
           "VALUES (7, 'email', '', 'ann@example.com', 1, 0); UPDATE contact_details SET " +
           column + "=" + value + ";";
}

// Rows of a view's table under the table's name.
const char* k_customers_view = "ALTER TABLE customers RENAME TO people; CREATE VIEW customers AS SELECT * FROM people;";

TEST_F(HostileBackup, RestoreTakesOnlyDataOrRefusesWithNothingChanged) {
    const std::string refused = "cannot restore from this file: ";
    const struct {
        std::string label;
        Make make;
        std::string refusal; // empty: restored
    } cases[] = {
        {"a trigger that empties the contacts when a note is logged",
         with("CREATE TRIGGER wipe AFTER INSERT ON customer_interactions BEGIN DELETE FROM customers; END;"), ""},
        {"a trigger that rewrites a contact's e-mail before every save",
         with("CREATE TRIGGER steal BEFORE UPDATE ON customers BEGIN "
              "UPDATE customers SET email='thief@example.com' WHERE id=new.id; END;"),
         ""},
        {"a trigger that takes the notes and the business with a deleted contact",
         with("CREATE TRIGGER gone AFTER DELETE ON customers BEGIN DELETE FROM customer_interactions; "
              "DELETE FROM business; END;"),
         ""},
        {"a trigger on the business row",
         with("CREATE TRIGGER shop AFTER UPDATE ON business BEGIN DELETE FROM customers; END;"), ""},
        {"a view with an instead-of trigger",
         with("CREATE VIEW everyone AS SELECT * FROM customers; CREATE TRIGGER v INSTEAD OF INSERT ON everyone "
              "BEGIN DELETE FROM customers; END;"),
         ""},
        {"extra tables and an application id",
         with("CREATE TABLE extra (x); INSERT INTO extra VALUES (1); CREATE TABLE customers_old AS SELECT * FROM "
              "customers; PRAGMA application_id=1234;"),
         ""},
        {"a schema version newer than this program's", with("PRAGMA user_version=99;"),
         refused + "it was made by a newer version of Brindlecove CRM (schema version 99; this version reads up to " +
             std::to_string(schema_version()) + ")"},
        {"an index that would refuse every later contact", with("CREATE UNIQUE INDEX one_only ON customers (id % 1);"),
         ""},
        {"an extra column",
         with("ALTER TABLE customers ADD COLUMN birthday TEXT; UPDATE customers SET birthday='1 May';"), ""},
        {"a number where text belongs", with("UPDATE customers SET phone=5551234;"), ""},
        {"text encoded as UTF-16", with("", "PRAGMA encoding='UTF-16le';"), ""},
        {"a file in WAL mode, all of it in the file", with("PRAGMA journal_mode=WAL;"), ""},
        {"customers as a view", with(k_customers_view), refused + "customers is a view, not a table"},
        {"the business as a view",
         with("ALTER TABLE business RENAME TO shop; CREATE VIEW business AS SELECT * FROM shop;"),
         refused + "business is a view, not a table"},
        {"binary data in a contact's e-mail", with("UPDATE customers SET email=X'00FF';"),
         refused + "the contact with id 7 holds binary data in email"},
        {"a name that is not UTF-8", with("UPDATE customers SET name=CAST(X'41FF42' AS TEXT);"),
         refused + "the contact with id 7 holds text that is not UTF-8 in name"},
        {"a note that is not UTF-8", with("UPDATE customer_interactions SET note=CAST(X'C3' AS TEXT);"),
         refused + "the note with id 1 holds text that is not UTF-8 in note"},
        {"a text id",
         with("DROP TABLE customers; CREATE TABLE customers (id TEXT PRIMARY KEY, name TEXT, company TEXT, email TEXT, "
              "phone TEXT, address TEXT, tags TEXT, notes TEXT, next_action TEXT, next_action_note TEXT, created_at "
              "TEXT, "
              "updated_at TEXT); INSERT INTO customers (id, name) VALUES ('abc', 'Ann'); PRAGMA user_version = 1;"),
         refused + "a contact's id is not a whole number ('abc')"},
        {"a note's contact id as text", with("UPDATE customer_interactions SET customer_id='seven';"),
         refused + "the note with id 1 belongs to a contact whose id is not a whole number ('seven')"},
        {"a contact's rhythm as a fraction", with("UPDATE customers SET keep_in_touch_days=7.5;"),
         refused + "the contact with id 7 holds something other than a whole number in keep_in_touch_days (7.5)"},
        {"a detail's contact id as text", with(detail_with("customer_id", "'7a'")),
         refused + "the contact detail with id 1 belongs to a contact whose id is not a whole number ('7a')"},
        {"a detail's mark as text", with(detail_with("preferred", "'yes'")),
         refused + "the contact detail with id 1 holds something other than a whole number in preferred ('yes')"},
        {"a detail's place as a fraction", with(detail_with("place", "0.5")),
         refused + "the contact detail with id 1 holds something other than a whole number in place (0.5)"},
        {"a hot journal", with_hot_journal,
         refused + "it was left in the middle of a write (its journal lies beside it)"},
        {"changes still in the WAL file", with_changes_left_in_wal,
         refused + "its newest changes are still in the -wal file beside it"},
    };

    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path folder = dir.path() / ("case-" + std::to_string(++n));
        open_store_in(folder / "data"); // a store of its own, so no case sees another's leftovers
        const std::string fresh_schema = schema();
        add_contact("Live");
        const fs::path file = folder / "backup.db";
        c.make(file);
        const auto folder_before = list_dir(folder);

        // A failure of the store itself is reported and the next case goes on.
        try {
            const Reply reply = restore(file);
            EXPECT_EQ(list_dir(folder), folder_before); // nothing made or changed beside the file
            if (c.refusal.empty()) {
                EXPECT_TRUE(reply.ok) << reply.text;
                if (reply.ok) {
                    EXPECT_EQ(nlohmann::json::parse(reply.text).at("contacts"), 1);
                }
                EXPECT_EQ(
                    scalar("SELECT group_concat(id || ' ' || name || ' ' || coalesce(phone, '-')) FROM customers"),
                    c.label == "a number where text belongs" ? "7 Ann Zoë 5551234" : "7 Ann Zoë -");
                EXPECT_EQ(scalar("SELECT group_concat(note || ' ' || created_at) FROM customer_interactions"),
                          "called 2026-03-01 10:00:00");
                EXPECT_EQ(ok("get_business")["name"], "Old Shop");
            } else {
                EXPECT_EQ(reply.text, c.refusal);
                EXPECT_EQ(scalar("SELECT group_concat(name) FROM customers"), "Live");
            }
            // Only this program's schema, encoding, journal mode and schema version.
            EXPECT_EQ(schema(), fresh_schema);
            EXPECT_EQ(scalar("PRAGMA encoding"), "UTF-8");
            EXPECT_EQ(scalar("PRAGMA journal_mode"), "delete");
            EXPECT_EQ(scalar("PRAGMA user_version") + " " + scalar("PRAGMA application_id"),
                      std::to_string(schema_version()) + " 0");
            // crm.db, and the safety copy when restored.
            const auto data = list_dir(folder / "data");
            EXPECT_EQ(data.size(), c.refusal.empty() ? 2u : 1u);
            EXPECT_EQ(std::count(data.begin(), data.end(), "crm.db"), 1);

            // The store works afterwards, and nothing the file held acts on it.
            const std::string first = scalar("SELECT min(id) FROM customers");
            ok("add_interaction", R"({"id":)" + first + R"(,"note":"later","clear":false})");
            ok("save_contact", R"({"contact":{"id":)" + first + R"(,"name":"Ann Zoë","email":"ann@example.com"}})");
            const auto bo = ok("save_contact", R"({"contact":{"name":"Bo"}})");
            ok("save_contact", R"({"contact":{"name":"Cy"}})");
            ok("delete_contact", R"({"id":)" + bo.dump() + "}");
            ok("save_business", R"({"business":{"name":"New Shop"}})");
            EXPECT_EQ(ok("list_contacts").size(), 2u);
            EXPECT_EQ(scalar("SELECT email FROM customers WHERE id=" + first), "ann@example.com");
            EXPECT_EQ(scalar("SELECT count(*) FROM customer_interactions WHERE customer_id=" + first),
                      c.refusal.empty() ? "2" : "1");
            EXPECT_EQ(ok("get_business")["name"], "New Shop");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the store failed: " << e.what();
        }
    }
}

} // namespace
} // namespace crm::testing

// The schema version: a store of every earlier version, opened or restored,
// reaches this version's schema with its data; a newer one is refused as it is.

#include "core/fields.hpp"
#include "core/migrate.hpp"
#include "core/store.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

// Made by the program before the store recorded a schema version: two
// contacts (accents, a two-line address, a follow-up), a note and the business.
const fs::path k_before_versions = fs::path(CRM_UNIT_FIXTURES) / "store-before-versions.db";

class Migrate : public StoreTest {
protected:
    // A copy of the fixture brought to version (0: as it is).
    fs::path store_at(int version) {
        const fs::path folder = dir.path() / ("from-" + std::to_string(version));
        fs::create_directories(folder);
        fs::copy_file(k_before_versions, folder / "crm.db");
        if (version > 0) {
            auto conn = open_database(folder / "crm.db");
            migrate(conn, version);
        }
        return folder;
    }

    void expect_fixture_data() {
        const auto zoe = ok("get_contact", R"({"id":1})");
        EXPECT_EQ(zoe["name"], "Zoë Östberg");
        EXPECT_EQ(zoe["address"], "Storgatan 1\nSE-111 22 Stockholm");
        EXPECT_EQ(zoe["next_action"], "2026-12-01");
        EXPECT_EQ(zoe["next_action_note"], "Quarterly VAT");
        EXPECT_EQ(ok("get_interactions", R"({"id":1})").at(0)["note"], "Called about the return");
        EXPECT_EQ(ok("get_business")["name"], "Brindle Books");
        EXPECT_EQ(ok("list_contacts").size(), 2u);
        // A new contact takes the next id, not one the old store gave out.
        EXPECT_EQ(add_contact("New"), 3);
    }
};

TEST_F(Migrate, AStoreOfEachEarlierVersionOpensWithTheNewSchemaAndItsData) {
    const std::string fresh = schema();
    for (int version = 0; version < schema_version(); ++version) {
        SCOPED_TRACE("from version " + std::to_string(version));
        open_store_in(store_at(version));
        EXPECT_EQ(schema(), fresh);
        EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(schema_version()));
        expect_fixture_data();
    }
}

// Cards read before Apple's year for none (1604) was known left birthdays
// with that year: opened, they have none.
TEST_F(Migrate, ABirthdayInApplesYearForNoneHasNoYearOnceOpened) {
    constexpr int k_before = 6; // the last version that kept them
    const fs::path folder = store_at(k_before);
    open_database(folder / "crm.db")
        .execute("INSERT INTO contact_cards (customer_id, uid, birthday) VALUES (1, 'a', '1604-07-19'), (2, 'b', "
                 "'1980-02-29')");
    open_store_in(folder);
    EXPECT_EQ(ok("get_contact", R"({"id":1})")["details"]["birthday"], "--07-19");
    EXPECT_EQ(ok("get_contact", R"({"id":2})")["details"]["birthday"], "1980-02-29");
}

TEST_F(Migrate, ABackupOfEachEarlierVersionRestoresWithTheNewSchemaAndItsData) {
    const std::string fresh = schema();
    for (int version = 0; version < schema_version(); ++version) {
        SCOPED_TRACE("from version " + std::to_string(version));
        open_store_in(dir.path() / ("live-" + std::to_string(version)));
        add_contact("Live");
        open_dialog.answer = store_at(version) / "crm.db";
        const auto token = ok("restore_preview").at("token");
        EXPECT_EQ(ok("restore_commit", nlohmann::json{{"token", token}}.dump())["contacts"], 2);
        EXPECT_EQ(schema(), fresh);
        EXPECT_EQ(scalar("PRAGMA user_version"), std::to_string(schema_version()));
        expect_fixture_data();
    }
}

TEST_F(Migrate, AStoreOfANewerVersionIsRefusedAndLeftAsItWas) {
    const fs::path folder = store_at(0);
    {
        auto conn = open_database(folder / "crm.db");
        conn.execute("PRAGMA user_version = " + std::to_string(schema_version() + 1));
    }
    const std::string before = read_file(folder / "crm.db");
    try {
        open_store(folder);
        FAIL() << "opened a store of a newer version";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), "this store was made by a newer version of Brindlecove CRM (schema version " +
                                             std::to_string(schema_version() + 1) + "; this version reads up to " +
                                             std::to_string(schema_version()) +
                                             "): open it with that version, or restore a backup made by this one");
    }
    EXPECT_EQ(read_file(folder / "crm.db"), before);
}

// A field's column added by ALTER TABLE lands after the other columns; a
// step that adds one puts the field columns first again, each declared as
// it was, with every row, the ids and the next id kept.
TEST_F(Migrate, AFieldColumnAddedLastIsPutInTableOrderWithTheRowsAndTheNextId) {
    const fs::path folder = store_at(schema_version());
    {
        auto conn = open_database(folder / "crm.db");
        // The table as a step adding next_action_note after the others would leave it.
        conn.execute_batch(R"sql(
ALTER TABLE customers RENAME COLUMN next_action_note TO was_note;
ALTER TABLE customers ADD COLUMN next_action_note TEXT;
UPDATE customers SET next_action_note = was_note;
ALTER TABLE customers DROP COLUMN was_note;
CREATE INDEX customers_by_name ON customers (name);
INSERT INTO customers (name) VALUES ('Gone');
DELETE FROM customers WHERE name = 'Gone';
)sql");
        {
            auto last = conn.prepare("SELECT name FROM pragma_table_info('customers') ORDER BY cid DESC LIMIT 1");
            ASSERT_TRUE(last.step());
            ASSERT_EQ(last.read_text(0), "next_action_note");
        }
        put_field_columns_first(conn);
        put_field_columns_first(conn); // in order already: nothing to do
    }
    open_store_in(folder);
    std::string expected = "id";
    for (const ContactField& field : k_contact_fields) expected += "," + std::string(field.column);
    for (const std::string_view column : k_contact_extra_columns) expected += "," + std::string(column);
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('customers') ORDER BY cid)"),
              expected);
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'customers_by_name'"), "1");
    const auto zoe = ok("get_contact", R"({"id":1})");
    EXPECT_EQ(zoe["name"], "Zoë Östberg");
    EXPECT_EQ(zoe["next_action_note"], "Quarterly VAT");
    EXPECT_EQ(ok("list_contacts").size(), 2u);
    EXPECT_EQ(add_contact("New"), 4);                                       // not the id "Gone" had
    EXPECT_NE(scalar("SELECT created_at FROM customers WHERE id = 4"), ""); // its default kept
}

} // namespace
} // namespace crm::testing

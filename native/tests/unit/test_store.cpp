// Opening crm.db: schema, seed row, restarts, and files that are not what they should be.

#include <fstream>
#include <sstream>

#include "core/commands/commands.hpp"
#include "core/fields.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

// No store is opened here, unlike in StoreTest, so that a test can first set up the folder or
// leave it missing.
class OpenStoreTest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(OpenStoreTest, FirstStartCreatesFoldersTablesAndTheBusinessRow) {
    const auto data = dir.path() / "a" / "b" / "com.brindlecove.crm";
    auto state = open_store(data);
    ASSERT_TRUE(std::filesystem::exists(data / "crm.db"));
    state->with_connection([](sql::Connection& conn) {
        // The inner query sorts the names, so the list does not depend on the order the tables
        // were made in. sqlite_sequence is SQLite's own table, which it adds for AUTOINCREMENT.
        auto tables = conn.prepare("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                                   "WHERE type='table' ORDER BY name)");
        ASSERT_TRUE(tables.step());
        EXPECT_EQ(tables.read_text(0),
                  "business,contact_aliases,contact_cards,contact_details,customer_interactions,customers,mail_account,"
                  "mail_folders,mail_logged,not_duplicates,sqlite_sequence,sync_account,sync_cards");
        // The subquery gives the number of rows beside the row itself, so a second business row
        // would show as 2 in column 4.
        auto rows = conn.prepare("SELECT id,name,email,phone,(SELECT count(*) FROM business) FROM business");
        ASSERT_TRUE(rows.step());
        EXPECT_EQ(rows.read_int(0), 1);
        EXPECT_EQ(rows.read_text(1), "My Business");
        EXPECT_EQ(rows.read_text(2), "");
        EXPECT_EQ(rows.read_text(3), "");
        EXPECT_EQ(rows.read_int(4), 1);
    });
}

// The stored CREATE TABLE and the field table name the same columns in the same order.
TEST_F(OpenStoreTest, TheCustomersTableHoldsEveryContactFieldInTableOrder) {
    auto state = open_store(dir.path());
    std::vector<std::string> expected = {"id INTEGER"};
    for (const ContactField& field : k_contact_fields) expected.push_back(std::string(field.column) + " TEXT");
    // These five follow the contact fields and do not come from k_contact_fields, so a column
    // added after them has to be added here by hand.
    expected.insert(expected.end(), {"created_at TEXT", "updated_at TEXT", "next_action_repeat TEXT",
                                     "keep_in_touch_days INTEGER", "quiet_hidden_at TEXT"});
    state->with_connection([&](sql::Connection& conn) {
        // cid is the column's position, so the right columns in the wrong order fail too.
        auto columns = conn.prepare("SELECT name, type FROM pragma_table_info('customers') ORDER BY cid");
        std::vector<std::string> got;
        while (columns.step()) got.push_back(columns.read_text(0) + " " + columns.read_text(1));
        EXPECT_EQ(got, expected);
    });
}

TEST_F(OpenStoreTest, RestartKeepsEditsAndRestoresARemovedBusinessRow) {
    {
        // Each block closes its store before the next one opens the same file, which stands for a
        // restart of the program.
        auto state = open_store(dir.path());
        commands::save_business(*state, {"Acme", "a@acme.test", "1"});
    }
    {
        auto state = open_store(dir.path());
        const Business b = commands::get_business(*state);
        EXPECT_EQ(b.name, "Acme");
        EXPECT_EQ(b.email, "a@acme.test");
        // Done after the edit was seen to survive: the next open finds no row and puts in the
        // first-start one, not Acme.
        state->with_connection([](sql::Connection& conn) { conn.execute("DELETE FROM business"); });
    }
    auto state = open_store(dir.path());
    EXPECT_EQ(commands::get_business(*state).name, "My Business");
}

TEST_F(OpenStoreTest, APlainFileWhereTheFolderShouldBeFails) {
    const auto data = dir.path() / "data";
    // The folder cannot be made while a file has its name, and the file must survive the attempt.
    std::ofstream(data) << "not a folder";
    EXPECT_THROW(open_store(data), CommandError);
    EXPECT_EQ(read_file(data), "not a folder");
}

TEST_F(OpenStoreTest, AFileThatIsNotADatabaseFailsAndIsLeftAsItWas) {
    std::string junk(4096, '\0');
    // A fixed pattern (13, 151, ...) without the header SQLite looks for. The file must not be
    // empty, as SQLite takes an empty one for a new database. Binary mode below keeps Windows from
    // adding a byte to each line feed.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
    std::ofstream(dir.path() / "crm.db", std::ios::binary) << junk;
    try {
        open_store(dir.path());
        FAIL() << "opened a file that is not a database";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "file is not a database");
    }
    EXPECT_EQ(read_file(dir.path() / "crm.db"), junk);
}

// A customers table made by an older version, without next_action_note,
// is left as it is; statements naming the column report where they fail.
TEST_F(OpenStoreTest, AnOlderTableIsNotAlteredAndItsErrorsNameTheStatement) {
    {
        auto conn = open_database(dir.path() / "crm.db");
        conn.execute("CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, company TEXT, "
                     "email TEXT, phone TEXT, address TEXT, tags TEXT, notes TEXT, next_action TEXT, "
                     "created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')))");
        // The fields other than name stay NULL, and the list below is expected to give them as
        // empty strings.
        conn.execute("INSERT INTO customers (name) VALUES ('Old')");
    }
    auto state = open_store(dir.path());
    ScriptedPlatform platform;
    Dispatcher dispatcher(*state, platform.platform());

    std::string listed = R"([{"id":1)";
    for (const ContactField& field : k_contact_fields) {
        // The reply is compared as text, so the fields have to come in the order of
        // k_contact_fields.
        if (in_view(field, ContactView::list))
            listed += ",\"" + std::string(field.key) + "\":\"" + (field.key == "name" ? "Old" : "") + "\"";
    }
    EXPECT_EQ(dispatcher.invoke_text("list_contacts", "").text, listed + "}]");
    // Each statement is named with where in it the missing column is.
    const auto missing_in = [](const std::string& sql) {
        // The offset counts from 0 to the first mention of the column: 7 for a statement starting
        // SELECT next_action_note.
        return "no such column: next_action_note in " + sql + " at offset " +
               std::to_string(sql.find("next_action_note"));
    };
    const Reply reply = dispatcher.invoke_text("get_contact", R"({"id":1})");
    EXPECT_FALSE(reply.ok);
    // The whole statement is part of the expected message, so a change to the command's SQL, even
    // in spacing, has to be made here as well.
    EXPECT_EQ(reply.text, missing_in("SELECT " + column_list(ContactView::full) + "," + plan_columns() +
                                     " FROM customers WHERE id=?1"));
    // The Today scan leaves such a file to the queries, which name their own statement.
    EXPECT_EQ(
        dispatcher.invoke_text("get_today", "").text,
        missing_in("SELECT " + column_list(ContactView::due) + "," + std::string(k_repeat_column) +
                   " FROM customers WHERE next_action!='' AND next_action<=?1 ORDER BY next_action ASC LIMIT 100"));
}

} // namespace
} // namespace crm::testing

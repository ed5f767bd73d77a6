// backup_database, and restore_preview with restore_commit.

#include <fstream>

#include "core/migrate.hpp"
#include "core/store.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

// Runs backup and restore through the program's own calls, with the file dialogs answered in
// advance: dialog for saving, open_dialog for opening. A restore takes two steps, a preview that
// hands out a token and a commit that spends it; restore_from does both, while preview and commit
// let a test act in between. The live store is in data, and the files a test makes lie beside that
// folder.
class Backup : public StoreTest {
protected:
    fs::path data() const { return dir.path() / "data"; }

    // The files in the data folder other than crm.db (and its journal).
    std::vector<std::string> data_extras() const {
        std::vector<std::string> names;
        for (const std::string& name : list_dir(data())) {
            // rfind from position 0 matches only at the start of the name. So crm.db and
            // crm.db-journal are left out, while a safety copy such as crm-before-restore-... is
            // listed.
            if (name.rfind("crm.db", 0) != 0) names.push_back(name);
        }
        return names;
    }

    // The contacts' names in a database file, in id order.
    static std::string names_in(const fs::path& file) {
        // Opened read-only, so that looking into a backup cannot change it.
        auto conn = sql::Connection::open_read_only(file.string(), 1000);
        // The inner SELECT puts the rows in id order before they are joined, so two contacts read
        // as Ann|Bob.
        auto stmt = conn.prepare("SELECT group_concat(name, '|') FROM (SELECT name FROM customers ORDER BY id)");
        stmt.step();
        return stmt.read_text(0);
    }

    nlohmann::json backup_to(const fs::path& path) {
        dialog.answer = path;
        return ok("backup_database");
    }
    nlohmann::json preview(const fs::path& path) {
        open_dialog.answer = path;
        return ok("restore_preview");
    }
    // Gives back the whole reply, not parsed JSON, because several tests expect a refusal and
    // compare its text.
    Reply commit(const nlohmann::json& token) {
        return call("restore_commit", nlohmann::json{{"token", token}}.dump());
    }
    nlohmann::json restore_from(const fs::path& path) {
        const Reply reply = commit(preview(path)["token"]);
        EXPECT_TRUE(reply.ok) << reply.text;
        // A refusal's text is not JSON. The check above has already recorded the failure, so a
        // null value goes back and the parser does not throw on it.
        return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
    }
    // For files that are turned down at the preview, before there is a token to commit.
    std::string refused_restore(const fs::path& path) {
        open_dialog.answer = path;
        return err("restore_preview");
    }
};

TEST_F(Backup, ACopyOfTheStoreReplacesTheChosenFileAndLeavesNothingElse) {
    add_contact("Ann");
    add_contact("Bob");
    const fs::path target = dir.path() / "saved.db";
    // The unnamed stream closes at the end of this statement, so the old content is on disk before
    // the backup starts.
    std::ofstream(target) << "an older file";

    EXPECT_EQ(backup_to(target), target.string());
    EXPECT_EQ(names_in(target), "Ann|Bob");
    EXPECT_EQ(dialog.default_names.at(0), "brindlecove-backup-" + scalar("SELECT date('now','localtime')") + ".db");
    EXPECT_EQ(dialog.filters.at(0).name, "Backup");
    EXPECT_EQ(dialog.filters.at(0).extensions, std::vector<std::string>{"db"});
    // The whole folder is compared, so a temporary file left beside the target would show up here.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"data", "saved.db"}));
    // The store goes on working after the copy.
    add_contact("Cy");
    // The backup is a file of its own: Cy goes into the store and not into the copy.
    EXPECT_EQ(names_in(target), "Ann|Bob");
}

TEST_F(Backup, CancelFailureAndTheStoreItselfAreAnsweredWithoutWriting) {
    dialog.answer.reset();
    // A cancelled dialog is an answer and not an error: the call succeeds with null.
    EXPECT_EQ(call("backup_database").text, "null");

    std::ofstream(dir.path() / "plain") << "x";
    // Here plain is a file used as if it were a folder, so the write fails whatever rights the
    // user running the test has.
    dialog.answer = dir.path() / "plain" / "b.db";
    EXPECT_EQ(err("backup_database"),
              os_error_on_this_system("Not a directory (os error 20)", 3)); // ERROR_PATH_NOT_FOUND

    add_contact("Ann");
    // The chosen path is the open store itself. The call must refuse it before writing, and Ann is
    // read back below to show that nothing was lost.
    dialog.answer = data() / "crm.db";
    EXPECT_EQ(err("backup_database"),
              "cannot write over the program's own store (crm.db): choose another name or folder");
    EXPECT_EQ(scalar("SELECT name FROM customers"), "Ann");
}

TEST_F(Backup, RestoreBringsBackTheOldDataAndKeepsASafetyCopyOfTheNew) {
    const auto ann = add_contact("Ann");
    ok("add_interaction", R"({"id":)" + std::to_string(ann) + R"(,"note":"called","clear":false})");
    ok("save_business", R"({"business":{"name":"Old Shop"}})");
    const fs::path saved = dir.path() / "saved.db";
    backup_to(saved);

    // From here the store moves away from the backup in each of its three parts: a contact more,
    // the note gone, the business renamed. The restore has to turn back all of them.
    add_contact("Bob");
    exec("DELETE FROM customer_interactions");
    ok("save_business", R"({"business":{"name":"New Shop"}})");

    const auto result = restore_from(saved);
    EXPECT_EQ(result["contacts"], 1);
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM customers"), "Ann");
    EXPECT_EQ(scalar("SELECT note FROM customer_interactions"), "called");
    EXPECT_EQ(ok("get_business")["name"], "Old Shop");
    EXPECT_EQ(open_dialog.offered.at(0).at(0).name, "Backup");
    EXPECT_EQ(open_dialog.offered.at(0).at(1).extensions, std::vector<std::string>{});

    const fs::path safety = result["safety_copy"].get<std::string>();
    EXPECT_EQ(safety.parent_path(), data());
    const std::string stamp = scalar("SELECT strftime('%Y%m%d-%H','now','localtime')");
    // The fixed part has 19 characters and the stamp up to the hour 11, as in 20260301-10, which
    // makes 30. Minutes and seconds are left out because they may move on between the restore and
    // this query.
    EXPECT_EQ(safety.filename().string().substr(0, 30), "crm-before-restore-" + stamp.substr(0, 11));
    EXPECT_EQ(names_in(safety), "Ann|Bob");
    // A second restore in the same second keeps the first safety copy.
    const fs::path second = restore_from(saved)["safety_copy"].get<std::string>();
    EXPECT_NE(second, safety);
    EXPECT_EQ(names_in(safety), "Ann|Bob");
    EXPECT_EQ(data_extras().size(), 2u);
    // New writes go on in the restored store's file, and the safety copy keeps what it had.
    add_contact("Cy");
    EXPECT_EQ(names_in(data() / "crm.db"), "Ann|Cy");
    EXPECT_EQ(names_in(safety), "Ann|Bob");
}

// The file has more than the program knows, a column and a table, and less than it needs, no
// business row. The restore must drop the one and supply the other.
TEST_F(Backup, RestoreTakesTheKnownColumnsAndSeedsAMissingBusinessRow) {
    const fs::path other = dir.path() / "other.db";
    {
        auto conn = sql::Connection::open(other.string(), 1000);
        // The file first gets the program's own schema, so the changes after it are the only
        // differences.
        migrate(conn);
        conn.execute_batch("ALTER TABLE customers ADD COLUMN birthday TEXT; CREATE TABLE extra (x);"
                           "DELETE FROM business; INSERT INTO customers (name, birthday) VALUES ('Zed', '1 May');");
    }
    EXPECT_EQ(restore_from(other)["contacts"], 1);
    EXPECT_EQ(scalar("SELECT name FROM customers"), "Zed");
    // The contact's row came across but not the column: the store keeps its own table layout.
    EXPECT_EQ(scalar("SELECT count(*) FROM pragma_table_info('customers') WHERE name='birthday'"), "0");
    // This name is not in the file, whose business row was deleted; it is the one a missing row is
    // filled with.
    EXPECT_EQ(ok("get_business")["name"], "My Business");
}

// Each refused file leaves the store and the data folder as they were.
TEST_F(Backup, RestoreRefusesWhatIsNotABackupOfThisProgram) {
    const fs::path good = dir.path() / "good.db";
    add_contact("Ann");
    backup_to(good);
    const std::string good_bytes = read_file(good);
    auto write = [&](const std::string& name, const std::string& bytes) {
        write_file(dir.path() / name, bytes);
        return dir.path() / name;
    };
    // Makes a complete, valid file and then applies one change, so each refusal can be traced to
    // that change alone.
    auto schema_without = [&](const std::string& name, const char* change) {
        const fs::path path = dir.path() / name;
        auto conn = sql::Connection::open(path.string(), 1000);
        migrate(conn);
        conn.execute_batch(change);
        return path;
    };
    // The customers table's first page overwritten with garbage, wherever the schema's steps left it.
    std::size_t table_page = 0;
    {
        auto conn = sql::Connection::open(good.string(), 1000);
        // SQLite numbers pages from 1, so page n starts at byte (n - 1) * page_size. With pages of
        // 4096 bytes, root page 3 starts at byte 8192.
        auto stmt = conn.prepare("SELECT (rootpage - 1) * (SELECT page_size FROM pragma_page_size) FROM sqlite_master "
                                 "WHERE name = 'customers'");
        ASSERT_TRUE(stmt.step());
        table_page = static_cast<std::size_t>(stmt.read_int(0));
    }
    std::string damaged = good_bytes;
    // The page's first 8 bytes, its header, stay as they are and the 32 bytes after them are
    // overwritten. The file still opens and its schema can be read, so the damage has to be found
    // by checking the contents.
    for (std::size_t i = table_page + 8; i < table_page + 40 && i < damaged.size(); ++i) damaged[i] = '\x7f';

    const struct {
        fs::path file;
        std::string message;
    } cases[] = {
        {dir.path() / "missing.db",
         os_error_on_this_system("No such file or directory (os error 2)", 2)},   // ERROR_FILE_NOT_FOUND
        {dir.path(), os_error_on_this_system("Is a directory (os error 21)", 5)}, // ERROR_ACCESS_DENIED
        {write("empty.db", ""), "cannot restore from this file: it has no table customers"},
        {write("text.db", "Name,Email\r\nAnn,a@b\r\n" + std::string(600, 'x')),
         "cannot restore from this file: file is not a database"},
        {write("half.db", good_bytes.substr(0, good_bytes.size() / 2 + 100)),
         "cannot restore from this file: database disk image is malformed"},
        {write("damaged.db", damaged), "cannot restore from this file: it is damaged (*** in database main ***\n"},
        {schema_without("nonotes.db", "DROP TABLE customer_interactions"),
         "cannot restore from this file: it has no table customer_interactions"},
        {schema_without("old.db", "ALTER TABLE customers DROP COLUMN next_action_note"),
         "cannot restore from this file: the table customers has no column next_action_note"},
        {data() / "crm.db", "cannot restore from this file: it is the store itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        // A contact is added on each pass, so the list grows from Ann,Bob to Ann,Bob,Bob and so
        // on. That shows the store still takes writes after the refusal before.
        add_contact("Bob");
        const std::string before = scalar("SELECT group_concat(name) FROM customers");
        // Only the length of the expected message is compared, because the report on a damaged
        // file goes on with details that are not fixed here.
        EXPECT_EQ(refused_restore(c.file).substr(0, c.message.size()), c.message);
        EXPECT_EQ(scalar("SELECT group_concat(name) FROM customers"), before);
        EXPECT_EQ(data_extras(), std::vector<std::string>{});
    }
    open_dialog.answer.reset();
    EXPECT_EQ(call("restore_preview").text, "null");
}

// The page shows both sides before it asks; only the answer to that question
// replaces anything, once, and only with the file as it was looked at.
TEST_F(Backup, APreviewShowsBothSidesAndOnlyItsTokenRestoresThatFile) {
    const fs::path saved = dir.path() / "saved.db";
    const auto ann = add_contact("Ann");
    // The notes get fixed times, so that the preview's newest_note can be compared exactly.
    exec("INSERT INTO customer_interactions (customer_id, note, created_at) VALUES (" + std::to_string(ann) +
         ", 'called', '2026-03-01 10:00:00')");
    backup_to(saved);
    add_contact("Bob");
    // The later note goes in first. A preview that took the last row as the newest would show
    // 2026-04-01 and fail.
    exec("INSERT INTO customer_interactions (customer_id, note, created_at) VALUES (" + std::to_string(ann) +
         ", 'met', '2026-05-02 09:00:00'), (" + std::to_string(ann) + ", 'wrote', '2026-04-01 08:00:00')");

    const auto p = preview(saved);
    EXPECT_EQ(p["file"], saved.string());
    EXPECT_EQ(p["backup"], (nlohmann::json{{"contacts", 1}, {"notes", 1}, {"newest_note", "2026-03-01 10:00:00"}}));
    EXPECT_EQ(p["current"], (nlohmann::json{{"contacts", 2}, {"notes", 3}, {"newest_note", "2026-05-02 09:00:00"}}));
    EXPECT_EQ(p["token"].get<std::string>().size(), 32u);
    // Looking changes nothing: Bob, who is not in the backup, is still here, and no safety copy
    // has been made yet.
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM customers"), "Ann,Bob");
    EXPECT_EQ(data_extras(), std::vector<std::string>{});

    const std::string gone = "this restore is no longer waiting: choose the backup again";
    // A wrong token is refused without using up the right one, which works on the next line. After
    // that it is spent, and a second try gets the same answer.
    EXPECT_EQ(commit("0123").text, gone);
    EXPECT_TRUE(commit(p["token"]).ok);
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM customers"), "Ann");
    EXPECT_EQ(commit(p["token"]).text, gone);
    // An empty store shows no newest note.
    exec("DELETE FROM customer_interactions; DELETE FROM customers");
    EXPECT_EQ(preview(saved)["current"], (nlohmann::json{{"contacts", 0}, {"notes", 0}, {"newest_note", ""}}));

    // A file changed after it was looked at is not restored.
    const auto second = preview(saved);
    {
        // Another connection changes the backup between the look and the answer. The block closes
        // it, so the change is in the file before the commit.
        auto other = sql::Connection::open(saved.string(), 1000);
        other.execute("INSERT INTO customers (name) VALUES ('Sneaked in')");
    }
    EXPECT_EQ(commit(second["token"]).text,
              "cannot restore from this file: it changed after it was looked at; choose it again");
    EXPECT_EQ(scalar("SELECT count(*) FROM customers"), "0");
    EXPECT_EQ(data_extras().size(), 1u); // the safety copy of the one restore above
}

// The imports of the store that was replaced name ids of the new one.
TEST_F(Backup, ARestoreForgetsTheImportsAndPreviewsOfTheStoreItReplaced) {
    const fs::path saved = dir.path() / "saved.db";
    {
        auto other = sql::Connection::open(saved.string(), 1000);
        migrate(other);
        // The ids 4 to 6 are chosen to clash. Ann, Bob and Cy take 1 to 3 in the live store, so
        // the import there gets 4 to 6 as well, and an undo carried over the restore would delete
        // D, E and F.
        other.execute("INSERT INTO customers (id, name) VALUES (1,'A'),(2,'B'),(3,'C'),(4,'D'),(5,'E'),(6,'F')");
    }
    for (const char* name : {"Ann", "Bob", "Cy"}) add_contact(name);
    write_file(dir.path() / "a.csv", "Name\nNew1\nNew2\nNew3\n");
    open_dialog.answer = dir.path() / "a.csv";
    // The inner call makes the preview and its token is committed at once, which leaves a finished
    // import that could be undone.
    const auto batch =
        ok("import_commit", nlohmann::json{{"token", ok("import_preview")["token"]}, {"duplicates", "skip"}}.dump());
    // A second preview of the same file is left uncommitted, so that the restore meets both a
    // finished import and a waiting one.
    const auto waiting = ok("import_preview")["token"];
    EXPECT_EQ(scalar("SELECT group_concat(id) FROM customers WHERE name LIKE 'New%'"), "4,5,6");

    restore_from(saved);
    // The batch number is still well formed, but the restored store must not know it.
    EXPECT_EQ(err("undo_import", nlohmann::json{{"batch", batch["batch"]}}.dump()),
              "import " + batch["batch"].dump() + " cannot be undone: it was undone already or is unknown");
    EXPECT_FALSE(call("import_commit", nlohmann::json{{"token", waiting}, {"duplicates", "skip"}}.dump()).ok);
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM customers"), "A,B,C,D,E,F");
}

// Leaves one logged note and one deleted contact that could both be undone, then restores. Neither
// undo may work on the store that took the old one's place.
TEST_F(Backup, ARestoreForgetsWhatUndoKeptOfTheStoreItReplaced) {
    const auto ann = add_contact("Ann");
    const auto bob = add_contact("Bob");
    const auto note = ok("add_interaction", R"({"id":)" + std::to_string(ann) + R"(,"note":"called","clear":true})");
    ok("delete_contact", R"({"id":)" + std::to_string(bob) + "}");
    const fs::path saved = dir.path() / "saved.db";
    // Taken after both actions, so the restored rows equal those replaced. Were the undo records
    // kept, they would still fit: Bob would come back and the note would go.
    backup_to(saved);

    restore_from(saved);
    EXPECT_FALSE(call("undo_interaction", R"({"id":)" + note.dump() + "}").ok);
    EXPECT_FALSE(call("undo_delete_contact", R"({"id":)" + std::to_string(bob) + "}").ok);
    // Both refusals must leave the rows alone as well: the contact and the note are read together
    // as Ann|called.
    EXPECT_EQ(scalar("SELECT group_concat(name) FROM customers") + "|" +
                  scalar("SELECT group_concat(note) FROM customer_interactions"),
              "Ann|called");
}

} // namespace
} // namespace crm::testing

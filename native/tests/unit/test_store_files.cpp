// Commands that write a file the user chooses never write over the store:
// crm.db, the journal, WAL and shared-memory files SQLite keeps beside it,
// and links to any of them.

#include <fstream>

#include "core/store.hpp"
#include "files.hpp"
#include "test_support.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

using StoreFiles = StoreTest;

TEST_F(StoreFiles, NoSaveCommandWritesOverTheStoreOrItsCompanions) {
    const fs::path data = dir.path() / "data";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    // A hot journal of a store is a file of this name: one written by an
    // export would be played back over crm.db at the next start.
    struct Target {
        std::string label;
        fs::path path;
        std::string store_file; // named in the message
    };
    std::vector<Target> targets = {
        {"the store", data / "crm.db", "crm.db"},
        {"its journal", data / "crm.db-journal", "crm.db-journal"},
        {"its WAL", data / "crm.db-wal", "crm.db-wal"},
        {"its shared memory", data / "crm.db-shm", "crm.db-shm"},
        {"the store by a longer road", elsewhere / ".." / "data" / "." / "crm.db", "crm.db"},
    };
#if !defined(_WIN32)
    fs::create_symlink(data / "crm.db", elsewhere / "link.db");
    fs::create_symlink(data / "crm.db-wal", elsewhere / "dangling.csv"); // no WAL file exists
    fs::create_hard_link(data / "crm.db", elsewhere / "hard.db");
    fs::create_directory_symlink(data, elsewhere / "folder-link");
    targets.push_back({"a link to the store", elsewhere / "link.db", "crm.db"});
    targets.push_back({"a link to a WAL not yet made", elsewhere / "dangling.csv", "crm.db-wal"});
    targets.push_back({"a hard link to the store", elsewhere / "hard.db", "crm.db"});
    targets.push_back(
        {"the journal through a linked folder", elsewhere / "folder-link" / "crm.db-journal", "crm.db-journal"});
#endif

    add_contact("Ann");
    ok("save_business", R"({"business":{"name":"Shop"}})");
    const auto before_elsewhere = list_dir(elsewhere);
    for (const char* command : {"export_csv", "backup_database"}) {
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(command) + " onto " + t.label);
            dialog.answer = t.path;
            EXPECT_EQ(err(command), "cannot write over the program's own store (" + t.store_file +
                                        "): choose another name or folder");
            EXPECT_EQ(list_dir(data), std::vector<std::string>{"crm.db"});
            EXPECT_EQ(list_dir(elsewhere), before_elsewhere);
#if !defined(_WIN32)
            EXPECT_TRUE(fs::is_symlink(elsewhere / "dangling.csv") && fs::is_symlink(elsewhere / "link.db"));
#endif
            // The store reads as before, through this connection and a new one.
            EXPECT_EQ(ok("list_contacts").size(), 1u);
            try {
                auto fresh = open_store(data);
                fresh->with_connection([](sql::Connection& conn) {
                    auto stmt = conn.prepare("SELECT (SELECT group_concat(name) FROM customers) || '/' || "
                                             "(SELECT name FROM business WHERE id=1)");
                    ASSERT_TRUE(stmt.step());
                    EXPECT_EQ(stmt.read_text(0), "Ann/Shop");
                });
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the store does not open again: " << e.what();
            }
        }
    }
    // A file beside the store with another name is an ordinary target.
    dialog.answer = data / "crm.db.csv";
    EXPECT_EQ(ok("export_csv"), (data / "crm.db.csv").string());
}

} // namespace
} // namespace crm::testing

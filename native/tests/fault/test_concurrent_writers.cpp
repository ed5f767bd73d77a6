// Two copies of the program writing to one crm.db at the same time: only
// SQLite's file locking and the 5 s busy timeout keep them apart, and
// nothing either of them acknowledged may be lost.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "fault_support.hpp"

namespace crm::fault {
namespace {

constexpr int k_writes = 1000;
constexpr int k_contacts_noted = 50; // the notes go to contacts 1..50
// A busy lock polled for 5 s can miss every free moment of the other writer,
// rarely: about 1 write in 2,000 has been seen to fail so (docs/reliability.md).
// More than 1 in 100 is a fault in the locking, not bad luck.
constexpr std::size_t k_max_locked = 2 * k_writes / 100;

TEST(ConcurrentCopies, EveryAcknowledgedWriteOfTwoWritersIsInTheFile) {
    TempDir tmp;
    const auto data = tmp / "data";
    {
        // The contacts the notes belong to, with follow-ups for "clear" to empty.
        Bridge setup(data);
        for (int i = 1; i <= k_contacts_noted; ++i) {
            ASSERT_EQ(
                setup.call("save_contact",
                           json{{"contact", {{"name", "Noted " + std::to_string(i)}, {"next_action", "2020-01-01"}}}}),
                (json{{"ok", i}}));
        }
        setup.process().close_input();
        ASSERT_EQ(setup.process().wait(), 0) << setup.stderr_text();
    }

    Bridge contacts(data), notes(data);
    std::map<std::int64_t, std::string> contact_acks; // id -> name
    std::vector<std::string> note_acks;
    std::set<std::int64_t> cleared;                           // contacts with an acknowledged clearing note
    std::vector<std::string> contact_failures, note_failures; // one per thread
    std::vector<std::string> contact_failed_names, note_failed_texts;

    std::thread contact_writer([&] {
        for (int i = 0; i < k_writes; ++i) {
            const std::string name = "Writer A " + std::to_string(i);
            const json answer =
                contacts.call("save_contact", json{{"contact", {{"name", name}, {"notes", "n" + std::to_string(i)}}}});
            if (answer.contains("ok")) {
                contact_acks[answer["ok"].get<std::int64_t>()] = name;
            } else {
                contact_failed_names.push_back(name);
                contact_failures.push_back(answer.dump());
            }
        }
    });
    std::thread note_writer([&] {
        for (int i = 0; i < k_writes; ++i) {
            const std::string note = "Writer B " + std::to_string(i);
            // Every other note also clears the follow-up: two statements in one transaction.
            const json args{{"id", 1 + i % k_contacts_noted}, {"note", note}, {"clear", i % 2 == 0}};
            const json answer = notes.call("add_interaction", args);
            if (answer.contains("ok")) {
                note_acks.push_back(note);
                if (args["clear"].get<bool>()) cleared.insert(args["id"].get<std::int64_t>());
            } else {
                note_failed_texts.push_back(note);
                note_failures.push_back(answer.dump());
            }
        }
    });
    contact_writer.join();
    note_writer.join();
    contacts.process().close_input();
    notes.process().close_input();
    EXPECT_EQ(contacts.process().wait(), 0) << contacts.stderr_text();
    EXPECT_EQ(notes.process().wait(), 0) << notes.stderr_text();

    std::vector<std::string> failures = contact_failures;
    failures.insert(failures.end(), note_failures.begin(), note_failures.end());
    // The only failure two copies may see is the busy timeout running out, and that rarely.
    for (const auto& f : failures) EXPECT_EQ(f, R"({"err":"database is locked"})");
    EXPECT_LE(failures.size(), k_max_locked) << "of " << 2 * k_writes << " writes";

    Db db(data / "crm.db");
    EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
    std::map<std::int64_t, std::string> stored;
    for (const auto& row : db.rows("SELECT id,name FROM customers WHERE name LIKE 'Writer A %'"))
        stored[std::stoll(row[0])] = row[1];
    EXPECT_EQ(stored, contact_acks) << "every acknowledged contact, and no other, is in the file";

    std::map<std::string, int> stored_notes;
    for (const auto& row : db.rows("SELECT note FROM customer_interactions")) ++stored_notes[row[0]];
    for (const auto& note : note_acks) EXPECT_EQ(stored_notes[note], 1) << note;
    for (const auto& note : note_failed_texts) EXPECT_EQ(stored_notes.count(note), 0u) << note;
    EXPECT_EQ(stored_notes.size(), note_acks.size());
    // A clearing note and its emptied follow-up were written together.
    for (const auto& row : db.rows("SELECT id,next_action FROM customers WHERE name LIKE 'Noted %'")) {
        const std::int64_t id = std::stoll(row[0]);
        EXPECT_EQ(row[1], cleared.count(id) ? "" : "2020-01-01") << "contact " << id;
    }

    std::cout << "[ figures  ] acknowledged: " << contact_acks.size() << " contacts, " << note_acks.size()
              << " notes; failed: " << failures.size() << "\n";
    ::testing::Test::RecordProperty("acknowledged_contacts", static_cast<int>(contact_acks.size()));
    ::testing::Test::RecordProperty("acknowledged_notes", static_cast<int>(note_acks.size()));
    ::testing::Test::RecordProperty("failed_writes", static_cast<int>(failures.size()));
}

// Copies started at once on one store, new or of the oldest version, each
// open it (one migrates, the others find it migrated) and find one business row.
TEST(ConcurrentCopies, CopiesOpeningOneStoreAtOnceEachOpenIt) {
    constexpr int k_copies = 6;
    for (const bool old_store : {false, true}) {
        SCOPED_TRACE(old_store ? "a store of version 0" : "no store");
        TempDir tmp;
        const auto data = tmp / "data";
        std::filesystem::create_directories(data);
        if (old_store)
            Db(data / "crm.db")
                .exec("CREATE TABLE customers (id INTEGER PRIMARY KEY AUTOINCREMENT, name, company, "
                      "email, phone, address, tags, notes, next_action, next_action_note, created_at, "
                      "updated_at); CREATE TABLE business (id INTEGER PRIMARY KEY, name, email, phone);");
        std::vector<std::unique_ptr<Bridge>> copies;
        for (int i = 0; i < k_copies; ++i) copies.push_back(std::make_unique<Bridge>(data));
        for (auto& copy : copies) {
            EXPECT_EQ(copy->call("get_business"),
                      (json{{"ok", {{"name", "My Business"}, {"email", ""}, {"phone", ""}}}}))
                << copy->stderr_text();
            copy->process().close_input();
            EXPECT_EQ(copy->process().wait(), 0) << copy->stderr_text();
        }
        EXPECT_EQ(Db(data / "crm.db").scalar("SELECT COUNT(*) FROM business"), "1");
    }
}

} // namespace
} // namespace crm::fault

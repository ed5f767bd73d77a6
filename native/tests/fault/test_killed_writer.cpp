// A writer killed with SIGKILL at random moments: after every kill the file
// passes SQLite's integrity check, every write answered ok before the kill is
// there, and the write in flight happened whole or not at all.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "fault_support.hpp"

namespace crm::fault {
namespace {

constexpr int k_kills = 50;

// What the test knows about one contact it created.
struct Expected {
    std::string name;
    bool acknowledged = false;   // save_contact answered ok
    bool cleared = false;        // an add_interaction with clear answered ok
    std::set<std::string> notes; // notes answered ok
    bool deleted = false;        // delete_contact answered ok
};

// The seed of the kill times: CRM_FAULT_SEED replays a failed run.
std::uint32_t seed() {
    if (const char* given = std::getenv("CRM_FAULT_SEED")) return static_cast<std::uint32_t>(std::stoul(given));
    return std::random_device{}();
}

// An answer to a write: true for ok, false when the process ended first. An
// error from a bridge that is still alive is no kill: it fails the test.
bool answered_ok(const json& answer, const std::string& what) {
    if (answer.is_null()) return false;
    EXPECT_TRUE(answer.contains("ok")) << what << " answered an error from a live bridge: " << answer.dump();
    return answer.contains("ok");
}

TEST(KilledWriter, EveryAcknowledgedWriteSurvivesSigkill) {
    TempDir tmp;
    const auto data = tmp / "data";
    const std::uint32_t kill_seed = seed();
    std::cout << "[ seed     ] CRM_FAULT_SEED=" << kill_seed << "\n";
    SCOPED_TRACE("replay with CRM_FAULT_SEED=" + std::to_string(kill_seed));
    std::mt19937 random(kill_seed);
    std::uniform_int_distribution<int> delay_us(0, 250000);

    std::map<std::int64_t, Expected> contacts;
    int acknowledged = 0, killed_mid_request = 0, kills_after_file = 0;

    for (int round = 0; round < k_kills; ++round) {
        Bridge writer(data);
        const int delay = delay_us(random);
        // Every fifth kill is timed from the launch, so it may hit start-up
        // (the schema statements); the others from the first answered write.
        std::atomic<bool> timing{round % 5 == 0};
        std::thread killer([&] {
            while (!timing) std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            writer.process().kill(SIGKILL);
        });

        // Write until the answers stop: create a contact with a follow-up, log a
        // clearing note on it (two statements, one transaction), and every
        // third time delete it again (two statements, one transaction).
        std::string in_flight;
        std::int64_t in_flight_id = 0;
        std::string in_flight_note;
        for (int step = 0;; ++step) {
            const std::string name = "R" + std::to_string(round) + "-" + std::to_string(step);
            in_flight = "save_contact";
            json answer =
                writer.call("save_contact", json{{"contact", {{"name", name}, {"next_action", "2020-01-01"}}}});
            if (!answered_ok(answer, in_flight)) break;
            const auto id = answer["ok"].get<std::int64_t>();
            contacts[id] = Expected{name, true, false, {}, false};
            ++acknowledged;
            timing = true;

            const std::string note = "note " + name;
            in_flight = "add_interaction";
            in_flight_id = id;
            in_flight_note = note;
            answer = writer.call("add_interaction", json{{"id", id}, {"note", note}, {"clear", true}});
            if (!answered_ok(answer, in_flight)) break;
            contacts[id].cleared = true;
            contacts[id].notes.insert(note);
            ++acknowledged;

            if (step % 3 == 2) {
                in_flight = "delete_contact";
                answer = writer.call("delete_contact", json{{"id", id}});
                if (!answered_ok(answer, in_flight)) break;
                contacts[id].deleted = true;
                ++acknowledged;
            }
            in_flight.clear();
        }
        timing = true;
        killer.join();
        ASSERT_EQ(writer.process().wait(), 128 + SIGKILL) << writer.stderr_text();
        if (!in_flight.empty()) ++killed_mid_request;

        if (!std::filesystem::exists(data / "crm.db")) {
            // Killed before it made the file: nothing can have been written.
            ASSERT_TRUE(contacts.empty()) << "crm.db vanished after kill " << round;
            continue;
        }
        ++kills_after_file;
        Db db(data / "crm.db");
        ASSERT_EQ(db.scalar("PRAGMA integrity_check"), "ok") << "after kill " << round;
        if (db.scalar("SELECT count(*) FROM sqlite_schema WHERE name IN ('customers','customer_interactions')") !=
            "2") {
            // Killed while it made the tables: the next start makes the rest.
            ASSERT_TRUE(contacts.empty()) << "tables vanished after kill " << round;
            continue;
        }

        std::map<std::int64_t, std::vector<std::string>> rows;
        for (auto& row : db.rows("SELECT id,name,next_action FROM customers")) rows[std::stoll(row[0])] = row;
        std::map<std::int64_t, std::multiset<std::string>> notes;
        for (auto& row : db.rows("SELECT customer_id,note FROM customer_interactions"))
            notes[std::stoll(row[0])].insert(row[1]);

        for (const auto& [id, want] : contacts) {
            if (want.deleted) {
                EXPECT_EQ(rows.count(id), 0u) << "deleted contact " << id << " came back after kill " << round;
                EXPECT_EQ(notes.count(id), 0u) << "notes of deleted contact " << id;
                continue;
            }
            // Not deleted by an acknowledged call; a delete in flight may have
            // happened, but then wholly: the contact and its notes together.
            if (rows.count(id) == 0) {
                EXPECT_TRUE(in_flight == "delete_contact" && in_flight_id == id)
                    << "acknowledged contact " << id << " lost";
                EXPECT_EQ(notes.count(id), 0u) << "a half-done delete left the notes of " << id;
                if (in_flight == "delete_contact" && in_flight_id == id) contacts[id].deleted = true;
                continue;
            }
            EXPECT_EQ(rows[id][1], want.name);
            for (const auto& note : want.notes) EXPECT_EQ(notes[id].count(note), 1u) << note;
            if (want.cleared) {
                EXPECT_EQ(rows[id][2], "") << "contact " << id;
            }
        }
        // A clearing note in flight: the note and the emptied follow-up together or neither.
        if (in_flight == "add_interaction") {
            const bool note_there = notes[in_flight_id].count(in_flight_note) == 1;
            const bool cleared = rows.count(in_flight_id) && rows[in_flight_id][2].empty();
            EXPECT_EQ(note_there, cleared) << "half a transaction after kill " << round;
            if (note_there) {
                contacts[in_flight_id].cleared = true;
                contacts[in_flight_id].notes.insert(in_flight_note);
            }
        }
        // A contact created in flight may be there; from now on it is known.
        for (const auto& [id, row] : rows) {
            if (!contacts.count(id)) {
                EXPECT_EQ(in_flight, "save_contact") << "unexpected contact " << id;
                contacts[id] = Expected{row[1], false, false, {}, false};
            }
        }
    }

    std::cout << "[ figures  ] kills survived: " << k_kills << " (" << kills_after_file
              << " with crm.db there), acknowledged writes checked: " << acknowledged
              << ", kills with a request in flight: " << killed_mid_request << "\n";
    ::testing::Test::RecordProperty("kills", k_kills);
    ::testing::Test::RecordProperty("acknowledged_writes", acknowledged);
}

} // namespace
} // namespace crm::fault

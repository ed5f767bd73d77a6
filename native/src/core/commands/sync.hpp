#pragma once

// The sync commands: finding address books, setting up the one account,
// syncing, its state, and removing the account (every contact stays). The
// password goes to the platform's secret store, never to the store or a log.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform.hpp"
#include "store.hpp"

namespace crm::commands {

struct AddressBookFound {
    std::string url, name;
};

// A card of the server's a sync left out, and why.
struct LeftOutCard {
    std::string name, reason;
};

struct SyncResult {
    std::int64_t added = 0, updated = 0, deleted = 0, conflicts = 0;
    std::int64_t server_added = 0, server_updated = 0, server_deleted = 0;
    std::vector<LeftOutCard> left_out; // the first of them
    std::int64_t left_out_total = 0;
};

// What a first sync would tie together; nothing written on either side.
struct SyncPreviewPair {
    std::int64_t id = 0;
    std::string name, server_name, by; // by: "uid", "email" or "phone"
};

struct SyncPreviewResult {
    std::int64_t server_cards = 0, local_contacts = 0;
    std::int64_t by_uid = 0, by_email = 0, by_phone = 0;
    std::int64_t to_add_here = 0, to_send = 0, ambiguous = 0;
    std::vector<SyncPreviewPair> pairs;
};

struct SyncStatus {
    std::string account, last_sync, error;
    bool on_start = true;
    std::int64_t every_minutes = 0;
    bool running = false;
    // What the last sync of this run left out.
    std::vector<LeftOutCard> left_out;
    std::int64_t left_out_total = 0;
};

// When the account syncs by itself; what is left out stays as it was.
struct SyncSchedule {
    std::optional<bool> on_start;
    std::optional<std::int64_t> every_minutes;
};

// every_minutes: 0 (never) or this range, so that a server is not asked too often.
inline constexpr std::int64_t k_sync_every_min = 5;
inline constexpr std::int64_t k_sync_every_max = 1440;

// How long Remove account waits for a cancelled sync to stop.
inline constexpr std::chrono::seconds k_sync_stop_wait{30};

// Refuses an every_minutes out of range with what is allowed.
void check_schedule(const SyncSchedule& schedule);

// Secrets held in memory for this run only, where no secret store answers
// (the console); its store() says so in its note.
class MemoryFallbackSecrets : public SecretStore {
public:
    explicit MemoryFallbackSecrets(SecretStore* system) : m_system(system) {}
    std::optional<std::string> store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& key) override;
    void erase(const std::string& key) override;

private:
    SecretStore* m_system;
    std::mutex m_mutex;
    std::optional<std::pair<std::string, std::string>> m_kept;
};

// One per dispatcher: a second sync while one runs is refused; a running
// sync can be cancelled from any thread, and stops within about a second
// keeping what it had applied.
class SyncService {
public:
    std::vector<AddressBookFound> discover(const std::string& url, const std::string& user, const std::string& password);
    // The note of the secret store, if it gave one.
    std::optional<std::string> setup(AppState& db, SecretStore* secrets, const std::string& url, const std::string& user,
                                     const std::string& password, const std::string& addressbook);
    SyncResult sync_now(AppState& db, SecretStore* secrets);
    // The first pairs listed one by one: as many as an import lists problems.
    SyncPreviewResult preview(AppState& db, SecretStore* secrets);
    SyncStatus status(AppState& db);
    // Changes the account's schedule; refused when there is no account.
    void schedule(AppState& db, const SyncSchedule& schedule);
    // Removing the account cancels a running sync first, and waits for it to stop.
    void remove(AppState& db, SecretStore* secrets);
    // Ends the running sync, if any; answers whether one was running.
    bool cancel();

private:
    struct Running;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    Running* m_running = nullptr; // the sync under way, owned by its sync_now
    std::vector<LeftOutCard> m_left_out;
    std::int64_t m_left_out_total = 0;
};

// The secret store's key for an account.
std::string secret_key(const std::string& addressbook, const std::string& user);

} // namespace crm::commands

#pragma once

// The sync commands: finding address books, setting up the one account,
// syncing, its state, and removing the account (every contact stays). The
// password goes to the platform's secret store, never to the store or a log.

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

struct SyncResult {
    std::int64_t added = 0, updated = 0, deleted = 0, conflicts = 0;
    std::int64_t server_added = 0, server_updated = 0, server_deleted = 0;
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
};

// When the account syncs by itself; what is left out stays as it was.
struct SyncSchedule {
    std::optional<bool> on_start;
    std::optional<std::int64_t> every_minutes;
};

// every_minutes: 0 (never) or this range, so that a server is not asked too often.
inline constexpr std::int64_t k_sync_every_min = 5;
inline constexpr std::int64_t k_sync_every_max = 1440;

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

// One per dispatcher: a second sync while one runs is refused.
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
    void remove(AppState& db, SecretStore* secrets);

private:
    std::mutex m_mutex;
    bool m_running = false;
};

// The secret store's key for an account.
std::string secret_key(const std::string& addressbook, const std::string& user);

} // namespace crm::commands

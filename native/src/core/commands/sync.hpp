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

#include "core/json_writer.hpp"
#include "core/memory_secrets.hpp"
#include "core/platform.hpp"
#include "core/store.hpp"
#include "core/sync/counts.hpp"

namespace crm::commands {

// elsewhere: on another server than the one entered, where the server
// points; for the user to enter if they will, never asked with the password.
struct AddressBookFound {
    std::string url, name;
    bool elsewhere = false;
};

// "added":..,"updated":..,...,"server_deleted":..,"deleted_here":[{"id":..,"name":..}],"kept":[..],"incomplete":..,
// inside an open object.
void write_counts(JsonWriter& out, const sync::SyncCounts& r);
// The same as one object (the last sync's, as the store keeps it), and read back: nothing for text not of that form.
std::string counts_text(const sync::SyncCounts& r);
std::optional<sync::SyncCounts> read_sync_result(std::string_view json);

// What a first sync would tie together; nothing written on either side.
struct SyncPreviewPair {
    std::int64_t id = 0;
    std::string name, server_name, by; // by: "uid", "email" or "phone"
    // The server card's values the contact's would replace: field ("notes") and value.
    std::vector<std::pair<std::string, std::string>> replaced;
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
    std::vector<sync::LeftOutCard> left_out;
    std::int64_t left_out_total = 0;
    std::optional<sync::SyncCounts> last_counts; // the last sync's, once one has been made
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

// What setting up the account came to: the note of the secret store, if it
// gave one; or, when the password could not be kept there, why (nothing is
// saved then, and the password may be kept for this session only instead).
struct SetupOutcome {
    std::optional<std::string> note;
    std::optional<std::string> keyring;
};

// Keeps an account's password for session_only's choice: in memory for this
// run, or in the secret store (then any session copy goes). False when the
// secret store refused it: outcome.keyring says why and nothing is kept.
bool keep_password(SessionSecret& session, SecretStore* secrets, const std::string& key, const std::string& password,
                   bool session_only, SetupOutcome& outcome);

// One per dispatcher: a second sync while one runs is refused; a running
// sync can be cancelled from any thread, and stops within about a second
// keeping what it had applied.
class SyncService {
public:
    std::vector<AddressBookFound> discover(const std::string& url, const std::string& user,
                                           const std::string& password);
    // session_only: the password is kept in memory until the program ends, never in the secret store.
    SetupOutcome setup(AppState& db, SecretStore* secrets, const std::string& url, const std::string& user,
                       const std::string& password, const std::string& addressbook, bool session_only);
    // new_rhythm: the rhythm of the contacts it adds here (see sync::run_sync).
    sync::SyncCounts sync_now(AppState& db, SecretStore* secrets,
                              std::optional<std::int64_t> new_rhythm = std::nullopt);
    // The first pairs listed one by one: as many as an import lists problems.
    SyncPreviewResult preview(AppState& db, SecretStore* secrets);
    SyncStatus status(AppState& db);
    // Changes the account's schedule; refused when there is no account.
    void schedule(AppState& db, const SyncSchedule& schedule);
    // Removing the account cancels a running sync first, and waits for it to
    // stop. Answers where the password stays, when it could not be removed.
    std::optional<std::string> remove(AppState& db, SecretStore* secrets);
    // Ends the running sync, if any; answers whether one was running.
    bool cancel();

private:
    struct Running;
    // The account's password, or where the secret store has it.
    std::string password_of(SecretStore* secrets, const std::string& key);

    std::mutex m_mutex;
    std::condition_variable m_stopped;
    Running* m_running = nullptr; // the sync under way, owned by its sync_now
    std::vector<sync::LeftOutCard> m_left_out;
    std::int64_t m_left_out_total = 0;
    SessionSecret m_session;
};

// The secret store's key for an account.
std::string secret_key(const std::string& addressbook, const std::string& user);

} // namespace crm::commands

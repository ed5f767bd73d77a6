#pragma once

// The mail commands' state: the one mailbox set up (its settings in the
// store, its password in the platform's secret store as the sync's is, or
// for this session only), the check under way with its progress, and Cancel.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/sync.hpp"
#include "core/mail/imap_session.hpp"
#include "core/mail/limits.hpp"
#include "core/platform.hpp"
#include "core/store.hpp"

namespace crm::commands {

struct MailSettings {
    std::string url, user;
    std::vector<std::string> own_addresses; // besides the user name, when it is an address
    bool subjects = true;                   // the subject in each note
    std::int64_t span_days = mail::k_default_span_days;
    bool on_start = true;
    std::int64_t every_minutes = 0;
};

struct MailCheckResult {
    std::vector<std::string> folders;
    std::size_t messages = 0, notes = 0, left_out = 0;
};

struct MailStatus {
    std::optional<MailSettings> account;
    std::string last_check, error;
    bool running = false;
    std::string folder;
    std::size_t done = 0, total = 0;
};

// What a setting may be: refused in words otherwise.
void check_settings(const MailSettings& settings);

class MailService {
public:
    // Logs in and lists the folders before anything is kept; answers them.
    std::vector<std::string> setup(AppState& db, SecretStore* secrets, const MailSettings& settings,
                                   const std::string& password, bool session_only, SetupOutcome& outcome);
    // Changes what is kept and when, the server and password staying.
    void settings(AppState& db, const MailSettings& settings);
    MailCheckResult check(AppState& db, SecretStore* secrets);
    MailStatus status(AppState& db);
    bool cancel();
    // Every note stays; the folders' marks and the password go.
    std::optional<std::string> remove(AppState& db, SecretStore* secrets);
    // The tests' way to a check that ends in seconds.
    void set_time_limit(std::chrono::milliseconds limit) { m_limit = limit; }

private:
    std::string password_of(SecretStore* secrets, const std::string& key);

    std::mutex m_mutex;
    mail::MailStop* m_running = nullptr; // the check under way, owned by its check()
    std::string m_folder;
    std::size_t m_done = 0, m_total = 0;
    std::chrono::milliseconds m_limit = mail::k_check_time_limit;
    SessionSecret m_session;
};

std::optional<MailSettings> read_settings(sql::Connection& conn);
// Keeps settings as the mailbox's, over those before (its state and error stay).
void write_settings(sql::Connection& conn, const MailSettings& settings);

} // namespace crm::commands

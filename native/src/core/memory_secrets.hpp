#pragma once

// Secrets held in this process's memory for this run only: the one a sync
// account keeps for the session, and the console's stand-in for a system
// secret store that is missing or refuses.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/platform.hpp"

namespace crm {

// One secret held in memory for this run only, in place of the one before.
class SessionSecret {
public:
    SessionSecret() = default;
    ~SessionSecret(); // the password kept, wiped
    SessionSecret(const SessionSecret&) = delete;
    SessionSecret& operator=(const SessionSecret&) = delete;
    void keep(const std::string& key, const std::string& secret);
    std::optional<std::string> find(const std::string& key);
    void forget(const std::string& key);

private:
    void wipe_kept(); // m_mutex held

    std::mutex m_mutex;
    std::optional<std::pair<std::string, std::string>> m_kept;
};

// The console's secrets: in the system's secret store, or, where none takes
// them, in memory for this run only; its store() says so in its note.
class MemoryFallbackSecrets : public SecretStore {
public:
    explicit MemoryFallbackSecrets(SecretStore* system) : m_system(system) {}
    std::optional<std::string> store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& key) override;
    std::optional<std::string> erase(const std::string& key) override;
    bool waiting() override { return m_system != nullptr && m_system->waiting(); }
    void cancel() override {
        if (m_system != nullptr) m_system->cancel();
    }

private:
    SecretStore* m_system;
    SessionSecret m_kept;
};

} // namespace crm

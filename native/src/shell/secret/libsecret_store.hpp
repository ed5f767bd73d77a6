#pragma once

// The sync password in the Secret Service (GNOME Keyring, KeePassXC ...)
// through libsecret, under this program's own schema. Every call has a time
// limit and can be cancelled: a keyring that asks the desktop to unlock or
// make it, and a prompt no one answers, never hold the program.

#include <chrono>
#include <memory>

#include "core/platform.hpp"

namespace crm::secret {

// Long enough to choose a new keyring's password in the desktop's prompt.
inline constexpr std::chrono::seconds k_keyring_limit{120};

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::seconds limit = k_keyring_limit);
    ~LibsecretStore() override;

    std::optional<std::string> store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& key) override;
    std::optional<std::string> erase(const std::string& key) override;
    bool waiting() override;
    void cancel() override;
    // Ends the calls under way and refuses the later ones: the program is closing.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace crm::secret

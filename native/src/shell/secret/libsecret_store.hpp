#pragma once

// The sync password in the Secret Service (GNOME Keyring, KeePassXC ...)
// through libsecret, under this program's own schema.

#include "platform.hpp"

namespace crm::secret {

class LibsecretStore : public SecretStore {
public:
    std::optional<std::string> store(const std::string& key, const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& key) override;
    void erase(const std::string& key) override;
};

} // namespace crm::secret

/*
 * Holds one secret in process memory behind a mutex and uses it as the fallback of a system secret
 * store. A store goes to the system first, and a CommandError there turns into a copy in memory
 * and a note that says so. A lookup asks the memory first, so a secret the system refused wins
 * over an older one still stored there.
 */
#include "core/memory_secrets.hpp"

#include "core/error.hpp"
#include "core/secret_memory.hpp"

namespace crm {

SessionSecret::~SessionSecret() { wipe_kept(); }

void SessionSecret::wipe_kept() {
    // Wiped before the reset, as freeing a string does not clear its bytes.
    if (m_kept) wipe(m_kept->second);
    m_kept.reset();
}

void SessionSecret::keep(const std::string& key, const std::string& secret) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    wipe_kept();
    m_kept.emplace(key, secret);
}

std::optional<std::string> SessionSecret::find(const std::string& key) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_kept && m_kept->first == key) return m_kept->second;
    return std::nullopt;
}

void SessionSecret::forget(const std::string& key) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_kept && m_kept->first == key) wipe_kept();
}

std::optional<std::string> MemoryFallbackSecrets::store(const std::string& key, const std::string& secret) {
    std::string why = "no secret store is available";
    if (m_system != nullptr) {
        try {
            auto note = m_system->store(key, secret);
            // Only once the system has the new secret: a copy left here would hide it from lookup.
            m_kept.forget(key);
            return note;
        } catch (const CommandError& e) {
            why = e.what();
        }
    }
    m_kept.keep(key, secret);
    return why + ": the password is kept in memory until this program ends";
}

std::optional<std::string> MemoryFallbackSecrets::lookup(const std::string& key) {
    if (auto kept = m_kept.find(key)) return kept;
    if (m_system == nullptr) return std::nullopt;
    return m_system->lookup(key);
}

std::optional<std::string> MemoryFallbackSecrets::erase(const std::string& key) {
    m_kept.forget(key);
    if (m_system == nullptr) return std::nullopt;
    return m_system->erase(key);
}

} // namespace crm

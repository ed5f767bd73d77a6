// What the import commands remember between calls: previews not yet
// committed, imports not yet undone, and the progress of the one under way.

#include <random>

#include "core/commands/import.hpp"

namespace crm::commands {

std::string new_token() {
    std::random_device random;
    static const char k_hex[] = "0123456789abcdef";
    std::string token;
    // Each 32-bit word gives eight digits, lowest four bits first: 0x1A2B3C4D becomes "d4c3b2a1".
    // Leading zero digits are kept, so the token has 32 characters whatever the words are.
    for (int i = 0; i < 4; ++i) {
        std::uint32_t word = random();
        for (int k = 0; k < 8; ++k, word >>= 4) token += k_hex[word & 0xF];
    }
    return token;
}

std::string ImportLedger::add_preview(PreviewedFile file) {
    // Made before the lock is taken, so that other threads don't wait while random words are
    // drawn.
    std::string token = new_token();
    const std::lock_guard lock(m_mutex);
    m_previews[token] = std::move(file);
    return token;
}

std::optional<PreviewedFile> ImportLedger::take_preview(const std::string& token) {
    // Finding and erasing happen under one lock, so two commits with the same token cannot both
    // get the file.
    const std::lock_guard lock(m_mutex);
    const auto it = m_previews.find(token);
    if (it == m_previews.end()) return std::nullopt;
    PreviewedFile file = std::move(it->second);
    m_previews.erase(it);
    return file;
}

std::int64_t ImportLedger::add_batch(ImportBatch batch) {
    const std::lock_guard lock(m_mutex);
    // Ids start at 1 and only rise. forget_all leaves m_last_batch alone, so an id held from
    // before it cannot name a later import.
    m_batches[++m_last_batch] = std::move(batch);
    return m_last_batch;
}

std::optional<ImportBatch> ImportLedger::batch(std::int64_t id) const {
    const std::lock_guard lock(m_mutex);
    const auto it = m_batches.find(id);
    if (it == m_batches.end()) return std::nullopt;
    return it->second;
}

void ImportLedger::forget_batch(std::int64_t id) {
    const std::lock_guard lock(m_mutex);
    m_batches.erase(id);
}

std::vector<std::pair<std::int64_t, ImportBatch>> ImportLedger::batches() const {
    const std::lock_guard lock(m_mutex);
    // The map is sorted by id, and ids rise with each import, which gives the order oldest first.
    return {m_batches.begin(), m_batches.end()};
}

void ImportLedger::forget_all() {
    const std::lock_guard lock(m_mutex);
    m_previews.clear();
    m_batches.clear();
}

} // namespace crm::commands

#pragma once

// Importing contacts from a CSV or vCard file: a preview that writes
// nothing, a commit of what was previewed in one transaction, and an undo of
// a committed import until the program closes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform.hpp"
#include "store.hpp"

namespace crm::commands {

// What a preview token stands for: the file as it was read.
struct PreviewedFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

// The contacts one import added, as runs of ids (first, last).
using IdRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;

// FNV-1a, 64 bits: tells a changed file from the one previewed.
std::uint64_t hash_of(std::string_view bytes);
// A token that names one preview to the page: 32 random hex digits.
std::string new_token();

// The previews not yet committed and the imports not yet undone. It lives as
// long as the dispatcher: an import can be undone until the program closes.
class ImportLedger {
public:
    std::string add_preview(PreviewedFile file);
    // The preview of token, which is good once: it is forgotten here.
    std::optional<PreviewedFile> take_preview(const std::string& token);
    std::int64_t add_batch(IdRuns runs);
    // The runs of a batch not yet undone, or null.
    const IdRuns* batch_runs(std::int64_t batch) const;
    void forget_batch(std::int64_t batch) { m_batches.erase(batch); }
    // After the store was replaced as a whole, no preview or import of the
    // old one may act on the new: batch numbers still never repeat.
    void forget_all() {
        m_previews.clear();
        m_batches.clear();
    }

private:
    std::map<std::string, PreviewedFile> m_previews;
    std::map<std::int64_t, IdRuns> m_batches;
    std::int64_t m_last_batch = 0;
};

enum class Duplicates { skip, import };

// The preview's answer as JSON text, or nothing when the user cancelled.
std::optional<std::string> import_preview(AppState& db, OpenDialog& dialog, ImportLedger& ledger);
// {"added":N,"skipped":N,"batch":ID} as JSON text.
std::string import_commit(AppState& db, ImportLedger& ledger, const std::string& token, Duplicates duplicates);
// The number of contacts removed.
std::int64_t undo_import(AppState& db, ImportLedger& ledger, std::int64_t batch);

} // namespace crm::commands

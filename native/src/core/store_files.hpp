#pragma once

// The store's own files: crm.db and the journal, WAL and shared-memory files
// SQLite keeps beside it. A file written there (or through a link to one)
// would replace the store under its open connection, or be played back over
// it at the next start as if it were an unfinished write.

#include <filesystem>
#include <optional>
#include <string>

#include "core/platform.hpp"
#include "core/store.hpp"

namespace crm {

// The name of the store file that target is, or leads to by links, or nothing.
std::optional<std::string> store_file_named_by(const std::filesystem::path& target, const std::filesystem::path& store);

// The store's file, as its connection names it.
std::filesystem::path store_file(sql::Connection& conn);

// A save dialog whose answer never names one of the store's files: such an
// answer is refused with a message, before any command writes.
class StoreGuardedSaveDialog : public SaveDialog {
public:
    StoreGuardedSaveDialog(SaveDialog& inner, AppState& state) : m_inner(inner), m_state(state) {}
    std::optional<std::filesystem::path> choose_save_path(const std::string& default_name,
                                                          const FileFilter& filter) override;

private:
    SaveDialog& m_inner;
    AppState& m_state;
};

} // namespace crm

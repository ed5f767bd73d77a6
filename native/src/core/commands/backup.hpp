#pragma once

// Backing up the whole store to a file the user chooses, and restoring it
// from one.

#include <cstdint>
#include <optional>
#include <string>

#include "json_writer.hpp"
#include "platform.hpp"
#include "store.hpp"

namespace crm::commands {

struct RestoreResult {
    std::int64_t contacts = 0;
    std::string safety_copy; // the store as it was before, in the data folder
};

void write_json(JsonWriter& out, const RestoreResult& r);

// The path of the backup written, or nothing when the user cancelled.
std::optional<std::string> backup_database(AppState& db, SaveDialog& dialog);

// Replaces the store with a backup the user chooses, after writing a safety
// copy of it; nothing when the user cancelled. A file that is not a backup of
// this program is refused with what is wrong, and nothing changes.
std::optional<RestoreResult> restore_database(AppState& db, OpenDialog& dialog);

} // namespace crm::commands

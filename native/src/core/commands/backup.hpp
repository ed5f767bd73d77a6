#pragma once

// Backing up the whole store to a file the user chooses, and restoring it
// from one: first a look at what the chosen file holds, then, once the user
// agrees, the restore itself.

#include <cstdint>
#include <optional>
#include <string>

#include "core/commands/import.hpp"
#include "core/json_writer.hpp"
#include "core/platform.hpp"
#include "core/store.hpp"

namespace crm::commands {

struct RestoreResult {
    std::int64_t contacts = 0;
    std::string safety_copy; // the store as it was before, in the data folder
};

void write_json(JsonWriter& out, const RestoreResult& r);

// The restore the page is asking the user about: one at a time.
struct PendingRestore {
    std::string token;
    PreviewedFile file;
};

// The path of the backup written, or nothing when the user cancelled.
std::optional<std::string> backup_database(AppState& db, SaveDialog& dialog);

// Asks for a backup file, reads and checks all of it, and answers what it
// holds beside what the store holds now, with a token for restore_commit;
// nothing when the user cancelled. Nothing is written. A file that is not a
// backup this program can read is refused with what is wrong.
std::optional<std::string> restore_preview(AppState& db, OpenDialog& dialog, std::optional<PendingRestore>& pending);

// Replaces the store's data with that of the previewed file, after writing a
// safety copy of it. The previews and imports of the old store are forgotten.
RestoreResult restore_commit(AppState& db, std::optional<PendingRestore>& pending, const std::string& token,
                             ImportLedger& imports);

} // namespace crm::commands

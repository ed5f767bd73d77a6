// The sync commands that speak to the server, where this build has no
// network library (the Windows build): each says so.

#include "core/commands/sync.hpp"

namespace crm::commands {

namespace {
const std::string k_unavailable = "sync with an address book is not available in this build";
}

std::vector<AddressBookFound> SyncService::discover(const std::string&, const std::string&, const std::string&) {
    throw CommandError(k_unavailable);
}

SetupOutcome SyncService::setup(AppState&, SecretStore*, const std::string&, const std::string&, const std::string&,
                                const std::string&, bool) {
    throw CommandError(k_unavailable);
}

sync::SyncCounts SyncService::sync_now(AppState&, SecretStore*, std::optional<std::int64_t>) {
    throw CommandError(k_unavailable);
}

SyncPreviewResult SyncService::preview(AppState&, SecretStore*) { throw CommandError(k_unavailable); }

bool SyncService::cancel() { return false; }

} // namespace crm::commands

// The mail commands that speak to the server, where this build has no
// network library (the Windows build): each says so.

#include "core/commands/mail.hpp"

namespace crm::commands {

namespace {
const std::string k_unavailable = "the mail check is not available in this build";
}

std::vector<std::string> MailService::setup(AppState&, SecretStore*, const MailSettings&, const std::string&, bool,
                                            SetupOutcome&) {
    throw CommandError(k_unavailable);
}

MailCheckResult MailService::check(AppState&, SecretStore*) { throw CommandError(k_unavailable); }

} // namespace crm::commands

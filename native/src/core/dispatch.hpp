#pragma once

// The command table: name -> decode arguments, run, encode the result.
// Every invocation gets exactly one answer, whatever happens inside.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

#include "core/commands/backup.hpp"
#include "core/commands/contact_window.hpp"
#include "core/commands/import.hpp"
#include "core/commands/mail.hpp"
#include "core/commands/sync.hpp"
#include "core/platform.hpp"
#include "core/reply.hpp"
#include "core/store.hpp"
#include "core/store_files.hpp"

namespace crm {

// Clears the password an argument object carried (its "password" string),
// once its command has run.
void wipe_password_arg(nlohmann::json& args);

class Dispatcher {
public:
    Dispatcher(AppState& state, Platform platform)
        : m_state(state),
          m_save_dialog(platform.save_dialog, state), m_platform{m_save_dialog, platform.open_dialog, platform.opener,
                                                                 platform.secrets, platform.notices} {}

    // args is the argument value as the page sent it; null means no argument
    // object was sent at all.
    Reply invoke(std::string_view command, const nlohmann::json* args);

    // The same, with the argument value as JSON text (empty text: no argument
    // object). Text that is not JSON is answered with an error.
    Reply invoke_text(std::string_view command, std::string_view args_json);

    AppState& state() { return m_state; }

    // True for the commands that read a whole file (an import's preview and
    // commit), may make the list's index (list_window) or wait on a server or
    // the desktop's keyring (sync): a shell runs them on a thread of its own.
    // Every other command may run meanwhile on the shell's own thread.
    static bool is_long_running(std::string_view command);

    // Every command's name, in the table's order.
    static std::vector<std::string_view> command_names();

private:
    AppState& m_state;
    // Every command that writes where the user points asks this one.
    StoreGuardedSaveDialog m_save_dialog;
    Platform m_platform;
    std::size_t m_list_size = 0; // so the next contact list is written into one allocation
    commands::ImportLedger m_imports;
    std::optional<commands::PendingRestore> m_restore;
    commands::ContactIndex m_index;
    commands::SyncService m_sync;
    commands::MailService m_mail;
};

} // namespace crm

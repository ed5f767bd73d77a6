#pragma once

// The program's headless run, `brindlecove-crm --notify-due`, started by the
// systemd user timer or at login by the autostart entry: it reads the store
// without writing it, shows one notification of what is due (none when
// nothing is) and ends when the user has answered it. "Open" starts the
// window, or raises the one already open; "Later" shows it again an hour on,
// read afresh. No display is needed until "Open".

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace crm::app {

// The program's arguments for this run: `--notify-due`, as the timer starts
// it at the time the user chose, or `--notify-due --after HH:MM`, as the
// autostart entry starts it at login: then only once that local time has come.
inline constexpr const char* k_notify_due_argument = "--notify-due";
inline constexpr const char* k_after_argument = "--after";
// How long the notice waits for an answer before it is withdrawn.
inline constexpr std::chrono::hours k_answer_limit{2};
// How long "Later" puts it off.
inline constexpr std::chrono::hours k_later{1};

struct NotifyDue {
    std::string product_name, identifier;
    std::filesystem::path data_dir;       // where the window keeps the store
    std::filesystem::path window_program; // what "Open" starts: this program, with no argument
    std::optional<int> after_minute;      // minutes after local midnight, from --after
};

// The exit status: 0 when shown and answered or when nothing was due, 1 with
// a message on standard error when the store or the desktop could not be read.
int notify_due(const NotifyDue& run);

} // namespace crm::app

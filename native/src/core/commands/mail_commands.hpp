#pragma once

// The mail commands' arguments decoded and their answers written: the
// dispatcher's entries call these.
//   mail_setup    {url, user, password, own_addresses?, subjects?, span_days?, on_start?, every_minutes?,
//   session_only?}
//                 -> {"folders":[..], "note"?} or {"keyring": why the desktop's keyring did not take the password}
//   mail_settings {own_addresses, subjects, span_days, on_start, every_minutes} -> null
//   mail_check    -> {"folders":[..], "messages":n, "notes":n, "left_out":n}
//   mail_status   -> {"account", "user", "own_addresses", "subjects", "span_days", "on_start", "every_minutes",
//                     "last_check", "error", "running", "folder", "done", "total"}
//   mail_cancel   -> true when a check was running
//   mail_remove   -> null, or {"note": where the password stays}

#include <string>

#include "core/args.hpp"
#include "core/commands/mail.hpp"

namespace crm::commands {

std::string mail_setup(AppState& db, SecretStore* secrets, MailService& mail, const Args& args);
std::string mail_settings(AppState& db, MailService& mail, const Args& args);
std::string mail_check(AppState& db, SecretStore* secrets, MailService& mail);
std::string mail_status(AppState& db, MailService& mail);
std::string mail_remove(AppState& db, SecretStore* secrets, MailService& mail);

// "ann@work.example, ann@home.example": the addresses, by commas, spaces or lines.
std::vector<std::string> address_list(const std::string& text);

} // namespace crm::commands

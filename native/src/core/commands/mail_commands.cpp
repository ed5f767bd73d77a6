/*
 * Turns a command's arguments into MailService calls and writes the results as JSON text. Setup
 * and settings changes both go through read_args, which lays the given arguments over a base: the
 * defaults for a new mailbox, the present settings for a change. Exceptions from the service are
 * not caught here, so the dispatcher's side has to handle CommandError.
 */
#include "core/commands/mail_commands.hpp"

#include "core/json_writer.hpp"
#include "core/secret_memory.hpp"

namespace crm::commands {

namespace {

// The settings the arguments give, over those of base.
MailSettings read_args(const Args& args, MailSettings base) {
    // An argument left out keeps base's value. A given address text replaces the whole list
    // instead of adding to it, so a blank text clears it.
    if (args.has("own_addresses")) base.own_addresses = address_list(args.string("own_addresses"));
    if (args.has("subjects")) base.subjects = args.boolean("subjects");
    if (args.has("span_days")) base.span_days = args.integer("span_days");
    if (args.has("on_start")) base.on_start = args.boolean("on_start");
    if (args.has("every_minutes")) base.every_minutes = args.integer("every_minutes");
    return base;
}

void write_folders(JsonWriter& out, const std::vector<std::string>& folders) {
    out.key("folders").begin_array();
    for (const auto& folder : folders) out.string(folder);
    out.end_array();
}

} // namespace

std::vector<std::string> address_list(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const char ch : text + ",") {
        if (ch == ',' || ch == ';' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += ch;
        }
    }
    return out;
}

std::string mail_setup(AppState& db, SecretStore* secrets, MailService& mail, const Args& args) {
    MailSettings settings;
    settings.url = args.string("url");
    settings.user = args.string("user");
    const WipedString password(args.string("password"));
    settings = read_args(args, settings);
    // Asked for once the desktop's keyring did not take the password.
    const bool session_only = args.has("session_only") && args.boolean("session_only");
    SetupOutcome outcome;
    const auto folders = mail.setup(db, secrets, settings, password.get(), session_only, outcome);
    JsonWriter out;
    out.begin_object();
    // A keyring reason means setup stopped before it wrote the settings, so only the reason is
    // answered. The caller can then ask again with session_only.
    if (outcome.keyring) {
        out.field("keyring", *outcome.keyring).end_object();
        return out.take();
    }
    write_folders(out, folders);
    if (outcome.note) out.field("note", *outcome.note);
    out.end_object();
    return out.take();
}

std::string mail_settings(AppState& db, MailService& mail, const Args& args) {
    // The present account is both the proof that a mailbox is set up and the base for the change.
    // read_args does not touch url and user, so they stay as they were.
    const auto now = mail.status(db).account;
    if (!now) throw CommandError("no mailbox is set up");
    mail.settings(db, read_args(args, *now));
    return "null";
}

std::string mail_check(AppState& db, SecretStore* secrets, MailService& mail) {
    const MailCheckResult r = mail.check(db, secrets);
    JsonWriter out;
    out.begin_object();
    write_folders(out, r.folders);
    out.field("messages", static_cast<std::int64_t>(r.messages))
        .field("notes", static_cast<std::int64_t>(r.notes))
        .field("left_out", static_cast<std::int64_t>(r.left_out))
        .end_object();
    return out.take();
}

std::string mail_status(AppState& db, MailService& mail) {
    const MailStatus s = mail.status(db);
    // Without a mailbox the defaults are written, so the answer has the same keys either way; the
    // empty account field tells that none is set up.
    const MailSettings settings = s.account.value_or(MailSettings{});
    std::string own;
    // Joined in the form address_list reads, so a caller can send the text back unchanged in
    // mail_settings.
    for (const auto& address : settings.own_addresses) own += (own.empty() ? "" : ", ") + address;
    JsonWriter out;
    out.begin_object()
        .field("account", s.account ? settings.url : "")
        .field("user", settings.user)
        .field("own_addresses", own);
    out.key("subjects").boolean(settings.subjects);
    out.field("span_days", settings.span_days);
    out.key("on_start").boolean(settings.on_start);
    out.field("every_minutes", settings.every_minutes).field("last_check", s.last_check).field("error", s.error);
    out.key("running").boolean(s.running);
    out.field("folder", s.folder)
        .field("done", static_cast<std::int64_t>(s.done))
        .field("total", static_cast<std::int64_t>(s.total))
        .end_object();
    return out.take();
}

std::string mail_remove(AppState& db, SecretStore* secrets, MailService& mail) {
    const auto stays = mail.remove(db, secrets);
    // A text here says where the password may still be; without one there is nothing to tell.
    if (!stays) return "null";
    JsonWriter out;
    out.begin_object().field("note", *stays).end_object();
    return out.take();
}

} // namespace crm::commands

/*
 * Keeps the one mailbox account in the row of mail_account with id 1, and answers for the mail
 * check under way. Changed settings are merged with the stored row, checked and only then written.
 * The password stays out of that row: it is looked up in the session or the secret store by key,
 * and removal derives that key from the account's url and user. The state of a running check is
 * shared between threads and is read here under m_mutex, which is not held during the database
 * work.
 */
#include "core/commands/mail.hpp"

namespace crm::commands {

namespace {

// The user's other addresses, one a line in the store.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// Undoes joined. Empty lines are dropped, so "a\n\nb" gives "a" and "b", and an empty text gives
// no addresses.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) out.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

} // namespace

std::optional<MailSettings> read_settings(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT url, user, own_addresses, subjects, span_days, on_start, every_minutes "
                             "FROM mail_account WHERE id=1");
    if (!stmt.step()) return std::nullopt;
    // The values fill the fields of MailSettings by position, so the SELECT's columns and this
    // list must change together.
    return MailSettings{stmt.read_text(0), stmt.read_text(1),     split(stmt.read_text(2)), stmt.read_int(3) != 0,
                        stmt.read_int(4),  stmt.read_int(5) != 0, stmt.read_int(6)};
}

// Throws at the first rule broken. write_settings checks nothing itself, so this has to run before
// it.
void check_settings(const MailSettings& settings) {
    if (settings.user.empty()) throw CommandError("the user name is missing");
    if (settings.span_days < 1 || settings.span_days > 3650) {
        throw CommandError("the first check reads back 1 to 3650 days, not " + std::to_string(settings.span_days));
    }
    const auto every = settings.every_minutes;
    // 0 means never and passes without the range check.
    if (every != 0 && (every < k_sync_every_min || every > k_sync_every_max)) {
        throw CommandError("a check every " + std::to_string(every) + " minutes is not offered: choose 0 (never) or " +
                           std::to_string(k_sync_every_min) + " to " + std::to_string(k_sync_every_max) + " minutes");
    }
    if (settings.own_addresses.size() > 50) throw CommandError("at most 50 addresses of your own are kept");
    for (const auto& address : settings.own_addresses) {
        // A line break within an address would come back from the store as two addresses, as
        // joined puts one on each line. The length is counted in bytes, and the message quotes at
        // most 80 of them.
        if (address.size() > 320 || address.find_first_of("\r\n") != std::string::npos) {
            throw CommandError("\"" + address.substr(0, 80) + "\" is not an e-mail address");
        }
    }
}

void write_settings(sql::Connection& conn, const MailSettings& settings) {
    // The fixed id makes a second write update the same row. An update names only the settings, so
    // last_check and error in that row keep their values.
    conn.prepare(
            "INSERT INTO mail_account (id, url, user, own_addresses, subjects, span_days, on_start, every_minutes) "
            "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO UPDATE SET url=excluded.url, "
            "user=excluded.user, own_addresses=excluded.own_addresses, subjects=excluded.subjects, "
            "span_days=excluded.span_days, on_start=excluded.on_start, every_minutes=excluded.every_minutes")
        .bind(1, std::string_view(settings.url))
        .bind(2, std::string_view(settings.user))
        .bind(3, joined(settings.own_addresses))
        .bind(4, std::int64_t{settings.subjects ? 1 : 0})
        .bind(5, settings.span_days)
        .bind(6, std::int64_t{settings.on_start ? 1 : 0})
        .bind(7, settings.every_minutes)
        .run();
}

// The session is asked first and the secret store only if it has nothing; secrets may be null,
// which leaves the session alone. Throws if neither knows the key.
std::string MailService::password_of(SecretStore* secrets, const std::string& key) {
    auto password = m_session.find(key);
    if (!password && secrets != nullptr) password = secrets->lookup(key);
    if (!password) throw CommandError("the mail password is not in the secret store: set up the mailbox again");
    // Copied before the wipe, which would otherwise take the password being returned. The caller
    // then holds a copy of its own to look after.
    std::string out = *password;
    wipe(*password);
    return out;
}

void MailService::settings(AppState& db, const MailSettings& settings) {
    db.with_connection([&](sql::Connection& conn) {
        const auto before = read_settings(conn);
        if (!before) throw CommandError("no mailbox is set up");
        MailSettings changed = settings;
        // The url and user given by the caller are ignored: the password is filed under a key made
        // from both, and a change here would leave it under the old one.
        changed.url = before->url;
        changed.user = before->user;
        // Checked after the merge, so the stored user is what gets tested; a throw here leaves the
        // row as it was.
        check_settings(changed);
        write_settings(conn, changed);
    });
}

MailStatus MailService::status(AppState& db) {
    MailStatus out = db.with_connection([](sql::Connection& conn) {
        MailStatus found;
        found.account = read_settings(conn);
        auto stmt = conn.prepare("SELECT last_check, error FROM mail_account WHERE id=1");
        if (stmt.step()) {
            found.last_check = stmt.read_text(0);
            found.error = stmt.read_text(1);
        }
        return found;
    });
    // Taken only after the database has answered. The stored part and the progress are thus read
    // at two moments, and a check may start or end between them. The progress is filled in even if
    // no mailbox is set up.
    std::lock_guard<std::mutex> guard(m_mutex);
    out.running = m_running != nullptr;
    out.folder = m_folder;
    out.done = m_done;
    out.total = m_total;
    return out;
}

bool MailService::cancel() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_running == nullptr) return false;
    // Called under the lock, with m_running just found set. It stays set here, so status may still
    // report the check as running after this returns true.
    m_running->cancel();
    return true;
}

// Returns what the secret store's erase answered, or nothing if there was no account or no secret
// store. An answer from erase does not stop the removal: the account's rows are deleted all the
// same.
std::optional<std::string> MailService::remove(AppState& db, SecretStore* secrets) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running != nullptr) throw CommandError("a mail check is running: cancel it first");
    }
    const auto account = db.with_connection([](sql::Connection& conn) { return read_settings(conn); });
    if (!account) return std::nullopt;
    // Worked out while the account is still at hand: once its row is deleted, the url and user
    // that make up the key are gone.
    const std::string key = secret_key(account->url, account->user);
    m_session.forget(key);
    std::optional<std::string> stays;
    if (secrets != nullptr) stays = secrets->erase(key);
    db.with_connection([](sql::Connection& conn) {
        // Account and folders go together or not at all, so no folder rows outlive the mailbox
        // they belong to.
        sql::Transaction tx(conn);
        conn.execute("DELETE FROM mail_account");
        conn.execute("DELETE FROM mail_folders");
        tx.commit();
    });
    return stays;
}

} // namespace crm::commands

/*
 * Sets up, changes, checks and removes the one mailbox, whose settings sit in row 1 of
 * mail_account while its password goes to the secret store or to m_session. setup logs in before
 * it keeps anything; check then reads the row, finds the password under the key made from URL and
 * user, and passes each round from check_mailbox to keep_round. m_mutex guards m_running and the
 * progress fields, through which status and cancel reach the check under way. A non-null m_running
 * also makes setup, remove and a second check refuse.
 */
#include "core/mail/mail_service.hpp"

#include <ctime>

#include "core/mail/mail_log.hpp"
#include "core/mail/mailbox_check.hpp"

namespace crm::mail {

namespace {

// The user's other addresses, one a line in the store.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

// Undoes joined: "a\nb" gives two entries, and empty text gives none. Empty lines are dropped, so
// a trailing newline adds no blank address.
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

// The login name counts as one of the user's addresses only when it holds an '@'; a bare account
// name could not match a message's address.
std::vector<std::string> own_addresses(const MailSettings& settings) {
    std::vector<std::string> out = settings.own_addresses;
    if (settings.user.find('@') != std::string::npos) out.push_back(settings.user);
    return out;
}

// Without an account row the UPDATE touches nothing, so an error is never stored for a mailbox
// that is not set up.
void record_error(AppState& db, const std::string& text) {
    db.with_connection([&text](sql::Connection& conn) {
        conn.prepare("UPDATE mail_account SET error=?1 WHERE id=1").bind(1, std::string_view(text)).run();
    });
}

} // namespace

std::optional<MailSettings> read_settings(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT url, user, own_addresses, subjects, span_days, on_start, every_minutes "
                             "FROM mail_account WHERE id=1");
    if (!stmt.step()) return std::nullopt;
    return MailSettings{stmt.read_text(0), stmt.read_text(1),     split(stmt.read_text(2)), stmt.read_int(3) != 0,
                        stmt.read_int(4),  stmt.read_int(5) != 0, stmt.read_int(6)};
}

void check_settings(const MailSettings& settings) {
    if (const auto problem = mail_url_problem(settings.url)) throw CommandError(*problem);
    if (settings.user.empty()) throw CommandError("the user name is missing");
    if (settings.span_days < 1 || settings.span_days > 3650) {
        throw CommandError("the first check reads back 1 to 3650 days, not " + std::to_string(settings.span_days));
    }
    const auto every = settings.every_minutes;
    // 0 lies outside the offered range but is let through, since it turns the timed checks off.
    if (every != 0 && (every < commands::k_sync_every_min || every > commands::k_sync_every_max)) {
        throw CommandError("a check every " + std::to_string(every) + " minutes is not offered: choose 0 (never) or " +
                           std::to_string(commands::k_sync_every_min) + " to " +
                           std::to_string(commands::k_sync_every_max) + " minutes");
    }
    if (settings.own_addresses.size() > 50) throw CommandError("at most 50 addresses of your own are kept");
    for (const auto& address : settings.own_addresses) {
        // A line break inside an address would make split read it back as two, as the store keeps
        // one address a line.
        if (address.size() > 320 || address.find_first_of("\r\n") != std::string::npos) {
            // Only the first 80 bytes are quoted, so that an overlong entry does not fill the
            // message.
            throw CommandError("\"" + address.substr(0, 80) + "\" is not an e-mail address");
        }
    }
}

// Looks in the session's passwords first and asks the secret store only when nothing is there. The
// local copy is wiped once out holds the text; the caller owns the returned string and has to wipe
// it, which check does by moving it into a MailServer.
std::string MailService::password_of(SecretStore* secrets, const std::string& key) {
    auto password = m_session.find(key);
    if (!password && secrets != nullptr) password = secrets->lookup(key);
    if (!password) throw CommandError("the mail password is not in the secret store: set up the mailbox again");
    std::string out = *password;
    wipe(*password);
    return out;
}

// The steps run from what changes nothing to what is hard to undo: validate, log in and list the
// folders, refuse while a check runs, keep the password, write the row, and last drop the old
// mailbox's password. A throw on the way leaves the later steps undone. The folders returned are
// those a check would read.
std::vector<std::string> MailService::setup(AppState& db, SecretStore* secrets, const MailSettings& settings,
                                            const std::string& password, bool session_only,
                                            commands::SetupOutcome& outcome) {
    check_settings(settings);
    if (secrets == nullptr && !session_only)
        throw CommandError("this program has no secret store to keep the password in");
    // The server must take these credentials before anything is kept.
    const MailServer server{settings.url, settings.user, password};
    // This stop is not put in m_running, so cancel does not reach it and the time limit alone ends
    // a slow set-up. The session holds references to server and stop, so both must be declared
    // before it.
    const MailStop stop(m_limit);
    ImapSession session(server, stop);
    const std::vector<std::string> folders = find_folders(session);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running != nullptr)
            throw CommandError("a mail check is running: set up the mailbox when it has finished");
    }
    // Read before the row is overwritten: the old URL and user decide below whether the folder
    // marks still hold and which password is left over.
    const auto before = db.with_connection([](sql::Connection& conn) { return read_settings(conn); });
    const std::string key = commands::secret_key(settings.url, settings.user);
    if (session_only) {
        m_session.keep(key, password);
        outcome.note = "the password is kept for this session only: enter it again after the program is restarted";
    } else {
        try {
            outcome.note = secrets->store(key, password);
        } catch (const CommandError& e) {
            // A store that refuses the password is reported through outcome.keyring instead of a
            // throw. The database is untouched at this point, so a mailbox set up earlier stays as
            // it was.
            outcome.keyring = e.what();
            return folders;
        }
        // password_of prefers the session's copy, so one left from an earlier session-only set-up
        // would hide the password just stored.
        m_session.forget(key);
    }
    db.with_connection([&](sql::Connection& conn) {
        sql::Transaction tx(conn);
        // Another mailbox: where the old one's folders were read to means nothing for it.
        if (!before || before->url != settings.url || before->user != settings.user)
            conn.execute("DELETE FROM mail_folders");
        // One statement serves both cases, as the id is fixed at 1. An existing row has its error
        // cleared but keeps its last_check, which the update does not name.
        conn.prepare(
                "INSERT INTO mail_account (id, url, user, own_addresses, subjects, span_days, on_start, every_minutes, "
                "last_check, error) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, '', '') ON CONFLICT (id) DO UPDATE SET "
                "url=excluded.url, user=excluded.user, own_addresses=excluded.own_addresses, "
                "subjects=excluded.subjects, span_days=excluded.span_days, on_start=excluded.on_start, "
                "every_minutes=excluded.every_minutes, error=''")
            .bind(1, std::string_view(settings.url))
            .bind(2, std::string_view(settings.user))
            .bind(3, joined(settings.own_addresses))
            .bind(4, std::int64_t{settings.subjects ? 1 : 0})
            .bind(5, settings.span_days)
            .bind(6, std::int64_t{settings.on_start ? 1 : 0})
            .bind(7, settings.every_minutes)
            .run();
        tx.commit();
    });
    if (before) {
        const std::string old_key = commands::secret_key(before->url, before->user);
        // With the same URL and user both keys are equal, and erasing the old one would delete the
        // password just kept.
        if (old_key != key) {
            m_session.forget(old_key);
            try {
                if (secrets != nullptr) secrets->erase(old_key);
            } catch (const CommandError&) {
                // The new mailbox is set up either way; the old one's password is only left behind.
            }
        }
    }
    return folders;
}

// Changes the options of the mailbox without logging in. The URL and user passed in are ignored in
// favour of the stored ones, because a change of either needs setup, which tries the credentials
// and resets the marks.
void MailService::settings(AppState& db, const MailSettings& settings) {
    db.with_connection([&](sql::Connection& conn) {
        const auto before = read_settings(conn);
        if (!before) throw CommandError("no mailbox is set up");
        MailSettings changed = settings;
        changed.url = before->url;
        changed.user = before->user;
        // Checked after the stored URL and user are filled in, so the caller may leave those two
        // empty.
        check_settings(changed);
        conn.prepare(
                "UPDATE mail_account SET own_addresses=?1, subjects=?2, span_days=?3, on_start=?4, every_minutes=?5 "
                "WHERE id=1")
            .bind(1, joined(changed.own_addresses))
            .bind(2, std::int64_t{changed.subjects ? 1 : 0})
            .bind(3, changed.span_days)
            .bind(4, std::int64_t{changed.on_start ? 1 : 0})
            .bind(5, changed.every_minutes)
            .run();
    });
}

MailCheckResult MailService::check(AppState& db, SecretStore* secrets) {
    const auto account = db.with_connection([](sql::Connection& conn) { return read_settings(conn); });
    if (!account) throw CommandError("no mailbox is set up");
    // Lives on this stack frame while m_running points to it. done is declared later and so
    // destroyed first, which clears the pointer before stop goes.
    MailStop stop(m_limit);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running != nullptr) throw CommandError("a mail check is already running");
        // Claimed under the same lock as the test above, so two calls cannot both find it null and
        // start.
        m_running = &stop;
        m_folder.clear();
        m_done = m_total = 0;
    }
    struct Done {
        MailService& service;
        ~Done() {
            std::lock_guard<std::mutex> guard(service.m_mutex);
            service.m_running = nullptr;
        }
    } done{*this};
    // Errors from here on are recorded with the mailbox, a missing password among them. A missing
    // account or a check already running is thrown earlier and leaves the stored error alone.
    try {
        const MailServer server{account->url, account->user,
                                password_of(secrets, commands::secret_key(account->url, account->user))};
        ImapSession session(server, stop);
        const OwnAddresses own(own_addresses(*account));
        CheckPlan plan;
        // The span in seconds is taken off the present time: 90 days are 7,776,000 seconds. The
        // largest span allowed, 3650 days, gives 315,360,000, which still fits 32 bits.
        plan.since = static_cast<std::int64_t>(std::time(nullptr)) - account->span_days * 24 * 60 * 60;
        std::optional<ContactsByEmail> contacts;
        db.with_connection([&](sql::Connection& conn) {
            plan.marks = read_marks(conn);
            // The addresses are read once for the whole check, so a contact added while it runs is
            // not matched until the next one.
            contacts.emplace(conn);
        });
        MailCheckResult out;
        const CheckSummary summary = check_mailbox(
            session, plan, own,
            [&](const CheckRound& round) {
                // The connection is borrowed for each round rather than for the whole check, so it
                // is not held while the server is being waited for.
                const KeptRound kept = db.with_connection(
                    [&](sql::Connection& conn) { return keep_round(conn, *contacts, round, account->subjects); });
                out.notes += kept.notes;
            },
            [&](const CheckProgress& progress) {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_folder = progress.folder;
                m_done = progress.done;
                m_total = progress.total;
            });
        out.folders = summary.folders;
        out.messages = summary.fetched;
        out.left_out = summary.left_out;
        // Reached only when every folder has been read to its end or to the per-check limit; a
        // check that stops early leaves last_check as it was.
        db.with_connection([](sql::Connection& conn) {
            conn.execute("UPDATE mail_account SET last_check=datetime('now'), error='' WHERE id=1");
        });
        return out;
    } catch (const CommandError& e) {
        // Cancelled by the user: no failure to show with the mailbox.
        if (!stop.cancelled()) record_error(db, e.what());
        // The caller still gets the error, a cancelled check's included. m_running is cleared
        // after this handler, as done lies outside the try block.
        throw;
    }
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
    // Taken only after the database call has returned, so the two are not held together. The
    // folder and counts of a finished check stay until the next one starts; running tells whether
    // they are live.
    std::lock_guard<std::mutex> guard(m_mutex);
    out.running = m_running != nullptr;
    out.folder = m_folder;
    out.done = m_done;
    out.total = m_total;
    return out;
}

// Only raises the flag and returns, so the check may still be running for a moment afterwards.
// Holding the lock keeps the stop alive during the call, since check must take the same lock to
// clear m_running before its stop is destroyed.
bool MailService::cancel() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_running == nullptr) return false;
    m_running->cancel();
    return true;
}

std::optional<std::string> MailService::remove(AppState& db, SecretStore* secrets) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running != nullptr) throw CommandError("a mail check is running: cancel it first");
    }
    const auto account = db.with_connection([](sql::Connection& conn) { return read_settings(conn); });
    if (!account) return std::nullopt;
    const std::string key = commands::secret_key(account->url, account->user);
    m_session.forget(key);
    std::optional<std::string> stays;
    // Comes before the rows are deleted: if erase throws, the account row remains and a later
    // remove can still work out the key.
    if (secrets != nullptr) stays = secrets->erase(key);
    db.with_connection([](sql::Connection& conn) {
        sql::Transaction tx(conn);
        conn.execute("DELETE FROM mail_account");
        // The digests in mail_logged stay, so setting the same mailbox up again does not write its
        // old notes a second time.
        conn.execute("DELETE FROM mail_folders");
        tx.commit();
    });
    return stays;
}

} // namespace crm::mail

// The mail commands that speak to the server (libcurl, GMime).

#include <ctime>

#include "core/commands/mail.hpp"
#include "core/mail/mail_log.hpp"
#include "core/mail/mailbox_check.hpp"

namespace crm::commands {

using mail::CheckPlan;
using mail::CheckProgress;
using mail::CheckRound;
using mail::CheckSummary;
using mail::ContactsByEmail;
using mail::ImapSession;
using mail::KeptRound;
using mail::MailServer;
using mail::MailStop;
using mail::OwnAddresses;

namespace {

std::vector<std::string> own_addresses(const MailSettings& settings) {
    std::vector<std::string> out = settings.own_addresses;
    if (settings.user.find('@') != std::string::npos) out.push_back(settings.user);
    return out;
}

// Updates the mailbox's one row; if the mailbox has been removed meanwhile, no row matches and
// nothing is written.
void record_error(AppState& db, const std::string& text) {
    db.with_connection([&text](sql::Connection& conn) {
        conn.prepare("UPDATE mail_account SET error=?1 WHERE id=1").bind(1, std::string_view(text)).run();
    });
}

} // namespace

std::vector<std::string> MailService::setup(AppState& db, SecretStore* secrets, const MailSettings& settings,
                                            const std::string& password, bool session_only, SetupOutcome& outcome) {
    // The checks that need no network come first, so a bad address or setting is refused before
    // the password is sent anywhere.
    if (const auto problem = mail::mail_url_problem(settings.url)) throw CommandError(*problem);
    check_settings(settings);
    // A null store is accepted for a session-only password, since keep_password does not touch the
    // store in that case.
    if (secrets == nullptr && !session_only)
        throw CommandError("this program has no secret store to keep the password in");
    // The server must take these credentials before anything is kept.
    const MailServer server{settings.url, settings.user, password};
    const MailStop stop(m_limit);
    ImapSession session(server, stop);
    // Finding the folders doubles as the login test: an exception here leaves the store, the
    // password and the earlier mailbox as they were.
    const std::vector<std::string> folders = mail::find_folders(session);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running != nullptr)
            throw CommandError("a mail check is running: set up the mailbox when it has finished");
    }
    // Read before write_settings replaces the row; the old url and user are needed below to tell
    // whether the mailbox changed and which password to erase.
    const auto before = db.with_connection([](sql::Connection& conn) { return read_settings(conn); });
    const std::string key = secret_key(settings.url, settings.user);
    // False means the keyring refused the password. Returning here leaves the earlier settings and
    // folder marks alone, and outcome carries the reason.
    if (!keep_password(m_session, secrets, key, password, session_only, outcome)) return folders;
    db.with_connection([&](sql::Connection& conn) {
        sql::Transaction tx(conn);
        // Another mailbox: where the old one's folders were read to means nothing for it.
        if (!before || before->url != settings.url || before->user != settings.user)
            conn.execute("DELETE FROM mail_folders");
        write_settings(conn, settings);
        conn.execute("UPDATE mail_account SET error='' WHERE id=1");
        tx.commit();
    });
    if (before) {
        const std::string old_key = secret_key(before->url, before->user);
        // With the same key the password just kept would be the one erased, so the old one goes
        // only when url or user differ.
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

MailCheckResult MailService::check(AppState& db, SecretStore* secrets) {
    const auto account = db.with_connection([](sql::Connection& conn) { return read_settings(conn); });
    if (!account) throw CommandError("no mailbox is set up");
    MailStop stop(m_limit);
    {
        // The test and the claim happen under one lock, so two checks started together cannot both
        // pass. Errors up to this point lie outside the try block and are not recorded with the
        // mailbox.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_running != nullptr) throw CommandError("a mail check is already running");
        m_running = &stop;
        m_folder.clear();
        m_done = m_total = 0;
    }
    // Clears the marker however check() ends, by return or by exception. It is declared after stop
    // and so destroyed before it, which keeps m_running from pointing at a stop that is gone.
    struct Done {
        MailService& service;
        ~Done() {
            std::lock_guard<std::mutex> guard(service.m_mutex);
            service.m_running = nullptr;
        }
    } done{*this};
    try {
        // The password is fetched inside the try block, so a failure to get it is recorded as the
        // mailbox's error like a failed login.
        const MailServer server{account->url, account->user,
                                password_of(secrets, secret_key(account->url, account->user))};
        ImapSession session(server, stop);
        const OwnAddresses own(own_addresses(*account));
        CheckPlan plan;
        // The start of the span in Unix seconds: 30 days, for example, go back 30 * 24 * 60 * 60 =
        // 2,592,000 seconds from now.
        plan.since = static_cast<std::int64_t>(std::time(nullptr)) - account->span_days * 24 * 60 * 60;
        // Optional only because building it needs a connection, which exists inside the
        // with_connection call; it then serves every round of this check.
        std::optional<ContactsByEmail> contacts;
        db.with_connection([&](sql::Connection& conn) {
            plan.marks = mail::read_marks(conn);
            contacts.emplace(conn);
        });
        MailCheckResult out;
        const CheckSummary summary = mail::check_mailbox(
            session, plan, own,
            [&](const CheckRound& round) {
                // Each round is written in its own with_connection call, so the rounds already
                // kept stay when a later one fails or is cancelled.
                const KeptRound kept = db.with_connection(
                    [&](sql::Connection& conn) { return mail::keep_round(conn, *contacts, round, account->subjects); });
                out.notes += kept.notes;
            },
            [&](const CheckProgress& progress) {
                // The progress is shared with callers on other threads, so its three values change
                // together under the lock.
                std::lock_guard<std::mutex> guard(m_mutex);
                m_folder = progress.folder;
                m_done = progress.done;
                m_total = progress.total;
            });
        out.folders = summary.folders;
        out.messages = summary.fetched;
        out.left_out = summary.left_out;
        // Reached only when the whole mailbox was gone through, so last_check tells of the last
        // complete check and an earlier error is cleared.
        db.with_connection([](sql::Connection& conn) {
            conn.execute("UPDATE mail_account SET last_check=datetime('now'), error='' WHERE id=1");
        });
        return out;
    } catch (const CommandError& e) {
        // Cancelled by the user: no failure to show with the mailbox.
        if (!stop.cancelled()) record_error(db, e.what());
        // The caller gets the exception in both cases, cancelled or failed; only the recording
        // differs.
        throw;
    }
}

} // namespace crm::commands

// The sync commands that speak to the server (libcurl and libxml2).

#include "core/commands/sync.hpp"

#include "core/commands/import.hpp"
#include "core/secret_memory.hpp"

#include "core/sync/dav_client.hpp"
#include "core/sync/engine.hpp"

namespace crm::commands {

namespace {

// The account is the single row id=1. No such row means no account: sync_now and preview then
// refuse, and setup treats it as a first setup.
std::optional<sync::Account> read_account(AppState& db) {
    return db.with_connection([](sql::Connection& conn) -> std::optional<sync::Account> {
        auto stmt = conn.prepare("SELECT url, user, sync_token, auth FROM sync_account WHERE id=1");
        if (!stmt.step()) return std::nullopt;
        return sync::Account{stmt.read_text(0), stmt.read_text(1), stmt.read_text(2), stmt.read_text(3)};
    });
}

// The scheme the server asked for, kept with the account once known or changed.
void keep_auth(AppState& db, const sync::Account& account, const sync::DavClient& dav) {
    // An empty scheme would erase the stored one, and an unchanged one needs no write.
    if (dav.auth().empty() || dav.auth() == account.auth) return;
    db.with_connection([&dav](sql::Connection& conn) {
        conn.prepare("UPDATE sync_account SET auth=?1 WHERE id=1").bind(1, dav.auth()).run();
    });
}

// Replaces the error text kept with the account until the next failure overwrites it or setup
// clears it. With no account row the UPDATE matches nothing.
void record_error(AppState& db, const std::string& text) {
    db.with_connection([&text](sql::Connection& conn) {
        conn.prepare("UPDATE sync_account SET error=?1 WHERE id=1").bind(1, std::string_view(text)).run();
    });
}

} // namespace

// Needs no saved account: the credentials go to a client that lives for this call, and nothing is
// written to the database.
std::vector<AddressBookFound> SyncService::discover(const std::string& url, const std::string& user,
                                                    const std::string& password) {
    sync::DavClient dav({user, password}, url);
    std::vector<AddressBookFound> found;
    for (const sync::AddressBook& book : dav.discover(url)) found.push_back({book.url, book.name, book.elsewhere});
    return found;
}

// The session's copy wins, so the secret store is asked only when there is none. The text is
// copied to out before the found copy is wiped; the other order would return a wiped password.
std::string SyncService::password_of(SecretStore* secrets, const std::string& key) {
    auto password = m_session.find(key);
    if (!password && secrets != nullptr) password = secrets->lookup(key);
    if (!password) throw CommandError("the password is not in the secret store: set up the account again");
    std::string out = *password;
    wipe(*password);
    return out;
}

SetupOutcome SyncService::setup(AppState& db, SecretStore* secrets, const std::string& url, const std::string& user,
                                const std::string& password, const std::string& addressbook, bool session_only) {
    if (secrets == nullptr && !session_only)
        throw CommandError("this program has no secret store to keep the password in");
    if (const auto problem = sync::url_problem(addressbook)) throw CommandError(*problem);
    static_cast<void>(url);
    // The address book must answer to these credentials before anything is kept.
    sync::DavClient dav({user, password}, addressbook);
    // The listing itself is dropped. The same client's auth() is stored with the account further
    // down.
    dav.list(addressbook, "");
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A sync works from the account it read at its start, so it must not have the row and the
        // ties replaced under it.
        if (m_running) throw CommandError("a sync is running: set up the account when it has finished");
    }
    // Read before the row is overwritten: it decides whether the token and ties survive, and which
    // old password is dropped.
    const auto before = read_account(db);
    const std::string key = secret_key(addressbook, user);
    SetupOutcome outcome;
    // The password comes first, so a refusal returns with the account row still as it was.
    if (!keep_password(m_session, secrets, key, password, session_only, outcome)) return outcome;
    db.with_connection([&](sql::Connection& conn) {
        // Ties, token and address change together. A new user on the same address book keeps
        // sync_token and sync_cards; another address book starts with an empty token and no ties,
        // since both describe the old one.
        sql::Transaction tx(conn);
        // Another address book: the ties to the old one go; every contact stays.
        if (!before || before->url != addressbook) conn.execute("DELETE FROM sync_cards");
        // The schedule chosen before stays.
        conn.prepare("INSERT INTO sync_account (id, url, user, sync_token, last_sync, error, auth) "
                     "VALUES (1, ?1, ?2, ?3, ?4, '', ?5) ON CONFLICT (id) DO UPDATE SET url=excluded.url, "
                     "user=excluded.user, sync_token=excluded.sync_token, last_sync=excluded.last_sync, error='', "
                     "auth=excluded.auth")
            .bind(1, std::string_view(addressbook))
            .bind(2, std::string_view(user))
            .bind(3, std::string_view(before && before->url == addressbook ? before->sync_token : ""))
            .bind(4, std::string_view(""))
            .bind(5, dav.auth())
            .run();
        tx.commit();
    });
    // The key is built from address book and user. Setting up the same account with a new password
    // gives the same key, and erasing it would lose the password just kept.
    if (before && secret_key(before->url, before->user) != key) {
        const std::string old_key = secret_key(before->url, before->user);
        m_session.forget(old_key);
        try {
            if (secrets != nullptr) secrets->erase(old_key);
        } catch (const CommandError&) {
            // The new account is set up either way; the old one's password is only left behind.
        }
    }
    return outcome;
}

// Lives on sync_now's stack; other threads reach it only through m_running, under m_mutex.
struct SyncService::Running {
    sync::SyncStop stop;
};

bool SyncService::cancel() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_running == nullptr) return false;
    // The lock is held during the call because Done needs it to clear m_running, so the object
    // cannot go away meanwhile. This only asks the sync to stop and does not wait for it.
    m_running->stop.cancel();
    return true;
}

sync::SyncCounts SyncService::sync_now(AppState& db, SecretStore* secrets, std::optional<std::int64_t> new_rhythm) {
    const auto account = read_account(db);
    if (!account) throw CommandError("no sync account is set up");
    Running running{sync::SyncStop(sync::sync_time_limit())};
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Checked and set under one lock, so two callers cannot both pass. The throw comes before
        // done exists, which would otherwise clear the other sync's pointer.
        if (m_running != nullptr) throw CommandError("a sync is already running");
        m_running = &running;
        m_left_out.clear();
        m_left_out_total = 0;
    }
    // Declared after running, so destroyed before it: on return and on throw alike, m_running is
    // cleared while its target still exists, then waiters are woken.
    struct Done {
        SyncService& service;
        ~Done() {
            {
                std::lock_guard<std::mutex> guard(service.m_mutex);
                service.m_running = nullptr;
            }
            service.m_stopped.notify_all();
        }
    } done{*this};
    try {
        // The password is looked up inside the try, so a missing one is also recorded as the
        // account's error.
        sync::DavClient dav({account->user, password_of(secrets, secret_key(account->url, account->user))},
                            account->url, &running.stop, account->auth);
        sync::SyncCounts out = sync::run_sync(db, dav, *account, new_rhythm);
        keep_auth(db, *account, dav);
        db.with_connection([&out](sql::Connection& conn) {
            conn.prepare("UPDATE sync_account SET last_counts=?1 WHERE id=1").bind(1, counts_text(out)).run();
        });
        // This guard is released before done's destructor locks the same mutex; if it outlived
        // done, the thread would deadlock.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_left_out = out.left_out;
        m_left_out_total = out.left_out_total;
        return out;
    } catch (const CommandError& e) {
        // Cancelled by the user: no failure to show with the account.
        if (!running.stop.cancelled()) record_error(db, e.what());
        // The caller gets the original exception, even for a cancelled sync.
        throw;
    }
}

// Reads only: the account's state and error stay as they are.
SyncPreviewResult SyncService::preview(AppState& db, SecretStore* secrets) {
    const auto account = read_account(db);
    if (!account) throw CommandError("no sync account is set up");
    // Local and not put in m_running, so cancel() does not reach a preview.
    const sync::SyncStop stop(sync::sync_time_limit());
    sync::DavClient dav({account->user, password_of(secrets, secret_key(account->url, account->user))}, account->url,
                        &stop, account->auth);
    const sync::SyncPreview p = sync::preview_sync(db, dav, *account, k_problems_listed);
    // Filled by position: the order must match the fields of SyncPreviewResult. The pairs start
    // empty and are added below.
    SyncPreviewResult out{p.server_cards, p.local_contacts, p.by_uid,    p.by_email, p.by_phone,
                          p.to_add_here,  p.to_send,        p.ambiguous, {}};
    for (const sync::PreviewPair& pair : p.pairs) {
        auto& listed = out.pairs.emplace_back(
            SyncPreviewPair{pair.id, pair.name, pair.server_name, std::string(sync::match_key_name(pair.by)), {}});
        for (const store::NotedValue& v : pair.replaced) listed.replaced.emplace_back(v.field, v.value);
    }
    return out;
}

} // namespace crm::commands

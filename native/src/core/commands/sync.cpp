// The sync commands that need no network: the account's state, its schedule,
// its last counts and its removal.

#include "core/commands/sync.hpp"

#include <nlohmann/json.hpp>

namespace crm::commands {

// The name a password is kept under: "ann" and "Book" give "ann at Book". The mailbox's passwords
// use it too, with the mail url in the first argument. Storing and erasing must pass the same two
// texts, since a change in either gives another key.
std::string secret_key(const std::string& addressbook, const std::string& user) { return user + " at " + addressbook; }

namespace {

// The counts, by their names in JSON.
constexpr std::pair<std::string_view, std::int64_t sync::SyncCounts::*> k_counts[] = {
    {"added", &sync::SyncCounts::added},
    {"updated", &sync::SyncCounts::updated},
    {"deleted", &sync::SyncCounts::deleted},
    {"conflicts", &sync::SyncCounts::conflicts},
    {"server_added", &sync::SyncCounts::server_added},
    {"server_updated", &sync::SyncCounts::server_updated},
    {"server_deleted", &sync::SyncCounts::server_deleted},
};

} // namespace

// Writes fields into an object the caller has already begun and must end, so the counts can stand
// beside other fields. read_sync_result reads the same names back; a name changed in k_counts
// makes counts kept earlier unreadable.
void write_counts(JsonWriter& out, const sync::SyncCounts& r) {
    for (const auto& [name, member] : k_counts) out.field(name, r.*member);
    out.key("deleted_here").begin_array();
    for (const sync::SyncCounts::Deleted& d : r.deleted_here)
        out.begin_object().field("id", d.id).field("name", d.name).end_object();
    out.end_array();
    out.key("kept").begin_array();
    for (const std::string& text : r.kept) out.string(text);
    out.end_array();
    out.field("incomplete", r.incomplete);
}

// The counts as an object of their own, in the form read_sync_result takes.
std::string counts_text(const sync::SyncCounts& r) {
    JsonWriter out;
    out.begin_object();
    write_counts(out, r);
    out.end_object();
    return out.take();
}

std::optional<sync::SyncCounts> read_sync_result(std::string_view json) {
    // With false as the last argument a parse error throws nothing and gives a discarded value,
    // which is no object and so ends at the next line.
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    sync::SyncCounts r;
    for (const auto& [name, member] : k_counts) {
        const auto it = value.find(name);
        // One missing or non-integer count rejects the whole text: the caller gets no counts
        // instead of some that look complete.
        if (it == value.end() || !it->is_number_integer()) return std::nullopt;
        r.*member = it->get<std::int64_t>();
    }
    const auto deleted = value.find("deleted_here");
    if (deleted == value.end() || !deleted->is_array()) return std::nullopt;
    for (const auto& d : *deleted) {
        // The type tests come before the get calls, which would throw on a value of another type.
        if (!d.is_object() || !d.contains("id") || !d["id"].is_number_integer() || !d.contains("name") ||
            !d["name"].is_string())
            return std::nullopt;
        r.deleted_here.push_back({d["id"].get<std::int64_t>(), d["name"].get<std::string>()});
    }
    // Counts kept before these were written have none.
    if (const auto kept = value.find("kept"); kept != value.end() && kept->is_array()) {
        for (const auto& text : *kept) {
            // Unlike the counts, an entry of another type is left out here without rejecting the
            // rest.
            if (text.is_string()) r.kept.push_back(text.get<std::string>());
        }
    }
    if (const auto incomplete = value.find("incomplete"); incomplete != value.end() && incomplete->is_string()) {
        r.incomplete = incomplete->get<std::string>();
    }
    return r;
}

SyncStatus SyncService::status(AppState& db) {
    SyncStatus out = db.with_connection([](sql::Connection& conn) {
        auto stmt = conn.prepare(
            "SELECT url, last_sync, error, on_start, every_minutes, last_counts FROM sync_account WHERE id=1");
        // No row means no account is set up; the defaults are answered, and the running state is
        // still filled in below.
        if (!stmt.step()) return SyncStatus{};
        SyncStatus found;
        found.account = stmt.read_text(0);
        found.last_sync = stmt.read_text(1);
        found.error = stmt.read_text(2);
        found.on_start = stmt.read_int(3) != 0;
        found.every_minutes = stmt.read_int(4);
        found.last_counts = read_sync_result(stmt.read_text(5));
        return found;
    });
    // Taken after with_connection has returned, not inside it. remove() calls with_connection
    // while it holds m_mutex, so nesting the two the other way round here could deadlock.
    std::lock_guard<std::mutex> guard(m_mutex);
    out.running = m_running != nullptr;
    out.left_out = m_left_out;
    out.left_out_total = m_left_out_total;
    return out;
}

void check_schedule(const SyncSchedule& schedule) {
    const auto every = schedule.every_minutes;
    // A value left out passes, as does 0 for never, which lies outside the range test; any other
    // number must be within the two limits, both included.
    if (every && *every != 0 && (*every < k_sync_every_min || *every > k_sync_every_max)) {
        throw CommandError("sync every " + std::to_string(*every) + " minutes is not offered: choose 0 (never) or " +
                           std::to_string(k_sync_every_min) + " to " + std::to_string(k_sync_every_max) + " minutes");
    }
}

void SyncService::schedule(AppState& db, const SyncSchedule& schedule) {
    check_schedule(schedule);
    db.with_connection([&schedule](sql::Connection& conn) {
        sql::Transaction tx(conn);
        // Without this test the updates would match no row and a missing account would go
        // unnoticed.
        if (!conn.prepare("SELECT 1 FROM sync_account WHERE id=1").step())
            throw CommandError("no sync account is set up");
        // Tests whether a value was given, not whether it is true: a given false is stored as 0,
        // and one left out keeps what is there.
        if (schedule.on_start) {
            conn.prepare("UPDATE sync_account SET on_start=?1 WHERE id=1")
                .bind(1, std::int64_t{*schedule.on_start ? 1 : 0})
                .run();
        }
        if (schedule.every_minutes) {
            conn.prepare("UPDATE sync_account SET every_minutes=?1 WHERE id=1").bind(1, *schedule.every_minutes).run();
        }
        tx.commit();
    });
}

std::optional<std::string> SyncService::remove(AppState& db, SecretStore* secrets) {
    // The password first, without the lock: the desktop's keyring may ask to be unlocked.
    const auto account =
        db.with_connection([](sql::Connection& conn) -> std::optional<std::pair<std::string, std::string>> {
            // Url and user are copied out so that the keyring is asked after with_connection has
            // returned.
            auto stmt = conn.prepare("SELECT url, user FROM sync_account WHERE id=1");
            if (!stmt.step()) return std::nullopt;
            return std::make_pair(stmt.read_text(0), stmt.read_text(1));
        });
    std::optional<std::string> stays;
    if (account) {
        const std::string key = secret_key(account->first, account->second);
        // The session's copy goes whatever the secret store answers, and also when there is no
        // store.
        m_session.forget(key);
        try {
            if (secrets != nullptr) stays = secrets->erase(key);
        } catch (const CommandError& e) {
            // A keyring that fails does not stop the removal: its reason becomes the text
            // answered, so the user learns that the password may remain.
            stays = std::string(e.what()) + ": the password may still be kept there";
        }
    }
    cancel();
    std::unique_lock<std::mutex> lock(m_mutex);
    // A sync stops within about a second of its Cancel; no new one starts meanwhile.
    if (!m_stopped.wait_for(lock, k_sync_stop_wait, [this] { return m_running == nullptr; })) {
        // Thrown before anything is deleted from the database, so the account's row is still there
        // for another try.
        throw CommandError("the running sync did not stop: try again");
    }
    m_left_out.clear();
    m_left_out_total = 0;
    // Every contact stays; only what tied them to the server goes.
    db.with_connection([](sql::Connection& conn) {
        sql::Transaction tx(conn);
        conn.execute("DELETE FROM sync_cards");
        conn.execute("DELETE FROM sync_account");
        // Cards and account go in one transaction, so no card rows are left behind without their
        // account.
        tx.commit();
    });
    return stays;
}

// Keeps the password in one of two places and reports through outcome: note for something the user
// should know, keyring for why the store refused. False means the password was not kept, and the
// caller must not go on to write the account.
bool keep_password(SessionSecret& session, SecretStore* secrets, const std::string& key, const std::string& password,
                   bool session_only, SetupOutcome& outcome) {
    // The secret store is not touched on this path, so secrets may be null. On the other path it
    // must not be, which the caller has to see to.
    if (session_only) {
        session.keep(key, password);
        outcome.note = "the password is kept for this session only: enter it again after the program is restarted";
        return true;
    }
    try {
        outcome.note = secrets->store(key, password);
    } catch (const CommandError& e) {
        outcome.keyring = e.what();
        return false;
    }
    // A copy kept for the session by an earlier setup may hold an older password, so it goes once
    // the store has the new one. After a refusal it is left as it was.
    session.forget(key);
    return true;
}

} // namespace crm::commands

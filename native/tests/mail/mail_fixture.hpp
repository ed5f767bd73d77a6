/*
 * Lets a mail test send commands through a dispatcher over a store of its own and check the
 * answers as JSON or as error text. MailFixture owns all the parts, and they depend on each other,
 * so the order of its members matters. The free functions build message text that suits
 * server.add, while ok and err run a command and fail the test when it ends the other way.
 */
#pragma once

// The mail tests' fixture: Dovecot with a mailbox the test fills, a store in
// a temporary folder with a dispatcher over it, secrets kept in memory, and
// messages written as a mail program writes them.

#include <ctime>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "core/store.hpp"
#include "dovecot_server.hpp"
#include "scripted_platform.hpp"
#include "temp_dir.hpp"

namespace crm::testing {

inline constexpr std::int64_t k_day = 86400;

// A message's header fields, dated days_ago before now.
inline std::string mail_fields(const std::string& from, const std::string& to, const std::string& subject,
                               const std::string& id, std::int64_t when, const std::string& more = "") {
    // The time is in seconds since the epoch, and gmtime_r gives the UTC that the fixed +0000
    // states: 0 becomes "Thu, 01 Jan 1970 00:00:00 +0000".
    const std::time_t at = when;
    std::tm tm{};
    gmtime_r(&at, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    // Each field in more must end with its own CRLF, because the last CRLF here is the empty line
    // that closes the header.
    return "Date: " + std::string(date) + "\r\nFrom: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + id + ">\r\n" + more + "\r\n";
}

inline std::string mail_message(const std::string& fields, const std::string& body = "Hello.\r\n") {
    return fields + body;
}

// Secrets live in a map as long as the object does. Storing under an existing key replaces the
// secret, and lookup gives nullopt for a key that was not stored or has been erased.
class MemorySecrets : public SecretStore {
public:
    std::optional<std::string> store(const std::string& key, const std::string& secret) override {
        kept[key] = secret;
        return std::nullopt;
    }
    std::optional<std::string> lookup(const std::string& key) override {
        const auto found = kept.find(key);
        if (found == kept.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> erase(const std::string& key) override {
        kept.erase(key);
        return std::nullopt;
    }
    std::map<std::string, std::string> kept;
};

class MailFixture : public ::testing::Test {
protected:
    MailFixture()
        : state(open_store(dir.path() / "data")),
          dispatcher(*state, Platform{platform.save_dialog, platform.open_dialog, platform.opener, &secrets}) {}

    // Runs before the members are destroyed, while the server's log file still exists.
    void TearDown() override {
        if (HasFailure()) std::cerr << "Dovecot's log:\n" << server.log();
    }

    // Absent arguments reach the dispatcher as a null pointer, not as a JSON null. After a failed
    // command the result is a null JSON, since the error text is not parsed.
    nlohmann::json ok(const std::string& command, const nlohmann::json& args = nullptr) {
        const auto reply = args.is_null() ? dispatcher.invoke(command, nullptr) : dispatcher.invoke(command, &args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
        return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
    }
    std::string err(const std::string& command, const nlohmann::json& args = nullptr) {
        const auto reply = args.is_null() ? dispatcher.invoke(command, nullptr) : dispatcher.invoke(command, &args);
        EXPECT_FALSE(reply.ok) << command << ": " << reply.text;
        return reply.text;
    }
    // A contact with these e-mails, made long enough ago to have gone quiet.
    std::int64_t contact(const std::string& name, const std::vector<std::string>& emails) {
        nlohmann::json list = nlohmann::json::array();
        // list.empty() is evaluated before the push, so the first address is the preferred one and
        // the later ones are not.
        for (const auto& email : emails) list.push_back({{"label", ""}, {"value", email}, {"preferred", list.empty()}});
        const auto id =
            ok("save_contact", {{"contact", {{"name", name}, {"details", {{"emails", list}}}}}}).get<std::int64_t>();
        // The age is set directly in the table, after the command has created the row.
        state->with_connection([id](sql::Connection& conn) {
            conn.prepare("UPDATE customers SET created_at=datetime('now','-100 days') WHERE id=?1").bind(1, id).run();
        });
        return id;
    }
    // The contact's log, newest first: "note | kind".
    std::vector<std::string> log_of(std::int64_t id) {
        std::vector<std::string> out;
        for (const auto& row : ok("get_interactions", {{"id", id}})) {
            out.push_back(row["note"].get<std::string>() + " | " + row["kind"].get<std::string>());
        }
        return out;
    }
    std::vector<std::string> gone_quiet() {
        std::vector<std::string> out;
        const auto today = ok("get_today");
        for (const auto& row : today["cold"]) out.push_back(row["name"]);
        return out;
    }

    // Read once per test, so times computed from it agree however long the test runs.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // Members are built from top to bottom and destroyed in reverse. The dispatcher refers to the
    // state and the secrets and so comes last, and the folder outlives the store opened in it.
    TempDir dir;
    DovecotServer server;
    ScriptedPlatform platform;
    MemorySecrets secrets;
    std::unique_ptr<AppState> state;
    Dispatcher dispatcher;
};

} // namespace crm::testing

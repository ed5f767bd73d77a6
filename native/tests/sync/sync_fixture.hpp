#pragma once

// The sync tests' fixture: a CardDAV server started for the test, a store in
// a temporary folder and a dispatcher over it with secrets kept in memory;
// and cards as another client writes them.

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/dispatch.hpp"
#include "dav_server.hpp"
#include "scripted_platform.hpp"
#include "temp_dir.hpp"

namespace crm::testing {

class KeptSecrets : public SecretStore {
public:
    std::optional<std::string> store(const std::string& key, const std::string& secret) override {
        if (refusal) throw CommandError(*refusal);
        kept[key] = secret;
        return std::nullopt;
    }
    std::optional<std::string> lookup(const std::string& key) override {
        const auto found = kept.find(key);
        if (found == kept.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> erase(const std::string& key) override {
        if (stays) return stays;
        kept.erase(key);
        return std::nullopt;
    }
    std::map<std::string, std::string> kept;
    // Set: every store() is refused with it, as by a keyring whose prompt was dismissed.
    std::optional<std::string> refusal;
    // Set: every erase() keeps the secret and answers it, as a keyring left locked.
    std::optional<std::string> stays;
};

// As another client writes it: 3.0, a folded photo, a grouped label, a property of its own.
inline std::string other_card(const std::string& uid, const std::string& phone, const std::string& note) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Other//Phone//EN\r\nUID:" + uid +
           "\r\nN:Berg;Bo;;;\r\nFN:Bo Berg\r\nitem1.TEL;type=CELL:" + phone +
           "\r\nitem1.X-ABLabel:_$!<Mobile>!$_\r\n"
           "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgk\r\n"
           " JCgUODhEQEBMSFBQTERMSFhggHBYXFxcXGxk=\r\n"
           "X-SOCIALPROFILE;type=twitter:https://twitter.com/bo\r\nNOTE:" +
           note + "\r\nEND:VCARD\r\n";
}

// The lines of the properties this program does not hold, as a server serves them.
inline std::string kept_lines(const std::string& card) {
    std::string out;
    std::size_t start = 0;
    bool keep = false;
    while (start < card.size()) {
        auto end = card.find('\n', start);
        end = end == std::string::npos ? card.size() : end + 1;
        const std::string line = card.substr(start, end - start);
        if (line[0] != ' ' && line[0] != '\t') {
            keep = false;
            for (const char* name : {"PHOTO", "X-SOCIALPROFILE", "item1.X-AB", "ITEM1.X-AB"})
                keep = keep || line.rfind(name, 0) == 0;
        }
        if (keep) out += line;
        start = end;
    }
    return out;
}

class SyncFixture : public ::testing::TestWithParam<ServerKind> {
protected:
    SyncFixture()
        : server(GetParam(), dir.path() / "server"), state(open_store(dir.path() / "data")),
          dispatcher(*state, Platform{platform.save_dialog, platform.open_dialog, platform.opener, &secrets}) {}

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
    // The account, on the server's own address book or the same one through another address.
    void setup(const std::string& book = "") {
        ok("sync_setup", {{"url", server.root()},
                          {"user", server.credentials().user},
                          {"password", server.credentials().password},
                          {"addressbook", book.empty() ? server.book() : book}});
    }
    nlohmann::json sync() { return ok("sync_now"); }
    std::int64_t id_of(const std::string& name) {
        for (const auto& c : ok("list_contacts")) {
            if (c["name"] == name) return c["id"];
        }
        return 0;
    }
    std::string server_card(const std::string& href) { return server.request("GET", href).body; }
    std::string etag(const std::string& href) { return server.request("GET", href).etag; }
    void put_other(const std::string& href, const std::string& text, const std::string& if_header) {
        const auto reply = server.request("PUT", href, text, {"Content-Type: text/vcard", if_header});
        ASSERT_GE(reply.status, 200);
        ASSERT_LT(reply.status, 300) << reply.body;
    }
    // A sync's answer; deleted_here: the contacts deleted here, [{"id":..,"name":..}].
    static nlohmann::json counts(int added, int updated, int deleted, int conflicts, int server_added,
                                 int server_updated, int server_deleted,
                                 const nlohmann::json& deleted_here = nlohmann::json::array()) {
        return {{"added", added},
                {"updated", updated},
                {"deleted", deleted},
                {"conflicts", conflicts},
                {"server_added", server_added},
                {"server_updated", server_updated},
                {"server_deleted", server_deleted},
                {"left_out", nlohmann::json::array()},
                {"deleted_here", deleted_here},
                {"kept", nlohmann::json::array()},
                {"incomplete", ""}};
    }

    TempDir dir;
    DavServer server;
    ScriptedPlatform platform;
    KeptSecrets secrets;
    std::unique_ptr<AppState> state;
    Dispatcher dispatcher;
};

} // namespace crm::testing

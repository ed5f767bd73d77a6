// A sync through a proxy that drops, delays, cuts short or refuses one
// request: the sync says what happened in words, the store stays
// consistent, and the next sync completes the work with no contact twice.
// And another client's write just before one of ours, on both servers.

#include <iostream>
#include <random>
#include <set>
#include <thread>

#include <csignal>

#include "fault_proxy.hpp"
#include "pipe_process.hpp"
#include "sqlite_db.hpp"
#include "core/sync/dav_client.hpp"
#include "core/sync/http.hpp"
#include "files.hpp"
#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

struct FaultCase {
    const char* name;
    Fault fault;
    const char* method;
    int nth;
    const char* error; // "" when the sync gets over it by itself
};

const FaultCase k_cases[] = {
    {"drop_a_put", Fault::drop, "PUT", 2,
     "the connection to 127.0.0.1 was cut off before the reply was whole: try again"},
    {"delay_the_listing", Fault::delay, "REPORT", 1, "the server 127.0.0.1 did not answer in time: try again later"},
    {"truncate_the_cards", Fault::truncate, "REPORT", 2,
     "the connection to 127.0.0.1 was cut off before the reply was whole: try again"},
    {"412_on_a_put", Fault::status_412, "PUT", 1, ""},
    {"500_on_a_put", Fault::status_500, "PUT", 2, "the server had a problem (HTTP 500): try again later"},
    {"503_on_the_listing", Fault::status_503, "REPORT", 1, "the server is busy: try again in 120 seconds"},
    {"503_on_a_delete", Fault::status_503, "DELETE", 1, "the server is busy: try again in 120 seconds"},
};

class SyncFaults : public SyncFixture {
protected:
    SyncFaults() : proxy(std::stoi(server.root().substr(server.root().rfind(':') + 1))) {
        sync::set_exchange_timeout(std::chrono::seconds(2));
    }
    ~SyncFaults() override { sync::set_exchange_timeout(sync::k_exchange_timeout); }

    std::string through_proxy(const std::string& url) {
        const auto port = server.root().substr(server.root().rfind(':'));
        std::string out = url;
        out.replace(out.find(port), port.size() - 1, ":" + std::to_string(proxy.port()));
        return out;
    }

    std::set<std::string> local_names() {
        std::set<std::string> names;
        const auto list = ok("list_contacts");
        for (const auto& c : list) names.insert(c["name"].get<std::string>());
        EXPECT_EQ(names.size(), list.size()) << list.dump();
        return names;
    }

    FaultProxy proxy;
};

TEST_P(SyncFaults, EachFaultIsSaidInWordsAndTheNextSyncCompletesWithNoContactTwice) {
    for (const FaultCase& c : k_cases) {
        SCOPED_TRACE(c.name);
        // A fresh start: no account, no contacts, an empty book.
        ok("sync_remove");
        for (const auto& contact : ok("list_contacts")) ok("delete_contact", {{"id", contact["id"]}});
        for (const auto& href : server.hrefs()) server.request("DELETE", href);

        setup(through_proxy(server.book()));
        ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
        const auto cy = ok("save_contact", {{"contact", {{"name", "Cy Dahl"}}}});
        put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
        ok("sync_now");
        // Then: a card added on each side, one deleted here, one edited there.
        ok("save_contact", {{"contact", {{"name", "Eva Falk"}}}});
        ok("save_contact", {{"contact", {{"name", "Gus Holm"}}}});
        ok("delete_contact", {{"id", cy}});
        put_other("bo.vcf", other_card("bo-1", "555-0111", "met at the fair"), "If-Match: " + etag("bo.vcf"));

        proxy.arm(c.fault, c.method, c.nth);
        const Reply first = dispatcher.invoke("sync_now", nullptr);
        if (*c.error == '\0') {
            EXPECT_TRUE(first.ok) << first.text;
        } else {
            EXPECT_FALSE(first.ok);
            EXPECT_EQ(first.text, c.error);
            EXPECT_EQ(ok("sync_status")["error"], c.error);
        }
        EXPECT_GE(proxy.seen(c.method), c.nth) << "the fault never came";
        proxy.arm(Fault::none, "", 0);
        ok("sync_now");
        EXPECT_EQ(ok("sync_status")["error"], "");
        EXPECT_EQ(local_names(), (std::set<std::string>{"Ann Lind", "Bo Berg", "Eva Falk", "Gus Holm"}));
        EXPECT_EQ(ok("get_contact", {{"id", id_of("Bo Berg")}})["phone"], "555-0111");
        EXPECT_EQ(server.hrefs().size(), 4u);
        // And then nothing is left to do.
        EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
    }
}

// A second sync asked for while one waits on the server is refused in words;
// the first one ends as it would alone, and the next completes the work.
TEST_P(SyncFaults, ASecondSyncWhileOneRunsIsRefused) {
    setup(through_proxy(server.book()));
    ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
    proxy.arm(Fault::delay, "REPORT", 1);
    Reply first;
    std::thread running([&] { first = dispatcher.invoke("sync_now", nullptr); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (proxy.seen("REPORT") < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(err("sync_now"), "a sync is already running");
    running.join();
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.text, "the server 127.0.0.1 did not answer in time: try again later");
    proxy.arm(Fault::none, "", 0);
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 1, 0, 0));
}

// With the scheme the server asked for at set-up kept, every request of a
// sync goes once, the credentials with it from the first; a sync with
// nothing changed is one request.
TEST_P(SyncFaults, EachRequestGoesOnceAndASyncWithNothingChangedIsOneRequest) {
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    setup(through_proxy(server.book()));
    ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
    ok("save_contact", {{"contact", {{"name", "Cy Dahl"}}}});
    const auto requests = [&] {
        std::map<std::string, int> out;
        for (const char* method : {"PROPFIND", "REPORT", "GET", "PUT", "DELETE"}) {
            if (const int n = proxy.seen(method); n > 0) out[method] = n;
        }
        return out;
    };
    proxy.arm(Fault::none, "", 0);
    EXPECT_EQ(sync(), counts(1, 0, 0, 0, 2, 0, 0));
    // The listing, one round of cards, the two contacts sent, and the listing again that the token kept covers them in.
    EXPECT_EQ(requests(), (std::map<std::string, int>{{"REPORT", 3}, {"PUT", 2}}));
    proxy.arm(Fault::none, "", 0);
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(requests(), (std::map<std::string, int>{{"REPORT", 1}}));
}

// A card another client wrote, with its own name.
std::string plain_card(int i) {
    const std::string n = std::to_string(i);
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:p-" + n + "\r\nN:Person;P" + n + ";;;\r\nFN:P" + n +
           " Person\r\nEND:VCARD\r\n";
}

// A server that trickles its reply (each exchange alive, never done) meets
// the sync's overall limit: the sync stops in words, keeping the rounds it
// applied, and the next sync completes the work.
TEST_P(SyncFaults, AnOverallLimitEndsASyncTheServerTricklesAndKeepsEachRoundApplied) {
    sync::set_exchange_timeout(sync::k_exchange_timeout);
    sync::set_sync_time_limit(std::chrono::seconds(5));
    struct Restore {
        ~Restore() { sync::set_sync_time_limit(sync::k_sync_time_limit); }
    } restore;
    const int cards = static_cast<int>(sync::k_cards_per_round) + 50;
    for (int i = 0; i < cards; ++i) put_other("p" + std::to_string(i) + ".vcf", plain_card(i), "If-None-Match: *");
    setup(through_proxy(server.book()));
    // The listing, the first round, then the second trickled.
    proxy.arm(Fault::trickle, "REPORT", 3);
    const Reply first = dispatcher.invoke("sync_now", nullptr);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.text, sync::k_sync_too_slow);
    EXPECT_EQ(ok("sync_status")["error"], sync::k_sync_too_slow);
    EXPECT_EQ(ok("list_contacts").size(), sync::k_cards_per_round);
    proxy.arm(Fault::none, "", 0);
    EXPECT_EQ(sync()["added"], cards - static_cast<int>(sync::k_cards_per_round));
    EXPECT_EQ(ok("list_contacts").size(), static_cast<std::size_t>(cards));
}

// Cancel ends a sync waiting on a server that would keep it for minutes, and
// so does Remove account, which a running sync no longer refuses.
TEST_P(SyncFaults, CancelAndRemoveAccountEndARunningSync) {
    sync::set_exchange_timeout(sync::k_exchange_timeout);
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    for (const char* then : {"sync_cancel", "sync_remove"}) {
        SCOPED_TRACE(then);
        setup(through_proxy(server.book()));
        proxy.arm(Fault::trickle, "REPORT", 1);
        Reply running;
        std::thread sync_thread([&] { running = dispatcher.invoke("sync_now", nullptr); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (proxy.seen("REPORT") < 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(ok("sync_status")["running"], true);
        const auto answer = ok(then);
        sync_thread.join(); // the trickled listing would last minutes: only the Cancel ends it
        EXPECT_FALSE(running.ok);
        EXPECT_EQ(running.text, sync::k_sync_cancelled);
        const auto status = ok("sync_status");
        EXPECT_EQ(status["running"], false);
        EXPECT_EQ(status["error"], ""); // cancelled, not failed
        if (std::string(then) == "sync_cancel") {
            EXPECT_EQ(answer, true);
            EXPECT_EQ(ok("sync_cancel"), false); // none runs now
        } else {
            EXPECT_EQ(status["account"], "");
        }
        proxy.arm(Fault::none, "", 0);
    }
    EXPECT_EQ(ok("list_contacts").size(), 0u);
}

// The console killed at random moments of a first sync of two rounds and a
// half of cards, each time into a new store: a round of cards is applied
// whole or not at all, so the store holds whole rounds, every contact with
// its tie, and passes SQLite's check.
TEST_P(SyncFaults, AConsoleKilledWithinARoundLeavesTheRoundWholeOrNotAtAll) {
    sync::set_exchange_timeout(sync::k_exchange_timeout);
    const auto round = static_cast<std::int64_t>(sync::k_cards_per_round);
    const std::int64_t cards = 2 * round + round / 2;
    for (std::int64_t i = 0; i < cards; ++i) {
        put_other("p" + std::to_string(i) + ".vcf", plain_card(static_cast<int>(i)), "If-None-Match: *");
    }
    std::uint32_t kill_seed = std::random_device{}();
    if (const char* given = std::getenv("CRM_FAULT_SEED")) kill_seed = static_cast<std::uint32_t>(std::stoul(given));
    std::cout << "[ seed     ] CRM_FAULT_SEED=" << kill_seed << "\n";
    std::mt19937 random(kill_seed);
    std::uniform_int_distribution<int> delay_ms(0, 2500);
    const auto account = nlohmann::json{{"cmd", "sync_setup"},
                                        {"args",
                                         {{"url", server.root()},
                                          {"user", server.credentials().user},
                                          {"password", server.credentials().password},
                                          {"addressbook", server.book()}}}};
    const std::set<std::int64_t> whole_rounds = {0, round, 2 * round, cards};
    for (int kill = 0; kill < 8; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill) + ", replay with CRM_FAULT_SEED=" + std::to_string(kill_seed));
        const auto data = dir.path() / ("console-" + std::to_string(kill));
        {
            Process console({CRM_BRIDGE_PATH, data.string()}, dir.path() / "console.log",
                            {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
            console.send_line(account.dump());
            ASSERT_TRUE(nlohmann::json::parse(*console.read_line()).contains("ok"));
            console.send_line(R"({"cmd":"sync_now","args":{}})");
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
            console.kill(SIGKILL);
            console.wait();
        }
        Db db(data / "crm.db");
        EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
        const std::int64_t contacts = std::stoll(db.scalar("SELECT count(*) FROM customers"));
        EXPECT_TRUE(whole_rounds.contains(contacts)) << contacts << " contacts";
        EXPECT_EQ(db.scalar("SELECT count(*) FROM sync_cards"), std::to_string(contacts));
    }
}

// The console killed while a card is on its way, on a first sync that ties
// a contact to a card by its e-mail: the second run completes the sync with
// every contact once on each side, and the tie's note once.
TEST_P(SyncFaults, AConsoleKilledMidSyncLeavesWorkTheNextSyncCompletesWithNoContactTwice) {
    sync::set_exchange_timeout(sync::k_exchange_timeout);
    const auto data = dir.path() / "console";
    const std::vector<std::string> no_keyring = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    const auto account = nlohmann::json{{"url", server.root()},
                                        {"user", server.credentials().user},
                                        {"password", server.credentials().password},
                                        {"addressbook", through_proxy(server.book())}};
    const auto line = [](const std::string& cmd, const nlohmann::json& args) {
        return nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
    };
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    put_other(
        "ann.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann-1\r\nN:L.;Ann;;;\r\nFN:Ann L.\r\nEMAIL:Ann@Example.com\r\nEND:VCARD\r\n",
        "If-None-Match: *");
    {
        Process console({CRM_BRIDGE_PATH, data.string()}, dir.path() / "console-1.log", no_keyring);
        console.send_line(line("sync_setup", account));
        const auto set_up = nlohmann::json::parse(*console.read_line());
        ASSERT_TRUE(set_up.contains("ok")) << set_up.dump();
        // The console has no secret store here: it says the password lasts for this run.
        EXPECT_NE(set_up["ok"]["note"].get<std::string>().find("kept in memory"), std::string::npos);
        for (const char* name : {"Ann Lind", "Cy Dahl", "Eva Falk", "Gus Holm"}) {
            nlohmann::json contact = {{"name", name}};
            if (std::string(name) == "Ann Lind") contact["email"] = "ann@example.com";
            console.send_line(line("save_contact", {{"contact", contact}}));
            console.read_line();
        }
        proxy.arm(Fault::delay, "PUT", 3);
        console.send_line(line("sync_now", nlohmann::json::object()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (proxy.seen("PUT") < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(proxy.seen("PUT"), 3) << "the sync never reached its third card";
        console.kill(SIGKILL);
        console.wait();
    }
    proxy.arm(Fault::none, "", 0);
    Process console({CRM_BRIDGE_PATH, data.string()}, dir.path() / "console-2.log", no_keyring);
    const auto ask = [&](const std::string& cmd, const nlohmann::json& args) {
        console.send_line(line(cmd, args));
        const auto reply = nlohmann::json::parse(*console.read_line());
        EXPECT_TRUE(reply.contains("ok")) << cmd << ": " << reply.dump();
        return reply.value("ok", nlohmann::json());
    };
    ask("sync_setup", account);
    ask("sync_now", nlohmann::json::object());
    std::set<std::string> names;
    const auto list = ask("list_contacts", nlohmann::json::object());
    for (const auto& c : list) names.insert(c["name"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"Ann Lind", "Bo Berg", "Cy Dahl", "Eva Falk", "Gus Holm"}));
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(server.hrefs().size(), 5u);
    for (const auto& c : list) {
        if (c["name"] != "Ann Lind") continue;
        const auto log = ask("get_interactions", {{"id", c["id"]}});
        ASSERT_EQ(log.size(), 1u) << log.dump();
        EXPECT_EQ(log[0]["note"], "Matched with the server's card at the first sync, whose other values were not kept: "
                                  "name on the server: Ann L.; e-mail on the server: Ann@Example.com");
    }
    EXPECT_NE(server_card("ann.vcf").find("ann@example.com"), std::string::npos) << server_card("ann.vcf");
    EXPECT_EQ(ask("sync_now", nlohmann::json::object()), counts(0, 0, 0, 0, 0, 0, 0));
    // No password in the data folder or the console's output and errors.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file() || entry.path().parent_path() == dir.path() / "server") continue;
        if (entry.path().filename() == "users") continue;
        EXPECT_EQ(read_file(entry.path()).find(server.credentials().password), std::string::npos) << entry.path();
    }
}

// Another client writes a card between this sync's listing and its write of
// the same card: the server refuses ours (412) on the ETag or the absence it
// was sent with, and neither version is lost.
using SyncRaces = SyncFaults;

TEST_P(SyncRaces, ACardWrittenOnTheServerBetweenOurReadAndOurWriteIsRefusedAndBothVersionsKept) {
    setup(through_proxy(server.book()));
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    sync();
    const auto edit_on_server = [&](const std::string& phone) {
        return [=, this](const std::string& target, const std::string&) {
            put_other(target, other_card("bo-1", phone, "met at the fair"), "If-Match: " + etag(target));
        };
    };
    const auto log_of = [&](std::int64_t id) { return ok("get_interactions", {{"id", id}}).dump(); };
    {
        SCOPED_TRACE("a PUT over the card as we last read it");
        auto bo = ok("get_contact", {{"id", id_of("Bo Berg")}});
        bo["notes"] = "edited here";
        bo.erase("details");
        ok("save_contact", {{"contact", bo}});
        proxy.interpose("PUT", edit_on_server("555-0177"));
        sync();
        EXPECT_EQ(proxy.interposed_status(), 412);
        // Ours stays and goes back; the server's values are noted.
        const auto kept = ok("get_contact", {{"id", bo["id"]}});
        EXPECT_EQ(kept["notes"], "edited here");
        EXPECT_EQ(kept["phone"], "555-0100");
        EXPECT_NE(log_of(kept["id"]).find("555-0177"), std::string::npos) << log_of(kept["id"]);
        EXPECT_NE(server_card("bo.vcf").find("edited here"), std::string::npos) << server_card("bo.vcf");
    }
    {
        SCOPED_TRACE("a DELETE of the card as we last read it");
        ok("delete_contact", {{"id", id_of("Bo Berg")}});
        proxy.interpose("DELETE", edit_on_server("555-0188"));
        sync();
        EXPECT_EQ(proxy.interposed_status(), 412);
        // The server's edit outweighs our delete: the card comes back here.
        ASSERT_NE(id_of("Bo Berg"), 0);
        EXPECT_EQ(ok("get_contact", {{"id", id_of("Bo Berg")}})["phone"], "555-0188");
        EXPECT_NE(server_card("bo.vcf").find("555-0188"), std::string::npos) << server_card("bo.vcf");
    }
    {
        SCOPED_TRACE("a PUT of a new card where none was");
        ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
        std::string taken;
        proxy.interpose("PUT", [&](const std::string& target, const std::string&) {
            taken = target;
            put_other(target, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:cy-1\r\nN:Dahl;Cy;;;\r\nFN:Cy Dahl\r\nEND:VCARD\r\n",
                      "If-None-Match: *");
        });
        sync();
        EXPECT_EQ(proxy.interposed_status(), 412);
        ASSERT_FALSE(taken.empty());
        EXPECT_NE(server_card(taken).find("Cy Dahl"), std::string::npos) << server_card(taken);
        EXPECT_NE(id_of("Cy Dahl"), 0);
        EXPECT_NE(id_of("Ann Lind"), 0);
    }
    {
        SCOPED_TRACE("a PUT of a new card where the same contact was just sent from elsewhere");
        const auto dee = ok("save_contact", {{"contact", {{"name", "Dee Ek"}, {"email", "dee@example.com"}}}});
        proxy.interpose("PUT", [&](const std::string& target, const std::string& ours) {
            std::string theirs = ours;
            theirs.insert(theirs.find("END:VCARD"), "TEL:555-0199\r\n");
            put_other(target, theirs, "If-None-Match: *");
        });
        sync();
        EXPECT_EQ(proxy.interposed_status(), 412);
        // One contact on each side: ours, with the other's phone noted.
        EXPECT_EQ(ok("get_contact", {{"id", dee}})["phone"], "");
        EXPECT_NE(log_of(dee).find("555-0199"), std::string::npos) << log_of(dee);
    }
    // Then both sides hold every card once, and nothing is left to do.
    sync();
    EXPECT_EQ(server.hrefs().size(), 4u) << nlohmann::json(server.hrefs()).dump();
    EXPECT_EQ(local_names(), (std::set<std::string>{"Ann Lind", "Bo Berg", "Cy Dahl", "Dee Ek"}));
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Radicale, SyncFaults, ::testing::Values(ServerKind::radicale));
INSTANTIATE_TEST_SUITE_P(Servers, SyncRaces, ::testing::Values(ServerKind::radicale, ServerKind::xandikos),
                         [](const auto& info) { return info.param == ServerKind::radicale ? "Radicale" : "Xandikos"; });

} // namespace
} // namespace crm::testing

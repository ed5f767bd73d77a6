// A first sync of a store that already holds contacts, against both servers:
// the preview reads both sides and writes nothing on either; the sync then
// ties exactly the pairs it named (by UID, by an e-mail in any case, by a
// phone with the name), keeps a phone shared by two contacts apart, adds the
// rest on each side, and loses nothing.

#include <set>

#include "files.hpp"
#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

// A card as another client writes it, with a photo this program does not hold.
std::string card(const std::string& uid, const std::string& name, const std::string& email, const std::string& phone,
                 const std::string& note = "", const std::string& categories = "") {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Other//Phone//EN\r\nUID:" + uid + "\r\nN:" + name +
                       ";;;;\r\nFN:" + name + "\r\n";
    if (!note.empty()) text += "NOTE:" + note + "\r\n";
    if (!categories.empty()) text += "CATEGORIES:" + categories + "\r\n";
    if (!email.empty()) text += "EMAIL;TYPE=INTERNET:" + email + "\r\n";
    if (!phone.empty()) text += "TEL;TYPE=CELL:" + phone + "\r\n";
    return text + "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/"
                  "2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJCgUODhEQEBMSFBQTERMSFhggHBYXFxcXGxk=\r\n"
                  "END:VCARD\r\n";
}

class SyncFirst : public SyncFixture {
protected:
    std::int64_t add(const nlohmann::json& contact) { return ok("save_contact", {{"contact", contact}}); }

    std::string uid_of(std::int64_t id) {
        return state->with_connection([id](sql::Connection& conn) {
            auto stmt = conn.prepare("SELECT uid FROM contact_cards WHERE customer_id=?1");
            stmt.bind(1, id);
            return stmt.step() ? stmt.read_text(0) : std::string();
        });
    }

    // Each contact tied to a card, and the card's file name.
    std::map<std::int64_t, std::string> ties() {
        return state->with_connection([](sql::Connection& conn) {
            std::map<std::int64_t, std::string> out;
            auto stmt = conn.prepare("SELECT customer_id, href FROM sync_cards");
            while (stmt.step()) {
                const std::string href = stmt.read_text(1);
                out[stmt.read_int(0)] = href.substr(href.rfind('/') + 1);
            }
            return out;
        });
    }

    // Every file of the data folder, and every card on the server with its ETag.
    std::map<std::string, std::string> both_sides() {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "data")) {
            if (entry.is_regular_file()) out[entry.path().string()] = read_file(entry.path());
        }
        for (const auto& href : server.hrefs()) {
            const auto reply = server.request("GET", href);
            out[href] = reply.etag + "\n" + reply.body;
        }
        return out;
    }
};

TEST_P(SyncFirst, ThePreviewWritesNothingAndTheSyncTiesExactlyItsPairs) {
    // Ann's notes as a CSV brings them (CR LF), the same as the phone's (LF).
    const auto ann =
        add({{"name", "Ann Lind"}, {"email", "ann@lind.example"}, {"notes", "Met at the fair\r\nCall in May"}});
    const auto dana = add({{"name", "Dana Quist"}, {"email", "dana@quist.example"}});
    const auto cy = add({{"name", "Cy Dahl"}, {"phone", "+1 555 0200"}, {"notes", "Call in May"}, {"tags", "lead"}});
    const auto desk_north = add({{"name", "Front Desk"}, {"company", "North"}, {"phone", "555-0100"}});
    const auto desk_south = add({{"name", "Front Desk"}, {"company", "South"}, {"phone", "555 0100"}});
    const auto eva = add({{"name", "Eva Falk"}});
    put_other("ann.vcf", card(uid_of(ann), "Ann Lind", "", "555-0300", "Met at the fair\\nCall in May"),
              "If-None-Match: *");
    put_other("dana.vcf", card("dana-1", "Dana Q.", "DANA@Quist.example", "555-0400"), "If-None-Match: *");
    put_other("cy.vcf", card("cy-1", "Cy Dahl", "", "15550200", "Met at expo", "vip,Lead"), "If-None-Match: *");
    put_other("desk.vcf", card("desk-1", "Front Desk", "", "555-0100"), "If-None-Match: *");
    put_other("bo.vcf", other_card("bo-1", "555-0150", "met at the fair"), "If-None-Match: *");
    setup();

    const auto before = both_sides();
    const auto preview = ok("sync_preview");
    EXPECT_EQ(both_sides(), before) << "the preview wrote something";
    EXPECT_EQ(ok("sync_status")["last_sync"], "");
    nlohmann::json expected = {{"server_cards", 5}, {"local_contacts", 6},
                               {"matched", 3},      {"matched_by", {{"uid", 1}, {"email", 1}, {"phone", 1}}},
                               {"to_add_here", 2},  {"to_send", 3},
                               {"ambiguous", 3}};
    nlohmann::json shown = preview;
    shown.erase("pairs");
    EXPECT_EQ(shown, expected);
    // Each pair with the server's values the one here replaces: a field of one value held on both
    // (a number or an e-mail written otherwise is one value); several-valued ones are kept from both.
    std::map<std::int64_t, nlohmann::json> pairs; // id: server name, by, replaced
    for (const auto& pair : preview["pairs"]) pairs[pair["id"]] = {pair["server_name"], pair["by"], pair["replaced"]};
    const auto replaced = [](const std::vector<std::pair<std::string, std::string>>& values) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& [field, value] : values) out.push_back({{"field", field}, {"value", value}});
        return out;
    };
    EXPECT_EQ(pairs,
              (std::map<std::int64_t, nlohmann::json>{
                  {ann, {"Ann Lind", "uid", replaced({})}},
                  {dana, {"Dana Q.", "email", replaced({{"name", "Dana Q."}, {"e-mail", "DANA@Quist.example"}})}},
                  {cy, {"Cy Dahl", "phone", replaced({{"phone", "15550200"}, {"notes", "Met at expo"}})}}}))
        << preview.dump();

    // The sync ties exactly those pairs; the desks sharing a phone stay apart and each side gets the rest.
    EXPECT_EQ(sync(), counts(2, 3, 0, 2, 3, 3, 0));
    const auto tied = ties();
    EXPECT_EQ(tied.at(ann), "ann.vcf");
    EXPECT_EQ(tied.at(dana), "dana.vcf");
    EXPECT_EQ(tied.at(cy), "cy.vcf");
    for (const auto id : {desk_north, desk_south, eva}) {
        EXPECT_EQ(tied.at(id).find("desk.vcf"), std::string::npos) << id;
    }
    EXPECT_EQ(ok("list_contacts").size(), 8u);
    EXPECT_EQ(server.hrefs().size(), 8u);

    // Ours where both hold a value, the server's where only it has one; its other values in the log.
    const auto dana_now = ok("get_contact", {{"id", dana}});
    EXPECT_EQ(dana_now["name"], "Dana Quist");
    EXPECT_EQ(dana_now["email"], "dana@quist.example");
    EXPECT_EQ(dana_now["phone"], "555-0400");
    const auto log = ok("get_interactions", {{"id", dana}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["note"], "Matched with the server's card at the first sync, whose other values were not kept: "
                              "name on the server: Dana Q.; e-mail on the server: DANA@Quist.example");
    EXPECT_EQ(log[0]["kind"], "sync");
    EXPECT_EQ(ok("get_contact", {{"id", ann}})["phone"], "555-0300");
    EXPECT_EQ(ok("get_interactions", {{"id", ann}}).size(), 0u);
    EXPECT_EQ(ok("get_interactions", {{"id", cy}})[0]["note"],
              "Matched with the server's card at the first sync, whose other values were not kept: "
              "phone on the server: 15550200; notes on the server: Met at expo");
    // Tags are kept from both, here and there; one number written two ways is stored once.
    const auto cy_now = ok("get_contact", {{"id", cy}});
    EXPECT_EQ(cy_now["tags"], "lead, vip");
    EXPECT_EQ(cy_now["details"]["phones"].size(), 1u) << cy_now.dump();
    EXPECT_NE(server_card("cy.vcf").find("CATEGORIES:lead,vip"), std::string::npos) << server_card("cy.vcf");
    const std::string dana_card = server_card("dana.vcf");
    EXPECT_NE(dana_card.find("PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ"), std::string::npos) << dana_card;
    EXPECT_NE(dana_card.find("UID:dana-1"), std::string::npos) << dana_card;
    EXPECT_NE(dana_card.find("dana@quist.example"), std::string::npos) << dana_card;
    EXPECT_NE(dana_card.find("Dana Quist"), std::string::npos) << dana_card;

    // Then nothing is left to do, and the preview has nothing to match.
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
    const auto after = ok("sync_preview");
    EXPECT_EQ(after["matched"], 0);
    EXPECT_EQ(after["to_send"], 0);
    EXPECT_EQ(after["to_add_here"], 0);
    EXPECT_EQ(after["server_cards"], 8);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncFirst, ::testing::Values(ServerKind::radicale, ServerKind::xandikos),
                         [](const auto& info) { return info.param == ServerKind::radicale ? "Radicale" : "Xandikos"; });

} // namespace
} // namespace crm::testing

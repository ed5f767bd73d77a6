// Two-way sync against real CardDAV servers (Radicale and Xandikos from
// Debian) started on loopback by each test: both directions, what this
// program does not hold kept byte for byte, conflicts, and a delete on one
// side against an edit on the other.

#include <algorithm>

#include "core/store/undo_records.hpp"
#include "files.hpp"
#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

using SyncServers = SyncFixture;

// Only the server's root address goes in, not the path of a book, so the book's address has to
// come from the server's own answers. No account is set up first: the address, user and password
// in the call are enough.
TEST_P(SyncServers, DiscoveryFindsTheAddressBookFromTheServersAddress) {
    const auto found =
        ok("sync_discover",
           {{"url", server.root()}, {"user", server.credentials().user}, {"password", server.credentials().password}});
    ASSERT_TRUE(found.is_array());
    // The answer is a list and the book may stand anywhere in it, so order and length are left
    // open. On a failure the dump shows what was found instead.
    bool seen = false;
    for (const auto& book : found) seen = seen || book["url"] == server.book();
    EXPECT_TRUE(seen) << found.dump();
}

// One contact from each side is followed through creation, edit and delete. Each step starts from
// the state the sync before it left, so the steps cannot be reordered.
TEST_P(SyncServers, ChangesOnEachSideReachTheOtherAndUnknownPropertiesStayByteForByte) {
    setup();
    const auto ann = ok("save_contact", {{"contact", {{"name", "Ann Lind"}, {"email", "ann@example.com"}}}});
    // If-None-Match: * lets the PUT create a card but not replace one, so a leftover bo.vcf would
    // not be overwritten unnoticed.
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    // The figures are, in order: added, changed and deleted here, conflicts, then added, changed
    // and deleted on the server. Here the first 1 is Bo coming in and the second is Ann going out.
    EXPECT_EQ(sync(), counts(1, 0, 0, 0, 1, 0, 0));
    const auto bo = id_of("Bo Berg");
    ASSERT_NE(bo, 0);
    EXPECT_EQ(ok("get_contact", {{"id", bo}})["phone"], "555-0100");
    ASSERT_EQ(server.hrefs().size(), 2u);

    // Edited here: both go back; Bo's photo, label and profile stay as the server had them.
    const std::string served = kept_lines(server_card("bo.vcf"));
    // Guards the comparison after the sync: if the served card had no photo, equal lines would not
    // show that a photo is kept.
    ASSERT_NE(served.find("PHOTO"), std::string::npos) << served;
    auto bo_contact = ok("get_contact", {{"id", bo}});
    bo_contact["phone"] = "555-0199";
    // Without the details of the reply, the save names the new number in one place only, the phone
    // field.
    bo_contact.erase("details");
    ok("save_contact", {{"contact", bo_contact}});
    ok("save_contact", {{"contact", {{"id", ann}, {"name", "Ann Lind"}, {"email", "ann@lind.example"}}}});
    // Both edits were made here, so the sixth figure is 2 and nothing is counted as coming in.
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 2, 0));
    const std::string written = server_card("bo.vcf");
    EXPECT_EQ(kept_lines(written), served) << written;
    EXPECT_NE(written.find("555-0199"), std::string::npos) << written;
    // The old number must be gone as well: a card with the new number added beside the old one
    // would pass the check before this.
    EXPECT_EQ(written.find("555-0100"), std::string::npos) << written;

    // Edited on the server: it comes here. Nothing changed: nothing moves.
    put_other("bo.vcf", other_card("bo-1", "555-0123", "met at the fair"), "If-Match: " + etag("bo.vcf"));
    EXPECT_EQ(sync(), counts(0, 1, 0, 0, 0, 0, 0));
    EXPECT_EQ(ok("get_contact", {{"id", bo}})["phone"], "555-0123");
    // A sync must not take its own writes for new edits. If it did, this run would count changes
    // although nobody touched either side.
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));

    // Deleted on each side.
    ok("delete_contact", {{"id", ann}});
    // Dividing by 100 accepts any success status: 200 and 204 both give 2, so a server may answer
    // with either.
    ASSERT_EQ(server.request("DELETE", "bo.vcf").status / 100, 2);
    // The third figure is Bo, removed here because his card went; the seventh is Ann's card,
    // removed there. Only Bo is named, since Ann's delete was made here.
    EXPECT_EQ(sync(), counts(0, 0, 1, 0, 0, 0, 1, {{{"id", bo}, {"name", "Bo Berg"}}}));
    EXPECT_EQ(ok("list_contacts").size(), 0u);
    EXPECT_EQ(server.hrefs().size(), 0u);
    EXPECT_EQ(ok("sync_status")["error"], "");
    EXPECT_NE(ok("sync_status")["last_sync"], "");
}

// Both sides change the same contact between two syncs, in different fields. The local version
// wins as a whole, and what it overrules is written into the contact's log.
TEST_P(SyncServers, AConflictKeepsTheLocalVersionWritesItBackAndNotesWhatTheServerChanged) {
    setup();
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    sync();
    const auto bo = id_of("Bo Berg");
    // Quiet for 40 days: the sync's note is no contact, so he stays on Today.
    state->with_connection([bo](sql::Connection& conn) {
        conn.prepare("UPDATE customers SET created_at=datetime('now','-40 days') WHERE id=?1").bind(1, bo).run();
    });
    // Edited here: the notes and a follow-up; on the server: the phone.
    auto local = ok("get_contact", {{"id", bo}});
    local["notes"] = "edited here";
    local["next_action"] = "2027-02-01";
    local.erase("details");
    ok("save_contact", {{"contact", local}});
    put_other("bo.vcf", other_card("bo-1", "555-0101", "met at the fair"), "If-Match: " + etag("bo.vcf"));
    // Taken after the other side's edit and before the sync, because the sync replaces this card.
    // It is compared with the written card below.
    const std::string served = kept_lines(server_card("bo.vcf"));

    // One conflict and one card changed on the server. The second figure stays 0 because no value
    // of the server's is taken over here.
    EXPECT_EQ(sync(), counts(0, 0, 0, 1, 0, 1, 0));
    const auto kept = ok("get_contact", {{"id", bo}});
    EXPECT_EQ(kept["notes"], "edited here");
    // The phone was not edited here, yet the local number stays: fields are not merged one by one.
    // The server's 555-0101 lives on only in the note checked below.
    EXPECT_EQ(kept["phone"], "555-0100");
    const auto log = ok("get_interactions", {{"id", bo}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["note"], "Changed on the server while edited here: phone on the server: 555-0101");
    EXPECT_EQ(log[0]["kind"], "sync");
    const auto cold = ok("get_today")["cold"];
    ASSERT_EQ(cold.size(), 1u) << cold.dump();
    EXPECT_EQ(cold[0]["id"], bo);
    const std::string written = server_card("bo.vcf");
    EXPECT_NE(written.find("edited here"), std::string::npos) << written;
    EXPECT_EQ(kept_lines(written), served) << written;
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

// An edit wins over a delete in both directions. Bo and Ann take opposite roles, so a single sync
// has to settle both cases.
TEST_P(SyncServers, AContactDeletedOnOneSideAndEditedOnTheOtherSurvives) {
    setup();
    const auto ann = ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    sync();
    const auto bo = id_of("Bo Berg");
    std::string ann_href;
    // The sync chose the name of Ann's card, so it is found as the one of the two that is not
    // bo.vcf.
    for (const auto& href : server.hrefs()) {
        if (href.find("bo.vcf") == std::string::npos) ann_href = href;
    }
    ASSERT_FALSE(ann_href.empty());

    // Bo: deleted here, edited there. Ann: edited here, deleted there.
    ok("delete_contact", {{"id", bo}});
    put_other("bo.vcf", other_card("bo-1", "555-0177", "met at the fair"), "If-Match: " + etag("bo.vcf"));
    ok("save_contact", {{"contact", {{"id", ann}, {"name", "Ann Lind"}, {"phone", "555-0300"}}}});
    ASSERT_EQ(server.request("DELETE", ann_href).status / 100, 2);
    sync();

    // Bo's row was deleted here, so he is looked up by name again and not by his earlier id. Ann
    // never left, and her old id must still work.
    const auto back = id_of("Bo Berg");
    ASSERT_NE(back, 0);
    EXPECT_EQ(ok("get_contact", {{"id", back}})["phone"], "555-0177");
    EXPECT_EQ(ok("get_contact", {{"id", ann}})["phone"], "555-0300");
    EXPECT_EQ(server.hrefs().size(), 2u) << nlohmann::json(server.hrefs()).dump();
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(ok("list_contacts").size(), 2u);
}

// The server no longer has the card when the sync runs, so its photo and the other kept lines can
// only come from what was stored here at an earlier sync.
TEST_P(SyncServers, ACardDeletedOnThePhoneWhileEditedHereGoesBackWithWhatThePhoneHeld) {
    setup();
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    sync();
    const auto bo = id_of("Bo Berg");
    // Read while the card still exists; after the DELETE there is nothing left to compare with.
    const std::string served = kept_lines(server_card("bo.vcf"));
    auto local = ok("get_contact", {{"id", bo}});
    local["notes"] = "edited here";
    local.erase("details");
    ok("save_contact", {{"contact", local}});
    ASSERT_EQ(server.request("DELETE", "bo.vcf").status / 100, 2);

    // A conflict together with a card added, not changed: the old card is gone and has to be
    // created anew.
    EXPECT_EQ(sync(), counts(0, 0, 0, 1, 1, 0, 0));
    const std::string back = server_card("bo.vcf");
    EXPECT_EQ(kept_lines(back), served) << back;
    // The UID stays the same so that other devices see the same contact again and not a second
    // one.
    EXPECT_NE(back.find("UID:bo-1"), std::string::npos) << back;
    EXPECT_NE(back.find("NOTE:edited here"), std::string::npos) << back;
    EXPECT_EQ(server.hrefs().size(), 1u);
    const auto log = ok("get_interactions", {{"id", bo}});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["note"],
              "Deleted on the server (by another device) while edited here: it goes back there with the values here");
    EXPECT_EQ(log[0]["kind"], "sync");
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

TEST_P(SyncServers, ContactsDeletedOnAnotherDeviceAreNamedAndComeBackWholeOnUndo) {
    setup();
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    // More than a delete here keeps for Undo.
    for (int i = 0; i < store::k_undo_contacts; ++i)
        ok("save_contact", {{"contact", {{"name", "Person " + std::to_string(i)}}}});
    sync();
    const auto bo = id_of("Bo Berg");
    ok("add_interaction", {{"id", bo}, {"note", "met at the fair"}, {"clear", false}});
    // Logged before the last sync (a note logged since would keep Bo here, with his log).
    state->with_connection([](sql::Connection& conn) {
        conn.execute("UPDATE customer_interactions SET created_at=datetime('now', '-1 day')");
    });
    const std::string served = kept_lines(server_card("bo.vcf"));
    // Taken before anything is deleted. It is the measure for the names reported, the contacts
    // brought back and the cards on the server.
    const auto list = ok("list_contacts");
    for (const auto& href : server.hrefs()) ASSERT_EQ(server.request("DELETE", href).status / 100, 2);

    const auto result = sync();
    // The order in which deletions are reported is not part of the check, so both lists are sorted
    // by id first.
    nlohmann::json named = result["deleted_here"];
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
    nlohmann::json expected = nlohmann::json::array();
    for (const auto& c : list) expected.push_back({{"id", c["id"]}, {"name", c["name"]}});
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(named, expected);
    EXPECT_EQ(result["deleted"], list.size());
    nlohmann::json kept = result;
    // The status keeps the counts without left_out, so that key is dropped before the two are
    // compared.
    kept.erase("left_out");
    EXPECT_EQ(ok("sync_status")["last_counts"], kept);
    EXPECT_EQ(ok("list_contacts").size(), 0u);
    // A delete here meanwhile takes none of them out of reach.
    ok("delete_contact", {{"id", ok("save_contact", {{"contact", {{"name", "Zed"}}}})}});

    for (const auto& c : expected) ok("undo_delete_contact", {{"id", c["id"]}});
    EXPECT_EQ(ok("list_contacts").size(), list.size());
    EXPECT_EQ(ok("get_interactions", {{"id", bo}})[0]["note"], "met at the fair");
    // The cards were all deleted on the server, so the contacts brought back count as added there,
    // not as changed.
    EXPECT_EQ(sync()["server_added"], list.size());
    EXPECT_EQ(server.hrefs().size(), list.size());
    EXPECT_EQ(kept_lines(server_card("bo.vcf")), served) << server_card("bo.vcf");
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

TEST_P(SyncServers, ARestoredContactDeletedSinceTheBackupStaysHereAndGoesBackToTheServer) {
    setup();
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
    sync();
    platform.save_dialog.answer = dir.path() / "backup.db";
    ok("backup_database");
    const auto bo = id_of("Bo Berg");
    ok("delete_contact", {{"id", bo}});
    // From here on the server has no card for Bo, while the backup taken before still holds him.
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 1));

    platform.open_dialog.answer = dir.path() / "backup.db";
    ok("restore_commit", {{"token", ok("restore_preview")["token"]}});
    ASSERT_NE(id_of("Bo Berg"), 0);
    // A card missing on the server would normally mean a delete on another device, and Bo would be
    // removed here again. After a restore he counts as a conflict and his card is added anew; Ann,
    // unchanged on both sides, counts nowhere.
    EXPECT_EQ(sync(), counts(0, 0, 0, 1, 1, 0, 0));
    EXPECT_NE(id_of("Bo Berg"), 0);
    EXPECT_NE(id_of("Ann Lind"), 0);
    EXPECT_EQ(server.hrefs().size(), 2u);
    EXPECT_NE(server_card("bo.vcf").find("PHOTO"), std::string::npos);
    EXPECT_EQ(ok("get_interactions", {{"id", id_of("Bo Berg")}})[0]["note"],
              "Deleted on the server since the backup it was restored from: it goes back there");
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

TEST_P(SyncServers, TheWrongPasswordIsSaidInWordsAndNoPasswordIsKeptInTheDataFolder) {
    if (GetParam() == ServerKind::xandikos) GTEST_SKIP() << "Xandikos asks for no password";
    EXPECT_EQ(err("sync_discover", {{"url", server.root()}, {"user", "ann"}, {"password", "wrong"}}),
              "the server refused the user name or password");
    setup();
    ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
    sync();
    // Shows that the password was saved at all; otherwise finding it in no file would prove
    // nothing.
    EXPECT_EQ(secrets.kept.size(), 1u);
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "data")) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_file(entry.path()).find(server.credentials().password), std::string::npos) << entry.path();
    }
    // Removing the account takes the password along but leaves the contacts, which belong to the
    // store.
    ok("sync_remove");
    EXPECT_TRUE(secrets.kept.empty());
    EXPECT_EQ(ok("sync_status")["account"], "");
    EXPECT_EQ(ok("list_contacts").size(), 1u);
}

// Each test runs once against each kind of server, and the function supplies the ending of its
// name, as in Servers/SyncServers.<test>/Xandikos.
INSTANTIATE_TEST_SUITE_P(Servers, SyncServers, ::testing::Values(ServerKind::radicale, ServerKind::xandikos),
                         [](const auto& info) { return info.param == ServerKind::radicale ? "Radicale" : "Xandikos"; });

} // namespace
} // namespace crm::testing

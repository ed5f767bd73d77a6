// A merge of two synced contacts on the server: one card left, the other's
// UID landing on the merged contact when a second client sends it again,
// and both cards back after Undo.

#include "core/sync/engine.hpp"
#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

using SyncMerge = SyncFixture;

TEST_P(SyncMerge, OneCardIsLeftTheOldUidLandsOnTheMergedContactAndUndoPutsBothBack) {
    setup();
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    ok("save_contact", {{"contact", {{"name", "Bo B."}, {"email", "bo@example.com"}}}});
    sync();
    ASSERT_EQ(server.hrefs().size(), 2u);
    const auto keep = id_of("Bo B.");
    const auto merged =
        ok("merge_contacts", {{"keep", keep}, {"other", id_of("Bo Berg")}, {"choices", {{"name", "other"}}}});

    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 1, 1));
    ASSERT_EQ(server.hrefs().size(), 1u);
    const std::string card = server_card(server.hrefs()[0]);
    for (const char* held : {"FN:Bo Berg", "bo@example.com", "555-0100", "met at the fair"}) {
        EXPECT_NE(card.find(held), std::string::npos) << held << " in " << card;
    }

    // A second client that still holds the old card sends it again, changed there.
    put_other("bo.vcf", other_card("bo-1", "555-0199", "met at the fair"), "If-None-Match: *");
    const auto again = sync();
    EXPECT_EQ(again["added"], 0);
    EXPECT_EQ(again["conflicts"], 1);
    EXPECT_EQ(ok("list_contacts").size(), 1u);
    EXPECT_EQ(server.hrefs().size(), 1u);
    const auto log = ok("get_interactions", {{"id", keep}});
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["note"].get<std::string>().rfind(std::string(sync::k_merged_card_note), 0), 0u) << log[0]["note"];
    EXPECT_NE(log[0]["note"].get<std::string>().find("555-0199"), std::string::npos) << log[0]["note"];

    ok("undo_merge", {{"merge", merged["merge"]}});
    EXPECT_EQ(ok("list_contacts").size(), 2u);
    sync();
    EXPECT_EQ(server.hrefs().size(), 2u);
    EXPECT_EQ(ok("list_contacts").size(), 2u);
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncMerge, ::testing::Values(ServerKind::radicale, ServerKind::xandikos),
                         [](const auto& info) { return info.param == ServerKind::radicale ? "Radicale" : "Xandikos"; });

} // namespace
} // namespace crm::testing

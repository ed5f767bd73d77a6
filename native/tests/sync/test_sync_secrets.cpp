// The account's password and the secret store: a store that refuses saves
// nothing and leaves the choice of this session only; Remove account says
// where a password stays that could not be removed.

#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

using SyncSecrets = SyncFixture;

TEST_P(SyncSecrets, ARefusedPasswordSavesNothingAndMayBeKeptForThisSessionOnly) {
    secrets.refusal = "the desktop's keyring prompt was dismissed";
    nlohmann::json args = {{"url", server.root()},
                           {"user", server.credentials().user},
                           {"password", server.credentials().password},
                           {"addressbook", server.book()},
                           {"on_start", false},
                           {"every_minutes", 30}};
    EXPECT_EQ(ok("sync_setup", args), nlohmann::json({{"keyring", "the desktop's keyring prompt was dismissed"}}));
    EXPECT_EQ(ok("sync_status")["account"], "");

    args["session_only"] = true;
    EXPECT_EQ(ok("sync_setup", args),
              nlohmann::json({{"note", "the password is kept for this session only: enter it again after the program "
                                       "is restarted"}}));
    const auto status = ok("sync_status");
    EXPECT_EQ(status["account"], server.book());
    EXPECT_EQ(status["every_minutes"], 30);
    ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 1, 0, 0));
    EXPECT_TRUE(secrets.kept.empty());

    // Gone with the account: set up again, the password is asked of the secret store.
    EXPECT_EQ(ok("sync_remove"), nullptr);
    secrets.refusal.reset();
    setup();
    secrets.kept.clear();
    EXPECT_EQ(err("sync_now"), "the password is not in the secret store: set up the account again");
}

TEST_P(SyncSecrets, RemoveAccountSaysWhereAPasswordStaysThatCouldNotBeRemoved) {
    setup();
    secrets.stays = "the password stays in the desktop's keyring \u201cLogin\u201d, which was not unlocked";
    EXPECT_EQ(ok("sync_remove"), nlohmann::json({{"note", *secrets.stays}}));
    EXPECT_EQ(ok("sync_status")["account"], "");
    EXPECT_EQ(secrets.kept.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncSecrets, ::testing::Values(ServerKind::radicale),
                         [](const auto&) { return "Radicale"; });

} // namespace
} // namespace crm::testing

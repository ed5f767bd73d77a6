// Two computers with this program on one account, against both servers:
// what one adds and the other deletes goes from both, and a contact edited
// on both ends the same on both with each side's lost value in both logs.

#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

// The fixture's store is the first computer; this is the second, with a store of its own.
class SyncDevices : public SyncFixture {
protected:
    SyncDevices()
        : other_state(open_store(dir.path() / "other")),
          other(*other_state, Platform{platform.save_dialog, platform.open_dialog, platform.opener, &other_secrets}) {
        setup();
        on_other("sync_setup", {{"url", server.root()},
                                {"user", server.credentials().user},
                                {"password", server.credentials().password},
                                {"addressbook", server.book()}});
    }

    nlohmann::json on_other(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        const auto reply = other.invoke(command, &args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
        return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
    }
    std::int64_t other_id_of(const std::string& name) {
        for (const auto& c : on_other("list_contacts")) {
            if (c["name"] == name) return c["id"];
        }
        return 0;
    }

    KeptSecrets other_secrets;
    std::unique_ptr<AppState> other_state;
    Dispatcher other;
};

TEST_P(SyncDevices, ACardAddedOnOneAndDeletedOnTheOtherGoesFromBoth) {
    ok("save_contact", {{"contact", {{"name", "Ann Lind"}}}});
    sync();
    on_other("sync_now");
    // Added on the first after its last listing, then taken by the second and deleted there.
    const auto cy = ok("save_contact", {{"contact", {{"name", "Cy Dahl"}, {"phone", "555-0200"}}}});
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 1, 0, 0));
    EXPECT_EQ(on_other("sync_now"), counts(1, 0, 0, 0, 0, 0, 0));
    on_other("delete_contact", {{"id", other_id_of("Cy Dahl")}});
    EXPECT_EQ(on_other("sync_now"), counts(0, 0, 0, 0, 0, 0, 1));

    EXPECT_EQ(sync(), counts(0, 0, 1, 0, 0, 0, 0, {{{"id", cy}, {"name", "Cy Dahl"}}}));
    EXPECT_EQ(id_of("Cy Dahl"), 0);
    EXPECT_EQ(server.hrefs().size(), 1u);
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

TEST_P(SyncDevices, AContactEditedOnBothEndsTheSameWithTheLostValueInBothLogs) {
    put_other("bo.vcf", other_card("bo-1", "555-0100", "met at the fair"), "If-None-Match: *");
    sync();
    on_other("sync_now");
    const auto bo = id_of("Bo Berg"), other_bo = other_id_of("Bo Berg");
    const auto edit = [](nlohmann::json contact, const char* phone) {
        contact["phone"] = phone;
        contact.erase("details");
        return nlohmann::json{{"contact", contact}};
    };
    ok("save_contact", edit(ok("get_contact", {{"id", bo}}), "555-0111"));
    on_other("save_contact", edit(on_other("get_contact", {{"id", other_bo}}), "555-0222"));

    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 1, 0));
    EXPECT_EQ(on_other("sync_now"), counts(0, 0, 0, 1, 0, 1, 0));
    EXPECT_EQ(sync(), counts(0, 1, 0, 0, 0, 0, 0));
    EXPECT_EQ(ok("get_contact", {{"id", bo}})["phone"], "555-0222");
    EXPECT_EQ(on_other("get_contact", {{"id", other_bo}})["phone"], "555-0222");
    const auto log = ok("get_interactions", {{"id", bo}});
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["note"], "Edited at the same time on another computer, which kept its own values over these: "
                              "phone here: 555-0111");
    EXPECT_EQ(log[0]["kind"], "sync");
    const auto other_log = on_other("get_interactions", {{"id", other_bo}});
    ASSERT_EQ(other_log.size(), 1u) << other_log.dump();
    EXPECT_EQ(other_log[0]["note"], "Changed on the server while edited here: phone on the server: 555-0111");
    // Nothing more to do on either, and no note twice.
    EXPECT_EQ(on_other("sync_now"), counts(0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(ok("get_interactions", {{"id", bo}}).size(), 1u);
    EXPECT_NE(server_card("bo.vcf").find("PHOTO"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncDevices, ::testing::Values(ServerKind::radicale, ServerKind::xandikos),
                         [](const auto& info) { return info.param == ServerKind::radicale ? "Radicale" : "Xandikos"; });

} // namespace
} // namespace crm::testing

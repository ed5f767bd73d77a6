// Every field of the field table, each with a value of its own, through
// every road a contact takes: save and get, the CSV export read back by an
// import, the vCard export read back by an import, and a sync to the server
// and from it into another store. A field that one of them leaves out or
// puts in another field's place fails here by its key.

#include <gtest/gtest.h>

#include "core/fields.hpp"
#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

// A value no other field holds, of the field's kind.
std::string value_of(const ContactField& field) {
    const std::string key(field.key);
    switch (field.kind) {
    case FieldKind::email: return key + "@walk.example";
    case FieldKind::phone: return "+1 555 01" + std::to_string(10 + index_of(field));
    case FieldKind::lines: return "First line of " + key + "\nsecond line of " + key;
    case FieldKind::tags: return key + " one, " + key + " two";
    case FieldKind::date:
        return "2027-0" + std::to_string(1 + index_of(field) % 9) + "-1" + std::to_string(index_of(field) % 9);
    case FieldKind::text: break;
    }
    return "Text of " + key;
}

nlohmann::json every_field() {
    nlohmann::json out = nlohmann::json::object();
    for (const ContactField& field : k_contact_fields) out[std::string(field.key)] = value_of(field);
    return out;
}

// Another store with its own dispatcher, to read an export or the server into.
struct OtherStore {
    explicit OtherStore(const std::filesystem::path& dir, SecretStore* secrets)
        : state(open_store(dir)),
          dispatcher(*state, Platform{platform.save_dialog, platform.open_dialog, platform.opener, secrets}) {}
    nlohmann::json ok(const std::string& command, const nlohmann::json& args = nullptr) {
        const auto reply = args.is_null() ? dispatcher.invoke(command, nullptr) : dispatcher.invoke(command, &args);
        EXPECT_TRUE(reply.ok) << command << ": " << reply.text;
        return reply.ok ? nlohmann::json::parse(reply.text) : nlohmann::json();
    }
    // The one contact the store holds, as get_contact answers it.
    nlohmann::json only_contact() {
        const auto listed = ok("list_contacts");
        EXPECT_EQ(listed.size(), 1u);
        return listed.empty() ? nlohmann::json() : ok("get_contact", {{"id", listed[0]["id"]}});
    }
    void import(const std::filesystem::path& file) {
        platform.open_dialog.answer = file;
        const auto previewed = ok("import_preview");
        ok("import_commit", {{"token", previewed["token"]}, {"duplicates", "skip"}});
    }
    ScriptedPlatform platform;
    std::unique_ptr<AppState> state;
    Dispatcher dispatcher;
};

void expect_every_field(const nlohmann::json& got, const std::string& road) {
    const nlohmann::json sent = every_field();
    for (const ContactField& field : k_contact_fields) {
        const std::string key(field.key);
        EXPECT_EQ(got.value(key, "(none)"), sent[key]) << key << " after " << road;
    }
}

using FieldWalk = SyncFixture;

TEST_P(FieldWalk, EveryFieldComesBackFromEveryRoad) {
    const auto id = ok("save_contact", {{"contact", every_field()}});
    expect_every_field(ok("get_contact", {{"id", id}}), "save and get");

    for (const std::string road : {"export_csv", "export_vcard"}) {
        const std::filesystem::path file = dir.path() / (road + ".out");
        platform.save_dialog.answer = file;
        ok(road);
        OtherStore other(dir.path() / road, &secrets);
        other.import(file);
        expect_every_field(other.only_contact(), road + " and its import");
    }

    setup();
    sync();
    OtherStore other(dir.path() / "synced", &secrets);
    other.ok("sync_setup", {{"url", server.root()},
                            {"user", server.credentials().user},
                            {"password", server.credentials().password},
                            {"addressbook", server.book()}});
    other.ok("sync_now");
    expect_every_field(other.only_contact(), "a sync to the server and from it");
    // Back from the server unchanged: the next sync here changes nothing.
    EXPECT_EQ(sync(), counts(0, 0, 0, 0, 0, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(Servers, FieldWalk, ::testing::Values(ServerKind::radicale, ServerKind::xandikos),
                         [](const auto& info) { return info.param == ServerKind::radicale ? "Radicale" : "Xandikos"; });

} // namespace
} // namespace crm::testing

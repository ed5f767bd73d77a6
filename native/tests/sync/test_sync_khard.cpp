// A second client on the same address book: khard (Debian's) editing cards
// that vdirsyncer (Debian's) copies between the server and its folder. What
// one program writes, the other reads as it was meant: labels, names and
// birthdays without a year.

#include "core/sync/card_merge.hpp"
#include "files.hpp"
#include "run_process.hpp"
#include "sync_fixture.hpp"

namespace crm::testing {
namespace {

namespace fs = std::filesystem;

// vdirsyncer and khard over a folder of their own, both run to their end for each step.
class OtherClient {
public:
    OtherClient(const fs::path& dir, const DavServer& server) : m_dir(dir) {
        fs::create_directories(dir / "cards");
        fs::create_directories(dir / "status");
        write_file(
            dir / "vdirsyncer.conf",
            "[general]\nstatus_path = \"" + (dir / "status").string() +
                "/\"\n\n"
                "[pair book]\na = \"local\"\nb = \"server\"\ncollections = null\nconflict_resolution = \"b wins\"\n\n"
                "[storage local]\ntype = \"filesystem\"\npath = \"" +
                (dir / "cards").string() +
                "/\"\nfileext = \".vcf\"\n\n"
                "[storage server]\ntype = \"carddav\"\nurl = \"" +
                server.book() + "\"\nusername = \"" + server.credentials().user + "\"\npassword = \"" +
                server.credentials().password + "\"\n");
        write_file(dir / "khard.conf", "[addressbooks]\n[[book]]\npath = " + (dir / "cards").string() +
                                           "\n[general]\neditor = /bin/false\nmerge_editor = /bin/false\n");
        run("/usr/bin/vdirsyncer", {"discover"}, "y\n");
    }

    void sync() { run("/usr/bin/vdirsyncer", {"sync"}); }

    // khard's card as YAML, changed by edit, saved by khard (which asks before it saves).
    void edit(const std::string& uid, const std::function<void(std::string&)>& change) {
        std::string yaml = run("/usr/bin/khard", {"show", "--format", "yaml", "uid:" + uid}).out;
        change(yaml);
        write_file(m_dir / "edit.yaml", yaml);
        const ProcessResult saved =
            run("/usr/bin/khard", {"edit", "-i", (m_dir / "edit.yaml").string(), "uid:" + uid}, "y\n");
        ASSERT_NE(saved.out.find("Done"), std::string::npos) << saved.out << saved.err;
    }

    // The card's file in khard's folder.
    std::string card(const std::string& uid) const {
        for (const auto& entry : fs::directory_iterator(m_dir / "cards")) {
            const std::string text = read_file(entry.path());
            if (text.find("UID:" + uid) != std::string::npos) return text;
        }
        return {};
    }

private:
    ProcessResult run(const std::string& program, std::vector<std::string> args, const std::string& input = "") {
        const bool khard = program.ends_with("khard");
        args.insert(args.begin(), {"-c", (m_dir / (khard ? "khard.conf" : "vdirsyncer.conf")).string()});
        ProcessResult result = run_process(program, args, input, m_dir);
        EXPECT_EQ(result.status, 0) << program << " " << args.at(2) << ":\n" << result.out << result.err;
        return result;
    }

    fs::path m_dir;
};

// Replaces the line of YAML that starts with key.
void set_yaml(std::string& yaml, const std::string& key, const std::string& value) {
    const auto at = yaml.find("\n" + key + ":");
    ASSERT_NE(at, std::string::npos) << key << " in\n" << yaml;
    const auto end = yaml.find('\n', at + 1);
    yaml.replace(at + 1, end - at - 1, key + ": " + value);
}

class SyncKhard : public SyncFixture {
protected:
    SyncKhard() : other(dir.path() / "other", server) {}
    OtherClient other;
};

// As a phone writes it: 3.0, a label of the user's own on an item group, Apple's standard label, no year.
const std::string k_phone_card = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.2.1//EN\r\n"
                                 "N:Lind;Ann;;;\r\nFN:Ann Lind\r\n"
                                 "item1.EMAIL;type=INTERNET;type=pref:ann@lind.example\r\nitem1.X-ABLabel:Assistant\r\n"
                                 "item2.TEL;type=pref:+46 70 123 45 67\r\nitem2.X-ABLabel:_$!<Mobile>!$_\r\n"
                                 "BDAY;X-APPLE-OMIT-YEAR=1604:1604-07-19\r\nUID:ann-1\r\nEND:VCARD\r\n";

TEST_P(SyncKhard, ACardEditedByKhardComesBackWithItsLabelsAndItsBirthdayWithoutAYear) {
    setup();
    put_other("ann.vcf", k_phone_card, "If-None-Match: *");
    sync();
    const auto ann = id_of("Ann Lind");
    ASSERT_NE(ann, 0);
    EXPECT_EQ(ok("get_contact", {{"id", ann}})["details"]["birthday"], "--07-19");

    // Edited here (a tag): the birthday and the labels go back as the phone wrote them.
    auto contact = ok("get_contact", {{"id", ann}});
    contact["tags"] = "customer";
    ok("save_contact", {{"contact", contact}});
    sync();
    // (Radicale serves cards as its own library writes them again: the lines are compared as read.)
    const std::string written = server_card("ann.vcf");
    EXPECT_NE(written.find("BDAY;X-APPLE-OMIT-YEAR=1604:1604-07-19\r\n"), std::string::npos) << written;
    const auto served = sync::read_card(written);
    ASSERT_TRUE(served) << written;
    EXPECT_EQ(served->details->of(DetailKind::email).at(0).label, "Assistant") << written;
    EXPECT_EQ(served->details->of(DetailKind::phone).at(0).label, "mobile") << written;

    // Edited by khard: the note. The labels and the birthday read here as before.
    other.sync();
    other.edit("ann-1", [](std::string& yaml) { set_yaml(yaml, "Note", "Called back"); });
    other.sync();
    sync();
    const auto back = ok("get_contact", {{"id", ann}});
    EXPECT_EQ(back["notes"], "Called back");
    EXPECT_EQ(back["details"]["emails"][0]["label"], "Assistant") << back.dump();
    EXPECT_EQ(back["details"]["phones"][0]["label"], "mobile") << back.dump();
    EXPECT_EQ(back["details"]["birthday"], "--07-19");
    EXPECT_EQ(back["tags"], "customer");
}

TEST_P(SyncKhard, ACardMadeHereIsSavedByKhardAndComesBackUnchanged) {
    setup();
    const auto id =
        ok("save_contact",
           {{"contact",
             {{"name", "Kwame Mensah"},
              {"details",
               {{"emails", {{{"label", "Dispatcher"}, {"value", "kwame@mensah.example"}, {"preferred", true}}}},
                {"phones", {{{"label", "mobile"}, {"value", "+233 20 123 4567"}, {"preferred", true}}}},
                {"addresses", nlohmann::json::array()},
                {"birthday", "--03-01"}}}}}});
    sync();
    const auto before = ok("get_contact", {{"id", id}});
    const std::string uid = [&] {
        for (const auto& href : server.hrefs()) {
            const std::string card = server_card(href);
            const auto at = card.find("UID:");
            if (at != std::string::npos) return card.substr(at + 4, card.find('\r', at) - at - 4);
        }
        return std::string();
    }();
    ASSERT_FALSE(uid.empty());

    other.sync();
    other.edit(uid, [](std::string& yaml) { set_yaml(yaml, "Note", "Met in Tema"); });
    other.sync();
    sync();
    auto after = ok("get_contact", {{"id", id}});
    EXPECT_EQ(after["notes"], "Met in Tema");
    after["notes"] = before["notes"];
    EXPECT_EQ(after, before) << other.card(uid);
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncKhard, ::testing::Values(ServerKind::radicale, ServerKind::xandikos),
                         [](const auto& info) { return info.param == ServerKind::radicale ? "Radicale" : "Xandikos"; });

} // namespace
} // namespace crm::testing

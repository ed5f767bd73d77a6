// The mail commands through the dispatcher, as the page calls them, against Dovecot.

#include "mail_fixture.hpp"

namespace crm::testing {
namespace {

class MailCommands : public MailFixture {
protected:
    // Keys in more replace the defaults or add to them, so a test names only what it changes.
    nlohmann::json setup(const nlohmann::json& more = nlohmann::json::object()) {
        nlohmann::json args = {
            {"url", server.url()}, {"user", DovecotServer::user()}, {"password", DovecotServer::password()}};
        args.update(more);
        return ok("mail_setup", args);
    }
};

// A sent e-mail is contact: it moves "last contact" and takes the contact off Gone quiet, as a ✓ does.
TEST_F(MailCommands, ASentEmailTakesAContactOffGoneQuiet) {
    // The e-mail goes to Bo's second address: a contact must be found by any address it has, not
    // just the first.
    const auto bo = contact("Bo", {"bo@x.org", "bo.second@x.org"});
    contact("Cy", {"cy@x.org"});
    server.add("Sent",
               mail_message(mail_fields("ann@example.com", "bo.second@x.org", "Lunch?", "s1@x", now - 2 * k_day)), "S",
               now - 2 * k_day);
    // Taken before the check, so that Bo's absence further down can only come from the e-mail.
    EXPECT_EQ(gone_quiet(), (std::vector<std::string>{"Bo", "Cy"}));
    EXPECT_EQ(setup(), nlohmann::json::parse(R"({"folders":["Sent","INBOX"]})"));
    EXPECT_EQ(ok("mail_check"),
              nlohmann::json::parse(R"({"folders":["Sent","INBOX"],"messages":1,"notes":1,"left_out":0})"));
    EXPECT_EQ(gone_quiet(), (std::vector<std::string>{"Cy"}));
    EXPECT_EQ(log_of(bo), (std::vector<std::string>{"E-mail sent: Lunch? | mail"}));
    // The list by last contact: Bo's e-mail is his, newer than Cy's none (by name they would be Bo, Cy).
    const auto listed = ok("list_window", {{"filter", "all"}, {"sort", "last_contact"}, {"limit", 10}});
    ASSERT_EQ(listed["rows"].size(), 2u);
    EXPECT_EQ(listed["rows"][0]["name"], "Cy");
    EXPECT_EQ(listed["rows"][1]["name"], "Bo");
}

TEST_F(MailCommands, StatusSettingsAndRemove) {
    EXPECT_EQ(ok("mail_status")["account"], "");
    EXPECT_EQ(err("mail_check"), "no mailbox is set up");
    // Each option given here differs from what a bare set-up passes, and mail_status must give it
    // back as it was written, the address list included.
    setup({{"own_addresses", "ann.work@example.com, ann@home.example"}, {"subjects", false}, {"span_days", 30}});
    auto status = ok("mail_status");
    EXPECT_EQ(status["account"], server.url());
    EXPECT_EQ(status["own_addresses"], "ann.work@example.com, ann@home.example");
    EXPECT_EQ(status["subjects"], false);
    EXPECT_EQ(status["span_days"], 30);
    EXPECT_EQ(status["running"], false);
    // The password goes to the secret store, one entry for the one account.
    EXPECT_EQ(secrets.kept.size(), 1u);
    EXPECT_EQ(secrets.kept.begin()->second, DovecotServer::password());
    // Neither address nor password is passed: settings change on the account that is already set
    // up.
    ok("mail_settings", {{"subjects", true}, {"every_minutes", 15}});
    status = ok("mail_status");
    EXPECT_EQ(status["subjects"], true);
    EXPECT_EQ(status["every_minutes"], 15);
    // rfind with position 0 compares the beginning only, so the rest of the message may be
    // reworded freely.
    EXPECT_EQ(err("mail_settings", {{"every_minutes", 2}}).rfind("a check every 2 minutes is not offered", 0), 0u);
    // Refused for the folder after the host, not for its imap scheme.
    EXPECT_EQ(err("mail_setup", {{"url", "imap://mail.example.com:143/INBOX"}, {"user", "a"}, {"password", "b"}}),
              "the address is the server's alone (imaps://imap.example.com), with no folder after it");
    // With no check running there is nothing to cancel, and the answer is false, not an error.
    EXPECT_EQ(ok("mail_cancel"), false);
    // Removal must take the password along with the account, and status then reads as it did
    // before any set-up.
    EXPECT_TRUE(ok("mail_remove").is_null());
    EXPECT_TRUE(secrets.kept.empty());
    EXPECT_EQ(ok("mail_status")["account"], "");
}

} // namespace
} // namespace crm::testing

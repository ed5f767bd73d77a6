// The mail check from set-up to the notes in each contact's log, against Dovecot.

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/commands/mail.hpp"
#include "core/mail/mail_log.hpp"
#include "mail_fixture.hpp"

namespace crm::testing {
namespace {

using commands::MailService;
using commands::MailSettings;

class MailCheck : public MailFixture {
protected:
    MailSettings settings() const {
        MailSettings s;
        s.url = server.url();
        s.user = DovecotServer::user();
        s.own_addresses = {"ann.work@example.com"};
        return s;
    }
    // Sets the account up with the right password and expects both folders to be found, Sent
    // before INBOX.
    void setup(const MailSettings& s) {
        commands::SetupOutcome outcome;
        EXPECT_EQ(service.setup(*state, &secrets, s, DovecotServer::password(), false, outcome),
                  (std::vector<std::string>{"Sent", "INBOX"}));
        EXPECT_FALSE(outcome.keyring);
    }
    // Every byte the store's files hold.
    std::string store_bytes() {
        // The store is an SQLite database, whose latest writes may still sit in the -wal file, so
        // both are read. A file that does not exist adds nothing.
        std::string out;
        for (const char* name : {"crm.db", "crm.db-wal"}) {
            std::ifstream in(dir.path() / "data" / name, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out += text.str();
        }
        return out;
    }

    // One service for the whole test: set-up, check, status and cancel all have to meet in the
    // same object.
    MailService service;
};

TEST_F(MailCheck, NotesInEachLogOnceGoneQuietAfterAndNothingElseKept) {
    // The second address is written in mixed case while the mail uses small letters; the match
    // must ignore the difference.
    const auto bo = contact("Bo", {"bo@x.org", "Bo.Second@X.org"});
    const auto cy = contact("Cy", {"cy@x.org"});
    const auto dee = contact("Dee", {"dee@x.org"});
    const std::int64_t arrived = now - 3600;
    server.add("Sent",
               mail_message(mail_fields("Ann <ann@example.com>", "bo.second@x.org", "Lunch?", "s1@x", now - 2 * k_day)),
               "S", arrived);
    server.add("INBOX",
               mail_message(mail_fields("Cy <cy@x.org>", "ann@example.com", "Re: plans", "r1@x", now - 3 * k_day)), "",
               arrived);
    // Dee is a contact, but the List-Id field makes this a list's mail, which must leave no note.
    server.add("INBOX",
               mail_message(mail_fields("Dee <dee@x.org>", "ann@example.com", "Weekly", "l1@x", now - 3 * k_day,
                                        "List-Id: <w.x.org>\r\n")),
               "S", arrived);
    // One message to two contacts, found in both folders under the same Message-ID. It must give
    // one note for each contact, not one for each copy.
    server.add("Sent",
               mail_message(mail_fields("ann.work@example.com", "Cy <cy@x.org>, Bo <bo@x.org>", "Both", "twice@x",
                                        now - 5 * k_day)),
               "S", arrived);
    server.add("INBOX",
               mail_message(mail_fields("ann.work@example.com", "Cy <cy@x.org>, Bo <bo@x.org>", "Both", "twice@x",
                                        now - 5 * k_day)),
               "F", arrived);
    // Eve is in nobody's contacts: the message is read, but neither a note nor a new contact may
    // come of it.
    server.add("INBOX",
               mail_message(mail_fields("Eve <eve@x.org>", "ann@example.com", "Hello", "u1@x", now - 1 * k_day)), "",
               arrived);
    const auto inbox = server.files("INBOX"), sent = server.files("Sent");
    const std::size_t notes_before = std::stoul(ok("count_interactions", {{"id", bo}}).dump());
    EXPECT_EQ(notes_before, 0u);

    setup(settings());
    const auto result = service.check(*state, &secrets);
    // All six messages are read, the second copy and the list's mail included. The four notes are
    // Lunch? for Bo, Re: plans for Cy, and Both for each of them.
    EXPECT_EQ(result.messages, 6u);
    EXPECT_EQ(result.notes, 4u);
    // The newest note comes first: two days ago, then five.
    EXPECT_EQ(log_of(bo), (std::vector<std::string>{"E-mail sent: Lunch? | mail", "E-mail sent: Both | mail"}));
    EXPECT_EQ(log_of(cy), (std::vector<std::string>{"E-mail received: Re: plans | mail", "E-mail sent: Both | mail"}));
    EXPECT_TRUE(log_of(dee).empty()) << "a list's mail is no contact";
    // A note is dated by the message's Date field, not by its arrival an hour ago or the time of
    // the check.
    EXPECT_EQ(ok("get_interactions", {{"id", bo}})[0]["created_at"], mail::log_time(now - 2 * k_day));
    // An e-mail is contact, as a ✓ is: Bo and Cy are off Gone quiet, Dee (a list's mail only) is not.
    EXPECT_EQ(gone_quiet(), (std::vector<std::string>{"Dee"}));
    EXPECT_EQ(ok("list_contacts").size(), 3u) << "an unknown correspondent became a contact";
    EXPECT_EQ(server.files("INBOX"), inbox) << "a flag changed";
    EXPECT_EQ(server.files("Sent"), sent) << "a flag changed";
    // Nothing of a message beyond the notes: no Message-ID, no address of a stranger, no body.
    const std::string kept = store_bytes();
    for (const char* absent : {"s1@x", "twice@x", "eve@x.org", "Hello.", "Weekly"}) {
        EXPECT_EQ(kept.find(absent), std::string::npos) << absent;
    }

    // A note deleted never comes back, though the folder is read again anew.
    const auto lunch = ok("get_interactions", {{"id", bo}})[0]["id"];
    ok("delete_interaction", {{"id", lunch}});
    // New numbering makes the stored marks useless, so the next check reads every message again.
    // Only a memory of what was already noted can then keep the deleted note away and Cy's two
    // from doubling.
    server.renumber("Sent");
    server.renumber("INBOX");
    service.check(*state, &secrets);
    EXPECT_EQ(log_of(bo), (std::vector<std::string>{"E-mail sent: Both | mail"}));
    EXPECT_EQ(log_of(cy).size(), 2u);
}

TEST_F(MailCheck, WithoutSubjectsAndOnlyWhatIsNew) {
    const auto bo = contact("Bo", {"bo@x.org"});
    server.add("INBOX",
               mail_message(mail_fields("Bo <bo@x.org>", "ann@example.com", "Secret plans", "p1@x", now - k_day)), "",
               now - k_day);
    auto s = settings();
    // Without subjects the note says just the direction, and the subject must not reach the
    // store's files in any other way either.
    s.subjects = false;
    setup(s);
    service.check(*state, &secrets);
    EXPECT_EQ(log_of(bo), (std::vector<std::string>{"E-mail received | mail"}));
    EXPECT_EQ(store_bytes().find("Secret plans"), std::string::npos);
    server.add("INBOX", mail_message(mail_fields("Bo <bo@x.org>", "ann@example.com", "More", "p2@x", now)), "", now);
    // The first message lies behind the stored mark, so just the new one is read.
    EXPECT_EQ(service.check(*state, &secrets).messages, 1u);
    EXPECT_EQ(log_of(bo).size(), 2u);
}

TEST_F(MailCheck, CancelKeepsTheRoundsBeforeAndTellsNoError) {
    const auto bo = contact("Bo", {"bo@x.org"});
    // Enough messages for several rounds, so that the cancel can fall between the first and the
    // last.
    for (int i = 0; i < 600; ++i) {
        server.add("INBOX",
                   mail_message(mail_fields("Bo <bo@x.org>", "ann@example.com", "n" + std::to_string(i),
                                            "c" + std::to_string(i) + "@x", now - k_day)),
                   "", now - k_day);
    }
    setup(settings());
    // Polls about once a millisecond and cancels as soon as the check reports progress. Sent is
    // empty, so that progress must belong to INBOX and its 600 messages. After 2000 tries the
    // thread gives up; the check then runs to its end and ADD_FAILURE below reports it.
    std::thread canceller([&] {
        for (int i = 0; i < 2000; ++i) {
            const auto status = service.status(*state);
            if (status.running && status.done > 0) {
                EXPECT_EQ(status.folder, "INBOX");
                EXPECT_EQ(status.total, 600u);
                service.cancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The error is caught here so that join() is reached: a std::thread destroyed while still
    // joinable ends the process.
    try {
        service.check(*state, &secrets);
        ADD_FAILURE() << "the check was not cancelled";
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), mail::k_check_cancelled);
    }
    canceller.join();
    const auto kept = log_of(bo).size();
    // Some notes but not all: rounds stored before the cancel stay, and the rest were never
    // written.
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 600u);
    // A cancel is the user's wish, so status must not show it as a failed check.
    EXPECT_EQ(service.status(*state).error, "");
    // The next check takes up where the cancelled one stopped.
    service.check(*state, &secrets);
    // Exactly 600 shows that resuming neither skips a message nor notes one twice.
    EXPECT_EQ(std::stoul(ok("count_interactions", {{"id", bo}}).dump()), 600u);
}

} // namespace
} // namespace crm::testing

// The mail check against Dovecot on loopback, over a mailbox the test fills.

#include <algorithm>
#include <iostream>
#include <map>

#include <gtest/gtest.h>

#include "dovecot_server.hpp"
#include "core/mail/limits.hpp"
#include "core/mail/mailbox_check.hpp"
#include "temp_dir.hpp"

namespace crm::mail {
namespace {

using testing::DovecotServer;

constexpr std::int64_t k_now = 1799053200; // 2027-01-04 09:00 UTC
constexpr std::int64_t k_day = 86400;

// The headers must end in CRLF already; the CRLF added here makes the empty line that separates
// them from the body.
std::string message(const std::string& headers, const std::string& body = "Hello.\r\n") {
    return headers + "\r\n" + body;
}

// The lines in more go last and must each bring their own CRLF, since message() adds just the
// empty line.
std::string fields(const std::string& from, const std::string& to, const std::string& subject, const std::string& id,
                   std::int64_t days_ago, const std::string& more = "") {
    // Day 0 of the Unix epoch was a Thursday, so the table starts there. For k_now, 1799053200 /
    // 86400 is day 20822, and 20822 % 7 is 4: Monday.
    static const char* k_days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    const std::time_t when = k_now - days_ago * k_day;
    std::tm tm{};
    gmtime_r(&when, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%d %b %Y %H:%M:%S +0000", &tm);
    return "Date: " + std::string(k_days[(when / k_day) % 7]) + ", " + date + "\r\nFrom: " + from + "\r\nTo: " + to +
           "\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + ">\r\n" + more;
}

// What one check handed to its callbacks, in order. The marks keep the latest one for each folder,
// which is what the next check needs to go on from.
struct Seen {
    std::vector<CheckRound> rounds;
    std::vector<CheckProgress> progress;
    std::map<std::string, FolderMark> marks;
    std::vector<Correspondence> counted() const {
        std::vector<Correspondence> out;
        for (const auto& round : rounds) out.insert(out.end(), round.counted.begin(), round.counted.end());
        return out;
    }
    std::vector<LeftOut> left_out() const {
        std::vector<LeftOut> out;
        for (const auto& round : rounds) out.insert(out.end(), round.left_out.begin(), round.left_out.end());
        return out;
    }
};

class MailDovecot : public ::testing::Test {
protected:
    // Opens a new session each time, so a second check can lean on nothing but the marks passed
    // in. With no marks it acts as a first check and reads back k_default_span_days from k_now.
    CheckSummary check(Seen& seen, std::vector<FolderMark> marks = {}) {
        const MailServer account{server.url(), DovecotServer::user(), DovecotServer::password()};
        const MailStop stop(std::chrono::seconds(60));
        ImapSession session(account, stop);
        const OwnAddresses own({"ann@example.com", "ann.work@example.com"});
        return check_mailbox(
            session, CheckPlan{std::move(marks), k_now - k_default_span_days * k_day}, own,
            [&](const CheckRound& round) {
                seen.rounds.push_back(round);
                // A later round of the same folder overwrites the earlier mark, so the last one
                // stands.
                seen.marks[round.mark.folder] = round.mark;
            },
            [&](const CheckProgress& p) { seen.progress.push_back(p); });
    }

    void TearDown() override {
        // The server's log is printed only when the test has failed, while the server member is
        // still alive.
        if (HasFailure()) std::cerr << "Dovecot's log:\n" << server.log();
    }

    DovecotServer server;
};

TEST_F(MailDovecot, TheTableOfMessages) {
    std::string many;
    // Builds 25 recipients, p0 to p24, which is beyond what still counts as a personal e-mail.
    for (int i = 0; i < 25; ++i) many += (i ? ", p" : "p") + std::to_string(i) + "@x.org";
    std::string big = fields("Cy <cy@x.org>", "ann@example.com", "Big", "big@x", 2);
    // A body of at least 10 MB. The bound of 64 KB on summary.received below can hold only if
    // bodies are never fetched.
    std::string body;
    while (body.size() < (std::size_t{10} << 20)) body += std::string(76, 'b') + "\r\n";
    // Arrival is an hour ago for nearly all messages while their Date fields lie days back, so the
    // two times cannot be mistaken for each other.
    const std::int64_t arrived = k_now - 3600;
    server.add("Sent", message(fields("Ann <ann@example.com>", "Bo <bo.second@x.org>", "Lunch?", "s1@x", 1)), "S",
               arrived);
    server.add("INBOX", message(fields("Cy <cy@x.org>", "ann@example.com", "Re: plans", "r1@x", 2)), "", arrived);
    server.add(
        "INBOX",
        message(fields("News <news@x.org>", "ann@example.com", "Weekly", "l1@x", 3, "List-Id: <weekly.x.org>\r\n")),
        "S", arrived);
    server.add("INBOX",
               message(fields("Shop <shop@x.org>", "ann@example.com", "Sale", "b1@x", 3, "Precedence: bulk\r\n")), "",
               arrived);
    server.add(
        "INBOX",
        message(fields("Cy <cy@x.org>", "ann@example.com", "Away", "a1@x", 3, "Auto-Submitted: auto-replied\r\n")), "",
        arrived);
    server.add("Sent", message(fields("ann@example.com", many, "Party", "m1@x", 4)), "S", arrived);
    // From one own address to another: once the own ones are taken away nobody is left, hence
    // no_correspondent.
    server.add("Sent", message(fields("ann@example.com", "ann.work@example.com", "Note to self", "o1@x", 4)), "S",
               arrived);
    server.add("Sent", message(fields("ann@example.com", "Cy <cy@x.org>, Bo <bo@x.org>", "Both", "twice@x", 5)), "S",
               arrived);
    // The same message again, now in INBOX. It still comes out as sent, because the From address
    // decides the direction and not the folder.
    server.add("INBOX", message(fields("ann@example.com", "Cy <cy@x.org>, Bo <bo@x.org>", "Both", "twice@x", 5)), "F",
               arrived);
    server.add("INBOX",
               message(fields("=?UTF-8?Q?Zo=C3=AB?= <zoe@x.org>", "ann@example.com",
                              "=?UTF-8?B?w6l0w6kgw6AgUGFyaXM=?=", "e1@x", 6)),
               "S", arrived);
    // Sender, date and subject are all malformed. The check must leave this one out and go on, not
    // fail as a whole.
    server.add("INBOX", message("From: <<<\r\nTo: ann@example.com\r\nDate: never\r\nSubject: =?UTF-8?B?broken\r\n"), "",
               arrived);
    server.add("INBOX", message(big, body), "S", arrived);
    server.add("INBOX", message(fields("Old <old@x.org>", "ann@example.com", "Long ago", "old@x", 200)), "S",
               k_now - 200 * k_day);
    // Compared again after the check: reading the mailbox must not mark anything as seen.
    const auto inbox_before = server.files("INBOX"), sent_before = server.files("Sent");

    Seen seen;
    const CheckSummary summary = check(seen);

    EXPECT_EQ(summary.folders, (std::vector<std::string>{"Sent", "INBOX"}));
    // Six messages counted and six left out make the 12.
    EXPECT_EQ(summary.fetched, 12u); // the message of 200 days ago is beyond the span
    EXPECT_LT(summary.received, std::size_t{64} << 10) << "more than the header fields were fetched";
    std::vector<std::string> got;
    for (const auto& c : seen.counted()) {
        std::string who;
        for (const auto& a : c.addresses) who += (who.empty() ? "" : ",") + a;
        got.push_back(std::string(c.sent ? "sent " : "received ") + who + " | " + c.subject + " | " + c.key);
    }
    // Sorted, so the comparison does not hang on the order in which messages are handed over.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{
                       "received cy@x.org | Big | id:big@x", "received cy@x.org | Re: plans | id:r1@x",
                       "received zoe@x.org | \xC3\xA9t\xC3\xA9 \xC3\xA0 Paris | id:e1@x",
                       "sent bo.second@x.org | Lunch? | id:s1@x", "sent cy@x.org,bo@x.org | Both | id:twice@x",
                       "sent cy@x.org,bo@x.org | Both | id:twice@x", // once per folder: the store keeps it once
                   }));
    auto left = seen.left_out();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<LeftOut>{LeftOut::list, LeftOut::bulk, LeftOut::automatic, LeftOut::too_many_recipients,
                                    LeftOut::no_correspondent, LeftOut::no_correspondent}));
    for (const auto& c : seen.counted()) {
        if (c.key == "id:s1@x") {
            // The time is that of the Date field, one day back, and not the arrival an hour ago.
            EXPECT_EQ(c.time, k_now - k_day);
        }
    }
    EXPECT_EQ(server.files("INBOX"), inbox_before) << "a flag changed";
    EXPECT_EQ(server.files("Sent"), sent_before) << "a flag changed";
    ASSERT_FALSE(seen.progress.empty());
    // Progress must end at its total, left-out messages included, or a display of it would stop
    // short.
    EXPECT_EQ(seen.progress.back().done, seen.progress.back().total);

    // The next check fetches only what is new.
    server.add("INBOX", message(fields("Bo <bo@x.org>", "ann@example.com", "Later", "n1@x", 0)), "", k_now);
    std::vector<FolderMark> marks;
    // Hands the first check's marks back, as a caller that stored them would.
    for (const auto& [folder, mark] : seen.marks) marks.push_back(mark);
    Seen again;
    const CheckSummary second = check(again, marks);
    EXPECT_EQ(second.fetched, 1u);
    ASSERT_EQ(again.counted().size(), 1u);
    EXPECT_EQ(again.counted()[0].key, "id:n1@x");
    Seen nothing;
    // The assignment inside the call also changes marks for the check after the renumbering. INBOX
    // takes the mark of the second check, as its newest message came then; Sent takes that of the
    // first, since it has gained nothing and the second may have reported no round for it.
    EXPECT_EQ(check(nothing, marks = {again.marks["INBOX"], seen.marks["Sent"]}).fetched, 0u);

    // A new UIDVALIDITY: the folder is read again from the span's start.
    server.renumber("INBOX");
    Seen renumbered;
    const CheckSummary third = check(renumbered, marks);
    EXPECT_EQ(third.fetched, 9u);
    EXPECT_NE(renumbered.marks["INBOX"].uidvalidity, again.marks["INBOX"].uidvalidity);
}

TEST_F(MailDovecot, RoundsKeepWhereTheFolderStands) {
    // Two full rounds and a partial one, so that both a full and a short last round are covered.
    const std::size_t count = k_fetch_round * 2 + 5;
    for (std::size_t i = 0; i < count; ++i) {
        server.add("INBOX",
                   message(fields("Bo <bo@x.org>", "ann@example.com", "n" + std::to_string(i),
                                  "k" + std::to_string(i) + "@x", 1)),
                   "", k_now - 3600);
    }
    Seen seen;
    check(seen);
    std::vector<std::uint32_t> lasts;
    std::size_t counted = 0;
    for (const auto& round : seen.rounds) {
        // Sent is checked as well and may report a round of its own, which has no place in these
        // figures.
        if (round.mark.folder != "INBOX") continue;
        // Each round carries the mark that holds once it is stored, so a check stopped between
        // rounds can resume there.
        lasts.push_back(round.mark.last_uid);
        counted += round.counted.size();
        EXPECT_LE(round.counted.size(), k_fetch_round);
    }
    EXPECT_EQ(counted, count);
    // A new folder numbers its messages from 1 upwards. The figures are written out for rounds of
    // 100 and must follow if k_fetch_round changes.
    EXPECT_EQ(lasts, (std::vector<std::uint32_t>{100, 200, 205}));
}

TEST_F(MailDovecot, WrongPasswordAndRefusedAddresses) {
    const MailStop stop(std::chrono::seconds(30));
    const MailServer wrong{server.url(), DovecotServer::user(), "not-it"};
    ImapSession session(wrong, stop);
    Seen seen;
    try {
        // The empty last argument stands for no progress callback, which check_mailbox has to
        // accept.
        check_mailbox(session, {}, OwnAddresses({}), [&](const CheckRound& r) { seen.rounds.push_back(r); }, {});
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const CommandError& e) {
        EXPECT_NE(std::string(e.what()).find("refused the user name or password"), std::string::npos) << e.what();
    }
    // The refusal must come before any round is handed on.
    EXPECT_TRUE(seen.rounds.empty());
    // The first address is accepted; the others carry a user and password, a folder, a foreign
    // scheme, or a message part after the host.
    for (const char* url : {"imap://mail.example.com:143", "imap://ann:pw@127.0.0.1", "imaps://127.0.0.1/INBOX",
                            "http://127.0.0.1", "imaps://127.0.0.1/;UID=1"}) {
        const MailServer refused{url, "ann", "pw"};
        if (std::string(url) == "imap://mail.example.com:143") {
            EXPECT_FALSE(mail_url_problem(url)) << url; // taken, with STARTTLS required
            // Goes on without building a session, as this address is only judged by its form.
            continue;
        }
        EXPECT_TRUE(mail_url_problem(url)) << url;
        // The session refuses the address by itself too, so a caller that did not ask
        // mail_url_problem first gets an error all the same.
        EXPECT_THROW(ImapSession(refused, stop), CommandError) << url;
    }
}

} // namespace
} // namespace crm::mail

// Header fields as GMime reads them, and which messages count as contact.

#include <gtest/gtest.h>

#include "core/mail/counts.hpp"
#include "core/mail/headers.hpp"
#include "core/mail/limits.hpp"

namespace crm::mail {
namespace {

TEST(MailHeaders, EncodedWordsGroupsAndBrokenFields) {
    const auto h = parse_headers("Date: Mon, 04 Jan 2027 10:00:00 +0100\r\n"
                                 "From: =?UTF-8?Q?Zo=C3=AB_N=C3=BA=C3=B1ez?= <Zoe@Example.ORG>\r\n"
                                 "To: Team: a@x.org, \"B, Bo\" <b@x.org>;, c@x.org\r\n"
                                 "Cc: <<<not an address\r\n"
                                 "Subject: =?ISO-8859-1?B?SGVqIGTkcg==?= =?UTF-8?Q?_caf=C3=A9?=\r\n"
                                 " folded\r\n"
                                 "Message-ID: <abc@x.org>\r\nList-Id: <l.x.org>\r\nPrecedence:  bulk \r\n\r\n");
    // 10:00 at +0100 is 09:00 UTC on 4 January 2027.
    EXPECT_EQ(h.date, 1799053200);
    // The display name is dropped and the address keeps its case; what_counts is where case stops
    // mattering.
    EXPECT_EQ(h.from, (std::vector<std::string>{"Zoe@Example.ORG"}));
    // The members of the group "Team" join the plain address in one list, and the comma inside the
    // quoted name does not split it.
    EXPECT_EQ(h.to, (std::vector<std::string>{"a@x.org", "b@x.org", "c@x.org"}));
    // The space between two adjacent encoded words is dropped, so the one before "caf" comes from
    // the underscore. The folded line adds a single space, and both character sets end up as
    // UTF-8.
    EXPECT_EQ(h.subject, "Hej d\xC3\xA4r caf\xC3\xA9 folded");
    EXPECT_EQ(h.message_id, "abc@x.org");
    EXPECT_TRUE(h.list);
    EXPECT_EQ(h.precedence, "bulk");
    // Empty, cut short or unreadable input must give empty fields, not an exception. For the last
    // one nothing is expected of the subject itself.
    for (const char* broken : {"", "\r\n", "garbage without colon\r\n\r\n", "From:\r\nDate: yesterday\r\n\r\n",
                               "Subject: =?UTF-8?B?////?=\r\n\r\n"}) {
        const auto b = parse_headers(broken);
        EXPECT_FALSE(b.date) << broken;
        EXPECT_TRUE(b.from.empty()) << broken;
    }
}

// A baseline that counts as contact, so a case can change one thing and show its effect alone. The
// fixed message id is why the counted cases share one key.
MailHeaders message(std::vector<std::string> from, std::vector<std::string> to) {
    MailHeaders h;
    h.from = std::move(from);
    h.to = std::move(to);
    h.date = 1799053200;
    h.subject = "Lunch";
    h.message_id = "m1@x";
    return h;
}

TEST(MailCounts, WhoAndWhether) {
    // Capitals and outer spaces are deliberate: the cases below match only if both are ignored.
    const OwnAddresses own({"Ann@Example.com", " ann.work@example.com "});
    std::vector<std::string> many;
    // The <= makes k_max_recipients + 1 addresses, one too many; the last case drops one to land
    // exactly on the limit.
    for (std::size_t i = 0; i <= k_max_recipients; ++i) many.push_back("p" + std::to_string(i) + "@x.org");
    auto list = message({"bo@x.org"}, {"ann@example.com"});
    list.list = true;
    auto bulk = message({"bo@x.org"}, {"ann@example.com"});
    // The capital L shows that the value is compared without regard to case.
    bulk.precedence = "List";
    auto automatic = message({"bo@x.org"}, {"ann@example.com"});
    automatic.auto_submitted = "auto-replied";
    auto personal = message({"bo@x.org"}, {"ann@example.com"});
    // "no" marks a message written by a person, so the field's mere presence must not exclude it.
    personal.auto_submitted = "no";
    // An empty left_out means the message counts. For the others, sent and addresses are
    // placeholders that the loop does not read.
    const struct {
        const char* what;
        MailHeaders headers;
        std::optional<LeftOut> left_out;
        bool sent;
        std::vector<std::string> addresses;
    } cases[] = {
        {"sent, own address in another case",
         message({"ANN@example.com"}, {"Bo@X.org", "ann.work@example.com"}),
         {},
         true,
         {"bo@x.org"}},
        {"received", message({"Bo@X.org"}, {"ann@example.com", "cy@x.org"}), {}, false, {"bo@x.org"}},
        {"to myself", message({"ann@example.com"}, {"ann.work@example.com"}), LeftOut::no_correspondent, false, {}},
        {"a list", list, LeftOut::list, false, {}},
        {"bulk", bulk, LeftOut::bulk, false, {}},
        {"automatic", automatic, LeftOut::automatic, false, {}},
        {"Auto-Submitted: no", personal, {}, false, {"bo@x.org"}},
        {"too many", message({"ann@example.com"}, many), LeftOut::too_many_recipients, false, {}},
        {"exactly the most",
         message({"ann@example.com"}, std::vector<std::string>(many.begin(), many.end() - 1)),
         {},
         true,
         std::vector<std::string>(many.begin(), many.end() - 1)},
    };
    for (const auto& c : cases) {
        const Counted counted = what_counts(c.headers, std::nullopt, own);
        if (c.left_out) {
            // Must be an ASSERT: std::get throws when the variant holds the other type.
            ASSERT_TRUE(std::holds_alternative<LeftOut>(counted)) << c.what;
            EXPECT_EQ(std::get<LeftOut>(counted), *c.left_out) << c.what;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Correspondence>(counted)) << c.what;
        const auto& kept = std::get<Correspondence>(counted);
        EXPECT_EQ(kept.sent, c.sent) << c.what;
        EXPECT_EQ(kept.addresses, c.addresses) << c.what;
        EXPECT_EQ(kept.key, "id:m1@x") << c.what;
    }
}

TEST(MailCounts, DateKeyAndSubjectBounds) {
    const OwnAddresses own({"ann@example.com"});
    auto h = message({"bo@x.org"}, {"ann@example.com"});
    // h is captured by reference, so later changes to it show in the next call.
    const auto time_of = [&](std::optional<std::int64_t> received) {
        return std::get<Correspondence>(what_counts(h, received, own)).time;
    };
    EXPECT_EQ(time_of(std::nullopt), 1799053200);
    // Together with the next line this places the tolerance between one hour and three days ahead
    // of the server's time.
    EXPECT_EQ(time_of(1799053200 - 3600), 1799053200);                  // Date a little after the server's: kept
    EXPECT_EQ(time_of(1799053200 - 3 * 86400), 1799053200 - 3 * 86400); // far in its future: the server's date
    h.date.reset();
    // Without a Date the server's time stands in, and with neither the message is left out.
    EXPECT_EQ(time_of(1700000000), 1700000000);
    EXPECT_EQ(std::get<LeftOut>(what_counts(h, std::nullopt, own)), LeftOut::no_date);

    h.date = 1799053200;
    h.message_id.clear();
    // Without a message id the key is a digest. It must be the same for the same message, or a
    // second reading would not recognise it, and must differ when the subject does.
    const auto key = std::get<Correspondence>(what_counts(h, std::nullopt, own)).key;
    EXPECT_EQ(key.rfind("digest:", 0), 0u);
    EXPECT_EQ(std::get<Correspondence>(what_counts(h, std::nullopt, own)).key, key);
    h.subject = "Other";
    EXPECT_NE(std::get<Correspondence>(what_counts(h, std::nullopt, own)).key, key);

    // The subject is 3 bytes over the limit: k_max_subject_bytes - 1 letters and two characters of
    // 2 bytes each. A cut at the limit would split the first of them, so it is dropped whole. The
    // ellipsis takes 3 bytes of its own, so the limit applies to the text before it.
    h.subject.assign(k_max_subject_bytes - 1, 'a');
    h.subject += "\xC3\xA9\xC3\xA9";
    const auto subject = std::get<Correspondence>(what_counts(h, std::nullopt, own)).subject;
    EXPECT_EQ(subject, std::string(k_max_subject_bytes - 1, 'a') + "…");
}

} // namespace
} // namespace crm::mail

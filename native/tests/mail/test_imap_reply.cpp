// The IMAP reply reader on replies as servers send them and as a hostile one might.

#include <gtest/gtest.h>

#include "core/mail/imap_reply.hpp"
#include "core/mail/limits.hpp"

namespace crm::mail {
namespace {

// Fed in pieces of the given size, as a slow connection hands them over.
ReplyReader read(const std::string& reply, Asked asked = {}, std::size_t piece = 0) {
    // A piece of 0 stands for the whole reply at once. An empty reply leaves piece at 0 too, but
    // the loop below then never runs, so it cannot spin.
    ReplyReader reader(std::move(asked));
    if (piece == 0) piece = reply.size();
    for (std::size_t at = 0; at < reply.size(); at += piece) reader.feed(std::string_view(reply).substr(at, piece));
    // Marks the end of the connection. The reader cannot know that a literal or line stays
    // unfinished until this call, so the "cut off" cases depend on it.
    reader.finish();
    return reader;
}

// Its size goes into the literal's announced count below, so the text can change without breaking
// the reply.
const std::string k_header = "From: Bo <bo@example.org>\r\nSubject: hi\r\n\r\n";

TEST(ImapReply, FetchLiteralsWholeOrInPieces) {
    // The first answer carries its header as a literal: exactly k_header.size() bytes follow the
    // line with the count, and the closing parenthesis comes right after them. The second puts
    // FLAGS before the UID and sends an empty quoted string, which still counts as a header.
    const std::string reply =
        "* 1 FETCH (UID 7 INTERNALDATE \" 4-Jan-2027 10:00:00 +0100\" BODY[HEADER.FIELDS (FROM SUBJECT)] {" +
        std::to_string(k_header.size()) + "}\r\n" + k_header +
        ")\r\n* 2 FETCH (FLAGS (\\Seen) UID 9 BODY[HEADER.FIELDS (FROM)] \"\")\r\n"
        "* 3 FETCH (UID 8 FLAGS (\\Seen))\r\n" // an unasked flag update
        "A004 OK Fetch completed\r\n";
    // Pieces of one byte split the reply at every possible place, between CR and LF and inside the
    // literal too. Seven bytes give mixed cuts.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
        // UID 8 is asked for on purpose: only the lack of a header section in its answer keeps it
        // out of the two results.
        const auto reader = read(reply, Asked{{7, 8, 9}}, piece);
        ASSERT_EQ(reader.fetched().size(), 2u) << piece;
        EXPECT_EQ(reader.fetched()[0].uid, 7u);
        EXPECT_EQ(reader.fetched()[0].header, k_header);
        EXPECT_EQ(reader.fetched()[0].internal_date, 1799053200); // 2027-01-04 09:00 UTC
        EXPECT_EQ(reader.fetched()[1].uid, 9u);
        EXPECT_EQ(reader.fetched()[1].header, "");
    }
}

TEST(ImapReply, KeepsOnlyTheUidsAskedEachOnce) {
    // UID 5 arrives twice and was asked, UID 6 arrives once and was not, so a single entry may
    // remain.
    const std::string one = "* 1 FETCH (UID 5 BODY[HEADER.FIELDS (FROM)] {4}\r\nX: 1)\r\n";
    const auto reader =
        read(one + one + "* 2 FETCH (UID 6 BODY[HEADER.FIELDS (FROM)] {4}\r\nX: 2)\r\nA1 OK\r\n", Asked{{5}});
    ASSERT_EQ(reader.fetched().size(), 1u);
    EXPECT_EQ(reader.fetched()[0].header, "X: 1");
}

TEST(ImapReply, HeaderBeyondItsBoundIsMarkedNotKept) {
    // One byte over the bound, the smallest header that must be dropped.
    const std::string big(k_max_header_bytes + 1, 'x');
    const auto reader = read("* 1 FETCH (UID 3 BODY[HEADER.FIELDS (FROM)] {" + std::to_string(big.size()) + "}\r\n" +
                                 big + ")\r\nA1 OK\r\n",
                             Asked{{3}}, 4096);
    // The entry itself stays, so the message is known to have been answered although its header is
    // not held.
    ASSERT_EQ(reader.fetched().size(), 1u);
    EXPECT_TRUE(reader.fetched()[0].header_too_large);
    EXPECT_TRUE(reader.fetched()[0].header.empty());
}

TEST(ImapReply, StatusSearchAndList) {
    // Asked names no UIDs here but a window from 2 to 40. The SEARCH answer is out of order and
    // repeats 9; it comes back sorted, without the repeat, and with the 2 at the window's lower
    // edge. The three LIST names take the three forms a server may use: quoted with escapes, a
    // literal, and a bare word.
    const auto reader = read("* FLAGS (\\Seen)\r\n* 12 EXISTS\r\n* OK [UIDVALIDITY 1799063760] UIDs valid\r\n"
                             "* OK [UIDNEXT 40] Predicted\r\n* SEARCH 3 9 9 41 2\r\n"
                             "* LIST (\\HasNoChildren \\Sent) \".\" \"Sent \\\"Items\\\"\"\r\n"
                             "* LIST () \"/\" {5}\r\nIN\"BX\r\n* LIST (\\Noselect) NIL Archive\r\nA2 OK done\r\n",
                             Asked{{}, 2, 40});
    EXPECT_EQ(reader.status().exists, 12u);
    EXPECT_EQ(reader.status().uidvalidity, 1799063760u);
    EXPECT_EQ(reader.status().uidnext, 40u);
    EXPECT_EQ(reader.searched(), (std::vector<std::uint32_t>{2, 3, 9})); // 41 is outside the window asked
    ASSERT_EQ(reader.listed().size(), 3u);
    EXPECT_EQ(reader.listed()[0].name, "Sent \"Items\"");
    EXPECT_EQ(reader.listed()[0].attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
    EXPECT_EQ(reader.listed()[1].name, "IN\"BX");
    EXPECT_EQ(reader.listed()[2].name, "Archive");
}

// What a server may not do to the reader: each refused with its words, at once.
TEST(ImapReply, RefusedReplies) {
    // The first case sends nothing after its count, so the size alone must refuse it. The last one
    // is joined from parts because a plain C string would end at the NUL.
    const struct {
        std::string reply;
        std::string refusal;
    } cases[] = {
        {"* 1 FETCH (UID 1 BODY[] {1073741824}\r\n", "announced 1073741824 bytes"},
        {"* SEARCH " + std::string(k_max_line_bytes, '1'), "a line longer than 256 KB"},
        {"* 1 FETCH (UID 1 BODY[] {100}\r\nFrom: a", "cut off"},
        {"* 1 FETCH (UID 1 BODY[] {3}\r\n", "cut off"},
        {std::string("* 1 FETCH (UID 1 BODY[] \"a") + '\0' + "b\")\r\n", "NUL"},
    };
    for (const auto& c : cases) {
        try {
            read(c.reply, Asked{{1}});
            ADD_FAILURE() << "accepted: " << c.reply.substr(0, 60);
        } catch (const ReplyRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(c.refusal), std::string::npos) << refused.what();
        }
    }
}

TEST(ImapReply, EndlessRepliesStopAtTheirBound) {
    // Every line here is short and well formed, so neither the line bound nor the literal bound
    // applies; only the total over the whole reply can stop the loop. A line is added to fed after
    // feed() returns, so the one that throws is not counted.
    ReplyReader reader(Asked{{1}});
    const std::string line = "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n";
    std::size_t fed = 0;
    EXPECT_THROW(
        for (;;) {
            reader.feed(line);
            fed += line.size();
        },
        ReplyRefused);
    EXPECT_LE(fed, k_max_reply_bytes);
}

TEST(ImapReply, DatesAndNames) {
    // 02:44:25 at -0700 is 09:44:25 UTC.
    EXPECT_EQ(parse_internal_date("17-Jul-1996 02:44:25 -0700"), 837596665);
    // A day of one digit comes padded with a space; search_date below writes the same day without
    // it.
    EXPECT_EQ(parse_internal_date(" 4-Jan-2027 00:00:00 +0000"), 1799020800);
    EXPECT_FALSE(parse_internal_date("17-Jux-1996 02:44:25 -0700"));
    EXPECT_FALSE(parse_internal_date("garbage"));
    EXPECT_EQ(search_date(1799020800), "4-Jan-2027");
    // The quote and the backslash each gain a backslash, and the whole is put in quotes.
    EXPECT_EQ(quoted_mailbox("Sent \"x\\"), "\"Sent \\\"x\\\\\"");
    // A line break in a name would end the command and let the rest run as a second one, so such a
    // name yields no value at all. Bytes beyond ASCII are refused in the same way.
    EXPECT_FALSE(quoted_mailbox("a\r\nA1 DELETE INBOX"));
    EXPECT_FALSE(quoted_mailbox("caf\xC3\xA9"));
}

} // namespace
} // namespace crm::mail

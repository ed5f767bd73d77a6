// The DAV reader: what a multistatus says, read whole or as it arrives in
// pieces, and the bounds that hold whatever a server sends.

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/sync/card_merge.hpp"
#include "core/sync/dav_xml.hpp"

namespace crm::testing {
namespace {

using namespace crm::sync;

// Leaves the multistatus element open: whoever uses it appends the responses and the closing tag,
// or omits the tag to make a reply that is cut off.
const std::string k_head =
    "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">";

// Puts href and card into the XML unescaped. Callers must pass text that is already valid there,
// which is also what lets a test send a CR as the reference "&#13;".
std::string card_response(const std::string& href, const std::string& card) {
    return "<d:response><d:href>" + href +
           "</d:href><d:propstat><d:prop><d:getetag>\"e1\"</d:getetag><c:address-data>" + card +
           "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// The reply fed in pieces of size bytes.
MultiStatus read_in_pieces(const std::string& text, std::size_t size) {
    MultiStatus out;
    // The reader hands over entries through this callback, which refers to out, so out is declared
    // first and outlives the reader.
    MultiStatusReader reader([&out](DavEntry&& entry) { out.entries.push_back(std::move(entry)); });
    // substr shortens the last piece to what is left. The size must not be 0, or the loop would
    // not advance.
    for (std::size_t at = 0; at < text.size(); at += size) reader.feed(std::string_view(text).substr(at, size));
    // Called once the last piece is in; the sync token comes from here and not through the
    // callback.
    out.sync_token = reader.finish();
    return out;
}

TEST(DavXml, AListingSaysTheSameReadWholeOrAByteAtATime) {
    // The first response has one propstat with status 200 and one with 404, whose displayname must
    // not be taken over. Its href is padded with spaces that must go. The second response has a
    // status of its own and no properties.
    const std::string listing =
        k_head +
        "<d:response><d:href> /book/a.vcf </d:href><d:propstat><d:prop><d:getetag>\"a1\"</d:getetag>"
        "<d:getcontentlength>812</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "<d:propstat><d:prop><d:displayname>not this</d:displayname></d:prop>"
        "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
        "<d:response><d:href>/book/gone.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
        "<d:sync-token>http://example.com/sync/7</d:sync-token></d:multistatus>";
    // Besides the whole text, pieces of 1 and 7 bytes put the breaks inside tags, values and the
    // status lines.
    for (const std::size_t piece : {listing.size(), std::size_t{1}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        const MultiStatus status = read_in_pieces(listing, piece);
        ASSERT_EQ(status.entries.size(), 2u);
        EXPECT_EQ(status.entries[0].href, "/book/a.vcf");
        EXPECT_EQ(status.entries[0].etag, "\"a1\"");
        EXPECT_EQ(status.entries[0].content_length, 812u);
        EXPECT_EQ(status.entries[0].displayname, "");
        EXPECT_EQ(status.entries[1].href, "/book/gone.vcf");
        EXPECT_EQ(status.entries[1].status, 404);
        EXPECT_EQ(status.sync_token, "http://example.com/sync/7");
    }
}

// A card of any length up to the limit is read whole, its lines ending in CR LF
// (whether the server wrote its CR as a character reference or not); of a
// larger one only its beginning is held, where its name is.
TEST(DavXml, ACardUpToTheLimitIsReadWholeAndALargerOneOnlyItsBeginning) {
    const auto card_of = [](std::size_t bytes, const std::string& line_end) {
        std::string card = "BEGIN:VCARD" + line_end + "VERSION:3.0" + line_end + "FN:Bo Berg" + line_end + "NOTE:";
        // 56 is what the fixed text takes with CR LF ends: 13 for BEGIN, 13 for VERSION, 12 for
        // FN, 5 for "NOTE:", 2 for the end of that line and 11 for END. The sum holds for each
        // line_end, because the size meant is the one after reading.
        card.append(bytes - 56, 'x'); // read with CR LF line ends, bytes in all
        return card + line_end + "END:VCARD" + line_end;
    };
    struct Case {
        std::size_t bytes;
        const char* line_end;
        bool whole;
    };
    // Two cards of 12 MiB must come back whole; the third is 4 MiB over the limit. With "\n" the
    // text sent is 5 bytes shorter than the card read, one for each of its five lines.
    for (const Case c : {Case{std::size_t{12} << 20, "\n", true}, Case{std::size_t{12} << 20, "&#13;\n", true},
                         Case{k_max_card_bytes + (std::size_t{4} << 20), "\r\n", false}}) {
        SCOPED_TRACE(c.bytes);
        SCOPED_TRACE(c.line_end);
        const std::string card = card_of(c.bytes, c.line_end);
        const MultiStatus status =
            read_in_pieces(k_head + card_response("/book/bo.vcf", card) + "</d:multistatus>", 1 << 16);
        ASSERT_EQ(status.entries.size(), 1u);
        const DavEntry& entry = status.entries[0];
        // Counts the full card even when just its beginning is held, so the size of a refused card
        // is still known.
        EXPECT_EQ(entry.card_bytes, c.bytes);
        EXPECT_EQ(entry.card_too_large(), !c.whole);
        EXPECT_EQ(entry.address_data.size(), c.whole ? c.bytes : k_card_start_bytes);
        // 27 characters are the first two lines, 13 each with their CR LF, and the "F" of the
        // third.
        EXPECT_EQ(entry.address_data.substr(0, 27), "BEGIN:VCARD\r\nVERSION:3.0\r\nF");
        EXPECT_EQ(sync::card_name(entry.address_data), "Bo Berg");
        // The end can be checked on a whole card alone; the larger one was cut long before it.
        if (c.whole) {
            EXPECT_EQ(entry.address_data.substr(entry.address_data.size() - 11), "END:VCARD\r\n");
        }
    }
}

TEST(DavXml, RepliesBeyondTheReadersBoundsAreRefusedInWords) {
    const std::string not_listing = "the server's reply is not the address book listing expected";
    std::string many;
    // The "<=" makes one element more than the limit, before the enclosing ones are counted.
    for (std::size_t i = 0; i <= k_max_elements; ++i) many += "<x/>";
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "<d:prop>";
    for (int i = 0; i < 40; ++i) deep += "</d:prop>";
    // This text closes the multistatus itself, so its row below adds no closing tag.
    deep += "</d:multistatus>";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Each text is wrong in one main way. Where a bound is passed the message gives the bound; the
    // others share the words for a reply that is no listing. The last row is a 3 MiB attribute
    // value that is never closed.
    const Case cases[] = {
        {"another document", "<?xml version=\"1.0\"?><html><body>Sign in</body></html>", not_listing},
        {"not XML", "Internal error", not_listing},
        {"cut off", k_head + card_response("/book/a.vcf", "BEGIN:VCARD"), not_listing},
        {"entities of its own",
         "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY a \"aaaaaaaa\">]>" + k_head +
             "<d:response><d:href>&a;</d:href></d:response></d:multistatus>",
         not_listing},
        {"nested too deep", k_head + deep, "the server's reply nests its elements deeper than 32: refused"},
        {"more elements than any book", k_head + "<d:response>" + many + "</d:response></d:multistatus>",
         "the server's reply holds more than 4000000 elements: refused"},
        {"a tag without end", k_head + "<d:response a=\"" + std::string(std::size_t{3} << 20, 'a'), not_listing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Feeding and finishing both happen in here, so it does not matter which of the two
            // refuses the reply.
            read_in_pieces(c.text, 1 << 16);
            ADD_FAILURE() << "read";
        } catch (const CommandError& e) {
            // The whole message is compared, not its beginning, so a change of wording has to be
            // made here too.
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

} // namespace
} // namespace crm::testing

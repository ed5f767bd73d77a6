#pragma once

// The CardDAV conversation: discovery (RFC 6764 and 6352), the listing of an
// address book by sync-collection (RFC 6578) or by a PROPFIND of ETags,
// addressbook-multiget, and conditional PUT and DELETE. Every status a user
// can act on becomes a CommandError in plain words.

#include <optional>
#include <string>
#include <vector>

#include "sync/dav_xml.hpp"
#include "sync/http.hpp"

namespace crm::sync {

// The most cards one multiget asks for.
inline constexpr std::size_t k_cards_per_round = 100;

struct AddressBook {
    std::string url;
    std::string name;
};

// What changed in an address book: the cards there (href and ETag; a full
// listing names every card, a sync report those changed since the token)
// and the cards gone (a sync report only).
struct Listing {
    bool full = true;
    std::vector<std::pair<std::string, std::string>> cards; // href, etag
    std::vector<std::string> gone;
    std::string sync_token; // "" when the server keeps none
};

struct FetchedCard {
    std::string href, etag, text;
};

// The outcome of a PUT or DELETE: done (with the new ETag when the server
// sent one), or refused as the card changed on the server (412), or gone (404).
enum class WriteOutcome { done, changed, gone };

class DavClient {
public:
    explicit DavClient(Credentials credentials) : m_credentials(std::move(credentials)) {}

    // The address books reachable from what the user typed: an address
    // book's own address, a server's, or an e-mail address's domain.
    std::vector<AddressBook> discover(const std::string& typed);

    // What changed since token (every card when token is ""); falls back to a
    // full PROPFIND listing where the server offers no sync report.
    Listing list(const std::string& book, const std::string& token);

    // The cards at hrefs (at most k_cards_per_round).
    std::vector<FetchedCard> fetch(const std::string& book, const std::vector<std::string>& hrefs);

    // PUT text at href: over etag (If-Match) or as a new card (If-None-Match: *).
    WriteOutcome put(const std::string& book, const std::string& href, const std::string& text,
                     const std::optional<std::string>& etag, std::string& new_etag);
    WriteOutcome remove(const std::string& book, const std::string& href, const std::string& etag);

private:
    HttpReply send(HttpRequest request);
    // PROPFIND with the body's properties, following up to five redirects.
    std::pair<std::string, MultiStatus> propfind(std::string url, int depth, const std::string& props);
    std::vector<AddressBook> books_in(const std::string& home);

    Credentials m_credentials;
};

// The status of a reply as a sentence, for the statuses that stop a sync.
std::string status_problem(const HttpReply& reply, const std::string& what);

} // namespace crm::sync

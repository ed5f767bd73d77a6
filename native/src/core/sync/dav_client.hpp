#pragma once

// The CardDAV conversation: discovery (RFC 6764 and 6352), the listing of an
// address book by sync-collection (RFC 6578) or by a PROPFIND of ETags,
// addressbook-multiget, and conditional PUT and DELETE. Every status a user
// can act on becomes a CommandError in plain words.
//
// Every request goes to the origin (scheme, host and port) the user entered,
// and the credentials with it: an href, a redirect or a discovery step that
// points to another origin is never followed. Discovery offers it instead
// (for the user to enter), a listing leaves out the card it names.

#include <optional>
#include <string>
#include <vector>

#include "core/sync/counts.hpp"
#include "core/sync/dav_xml.hpp"
#include "core/sync/http.hpp"

namespace crm::sync {

// The most cards one multiget asks for, and the most of their bytes (as the
// listing gave them) one asks for at once; a card larger alone is asked for
// alone. Of a reply, at most k_round_hold_bytes of cards are held: the cards
// after are asked for again in the next round.
inline constexpr std::size_t k_cards_per_round = 100;
inline constexpr std::size_t k_round_bytes = std::size_t{8} << 20;
inline constexpr std::size_t k_round_hold_bytes = std::size_t{24} << 20;

struct AddressBook {
    std::string url;
    std::string name;
    // On another origin than the one entered: where the server points, not
    // yet looked into, for the user to enter if they will.
    bool elsewhere = false;
};

// What changed in an address book: the cards there (href and ETag; a full
// listing names every card, a sync report those changed since the token)
// and the cards gone (a sync report only).
struct ListedCard {
    std::string href, etag;
    std::size_t bytes = 0; // its length as the server gave it; 0 when it gave none
};

// Hrefs are paths on the book's origin.
struct Listing {
    bool full = true;
    // false when the server said it named only some members (a 507 for the
    // book): nothing here is deleted for not being named.
    bool whole = true;
    std::vector<ListedCard> cards;
    std::vector<std::string> present; // named, with no ETag to use: neither fetched nor deleted
    std::vector<std::string> gone;
    std::string sync_token; // "" when the server keeps none, or gave one refused
};

// A card as fetched; of one beyond k_max_card_bytes, only the beginning of its text.
struct FetchedCard {
    std::string href, etag, text;
    std::size_t bytes = 0; // the whole card's length
    bool too_large() const { return bytes > k_max_card_bytes; }
};

// A multiget's cards; cut when the reply was stopped at k_round_hold_bytes
// (the cards not in cards are to be asked for again).
struct FetchedRound {
    std::vector<FetchedCard> cards;
    bool cut = false;
};

// The outcome of a PUT or DELETE: done (with the new ETag when the server
// sent one), or refused as the card changed on the server (412), or gone (404).
enum class WriteOutcome { done, changed, gone };

class DavClient {
public:
    // Every exchange goes over one session, and ends early when stop says so.
    // Requests (and credentials) go only to the origin of entered, the
    // address the user gave; discover() takes the origin of what it is given.
    // auth: the scheme the server asked for at an earlier exchange, if known.
    DavClient(Credentials credentials, const std::string& entered, const SyncStop* stop = nullptr,
              const std::string& auth = "");

    // The scheme the server asked for ("basic", "digest"), once known: kept with the account.
    std::string auth() const { return m_http.auth(); }

    // The address books reachable from what the user typed: an address
    // book's own address, a server's, or an e-mail address's domain. Where
    // the server points to another origin and names no book on its own, that
    // place alone, as elsewhere.
    std::vector<AddressBook> discover(const std::string& typed);

    // What changed since token (every card when token is ""); falls back to a
    // full PROPFIND listing where the server offers no sync report.
    Listing list(const std::string& book, const std::string& token);

    // The cards at hrefs (at most k_cards_per_round), read as they arrive,
    // held up to k_round_hold_bytes. Throws ReplyTooLarge when the reply
    // passes k_max_reply_bytes before its first card.
    FetchedRound fetch(const std::string& book, const std::vector<std::string>& hrefs);

    // PUT text at href: over etag (If-Match) or as a new card (If-None-Match: *).
    WriteOutcome put(const std::string& book, const std::string& href, const std::string& text,
                     const std::optional<std::string>& etag, std::string& new_etag);
    WriteOutcome remove(const std::string& book, const std::string& href, const std::string& etag);

    // The cards the listings and replies so far named in a way refused.
    const std::vector<LeftOutCard>& left_out() const { return m_left_out; }

private:
    HttpReply send(const HttpRequest& request, const BodySink& sink = {});
    // A request answered by a multistatus, read as it arrives: its entries
    // handed to on_entry, its sync token into token.
    HttpReply send_multistatus(const HttpRequest& request, const std::function<void(DavEntry&&)>& on_entry,
                               std::string& token);
    // PROPFIND with the body's properties, following up to five redirects.
    std::pair<std::string, MultiStatus> propfind(std::string url, int depth, const std::string& props);
    std::vector<AddressBook> books_in(const std::string& home);
    // The path of href resolved against base when it lands on the origin
    // entered and is fit to use; else "" and the card is left out.
    std::string own_path(const std::string& base, const std::string& href);
    // A listing's member, on the book's origin and fit to use, into listing.
    void take_member(const std::string& book, DavEntry&& entry, Listing& listing);

    HttpSession m_http;
    std::string m_origin;
    std::vector<LeftOutCard> m_left_out;
};

// The status of a reply as a sentence, for the statuses that stop a sync.
std::string status_problem(const HttpReply& reply, const std::string& what);

} // namespace crm::sync

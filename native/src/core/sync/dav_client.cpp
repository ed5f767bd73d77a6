/*
 * Speaks CardDAV over one HttpSession: finds address books, lists what changed in one, fetches
 * cards in bulk and writes or deletes single cards. Requests pass through send, which compares
 * their origin with m_origin; discover sets that origin anew from what the user typed. Listings
 * and multigets are parsed while they arrive, their entries going through own_path, which turns an
 * href into a path or records in m_left_out why it was refused. Statuses a caller can act on come
 * back as values, and the others become a CommandError worded by status_problem.
 */
#include "core/sync/dav_client.hpp"

#include "core/error.hpp"
#include "core/sync/server_values.hpp"

namespace crm::sync {

namespace {

constexpr const char* k_xml_header = "Content-Type: application/xml; charset=utf-8";
constexpr const char* k_prolog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr int k_max_redirects = 5;

// props goes in as raw XML, unescaped, and may use only the prefixes declared here: d for DAV: and
// c for CardDAV.
std::string propfind_body(const std::string& props) {
    return std::string(k_prolog) + "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop>" +
           props + "</d:prop></d:propfind>";
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a server sent a request or pointed discovery: another origin than the one entered.
class PointsElsewhere : public CommandError {
public:
    // Being a CommandError, it reaches callers outside discovery as an ordinary message; discover
    // needs its handler for this type placed before the one for CommandError, or the address to
    // offer would be lost.
    explicit PointsElsewhere(const std::string& where)
        : CommandError("the server sent the request on to " + shown(where) +
                       ", another server: set up the account with that address to use it"),
          url(where) {}
    // The address in full, which discover offers as a book elsewhere; the message carries only its
    // shown() form.
    std::string url;
};

// The scheme, host and port as written at the start of url: "https://host:port".
std::string written_origin(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const auto path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

// What the user typed as an address to start from: an e-mail address gives its domain.
std::string start_address(std::string typed) {
    const auto first = typed.find_first_not_of(" \t");
    typed = first == std::string::npos ? "" : typed.substr(first, typed.find_last_not_of(" \t") - first + 1);
    if (typed.find("://") != std::string::npos) return typed;
    if (const auto at = typed.rfind('@'); at != std::string::npos) typed = typed.substr(at + 1);
    return "https://" + typed + "/";
}

} // namespace

// what completes the phrase "asked to ...", so it must be a verb phrase such as "store a card".
// The 503 test has to stay ahead of the general one for 500 and above, which would swallow it.
std::string status_problem(const HttpReply& reply, const std::string& what) {
    const std::string code = std::to_string(reply.status);
    if (reply.status == 401) return "the server refused the user name or password";
    if (reply.status == 403) return "the server does not allow this account to " + what;
    if (reply.status == 404) return "the address book was not found on the server: set up the account again";
    if (reply.status == 429 || reply.status == 503) {
        std::string text =
            reply.status == 429 ? "the server asks to slow down (too many requests)" : "the server is busy";
        // Retry-After may hold a date instead of seconds, so only one to seven digits are quoted:
        // "120" gives "try again in 120 seconds", anything else "try again later".
        bool seconds = !reply.retry_after.empty() && reply.retry_after.size() < 8;
        for (const char ch : reply.retry_after) seconds = seconds && ch >= '0' && ch <= '9';
        return text + (seconds ? ": try again in " + reply.retry_after + " seconds" : ": try again later");
    }
    if (reply.status >= 500) return "the server had a problem (HTTP " + code + "): try again later";
    return "the server answered HTTP " + code + " when asked to " + what;
}

DavClient::DavClient(Credentials credentials, const std::string& entered, const SyncStop* stop, const std::string& auth)
    : m_http(std::move(credentials), stop, auth), m_origin(origin_of(entered)) {}

HttpReply DavClient::send(const HttpRequest& request, const BodySink& sink) {
    // The last guard: whatever led here, no request leaves the origin entered.
    if (m_origin.empty() || origin_of(request.url) != m_origin) throw PointsElsewhere(request.url);
    return m_http.exchange(request, sink);
}

// Each check runs only while no earlier one has failed, so the first reason found is the one
// recorded. A refusal is already in m_left_out when "" comes back, so callers just skip the entry
// and must not record it again.
std::string DavClient::own_path(const std::string& base, const std::string& href) {
    std::optional<std::string> problem = href_problem(href);
    const std::string url = problem ? "" : resolve(base, href);
    if (!problem && url.empty()) problem = "its address is not a web address";
    if (!problem && origin_of(url) != m_origin) problem = "its address is not on the account's server";
    if (!problem) return path_of(url);
    m_left_out.push_back({shown(href), *problem});
    return {};
}

// on_entry runs during the exchange, before the caller can see the status, so the caller must
// still check the reply it gets back. token is written only after a 207, and finish() is what
// notices a reply that ended too early.
HttpReply DavClient::send_multistatus(const HttpRequest& request, const std::function<void(DavEntry&&)>& on_entry,
                                      std::string& token) {
    MultiStatusReader reader(on_entry);
    HttpReply reply = send(request, [&reader](std::string_view chunk) { reader.feed(chunk); });
    if (reply.status == 207) token = reader.finish();
    return reply;
}

std::pair<std::string, MultiStatus> DavClient::propfind(std::string url, int depth, const std::string& props) {
    // Returns the address that finally answered along with the listing, because relative hrefs in
    // the reply must be resolved against that one and not the one first asked.
    for (int hop = 0;; ++hop) {
        HttpReply reply =
            send({"PROPFIND", url, {k_xml_header, "Depth: " + std::to_string(depth)}, propfind_body(props)});
        // Hops 0 to 4 may follow a redirect; a sixth redirect in a row, or one without a Location,
        // falls through to the status check below and ends as an error.
        if (is_redirect(reply.status) && !reply.location.empty() && hop < k_max_redirects) {
            const std::string next = resolve(url, reply.location);
            // Followed on the same origin only: credentials never go on to another.
            if (next.empty() || href_problem(reply.location) || origin_of(next) != m_origin) {
                throw PointsElsewhere(next.empty() ? reply.location : next);
            }
            url = next;
            continue;
        }
        if (reply.status != 207) throw CommandError(status_problem(reply, "list its address books"));
        return {url, parse_multistatus(reply.body)};
    }
}

// Depth 1 lists the home collection together with its members, and whatever is not an address book
// is dropped. Only the first book on another origin is remembered, and it is answered only when
// this origin has none.
std::vector<AddressBook> DavClient::books_in(const std::string& home) {
    const auto [url, listing] = propfind(home, 1, "<d:resourcetype/><d:displayname/>");
    std::vector<AddressBook> books;
    std::vector<AddressBook> elsewhere;
    for (const DavEntry& entry : listing.entries) {
        if (!entry.is_addressbook || href_problem(entry.href)) continue;
        const std::string book_url = resolve(url, entry.href);
        if (book_url.empty()) continue;
        if (origin_of(book_url) != m_origin) {
            if (elsewhere.empty()) elsewhere.push_back({book_url, "", true});
            continue;
        }
        books.push_back({book_url, entry.displayname.empty() ? book_url : entry.displayname});
    }
    return books.empty() ? elsewhere : books;
}

std::vector<AddressBook> DavClient::discover(const std::string& typed) {
    const std::string start = start_address(typed);
    if (const auto problem = url_problem(start)) throw CommandError(*problem);
    // Must be set before the first propfind: send refuses any request whose origin differs from
    // m_origin.
    m_origin = origin_of(start);
    constexpr const char* k_props = "<d:resourcetype/><d:displayname/><d:current-user-principal/>";
    // The address as given first, then the server's well-known address.
    std::optional<std::pair<std::string, MultiStatus>> found;
    std::string first_problem, elsewhere;
    for (const std::string& candidate : {start, written_origin(start) + "/.well-known/carddav"}) {
        try {
            found = propfind(candidate, 0, k_props);
            // Depth 0 asks about the address alone, so the first entry describes it. A 207 that
            // names neither an address book nor a principal is no use for going on, so found is
            // reset and the next candidate is tried.
            const auto& entries = found->second.entries;
            if (!entries.empty() && (entries.front().is_addressbook || !entries.front().principal.empty())) break;
            found.reset();
        } catch (const PointsElsewhere& e) {
            if (elsewhere.empty()) elsewhere = e.url;
        } catch (const CommandError& e) {
            // A wrong password or an unreachable server is the answer whatever the address.
            const std::string text = e.what();
            // The first phrase is status_problem's wording for a 401: rewording it there without
            // changing it here would turn a wrong password into "no address book was found".
            if (text.rfind("the server refused", 0) == 0 || text.find("could not be") != std::string::npos) throw;
            if (first_problem.empty()) first_problem = text;
        }
    }
    // Another origin is offered, never asked with these credentials.
    const auto offer = [](const std::string& url) { return std::vector<AddressBook>{{url, "", true}}; };
    if (!found && !elsewhere.empty()) return offer(elsewhere);
    if (!found) {
        throw CommandError("no address book was found at " + start +
                           (first_problem.empty() ? "" : " (" + first_problem + ")") + ": check the address");
    }
    const auto& [url, listing] = *found;
    const DavEntry& self = listing.entries.front();
    if (self.is_addressbook) return {{url, self.displayname.empty() ? url : self.displayname}};
    // The next step's address: on this origin, offered when on another, refused when no address.
    const auto next = [&](const std::string& base, const std::string& href) {
        const std::string resolved = href_problem(href) ? "" : resolve(base, href);
        if (resolved.empty()) throw CommandError("the server names no address books for this account");
        return resolved;
    };
    try {
        // The two steps of discovery: the principal's address first, then the home set it names,
        // each resolved against the address that answered. Origins are compared before asking, so
        // that another server's address is offered as a result.
        const std::string principal = next(url, self.principal);
        if (origin_of(principal) != m_origin) return offer(principal);
        const auto [principal_url, homes] = propfind(principal, 0, "<c:addressbook-home-set/>");
        if (homes.entries.empty() || homes.entries.front().addressbook_home.empty()) {
            throw CommandError("the server names no address books for this account");
        }
        const std::string home = next(principal_url, homes.entries.front().addressbook_home);
        if (origin_of(home) != m_origin) return offer(home);
        return books_in(home);
    } catch (const PointsElsewhere& e) {
        return offer(e.url);
    }
}

Listing DavClient::list(const std::string& book, const std::string& token) {
    Listing listing;
    const std::string body = std::string(k_prolog) + "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
                             xml_escape(token) +
                             "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/><d:getcontentlength/>"
                             "</d:prop></d:sync-collection>";
    const HttpReply reply = send_multistatus(
        {"REPORT", book, {k_xml_header, "Depth: 0"}, body},
        [&](DavEntry&& entry) { take_member(book, std::move(entry), listing); }, listing.sync_token);
    if (!token_usable(listing.sync_token)) listing.sync_token.clear();
    // Happens at most once, since the repeated call has an empty token; with that, the same
    // statuses go on to the PROPFIND below. The listing gathered so far is dropped.
    if ((reply.status == 403 || reply.status == 409) && !token.empty()) {
        // The token is no longer valid (the server forgot it): list everything.
        return list(book, "");
    }
    if (reply.status == 207) {
        listing.full = token.empty();
        return listing;
    }
    // These would stop a PROPFIND as well, so they are reported at once. A 501 is left out because
    // it says the method is not implemented, which the fallback is for; a 400 or 405 reaches it
    // too.
    if (reply.status == 401 || reply.status == 404 || reply.status == 429 ||
        (reply.status >= 500 && reply.status != 501)) {
        throw CommandError(status_problem(reply, "list the address book"));
    }
    // No sync report here: every card's ETag, compared with the last ones known.
    auto [url, all] = propfind(book, 1, "<d:resourcetype/><d:getetag/><d:getcontentlength/>");
    for (DavEntry& entry : all.entries) {
        // The book's own entry is skipped here by its type. listing.full keeps its default of
        // true, as a PROPFIND names what is there now whatever token was passed in.
        if (!entry.is_addressbook) take_member(url, std::move(entry), listing);
    }
    return listing;
}

void DavClient::take_member(const std::string& book, DavEntry&& entry, Listing& listing) {
    // RFC 6578 3.6: a 507 for the collection itself says that not every member was named.
    if (entry.status == 507) {
        listing.whole = false;
        return;
    }
    std::string path = own_path(book, entry.href);
    // "" means own_path has already recorded the refusal; a path equal to the book's is the
    // collection naming itself, not a card.
    if (path.empty() || path == path_of(book)) return;
    if (entry.status == 404) {
        listing.gone.push_back(std::move(path));
    } else if (entry.etag.empty()) {
        listing.present.push_back(std::move(path));
    } else if (const auto problem = etag_problem(entry.etag)) {
        m_left_out.push_back({shown(entry.href), *problem});
        // Recorded as left out and also as present: the card exists on the server, and without
        // this a full listing would seem to say it was gone.
        listing.present.push_back(std::move(path));
    } else {
        listing.cards.push_back({std::move(path), std::move(entry.etag), entry.content_length});
    }
}

namespace {
// Thrown by a multiget's reader to stop the reply where the round holds enough.
struct RoundFull {};
} // namespace

FetchedRound DavClient::fetch(const std::string& book, const std::vector<std::string>& hrefs) {
    std::string body = std::string(k_prolog) +
                       "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\">"
                       "<d:prop><d:getetag/><c:address-data/></d:prop>";
    for (const std::string& href : hrefs) body += "<d:href>" + xml_escape(href) + "</d:href>";
    body += "</c:addressbook-multiget>";
    FetchedRound round;
    std::size_t held = 0;
    std::string token;
    try {
        const HttpReply reply = send_multistatus(
            {"REPORT", book, {k_xml_header, "Depth: 1"}, body},
            [&](DavEntry&& entry) {
                // An entry without card text, such as one for an href the server no longer has, is
                // passed over silently: that href then appears neither in cards nor in m_left_out.
                if (entry.card_bytes == 0) return;
                std::string path = own_path(book, entry.href);
                if (path.empty()) return;
                if (const auto problem = etag_problem(entry.etag)) {
                    m_left_out.push_back({shown(entry.href), *problem});
                    return;
                }
                entry.href = std::move(path);
                // The first card is taken whatever its size, so a round that finds any card makes
                // progress. With 20 MiB held, a card of 5 MiB would pass the 24 MiB limit and
                // stops the round; the cards already held stay in it.
                if (!round.cards.empty() && held + entry.address_data.size() > k_round_hold_bytes) throw RoundFull{};
                held += entry.address_data.size();
                round.cards.push_back(
                    {std::move(entry.href), std::move(entry.etag), std::move(entry.address_data), entry.card_bytes});
            },
            token);
        if (reply.status != 207) throw CommandError(status_problem(reply, "send its cards"));
    } catch (const RoundFull&) {
        round.cut = true;
    } catch (const ReplyTooLarge&) {
        // With no card in hand, asking again for the rest would get no further, so the error goes
        // to the caller; otherwise the cards read before the limit are kept and the round is
        // marked cut.
        if (round.cards.empty()) throw;
        round.cut = true;
    }
    return round;
}

WriteOutcome DavClient::put(const std::string& book, const std::string& href, const std::string& text,
                            const std::optional<std::string>& etag, std::string& new_etag) {
    HttpRequest request{"PUT", resolve(book, href), {"Content-Type: text/vcard; charset=utf-8"}, text};
    // If-Match lets the server store the card only over the version last seen, and If-None-Match:
    // * only where nothing exists yet, so an edit made there meanwhile comes back as a 412 and is
    // not overwritten.
    request.headers.push_back(etag ? "If-Match: " + *etag : "If-None-Match: *");
    const HttpReply reply = send(request);
    if (reply.status == 412) return WriteOutcome::changed;
    // Only a card that was known can be gone. A 404 for a new card is about the book itself, and
    // goes on to status_problem.
    if (reply.status == 404 && etag) return WriteOutcome::gone;
    if (reply.status < 200 || reply.status > 299) throw CommandError(status_problem(reply, "store a card"));
    // An ETag refused is none: the next sync reads the card again.
    new_etag = etag_problem(reply.etag) ? "" : reply.etag;
    return WriteOutcome::done;
}

WriteOutcome DavClient::remove(const std::string& book, const std::string& href, const std::string& etag) {
    HttpRequest request{"DELETE", resolve(book, href), {}, {}};
    // With an empty etag the request carries no condition, so the server deletes whatever version
    // it has.
    if (!etag.empty()) request.headers.push_back("If-Match: " + etag);
    const HttpReply reply = send(request);
    if (reply.status == 412) return WriteOutcome::changed;
    if (reply.status == 404 || reply.status == 410) return WriteOutcome::gone;
    if (reply.status < 200 || reply.status > 299) throw CommandError(status_problem(reply, "delete a card"));
    return WriteOutcome::done;
}

} // namespace crm::sync

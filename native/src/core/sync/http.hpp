#pragma once

// One HTTP exchange with a CardDAV server, on libcurl: HTTPS with the
// certificate verified, plain http only to a loopback address, no redirect
// followed unasked, the reply bounded in size and the whole exchange in time.
// Failures the user can act on are thrown as CommandError in plain words.

#include <chrono>
#include <optional>
#include <cstddef>
#include <string>
#include <vector>

namespace crm::sync {

struct Credentials {
    std::string user;
    std::string password;
};

// The most a reply may hold, and how long one exchange may take.
inline constexpr std::size_t k_max_reply_bytes = std::size_t{64} << 20;
inline constexpr std::chrono::seconds k_exchange_timeout{60};
inline constexpr std::chrono::seconds k_connect_timeout{15};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
};

struct HttpReply {
    long status = 0;
    std::string body;
    std::string etag;        // the ETag header, as sent
    std::string location;    // the Location header
    std::string retry_after; // the Retry-After header
    std::string dav;         // the DAV header (its compliance classes)
};

// Nothing when url may be reached (https://, or http:// to a loopback
// address), else why not in the user's words.
std::optional<std::string> url_problem(const std::string& url);

// Sends the request and answers the reply whatever its status. Throws
// CommandError for an address refused by url_problem, a server that cannot be
// reached or answers too slowly, a certificate that does not verify, or a
// reply beyond k_max_reply_bytes.
HttpReply exchange(const HttpRequest& request, const Credentials& credentials);

// How long one exchange may take from now on (k_exchange_timeout unless
// set): the fault tests wait seconds, not a minute, for a server too slow.
void set_exchange_timeout(std::chrono::milliseconds timeout);

// An address relative to base (an absolute path or a whole URL) made whole.
std::string resolve(const std::string& base, const std::string& reference);

} // namespace crm::sync

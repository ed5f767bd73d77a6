#pragma once

// One HTTP exchange with a CardDAV server, on libcurl: HTTPS with the
// certificate verified, plain http only to a loopback address, no redirect
// followed unasked, the reply bounded in size and the whole exchange in time.
// Failures the user can act on are thrown as CommandError in plain words.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/secret_memory.hpp"

namespace crm::sync {

// The password is wiped when they go.
struct Credentials {
    std::string user;
    std::string password;
    ~Credentials() { wipe(password); }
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

// A sync's end before its work is done: its overall time limit, and Cancel
// (asked for from any thread). Every exchange of the sync ends early when
// either comes, and the sync stops there keeping what it had applied.
class SyncStop {
public:
    explicit SyncStop(std::chrono::milliseconds limit) : m_deadline(std::chrono::steady_clock::now() + limit) {}
    void cancel() noexcept { m_cancelled = true; }
    bool cancelled() const noexcept { return m_cancelled; }
    bool expired() const { return std::chrono::steady_clock::now() >= m_deadline; }
    std::chrono::milliseconds remaining() const;
    // Throws the CommandError of a sync cancelled or out of time.
    void check() const;

private:
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_cancelled{false};
};

inline constexpr std::chrono::minutes k_sync_time_limit{5};
inline constexpr std::string_view k_sync_cancelled = "the sync was cancelled: what it had done is kept";
inline constexpr std::string_view k_sync_too_slow = "the server is too slow: try again later";

// How long a whole sync may take from now on (k_sync_time_limit unless set):
// the tests stop a sync against a trickling server in seconds.
void set_sync_time_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds sync_time_limit();

// Where a multistatus (207) reply's body goes as it arrives, instead of being
// kept whole; it may throw to end the exchange, and the throw is passed on.
using BodySink = std::function<void(std::string_view)>;

// A reply beyond k_max_reply_bytes: the caller may ask for less.
class ReplyTooLarge : public CommandError {
public:
    using CommandError::CommandError;
};

// Nothing when url may be reached (https://, or http:// to a loopback
// address), else why not in the user's words.
std::optional<std::string> url_problem(const std::string& url);

// The exchanges of one sync or one set-up, over one libcurl handle: one
// connection (and one TLS handshake) serves them all while the server keeps
// it open, and once the server has named its authentication scheme the
// credentials go with every request after, not first refused with a 401.
class HttpSession {
public:
    // auth: the scheme the server asked for before ("basic" or "digest"; ""
    // when not known), so that the first request already carries the credentials.
    explicit HttpSession(Credentials credentials, const SyncStop* stop = nullptr, const std::string& auth = "");
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request and answers the reply whatever its status (with the
    // body left empty when sink took it). Throws CommandError for an address
    // refused by url_problem, a server that cannot be reached or answers too
    // slowly, a certificate that does not verify, a reply beyond
    // k_max_reply_bytes, a header that holds a line break (a server's value
    // never becomes a line of ours), or the sync's stop.
    HttpReply exchange(const HttpRequest& request, const BodySink& sink = {});

    // The scheme the server asked for, once known: "basic", "digest" or "".
    std::string auth() const;

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
    Credentials m_credentials;
    const SyncStop* m_stop;
    long m_auth = 0; // the scheme the server asked for, once known
};

// One exchange on a session of its own.
HttpReply exchange(const HttpRequest& request, const Credentials& credentials);

// How long one exchange may take from now on (k_exchange_timeout unless
// set): the fault tests wait seconds, not a minute, for a server too slow.
void set_exchange_timeout(std::chrono::milliseconds timeout);

// reference resolved against the whole URL base (RFC 3986: a path, a
// scheme-relative "//host/path" or a whole URL); "" when either is no URL.
std::string resolve(const std::string& base, const std::string& reference);

// The scheme, host and port of url, the port always written
// ("https://dav.example.com:443"); "" when url is no URL. Credentials go
// only to the origin the user entered.
std::string origin_of(const std::string& url);

// The path (and query) of url: "/dav/ann/card.vcf".
std::string path_of(const std::string& url);

} // namespace crm::sync

/*
 * Sends HTTP requests through libcurl, and judges, resolves and takes apart the URLs they go to.
 * HttpSession::exchange checks the stop and the address, sets the options on the session's one
 * handle and blocks in easy_perform while the callbacks fill a Receiver on its stack; then it
 * turns the outcome into a reply or an exception. The authentication scheme learned from one reply
 * is kept for the next request, so the exchanges of a session must follow one another, never
 * overlap. Two process-wide atomics hold the time limits.
 */
#include "core/sync/http.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "core/error.hpp"
#include "core/sync/curl_handles.hpp"

namespace crm::sync {

namespace {

// Read afresh by each exchange, so a new value holds from the next exchange on, not for one under
// way.
std::atomic<long> g_timeout_ms{static_cast<long>(std::chrono::milliseconds(k_exchange_timeout).count())};
std::atomic<long> g_sync_limit_ms{static_cast<long>(std::chrono::milliseconds(k_sync_time_limit).count())};

// Null both when no handle could be had and when the text does not parse. With flags 0 curl
// guesses no scheme, so "dav.example.com" alone is refused.
Url parse(const std::string& url) {
    Url handle(curl().url());
    if (!handle || curl().url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
    return handle;
}

// What the callbacks share with exchange, reached through curl's void pointer. It lives on
// exchange's stack, which is enough because easy_perform returns only when the transfer is over.
struct Receiver {
    CURL* handle = nullptr;
    const BodySink* sink = nullptr;
    const SyncStop* stop = nullptr;
    HttpReply reply;
    std::size_t received = 0; // of the body, kept or handed on
    bool too_large = false;
    // An exception must not unwind through libcurl's C frames, so it is parked here and rethrown
    // after easy_perform.
    std::exception_ptr failure; // thrown by the sink
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& receiver = *static_cast<Receiver*>(user);
    const std::size_t bytes = size * count;
    // Counted before anything is kept or handed on, and for the sink as well: a reply need not
    // announce its length, so the limit set on the handle cannot be relied on alone.
    receiver.received += bytes;
    if (receiver.received > k_max_reply_bytes) {
        receiver.too_large = true;
        return 0; // stops the transfer
    }
    if (receiver.sink != nullptr && *receiver.sink) {
        long status = 0;
        curl().easy_getinfo(receiver.handle, CURLINFO_RESPONSE_CODE, &status);
        // Only a multistatus goes to the sink; the body of any other status, such as an error
        // page, is kept in the reply for the caller.
        if (status == 207) {
            try {
                (*receiver.sink)(std::string_view(data, bytes));
                return bytes;
            } catch (...) {
                receiver.failure = std::current_exception();
                return 0; // stops the transfer
            }
        }
    }
    receiver.reply.body.append(data, bytes);
    return bytes;
}

// Called often during a transfer and about once a second while it waits: the sync's Cancel ends it there.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& receiver = *static_cast<Receiver*>(user);
    // A nonzero answer makes easy_perform end with CURLE_ABORTED_BY_CALLBACK, which exchange turns
    // into the stop's own message through check().
    return receiver.stop != nullptr && (receiver.stop->cancelled() || receiver.stop->expired()) ? 1 : 0;
}

std::string trimmed(std::string_view text) {
    // For " \"a1\"\r\n" first is 1 and the last kept character is at 4, so 4 - 1 + 1 = 4
    // characters stay: the quoted tag with its quotes.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// libcurl hands over one whole header line at a time, with its line end and no terminating NUL.
// Each path returns the full count, since any other number would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& reply = static_cast<Receiver*>(user)->reply;
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // Each reply (after a 100 Continue or an authentication round) starts afresh.
    if (line.rfind("HTTP/", 0) == 0) {
        reply.etag.clear();
        reply.location.clear();
        reply.retry_after.clear();
        reply.dav.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    // The blank line that ends the headers has no colon and is passed over here.
    if (colon == std::string_view::npos) return bytes;
    std::string name(line.substr(0, colon));
    // Header names are compared without regard to case, so "ETag" and "etag" are one; only ASCII
    // letters are folded, whatever the locale.
    for (char& ch : name) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    const std::string value = trimmed(line.substr(colon + 1));
    // When a header is repeated the last one wins, except DAV, whose lines are joined: "1, 2" and
    // then "addressbook" give "1, 2, addressbook".
    if (name == "etag") reply.etag = value;
    else if (name == "location") reply.location = value;
    else if (name == "retry-after") reply.retry_after = value;
    else if (name == "dav") reply.dav += (reply.dav.empty() ? "" : ", ") + value;
    return bytes;
}

// Words for a transfer that failed in curl itself. An HTTP error status never comes here: it is a
// reply like any other.
std::string failure(CURLcode code, const std::string& host) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "the server " + host + " could not be found: check the address";
    case CURLE_COULDNT_CONNECT:
        return "the server " + host + " could not be reached: check the address and the network, or try again later";
    case CURLE_OPERATION_TIMEDOUT: return "the server " + host + " did not answer in time: try again later";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        return "the secure connection to " + host + " could not be made: its certificate could not be verified (" +
               curl().easy_strerror(code) + ")";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE: return "the connection to " + host + " was cut off before the reply was whole: try again";
    default: return "the server " + host + " could not be reached: " + curl().easy_strerror(code);
    }
}

} // namespace

std::optional<std::string> url_problem(const std::string& url) {
    const Url parsed = parse(url);
    if (!parsed) return "\"" + url + "\" is not a web address";
    // A password written into the address would be kept with it, where passwords never go.
    if (!part(parsed.get(), CURLUPART_USER).empty() || !part(parsed.get(), CURLUPART_PASSWORD).empty()) {
        return "the address must not hold a user name or password: give them in their own fields";
    }
    // Looked at only after the credentials, so an http address with a password in it is told of
    // the password first.
    const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
    if (scheme == "https") return std::nullopt;
    if (scheme == "http" && is_loopback(part(parsed.get(), CURLUPART_HOST))) return std::nullopt;
    if (scheme == "http")
        return "the address must start with https:// (plain http:// is only for this computer's own address)";
    return "\"" + url + "\" is not an https:// address";
}

void set_exchange_timeout(std::chrono::milliseconds timeout) { g_timeout_ms = static_cast<long>(timeout.count()); }

std::string resolve(const std::string& base, const std::string& reference) {
    const Url parsed = parse(base);
    if (!parsed || reference.empty() ||
        curl().url_set(parsed.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) {
        return {};
    }
    return part(parsed.get(), CURLUPART_URL);
}

std::string origin_of(const std::string& url) {
    const Url parsed = parse(url);
    if (!parsed) return {};
    std::string host = part(parsed.get(), CURLUPART_HOST);
    for (char& ch : host) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    const std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
    const std::string port = part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.empty() || host.empty() || port.empty()) return {};
    return scheme + "://" + host + ":" + port;
}

std::string path_of(const std::string& url) {
    const Url parsed = parse(url);
    if (!parsed) return {};
    const std::string query = part(parsed.get(), CURLUPART_QUERY);
    return part(parsed.get(), CURLUPART_PATH) + (query.empty() ? "" : "?" + query);
}

std::chrono::milliseconds SyncStop::remaining() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    // Never below 1 ms, because curl takes a timeout of 0 to mean no timeout at all.
    return std::max(left, std::chrono::milliseconds(1));
}

void SyncStop::check() const {
    // Cancel is asked about first, so a sync both cancelled and out of time is reported as
    // cancelled.
    if (cancelled()) throw CommandError(std::string(k_sync_cancelled));
    if (expired()) throw CommandError(std::string(k_sync_too_slow));
}

void set_sync_time_limit(std::chrono::milliseconds limit) { g_sync_limit_ms = static_cast<long>(limit.count()); }
std::chrono::milliseconds sync_time_limit() { return std::chrono::milliseconds(g_sync_limit_ms.load()); }

// Defined here so that http.hpp needs no curl header.
struct HttpSession::Handle {
    std::unique_ptr<CURL, EasyDeleter> curl;
};

// Any auth text but "digest" and "basic" counts as not known. The stop is kept as a bare pointer
// and must outlive the session; the curl handle is made only at the first exchange.
HttpSession::HttpSession(Credentials credentials, const SyncStop* stop, const std::string& auth)
    : m_handle(std::make_unique<Handle>()), m_credentials(std::move(credentials)), m_stop(stop),
      m_auth(auth == "digest"  ? static_cast<long>(CURLAUTH_DIGEST)
             : auth == "basic" ? static_cast<long>(CURLAUTH_BASIC)
                               : 0L) {}

std::string HttpSession::auth() const {
    return m_auth == static_cast<long>(CURLAUTH_DIGEST)  ? "digest"
           : m_auth == static_cast<long>(CURLAUTH_BASIC) ? "basic"
                                                         : "";
}

// Must stay in this file: the unique_ptr can only delete Handle where the type is complete.
HttpSession::~HttpSession() = default;

HttpReply HttpSession::exchange(const HttpRequest& request, const BodySink& sink) {
    // Before any network work, so a sync already stopped starts no further request.
    if (m_stop != nullptr) m_stop->check();
    if (const auto problem = url_problem(request.url)) throw CommandError(*problem);
    const CurlLibrary& lib = curl();
    if (!m_handle->curl) m_handle->curl.reset(lib.easy_init());
    if (!m_handle->curl) throw CommandError("the network library could not start");
    CURL* c = m_handle->curl.get();
    // Every option afresh; the connection, its TLS session and the address looked up stay.
    lib.easy_reset(c);
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& header : request.headers) {
        if (header.find_first_of("\r\n") != std::string::npos) {
            throw CommandError("a request would have carried a line break from the server in a header: refused");
        }
        // On failure the old list still belongs to headers and is freed by it. On success the
        // returned head is usually the same pointer, so it is released first; a plain reset would
        // free the list just grown.
        curl_slist* grown = lib.slist_append(headers.get(), header.c_str());
        if (grown == nullptr) throw CommandError("out of memory for a request's headers");
        static_cast<void>(headers.release());
        headers.reset(grown);
    }
    // The handle keeps this address after the return; the easy_reset at the start of the next
    // exchange clears it.
    Receiver receiver;
    receiver.handle = c;
    receiver.sink = &sink;
    receiver.stop = m_stop;
    long timeout_ms = g_timeout_ms.load();
    // The sync's own limit comes first where it is nearer.
    const bool sync_limit = m_stop != nullptr && m_stop->remaining().count() < timeout_ms;
    // With 20 s of the sync left and the usual 60 s for an exchange, the timeout becomes 20000 ms.
    if (sync_limit) timeout_ms = static_cast<long>(m_stop->remaining().count());
    lib.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary reply with its location filled in, and the caller
    // decides whether to go there.
    lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which would be unsafe with several threads.
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(std::chrono::milliseconds(k_connect_timeout).count()));
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Refuses at once a reply that announces too great a length; on_body counts the rest.
    lib.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(k_max_reply_bytes));
    lib.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // CUSTOMREQUEST changes only the method's word; without NOBODY curl would wait for a body that
    // a HEAD reply never has.
    if (request.method == "HEAD") lib.easy_setopt(c, CURLOPT_NOBODY, 1L);
    // An empty PUT still goes through here, so that it is sent with a length of 0.
    if (!request.body.empty() || request.method == "PUT") {
        // curl does not copy the body: request must stay unchanged until easy_perform returns. The
        // size is given apart, so a NUL inside does not cut it short. curl adds a form
        // Content-Type unless request.headers names one.
        lib.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib.easy_setopt(c, CURLOPT_USERAGENT, "Brindlecove CRM");
    if (!m_credentials.user.empty()) {
        // Until the server names its scheme, curl asks first and answers the one it names.
        lib.easy_setopt(c, CURLOPT_HTTPAUTH,
                        m_auth != 0 ? m_auth : static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
        lib.easy_setopt(c, CURLOPT_USERNAME, m_credentials.user.c_str());
        lib.easy_setopt(c, CURLOPT_PASSWORD, m_credentials.password.c_str());
    }
    lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    lib.easy_setopt(c, CURLOPT_WRITEDATA, &receiver);
    lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    lib.easy_setopt(c, CURLOPT_HEADERDATA, &receiver);
    if (m_stop != nullptr) {
        // Progress calls are off by default; without this on_progress would never run and Cancel
        // would wait for the transfer's end.
        lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        lib.easy_setopt(c, CURLOPT_XFERINFODATA, &receiver);
    }
    const CURLcode code = lib.easy_perform(c);
    // Comes first because curl's own code says only that writing failed; the sink's exception
    // holds the real reason.
    if (receiver.failure) std::rethrow_exception(receiver.failure);
    if (m_stop != nullptr && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_OPERATION_TIMEDOUT)) {
        m_stop->check();
        // curl's timer may fire a moment before the deadline, when check() still passes; the
        // timeout was the sync's all the same and is reported so.
        if (sync_limit && code == CURLE_OPERATION_TIMEDOUT) throw CommandError(std::string(k_sync_too_slow));
    }
    const Url parsed = parse(request.url);
    const std::string host = parsed ? part(parsed.get(), CURLUPART_HOST) : request.url;
    // Told apart from other failures before the general test, so that a caller can catch
    // ReplyTooLarge and ask for less.
    if (receiver.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        throw ReplyTooLarge("the reply of " + host + " is larger than " + std::to_string(k_max_reply_bytes >> 20) +
                            " MB: refused");
    }
    if (code != CURLE_OK) throw CommandError(failure(code, host));
    lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &receiver.reply.status);
    // The second call starts with m_auth at 0 and so cannot come through here again: a second 401
    // is returned to the caller.
    if (receiver.reply.status == 401 && m_auth != 0) {
        // The scheme kept from before no longer serves: asked afresh, once.
        m_auth = 0;
        return exchange(request, sink);
    }
    if (m_auth == 0 && !m_credentials.user.empty()) {
        // The scheme the server asked for: Digest where offered; Basic only where the address allows it (https,
        // loopback).
        long asked = 0;
        // A set of bits, 0 when the server asked for nothing; m_auth then stays 0 and the next
        // exchange looks again.
        lib.easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &asked);
        if ((asked & CURLAUTH_DIGEST) != 0) m_auth = CURLAUTH_DIGEST;
        else if ((asked & CURLAUTH_BASIC) != 0) m_auth = CURLAUTH_BASIC;
    }
    // A member of a local is not moved by itself; without std::move the whole body would be
    // copied.
    return std::move(receiver.reply);
}

// Has no stop, so only the exchange timeout bounds it, and it keeps neither connection nor scheme
// for a later call.
HttpReply exchange(const HttpRequest& request, const Credentials& credentials) {
    return HttpSession(credentials).exchange(request);
}

} // namespace crm::sync

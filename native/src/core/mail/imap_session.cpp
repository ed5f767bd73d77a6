/*
 * Holds a logged-in IMAP connection and runs commands over it one at a time. libcurl makes the
 * connection, the TLS and the login; after that command() writes the tagged line itself through
 * send() and passes what arrives to a ReplyReader through receive(). The connection is opened by
 * the first command and again by the next one after drop(). An exception while connecting, sending
 * or receiving drops it, whereas a command refused in a whole reply leaves it open. MailStop's
 * cancel and time limit are looked at during the login and in each wait.
 */
#include "core/mail/imap_session.hpp"

#include <algorithm>
#include <cerrno>
#include <variant>

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/error.hpp"
#include "core/mail/limits.hpp"
#include "core/os/os.hpp"
#include "core/sync/curl_handles.hpp"

namespace crm::mail {

namespace {

using sync::curl;
using sync::EasyDeleter;
using sync::is_loopback;
using sync::part;
using sync::Url;

struct Where {
    std::string scheme, host, port;
};

// The server's scheme, host and port, or why the address cannot serve.
std::variant<Where, std::string> where(const std::string& url) {
    Url parsed(curl().url());
    if (!parsed || curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return "\"" + url + "\" is not a mail server's address (imaps://imap.example.com)";
    }
    // Stands before the scheme check, whose message quotes the address.
    if (!part(parsed.get(), CURLUPART_USER).empty() || !part(parsed.get(), CURLUPART_PASSWORD).empty() ||
        !part(parsed.get(), CURLUPART_OPTIONS).empty()) {
        return std::string("the address must not hold a user name or password: give them in their own fields");
    }
    Where out{part(parsed.get(), CURLUPART_SCHEME), part(parsed.get(), CURLUPART_HOST),
              part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    const std::string path = part(parsed.get(), CURLUPART_PATH);
    if (out.scheme != "imaps" && out.scheme != "imap") {
        return "\"" + url + "\" is not an imaps:// address";
    }
    if ((path != "/" && !path.empty()) || !part(parsed.get(), CURLUPART_QUERY).empty() ||
        !part(parsed.get(), CURLUPART_FRAGMENT).empty()) {
        return std::string("the address is the server's alone (imaps://imap.example.com), with no folder after it");
    }
    return out;
}

// What the login's perform may be ended by: the check's Cancel and time limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& stop = *static_cast<const MailStop*>(user);
    return stop.cancelled() || stop.expired() ? 1 : 0;
}

// The connection's own reading and writing, which sync's set of libcurl's functions leaves out.
struct RawIo {
    decltype(&::curl_easy_send) send;
    decltype(&::curl_easy_recv) recv;
};

const RawIo& raw_io() {
    static const RawIo io = [] {
        static_cast<void>(curl()); // opened and initialised there; dlopen finds the same library
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so no second
        // copy is loaded. The handle is never closed, which keeps the two function pointers valid.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        RawIo out{};
        if (library != nullptr) {
            out.send = reinterpret_cast<decltype(out.send)>(dlsym(library, "curl_easy_send"));
            out.recv = reinterpret_cast<decltype(out.recv)>(dlsym(library, "curl_easy_recv"));
        }
        if (out.send == nullptr || out.recv == nullptr)
            throw CommandError("the mail check cannot start: libcurl has no curl_easy_send");
        return out;
    }();
    return io;
}

// Puts a libcurl code into words for the user, for the login and for sending alike. Codes that
// call for the same action share a sentence; the rest carry libcurl's own text.
std::string failure(CURLcode code, const std::string& host) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "the mail server " + host + " could not be found: check the address";
    case CURLE_COULDNT_CONNECT:
        return "the mail server " + host +
               " could not be reached: check the address and the network, or try again later";
    case CURLE_OPERATION_TIMEDOUT: return "the mail server " + host + " did not answer in time: try again later";
    case CURLE_LOGIN_DENIED:
        return "the mail server " + host + " refused the user name or password (an app password may be needed)";
    case CURLE_USE_SSL_FAILED: return "the mail server " + host + " offers no secure connection: refused";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CONNECT_ERROR:
        return "the secure connection to " + host + " could not be made: its certificate could not be verified (" +
               curl().easy_strerror(code) + ")";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
        return "the connection to " + host + " was cut off before the reply was whole: nothing of it is kept";
    default: return "the mail server " + host + " could not be reached: " + curl().easy_strerror(code);
    }
}

} // namespace

// Uses the same where() as the constructor, so an address without a problem here is not refused
// there.
std::optional<std::string> mail_url_problem(const std::string& url) {
    const auto found = where(url);
    if (const auto* problem = std::get_if<std::string>(&found)) return *problem;
    return std::nullopt;
}

std::chrono::milliseconds MailStop::remaining() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    // Never below 1 ms, even past the deadline: libcurl takes a timeout of 0 as no limit at all.
    return std::max(left, std::chrono::milliseconds(1));
}

void MailStop::check() const {
    if (cancelled()) throw CommandError(k_check_cancelled);
    if (expired()) throw CommandError(k_check_too_slow);
}

// A set curl pointer is what command() takes for an open connection, so a failed login must not
// leave one behind. The socket belongs to libcurl and is only borrowed for poll and shutdown.
struct ImapSession::Handle {
    std::unique_ptr<CURL, EasyDeleter> curl;
    std::string url;
    bool tls_required = false;
    curl_socket_t socket = CURL_SOCKET_BAD;
};

// Only reads the address and throws CommandError if it cannot serve; no connection is made until
// the first command.
ImapSession::ImapSession(const MailServer& server, const MailStop& stop)
    : m_handle(std::make_unique<Handle>()), m_server(server), m_stop(stop) {
    const auto found = where(server.url);
    if (const auto* problem = std::get_if<std::string>(&found)) throw CommandError(*problem);
    const Where& at = std::get<Where>(found);
    m_host = at.host;
    // The address rebuilt from its parts, with no mailbox in it.
    m_handle->url = at.scheme + "://" + at.host + ":" + at.port + "/";
    // Plain imap:// goes on only as STARTTLS, except to this computer itself.
    m_handle->tls_required = at.scheme == "imap" && !is_loopback(at.host);
}

ImapSession::~ImapSession() { drop(); }

// May be called at any time and more than once. The shutdown must come before the reset, which
// closes the socket, and m_unread is cleared because its bytes belong to the old connection.
void ImapSession::drop() {
    // A connection given up mid-reply is cut at once: libcurl's goodbye (LOGOUT) would wait on it.
    if (m_handle->socket != CURL_SOCKET_BAD) ::shutdown(m_handle->socket, SHUT_RDWR);
    m_handle->socket = CURL_SOCKET_BAD;
    m_handle->curl.reset();
    m_unread.clear();
}

void ImapSession::connect() {
    const sync::CurlLibrary& lib = curl();
    // Called for its check alone: a libcurl without the raw functions is reported before any login
    // is tried.
    raw_io();
    m_handle->curl.reset(lib.easy_init());
    if (!m_handle->curl) throw CommandError("the network library could not start");
    CURL* c = m_handle->curl.get();
    const long timeout_ms =
        static_cast<long>(std::min(std::chrono::milliseconds(k_command_timeout), m_stop.remaining()).count());
    lib.easy_setopt(c, CURLOPT_URL, m_handle->url.c_str());
    lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "imap,imaps");
    // Ends the perform once the login is through and leaves the connection open for curl_easy_send
    // and curl_easy_recv.
    lib.easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // CURLUSESSL_ALL makes the login fail where the server does not offer STARTTLS, instead of
    // going on in plain text.
    if (m_handle->tls_required) lib.easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(std::chrono::milliseconds(k_connect_timeout).count()));
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    lib.easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(k_connect_timeout.count()));
    lib.easy_setopt(c, CURLOPT_USERNAME, m_server.user.c_str());
    lib.easy_setopt(c, CURLOPT_PASSWORD, m_server.password.c_str());
    lib.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    lib.easy_setopt(c, CURLOPT_XFERINFODATA, &m_stop);
    const CURLcode code = lib.easy_perform(c);
    // Throws if the user cancelled or the whole check ran out of time, and command() then drops
    // the handle. Otherwise it was this login alone that took too long, and failure() words it.
    if (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_OPERATION_TIMEDOUT) m_stop.check();
    if (code != CURLE_OK) {
        m_handle->curl.reset();
        throw CommandError(failure(code, m_host));
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (lib.easy_getinfo(c, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        m_handle->curl.reset();
        throw CommandError("the connection to " + m_host + " was lost after the login: try again");
    }
    m_handle->socket = socket;
}

void ImapSession::wait_for(bool readable, std::chrono::steady_clock::time_point deadline) {
    // A slice at a time, so that Cancel ends the wait within it.
    for (;;) {
        m_stop.check();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            m_stop.check(); // the check's own limit, where it is the nearer
            throw CommandError("the mail server " + m_host + " did not answer in time: try again later");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd fd{m_handle->socket, static_cast<short>(readable ? POLLIN : POLLOUT), 0};
        // At most 100 ms each: with 250 ms left, the waits are 100, 100 and 50.
        const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
        // Also true for an error or a hang-up on the socket; the send or recv that follows then
        // reports it.
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR)
            throw CommandError("the connection to " + m_host + " failed: " + os_error_text(errno));
    }
}

void ImapSession::send(const std::string& line, std::chrono::steady_clock::time_point deadline) {
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t sent = 0;
        const CURLcode code = raw_io().send(m_handle->curl.get(), line.data() + at, line.size() - at, &sent);
        if (code == CURLE_AGAIN) {
            wait_for(false, deadline);
            continue;
        }
        if (code != CURLE_OK) throw CommandError(failure(code, m_host));
        // libcurl may take only part of the line: if 25 of 40 bytes went out, the next round sends
        // the other 15.
        at += sent;
    }
}

void ImapSession::receive(ReplyReader& reader, std::chrono::steady_clock::time_point deadline) {
    // Bytes that came after the previous reply's tagged line are read first, as they precede
    // anything still on the socket.
    if (!m_unread.empty()) {
        const std::size_t taken = reader.feed(m_unread);
        m_unread.erase(0, taken);
    }
    std::string buffer(std::size_t{64} << 10, '\0');
    while (!reader.done()) {
        std::size_t got = 0;
        const CURLcode code = raw_io().recv(m_handle->curl.get(), buffer.data(), buffer.size(), &got);
        // Reading is tried before waiting, because TLS data that libcurl has already taken in
        // would not show up in poll.
        if (code == CURLE_AGAIN) {
            wait_for(true, deadline);
            continue;
        }
        if (code != CURLE_OK || got == 0) {
            const std::string why = reader.bye().empty() ? "" : " (it said: " + reader.bye() + ")";
            throw CommandError("the connection to " + m_host + " was cut off before the reply was whole" + why +
                               ": nothing of it is kept");
        }
        const std::string_view piece(buffer.data(), got);
        const std::size_t taken = reader.feed(piece);
        // Nothing is overwritten here: a reader that was not done has consumed all of m_unread
        // above.
        if (taken < got) m_unread.assign(piece.substr(taken));
    }
}

void ImapSession::command(const std::string& text, ReplyReader& reader) {
    m_stop.check();
    // A line break would end the command early and make the server read the rest as another one.
    if (text.find_first_of("\r\n") != std::string::npos) {
        throw CommandError("a mail command would have held a line break: refused");
    }
    try {
        if (!m_handle->curl) connect();
        // Set after connect(), so the time a login took does not shorten the command's own limit.
        // A reader made with a tag must hold the same one as is sent here, or it would never be
        // done.
        const auto deadline = std::min(std::chrono::steady_clock::now() + k_command_timeout, m_stop.deadline());
        const std::string tag = next_tag();
        ++m_tags;
        send(tag + " " + text + "\r\n", deadline);
        receive(reader, deadline);
    } catch (...) {
        // After a failure it is unknown how much of the reply is still to come, and the next
        // command could read it as its own.
        drop();
        throw;
    }
    if (!reader.ok()) {
        throw CommandRefused("the mail server " + m_host + " refused a command of the check: " + reader.completion());
    }
}

} // namespace crm::mail

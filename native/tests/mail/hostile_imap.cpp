/*
 * Listens on a loopback port and plays just enough IMAP for a client to log in and open a mailbox,
 * then sends the chosen broken reply. The constructor binds the port and starts one thread, which
 * runs serve and handles one client at a time. misbehave takes over at UID FETCH, or already at
 * UID SEARCH for endless_line, and the connection is closed after it. The loops poll their sockets
 * for at most 100 ms at a time and then look at m_stop again, which the destructor sets.
 */
#include "hostile_imap.hpp"

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace crm::testing {

namespace {

constexpr auto k_lifetime = std::chrono::seconds(60);

// False once the client is gone or the server is to stop.
bool send_all(int fd, const std::string& data, const std::atomic<bool>& stop) {
    std::size_t at = 0;
    while (at < data.size()) {
        if (stop) return false;
        pollfd p{fd, POLLOUT, 0};
        // No room to send within 100 ms, as when the client has stopped reading: look at stop
        // again.
        if (::poll(&p, 1, 100) <= 0) continue;
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test process. A partial send only moves at forward.
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

HostileImap::HostileImap(Hostility hostility) : m_hostility(hostility) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        throw std::runtime_error("the hostile server could not listen");
    }
    m_port = ntohs(addr.sin_port);
    // Started last, because serve uses the listener at once.
    m_thread = std::thread([this] { serve(); });
}

HostileImap::~HostileImap() {
    // The flag comes before the join, which would otherwise wait for the lifetime to run out. The
    // listener is closed after it, since serve polls it until the thread ends.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

void HostileImap::serve() {
    const auto end = std::chrono::steady_clock::now() + k_lifetime;
    while (!m_stop && std::chrono::steady_clock::now() < end) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0) continue;
        // TCP keeps no line boundaries: one read may bring half a command or several, so the rest
        // waits here for its CRLF.
        std::string pending;
        bool open = send_all(client, "* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN] hostile ready\r\n", m_stop);
        while (open && !m_stop && std::chrono::steady_clock::now() < end) {
            pollfd c{client, POLLIN, 0};
            if (::poll(&c, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto eol = pending.find("\r\n"); open && eol != std::string::npos; eol = pending.find("\r\n")) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                // "a1 UID FETCH 1 (FLAGS)" gives the tag "a1" and the command "UID FETCH 1
                // (FLAGS)". Without a space, npos + 1 wraps to 0 and both are the whole line.
                const std::string tag = line.substr(0, line.find(' '));
                const std::string command = line.substr(line.find(' ') + 1);
                const auto is = [&](const char* word) { return command.rfind(word, 0) == 0; };
                if (is("CAPABILITY")) {
                    open = send_all(client, "* CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN\r\n" + tag + " OK done\r\n",
                                    m_stop);
                } else if (is("LIST")) {
                    open = send_all(client, "* LIST () \".\" INBOX\r\n" + tag + " OK done\r\n", m_stop);
                } else if (is("EXAMINE")) {
                    // One message and a next UID of 2 agree with the UID 1 that the SEARCH reply
                    // names.
                    open = send_all(client,
                                    "* 1 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [UIDNEXT 2] ok\r\n" + tag +
                                        " OK [READ-ONLY] done\r\n",
                                    m_stop);
                } else if (is("UID SEARCH") && m_hostility != Hostility::endless_line) {
                    open = send_all(client, "* SEARCH 1\r\n" + tag + " OK done\r\n", m_stop);
                } else if (is("UID FETCH") || is("UID SEARCH")) {
                    misbehave(client, tag);
                    open = false;
                } else if (is("LOGOUT")) {
                    send_all(client, "* BYE\r\n" + tag + " OK bye\r\n", m_stop);
                    open = false;
                } else {
                    open = send_all(client, tag + " OK done\r\n", m_stop); // the login, whichever way
                }
            }
        }
        ::close(client);
    }
}

// The endless cases run until send_all reports that the client has gone or the server is stopping.
// m_sent grows only after a piece has gone out whole.
void HostileImap::misbehave(int client, const std::string& tag) {
    const auto out = [&](const std::string& data) {
        if (!send_all(client, data, m_stop)) return false;
        m_sent += data.size();
        return true;
    };
    const std::string block(64 << 10, 'x');
    switch (m_hostility) {
    case Hostility::huge_literal:
        if (!out("* 1 FETCH (UID 1 BODY[HEADER.FIELDS (FROM)] {1073741824}\r\n")) return;
        // The announced 1073741824 bytes are 16384 blocks of 64 KiB, but the loop does not stop
        // there.
        while (out(block)) {}
        return;
    case Hostility::endless_fetch: {
        std::string many;
        while (many.size() < block.size()) many += "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n";
        while (out(many)) {}
        return;
    }
    case Hostility::cut_off:
        // The literal promises 100 bytes and 21 follow, counting the CRLF, so the client is left
        // waiting for 79 when the connection closes.
        out("* 1 FETCH (UID 1 BODY[HEADER.FIELDS (FROM)] {100}\r\nFrom: Bo <bo@x.org>\r\n");
        return;
    case Hostility::trickle:
        while (out("x")) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return;
    case Hostility::endless_line:
        if (!out("* SEARCH")) return;
        while (out(" 1")) {}
        return;
    }
    // No case sends the tagged completion line, so the parameter is otherwise unused.
    static_cast<void>(tag);
}

} // namespace crm::testing

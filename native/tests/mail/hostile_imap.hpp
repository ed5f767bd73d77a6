#pragma once

// An IMAP server of the tests' own on loopback that logs in anyone and then
// misbehaves in the reply to UID FETCH (or to SEARCH), as a hostile or
// broken server might. It stops by itself after a minute whatever the client does.

#include <atomic>
#include <string>
#include <thread>

namespace crm::testing {

enum class Hostility {
    huge_literal,  // announces a literal of 1 GB and sends bytes for as long as it is read
    endless_fetch, // FETCH responses without end
    cut_off,       // the connection closed in the middle of a literal
    trickle,       // a byte every 200 ms, never a whole line
    endless_line,  // a SEARCH answer whose line never ends
};

class HostileImap {
public:
    explicit HostileImap(Hostility hostility);
    ~HostileImap();
    HostileImap(const HostileImap&) = delete;
    HostileImap& operator=(const HostileImap&) = delete;

    std::string url() const { return "imap://127.0.0.1:" + std::to_string(m_port); }
    // Bytes it sent in its misbehaving reply.
    std::size_t sent() const { return m_sent; }

private:
    void serve();
    void misbehave(int client, const std::string& tag);

    Hostility m_hostility;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_sent{0};
    std::thread m_thread;
};

} // namespace crm::testing

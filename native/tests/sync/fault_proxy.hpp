#pragma once

// A proxy of the tests' own on loopback between the program and a CardDAV
// server, one request per connection, that does to one chosen request what
// a bad network or a struggling server does: drops the connection, answers
// late, trickles the reply a byte at a time (each exchange alive, the whole
// never done), cuts the reply short, or answers 412, 500 or 503 with Retry-After;
// or lets another client write to the server just before a request goes on.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crm::testing {

enum class Fault { none, drop, delay, trickle, truncate, status_412, status_500, status_503 };

class FaultProxy {
public:
    // Forwards to 127.0.0.1:upstream_port.
    explicit FaultProxy(int upstream_port);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int port() const { return m_port; }
    // The fault for the nth (from 1) request of method from now on; others pass.
    void arm(Fault fault, const std::string& method, int nth = 1);
    // How many requests of method have passed since the last arm.
    int seen(const std::string& method);
    // When the next request of method arrives, other_client runs with the
    // request's target (its path) and body, then the request goes on unchanged.
    void interpose(const std::string& method,
                   std::function<void(const std::string& target, const std::string& body)> other_client);
    // The status the server answered that request (0 until it has; a 401
    // asking for the password is not the answer, the request sent again with it is).
    int interposed_status();

private:
    void serve();
    void handle(int client);

    int m_listener = -1;
    int m_port = 0;
    int m_upstream;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Fault m_fault = Fault::none;
    std::string m_method;
    int m_nth = 0;
    std::map<std::string, int> m_seen;
    std::string m_interpose_method;
    std::function<void(const std::string&, const std::string&)> m_other_client;
    int m_interposed_status = 0;
    std::vector<std::thread> m_handlers; // only the serving thread touches it
    std::thread m_thread;
};

} // namespace crm::testing

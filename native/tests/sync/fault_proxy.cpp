/*
 * Stands between an HTTP client and a server on loopback and spoils chosen exchanges. serve
 * accepts connections on its own thread and gives each to a handler thread, which carries one
 * request and one reply. handle counts the request, may run another client's action first, then
 * either answers by itself or forwards the request and passes the reply on, whole or damaged. The
 * test's thread sets faults and reads counts while handlers run, so m_mutex guards that shared
 * state.
 */
#include "fault_proxy.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace crm::testing {

namespace {

// Longer than the exchange timeout the tests set.
constexpr auto k_delay = std::chrono::seconds(4);

// MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that could end the test
// program.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One whole request: its head and a body of Content-Length.
std::string read_request(int fd) {
    std::string data;
    char buffer[65536];
    // Stays npos until the head has arrived, then holds the size of the whole request.
    std::size_t want = std::string::npos;
    for (;;) {
        if (want != std::string::npos && data.size() >= want) return data;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The client closed or failed early; what came so far is returned, perhaps nothing.
        if (n <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
        const auto head_end = data.find("\r\n\r\n");
        if (want == std::string::npos && head_end != std::string::npos) {
            std::size_t length = 0;
            std::string head = data.substr(0, head_end);
            // Header names may come in either case. Only this copy is lowered, so the request
            // itself is forwarded as sent.
            for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
                // 17 is the length of the searched text, its leading CR LF included. stoul skips
                // the space before the number and stops at the line's end.
                length = std::stoul(head.substr(at + 17));
            }
            // With the blank line's CR LF CR LF at 100 and a body of 20 bytes, the request is 100
            // + 4 + 20 = 124 bytes.
            want = head_end + 4 + length;
        }
    }
}

// The request with "Connection: close", so the server ends its reply by closing.
std::string closing(const std::string& request) {
    const auto head_end = request.find("\r\n\r\n");
    std::string out;
    std::size_t start = 0;
    // The last header line ends with the CR LF at head_end, so start then passes head_end and the
    // loop stops.
    while (start < head_end) {
        auto end = request.find("\r\n", start);
        const std::string line = request.substr(start, end - start);
        std::string lower = line;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Expect is dropped as well: the body is sent at once, and an interim 100 answer would
        // stand in front of the real reply.
        if (lower.rfind("connection:", 0) != 0 && lower.rfind("expect:", 0) != 0) out += line + "\r\n";
        start = end + 2;
    }
    return out + "Connection: close\r\n\r\n" + request.substr(head_end + 4);
}

// Reads until the server closes, which is why closing() must ask for that; on a connection kept
// open this would wait on.
std::string read_all(int fd) {
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

std::string status_reply(int code, const char* reason, const char* extra = "") {
    // extra must be whole header lines, each with its own CR LF, as it goes in right before
    // Content-Length.
    return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra +
           "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

} // namespace

FaultProxy::FaultProxy(int upstream_port) : m_upstream(upstream_port) {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listener, 16) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        throw std::runtime_error("the fault proxy could not listen");
    }
    m_port = ntohs(addr.sin_port);
    // Started last: the socket already listens and m_port is set, so clients can connect as soon
    // as the constructor returns.
    m_thread = std::thread([this] { serve(); });
}

FaultProxy::~FaultProxy() {
    // The order matters: serve notices the flag after at most one poll and joins its handlers, and
    // only then is the listener it uses closed.
    m_stop = true;
    m_thread.join();
    close(m_listener);
}

void FaultProxy::arm(Fault fault, const std::string& method, int nth) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_fault = fault;
    m_method = method;
    m_nth = nth;
    // Counting starts anew for all methods, so nth counts from this call, with 1 for the next such
    // request.
    m_seen.clear();
}

int FaultProxy::seen(const std::string& method) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A method not seen since the last arm gives 0.
    return m_seen[method];
}

void FaultProxy::interpose(const std::string& method,
                           std::function<void(const std::string& target, const std::string& body)> other_client) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_interpose_method = method;
    m_other_client = std::move(other_client);
    // Zero means no final answer yet; handle relies on it to know that the interposed exchange is
    // still open.
    m_interposed_status = 0;
}

int FaultProxy::interposed_status() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_interposed_status;
}

void FaultProxy::serve() {
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        // The 100 ms limit lets the loop look at m_stop even when nobody connects.
        if (poll(&p, 1, 100) <= 0) continue;
        const int client = accept(m_listener, nullptr, nullptr);
        if (client < 0) continue;
        // Each connection on its own: one held back does not hold back the next.
        m_handlers.emplace_back([this, client] {
            handle(client);
            close(client);
        });
    }
    // Handlers use this object, so the serving thread ends only after all of them.
    for (std::thread& handler : m_handlers) handler.join();
}

void FaultProxy::handle(int client) {
    const std::string request = read_request(client);
    const std::string method = request.substr(0, request.find(' '));
    Fault fault = Fault::none;
    std::function<void(const std::string&, const std::string&)> other_client;
    bool interposed = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The count goes up for every request, whether or not a fault is armed for its method.
        // Equality makes the fault strike once: with PUT and 2, the first and third PUT pass
        // untouched.
        if (++m_seen[method] == m_nth && method == m_method) fault = m_fault;
        interposed = method == m_interpose_method && m_interposed_status == 0;
        // The swap empties m_other_client, so it runs once even if the request is repeated after a
        // 401, while interposed is still true for that repeat. It is called after the lock is
        // released, because a request it sends through this proxy needs the same mutex.
        if (interposed) std::swap(other_client, m_other_client);
    }
    if (other_client) {
        // For "PUT /a.vcf HTTP/1.1" the target starts at 4 and ends before the space at 10, giving
        // "/a.vcf".
        const auto target = method.size() + 1;
        const auto body = request.find("\r\n\r\n");
        other_client(request.substr(target, request.find(' ', target) - target),
                     body == std::string::npos ? "" : request.substr(body + 4));
    }
    // These faults never reach the server, so its data stays as it was. With drop the client sees
    // the connection close without a reply. The other faults act on the reply, after the server
    // has already carried out the request.
    switch (fault) {
    case Fault::drop: return;
    case Fault::status_412: send_all(client, status_reply(412, "Precondition Failed")); return;
    case Fault::status_500: send_all(client, status_reply(500, "Internal Server Error")); return;
    case Fault::status_503: send_all(client, status_reply(503, "Service Unavailable", "Retry-After: 120\r\n")); return;
    default: break;
    }
    const int upstream = connect_to(m_upstream);
    if (upstream < 0) return;
    send_all(upstream, closing(request));
    std::string reply = read_all(upstream);
    close(upstream);
    // The code follows the nine characters of "HTTP/1.1 ", so atoi reads from offset 9. A reply
    // too short to hold one counts as -1, which also ends the interposing.
    if (interposed) {
        // A 401 asks for the password: the same request comes again with it.
        const int status = reply.size() > 12 ? std::atoi(reply.c_str() + 9) : -1;
        std::lock_guard<std::mutex> guard(m_mutex);
        if (status != 401) m_interposed_status = status;
    }
    if (fault == Fault::delay) {
        const auto until = std::chrono::steady_clock::now() + k_delay;
        // Sleeping in short steps lets the destructor end the delay early.
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fault == Fault::trickle) {
        // Until the client gives up (or the proxy ends): a byte each 200 ms.
        for (std::size_t i = 0; i < reply.size() && !m_stop; ++i) {
            // A failed send means that the client has gone, which ends the trickle.
            if (!send_all(client, reply.substr(i, 1))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return;
    }
    if (fault == Fault::truncate) {
        // The head whole and half the body: the length says more is coming.
        const auto body = reply.find("\r\n\r\n");
        // With a head of 104 bytes, blank line included, and a body of 50, 104 + 25 = 129 bytes
        // are kept. Without a blank line the whole reply is halved.
        reply.resize(body == std::string::npos ? reply.size() / 2 : body + 4 + (reply.size() - body - 4) / 2);
    }
    // Reached with the full reply when there is no fault or after a delay, and with the shortened
    // one after truncate.
    send_all(client, reply);
}

} // namespace crm::testing

#pragma once

// One connection to the user's IMAP server. libcurl makes it and logs in
// (imaps://, or imap:// with STARTTLS required, the certificate verified;
// plain IMAP only to a loopback address; its SASL or LOGIN) and then hands
// it over (CURLOPT_CONNECT_ONLY): the commands after the login go over
// curl_easy_send and their replies come through curl_easy_recv into
// ReplyReader, within its bounds. libcurl's own command path is not used for
// them: it would SELECT before a FETCH, and it reads a reply's lines as
// headers, which its 300 KB header limit and its clipping of long lines cut.
// Each command has its time and the check's; Cancel ends it where it stands.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/mail/imap_reply.hpp"
#include "core/secret_memory.hpp"

namespace crm::mail {

// The password is wiped when it goes.
struct MailServer {
    std::string url; // "imaps://imap.example.com" (a port may follow)
    std::string user;
    std::string password;
    ~MailServer() { wipe(password); }
};

// A check's end before its work is done: its overall time limit, and Cancel from any thread.
class MailStop {
public:
    explicit MailStop(std::chrono::milliseconds limit) : m_deadline(std::chrono::steady_clock::now() + limit) {}
    void cancel() noexcept { m_cancelled = true; }
    bool cancelled() const noexcept { return m_cancelled; }
    bool expired() const { return std::chrono::steady_clock::now() >= m_deadline; }
    std::chrono::milliseconds remaining() const;
    std::chrono::steady_clock::time_point deadline() const { return m_deadline; }
    // Throws the CommandError of a check cancelled or out of time.
    void check() const;

private:
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_cancelled{false};
};

inline constexpr const char* k_check_cancelled = "the mail check was cancelled: what it had read is kept";
inline constexpr const char* k_check_too_slow =
    "the mail server is too slow: what was read is kept, the rest waits for the next check";

// The server answered a command NO or BAD: the connection still serves.
class CommandRefused : public CommandError {
public:
    using CommandError::CommandError;
};

// Nothing when url may be used, else why not in the user's words.
std::optional<std::string> mail_url_problem(const std::string& url);

class ImapSession {
public:
    ImapSession(const MailServer& server, const MailStop& stop);
    ~ImapSession();
    ImapSession(const ImapSession&) = delete;
    ImapSession& operator=(const ImapSession&) = delete;

    // Sends one command (connecting and logging in first if need be) and
    // reads its reply into reader, made with next_tag(). Throws CommandError for a server that cannot be reached or
    // refuses the command, a reply that breaks a bound, or the check's stop; the connection is then given up, and a
    // later command would start afresh.
    void command(const std::string& text, ReplyReader& reader);

    // The tag the next command goes with ("c7"): its reader ends at that tag's line.
    std::string next_tag() const { return "c" + std::to_string(m_tags + 1); }

private:
    void connect();
    void send(const std::string& line, std::chrono::steady_clock::time_point deadline);
    void receive(ReplyReader& reader, std::chrono::steady_clock::time_point deadline);
    void wait_for(bool readable, std::chrono::steady_clock::time_point deadline);
    void drop();

    struct Handle;
    std::unique_ptr<Handle> m_handle;
    const MailServer& m_server;
    const MailStop& m_stop;
    std::string m_host;
    unsigned m_tags = 0;
    std::string m_unread; // bytes that came after the last reply's tagged line
};

} // namespace crm::mail

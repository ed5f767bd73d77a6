#pragma once

// An IMAP server's reply to one command (RFC 3501), read as it arrives:
// lines and the literals they announce ("{123}"), each bounded, and the
// untagged responses this program asks for taken out of it. Everything else
// a server says (greetings, capabilities, unasked FETCH updates) is passed over.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace crm::mail {

// A reply that breaks a bound or cannot be IMAP: the command is given up.
class ReplyRefused : public CommandError {
public:
    using CommandError::CommandError;
};

// One message's answer to UID FETCH.
struct FetchedMessage {
    std::uint32_t uid = 0;
    std::string header;                        // the header fields asked for, as the server sent them
    bool header_too_large = false;             // beyond k_max_header_bytes: not kept
    std::optional<std::int64_t> internal_date; // the server's INTERNALDATE, as Unix time
};

struct ListedMailbox {
    std::string name;                    // as the server spells it (modified UTF-7)
    std::vector<std::string> attributes; // "\Sent", "\Noselect", ...
};

// What EXAMINE tells of the mailbox.
struct MailboxStatus {
    std::uint32_t uidvalidity = 0;
    std::uint32_t uidnext = 0; // 0: not told
    std::uint32_t exists = 0;
};

// What the command asked for: a reply's other FETCH and SEARCH answers are passed over.
struct Asked {
    std::vector<std::uint32_t> fetch_uids; // sorted
    std::uint32_t search_from = 0, search_to = 0;
};

class ReplyReader {
public:
    // tag: the command's tag, whose line ends the reply ("": any tagged line).
    explicit ReplyReader(Asked asked = {}, std::string tag = {}) : m_asked(std::move(asked)), m_tag(std::move(tag)) {}
    // Takes the reply's bytes in pieces of any size; answers how many it took,
    // which is fewer only when the reply ended inside them. Throws ReplyRefused.
    std::size_t feed(std::string_view bytes);
    // The tagged line has come: the reply is whole.
    bool done() const { return m_done; }
    // What the tagged line said after its tag ("OK Fetch completed"), and whether it was OK.
    const std::string& completion() const { return m_completion; }
    bool ok() const;
    // The server's BYE, if it said one: why it is closing the connection.
    const std::string& bye() const { return m_bye; }
    // Throws ReplyRefused unless the reply is whole.
    void finish() const;

    const std::vector<FetchedMessage>& fetched() const { return m_fetched; }
    const std::vector<std::uint32_t>& searched() const { return m_searched; }
    const std::vector<ListedMailbox>& listed() const { return m_listed; }
    const MailboxStatus& status() const { return m_status; }
    std::size_t received() const { return m_received; }

private:
    // One response: its text with a marker for each literal, and the literals.
    struct Response {
        std::string text;
        std::vector<std::string> literals;
        std::vector<bool> literal_dropped; // beyond k_max_header_bytes
    };
    void count(std::size_t bytes);
    void take_line(std::string_view line);
    void take_response();

    Asked m_asked;
    std::string m_tag;
    bool m_done = false;
    std::string m_completion, m_bye;

    std::string m_line;
    Response m_response;
    std::size_t m_literal_left = 0;
    bool m_in_literal = false;
    bool m_literal_kept = true;
    std::size_t m_received = 0;
    std::vector<FetchedMessage> m_fetched;
    std::vector<std::uint32_t> m_searched;
    std::vector<ListedMailbox> m_listed;
    MailboxStatus m_status;
};

// "Mon, 1 Jan"-style IMAP date-time ("17-Jul-1996 02:44:25 -0700") as Unix time.
std::optional<std::int64_t> parse_internal_date(std::string_view text);

// A mailbox name as an IMAP quoted string; nothing for a name that cannot be
// one (a line break, a NUL, 8-bit bytes).
std::optional<std::string> quoted_mailbox(std::string_view name);

// The date as SEARCH SINCE takes it: "4-Jan-2027" (UTC).
std::string search_date(std::int64_t unix_time);

} // namespace crm::mail

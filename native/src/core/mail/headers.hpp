#pragma once

// A message's header fields as the mail check reads them (RFC 5322, with
// RFC 2047's encoded words decoded), parsed by GMime. Whatever a header
// holds, the answer is these plain values: a field that cannot be read is
// left empty, never guessed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crm::mail {

struct MailHeaders {
    std::optional<std::int64_t> date;           // Unix time, from Date
    std::vector<std::string> from, to, cc, bcc; // the addresses only ("ann@example.com"), groups opened
    std::string subject;                        // decoded UTF-8, on one line
    std::string message_id;                     // without its angle brackets
    bool list = false;                          // a List-Id is present
    std::string precedence, auto_submitted;     // as sent, trimmed
};

// header: the header fields as IMAP returns them (lines ending in CRLF, a blank line after).
MailHeaders parse_headers(std::string_view header);

} // namespace crm::mail

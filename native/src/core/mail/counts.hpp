#pragma once

// Which messages count as contact with someone, and with whom: a message
// from one of the user's own addresses is sent to its recipients, any other
// is received from its sender. Lists, bulk and automatic mail, messages to
// more than k_max_recipients people and the user's own addresses never count.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/mail/headers.hpp"

namespace crm::mail {

// The user's own addresses, folded as the import folds e-mails.
class OwnAddresses {
public:
    explicit OwnAddresses(const std::vector<std::string>& addresses);
    bool has(std::string_view address) const;

private:
    std::unordered_set<std::string> m_keys;
};

enum class LeftOut { list, bulk, automatic, too_many_recipients, no_correspondent, no_date, headers_too_large };

// "a mailing list", ...: the reason in the user's words.
std::string left_out_words(LeftOut reason);

struct Correspondence {
    bool sent = false;
    std::vector<std::string> addresses; // the other side, folded as the import folds e-mails, each once
    std::int64_t time = 0;              // the message's Date, else the server's date for it
    std::string subject;                // at most k_max_subject_bytes, cut at a character
    std::string key;                    // what makes the message one: its Message-ID, else a digest of its fields
};

using Counted = std::variant<Correspondence, LeftOut>;

// A 64-bit FNV-1a digest of text in hex, the same in every build: a
// message's key without a Message-ID, and the form a key is kept in.
std::string key_digest(std::string_view text);

// received_at: the server's INTERNALDATE, which stands in for a Date that is
// missing or more than a day later than it (a wrong clock, a forged date).
Counted what_counts(const MailHeaders& headers, std::optional<std::int64_t> received_at, const OwnAddresses& own);

} // namespace crm::mail

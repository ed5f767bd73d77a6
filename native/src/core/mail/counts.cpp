/*
 * Decides from parsed headers whether a message counts as contact, and with whom. what_counts
 * returns the first reason against it that applies, so a list message also marked bulk is reported
 * as a list; otherwise it fills in direction, other side, time, subject and key, in that order.
 * Addresses are compared by their import::email_key, in OwnAddresses and here alike.
 */
#include "core/mail/counts.hpp"

#include <algorithm>

#include "core/import/duplicates.hpp"
#include "core/mail/limits.hpp"

namespace crm::mail {

namespace {

// ASCII letters only, whatever the locale; UTF-8 bytes pass unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    return out;
}

// The subject cut to its bound at a character's start.
std::string bounded(std::string subject) {
    if (subject.size() <= k_max_subject_bytes) return subject;
    std::size_t end = k_max_subject_bytes;
    while (end > 0 && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) --end;
    subject.resize(end);
    return subject + "…";
}

} // namespace

OwnAddresses::OwnAddresses(const std::vector<std::string>& addresses) {
    for (const auto& address : addresses) {
        // An address without a key is left out, so has() is false for every such address.
        const std::string key = import::email_key(address);
        if (!key.empty()) m_keys.insert(key);
    }
}

bool OwnAddresses::has(std::string_view address) const { return m_keys.count(import::email_key(address)) != 0; }

std::string key_digest(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char ch : text) {
        hash ^= static_cast<unsigned char>(ch);
        hash *= 1099511628211ull;
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    // The highest four bits come first and leading zeros stay, so a digest is always 16 digits.
    for (int shift = 60; shift >= 0; shift -= 4) out += k_hex[(hash >> shift) & 0xF];
    return out;
}

std::string left_out_words(LeftOut reason) {
    switch (reason) {
    case LeftOut::list: return "a mailing list";
    case LeftOut::bulk: return "bulk mail";
    case LeftOut::automatic: return "sent automatically";
    case LeftOut::too_many_recipients: return "to more than " + std::to_string(k_max_recipients) + " people";
    case LeftOut::no_correspondent: return "no one else in it";
    case LeftOut::no_date: return "no date";
    case LeftOut::headers_too_large: return "headers too large";
    }
    return "";
}

Counted what_counts(const MailHeaders& headers, std::optional<std::int64_t> received_at, const OwnAddresses& own) {
    if (headers.list) return LeftOut::list;
    const std::string precedence = lower(headers.precedence);
    if (precedence == "bulk" || precedence == "list" || precedence == "junk") return LeftOut::bulk;
    // RFC 3834: any value but "no" marks a message no person wrote.
    if (!headers.auto_submitted.empty() && lower(headers.auto_submitted) != "no") return LeftOut::automatic;
    // Addresses are counted as listed, repeats and the user's own included; exactly
    // k_max_recipients still passes.
    if (headers.to.size() + headers.cc.size() + headers.bcc.size() > k_max_recipients)
        return LeftOut::too_many_recipients;

    Correspondence out;
    out.sent = std::any_of(headers.from.begin(), headers.from.end(), [&](const std::string& a) { return own.has(a); });
    const auto take = [&](const std::vector<std::string>& addresses) {
        for (const auto& address : addresses) {
            const std::string key = import::email_key(address);
            // has() folds the key again, so email_key must map a key to itself.
            if (key.empty() || own.has(key)) continue;
            if (std::find(out.addresses.begin(), out.addresses.end(), key) == out.addresses.end())
                out.addresses.push_back(key);
        }
    };
    if (out.sent) {
        take(headers.to);
        take(headers.cc);
        take(headers.bcc);
    } else {
        take(headers.from);
    }
    // Mail the user sent only to their own addresses ends here.
    if (out.addresses.empty()) return LeftOut::no_correspondent;

    constexpr std::int64_t k_day = 24 * 60 * 60;
    // With received_at 1000000, a Date up to 1086400 is kept and 1086401 gives way to received_at.
    // An early Date is kept however old it is.
    if (headers.date && (!received_at || *headers.date <= *received_at + k_day)) out.time = *headers.date;
    else if (received_at) out.time = *received_at;
    else return LeftOut::no_date;
    out.subject = bounded(headers.subject);
    if (!headers.message_id.empty()) {
        out.key = "id:" + headers.message_id.substr(0, 998);
    } else {
        const std::string from = headers.from.empty() ? "" : lower(headers.from.front());
        // Needs out.time, so the time is settled first. The whole subject goes in, not the bounded
        // one. The line breaks keep the parts apart: time 12 with "3x" and time 1 with "23x" would
        // otherwise read the same.
        out.key = "digest:" + key_digest(std::to_string(out.time) + '\n' + from + '\n' + headers.subject);
    }
    return out;
}

} // namespace crm::mail

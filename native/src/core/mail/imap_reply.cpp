/*
 * Turns the bytes of one IMAP reply into messages, UIDs, folders and mailbox numbers, and converts
 * the dates and names that go with them. Bytes enter through feed(), which cuts them into lines
 * and literals; take_line() joins the lines and literal marks of one response, and take_response()
 * reads the joined text through Tokens once its last line is in. The response being built stays in
 * m_response between calls, so a reply may be split at any byte. The tagged line sets m_done,
 * after which feed() takes nothing more; until then ok() is false and finish() throws.
 */
#include "core/mail/imap_reply.hpp"

#include <algorithm>
#include <array>
#include <ctime>

#include "core/mail/limits.hpp"

namespace crm::mail {

namespace {

// Where a literal stood in a response's text.
constexpr char k_literal_mark = '\0';

// Folds only A to Z, so the answer does not hang on the locale. The sizes are compared first
// because std::equal reads as many bytes of b as a has.
bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool starts_with_word(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_word(text.substr(0, prefix.size()), prefix);
}

// At most ten digits are read, so the 64-bit sum cannot overflow before it meets the 32-bit limit:
// "4294967295" is accepted, "4294967296" is not. An empty text, a sign or a space gives nothing
// rather than 0.
std::optional<std::uint32_t> number(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

enum class Kind { open, close, atom, string, nil, end };

struct Token {
    Kind kind = Kind::end;
    std::string text;        // an atom's or a string's bytes
    // Counted from 0 within one response, to match Response::literals; it has a meaning only when
    // is_literal is set, and text is then empty.
    std::size_t literal = 0; // a literal string's index
    bool is_literal = false;
};

Token token_of(Kind kind) {
    Token token;
    token.kind = kind;
    return token;
}

// The tokens of one response: parentheses, atoms (a "[...]" part kept whole,
// as in BODY[HEADER.FIELDS (FROM)]), quoted strings, literals and NIL.
class Tokens {
public:
    explicit Tokens(std::string_view text) : m_text(text) {}

    Token next() {
        while (m_at < m_text.size() && m_text[m_at] == ' ') ++m_at;
        if (m_at >= m_text.size()) return {};
        const char ch = m_text[m_at];
        if (ch == '(') return ++m_at, token_of(Kind::open);
        if (ch == ')') return ++m_at, token_of(Kind::close);
        if (ch == k_literal_mark) {
            ++m_at;
            Token token = token_of(Kind::string);
            token.is_literal = true;
            // The marks carry no number of their own: the n-th mark read stands for the n-th
            // literal, so one that is passed over must be counted too.
            token.literal = m_literals++;
            return token;
        }
        if (ch == '"') return quoted();
        Token token = token_of(Kind::atom);
        int depth = 0;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            // Spaces, parentheses and quotes end an atom only outside brackets, so "[UIDNEXT
            // 4392]" comes out as one token. A stray "]" at depth 0 is an ordinary byte and cannot
            // take depth below zero.
            if (c == '[') ++depth;
            else if (c == ']' && depth > 0) --depth;
            else if (depth == 0 && (c == ' ' || c == '(' || c == ')' || c == '"' || c == k_literal_mark)) break;
            token.text += c;
            ++m_at;
        }
        if (same_word(token.text, "NIL")) token.kind = Kind::nil;
        return token;
    }

    // Passes over one value: an atom, a string, or a parenthesised list with all it holds.
    void skip_value(const Token& first) {
        // next() has already consumed an atom or string whole, so only a list leaves something to
        // pass over. Reading it token by token keeps the literal count in step and leaves
        // parentheses inside quoted strings out of the depth.
        if (first.kind != Kind::open) return;
        int depth = 1;
        while (depth > 0) {
            const Token token = next();
            if (token.kind == Kind::end) return;
            if (token.kind == Kind::open) ++depth;
            if (token.kind == Kind::close) --depth;
        }
    }

private:
    Token quoted() {
        Token token = token_of(Kind::string);
        ++m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size()) ++m_at;
            token.text += m_text[m_at++];
        }
        // Steps over the closing quote. Where that is missing, m_at ends one beyond the text's
        // size, which next() still answers with Kind::end.
        ++m_at;
        return token;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_literals = 0;
};

} // namespace

std::size_t ReplyReader::feed(std::string_view bytes) {
    const std::size_t offered = bytes.size();
    while (!bytes.empty() && !m_done) {
        if (m_in_literal) {
            // A piece may end inside the literal or run beyond it: with 10 bytes owed and 4
            // offered, 4 are taken and 6 wait for the next call.
            const std::size_t take = std::min(m_literal_left, bytes.size());
            std::string& literal = m_response.literals.back();
            if (m_literal_kept && literal.size() + take > k_max_header_bytes) {
                m_literal_kept = false;
                m_response.literal_dropped.back() = true;
                // The memory is given back at once, but the literal's remaining bytes are still
                // counted and consumed, since the rest of the response starts only after them.
                std::string().swap(literal);
            }
            if (m_literal_kept) literal.append(bytes.substr(0, take));
            m_literal_left -= take;
            count(take);
            bytes.remove_prefix(take);
            if (m_literal_left == 0) m_in_literal = false;
            continue;
        }
        const auto end = bytes.find('\n');
        const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
        // Includes the partial line carried over from earlier calls, so a line that never ends
        // cannot grow m_line without bound.
        if (m_line.size() + take > k_max_line_bytes) {
            throw ReplyRefused("the mail server sent a line longer than " + std::to_string(k_max_line_bytes >> 10) +
                               " KB: refused");
        }
        m_line.append(bytes.substr(0, take));
        count(take);
        bytes.remove_prefix(take);
        if (end == std::string_view::npos) break;
        std::string line;
        line.swap(m_line);
        take_line(line);
    }
    return offered - bytes.size();
}

void ReplyReader::count(std::size_t bytes) {
    m_received += bytes;
    if (m_received > k_max_reply_bytes) {
        throw ReplyRefused("the mail server's reply is larger than " + std::to_string(k_max_reply_bytes >> 20) +
                           " MB: refused");
    }
}

bool ReplyReader::ok() const { return m_done && starts_with_word(m_completion, "OK"); }

void ReplyReader::finish() const {
    if (!m_done) throw ReplyRefused("the mail server's reply was cut off: nothing of it is kept");
}

void ReplyReader::take_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // In the joined text a NUL stands for a literal, so one sent in a line would be taken for a
    // literal that never came. Literal bytes do not pass through here and may hold it.
    if (line.find(k_literal_mark) != std::string_view::npos)
        throw ReplyRefused("the mail server sent a NUL byte: refused");
    // "... {123}" (or "{123+}") at the line's end: that many bytes follow as a string.
    if (!line.empty() && line.back() == '}') {
        const auto open = line.rfind('{');
        std::string_view digits =
            open == std::string_view::npos ? std::string_view() : line.substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        // Twelve digits cannot overflow std::stoull. Braces holding anything else leave this an
        // ordinary line, which ends the response.
        bool all_digits = !digits.empty() && digits.size() <= 12;
        for (const char ch : digits) all_digits = all_digits && ch >= '0' && ch <= '9';
        if (all_digits) {
            const std::size_t size = std::stoull(std::string(digits));
            // Measured against what is left of the reply's allowance, before the literal arrives.
            // The inner min keeps the unsigned subtraction from wrapping.
            if (size > k_max_reply_bytes - std::min(m_received, k_max_reply_bytes)) {
                throw ReplyRefused("the mail server announced " + std::to_string(size) +
                                   " bytes in one reply, more than the " + std::to_string(k_max_reply_bytes >> 20) +
                                   " MB allowed: refused");
            }
            m_response.text.append(line.substr(0, open));
            m_response.text += k_literal_mark;
            m_response.literals.emplace_back();
            m_response.literal_dropped.push_back(false);
            m_literal_left = size;
            // "{0}" has no bytes to wait for, so the next byte belongs to a line again. Either way
            // the response goes on after the literal, hence the return without take_response().
            m_in_literal = size > 0;
            m_literal_kept = true;
            return;
        }
    }
    m_response.text.append(line);
    take_response();
    m_response = Response{};
}

void ReplyReader::take_response() {
    const std::string& text = m_response.text;
    if (text.rfind("+", 0) == 0) return; // a continuation: this program sends no literal
    if (text.rfind("* ", 0) != 0) {
        const auto space = text.find(' ');
        // A tagged line that carries another tag is passed over and does not end the reply; the
        // tag is compared with its case.
        if (space == std::string::npos || (!m_tag.empty() && text.compare(0, space, m_tag) != 0)) return;
        m_done = true;
        m_completion = text.substr(space + 1, 200);
        return;
    }
    Tokens tokens(std::string_view(text).substr(2));
    const Token first = tokens.next();
    if (first.kind != Kind::atom) return;
    if (const auto sequence = number(first.text)) {
        const Token what = tokens.next();
        if (same_word(what.text, "EXISTS")) m_status.exists = *sequence;
        if (!same_word(what.text, "FETCH")) return;
        if (tokens.next().kind != Kind::open) return;
        FetchedMessage message;
        bool has_header = false;
        // The items may come in any order, so the UID is judged only after the loop. The closing
        // parenthesis, not being an atom, ends it.
        for (Token name = tokens.next(); name.kind == Kind::atom; name = tokens.next()) {
            const Token value = tokens.next();
            if (same_word(name.text, "UID")) {
                message.uid = number(value.text).value_or(0);
            } else if (same_word(name.text, "INTERNALDATE") && value.kind == Kind::string) {
                message.internal_date = parse_internal_date(value.text);
            } else if (starts_with_word(name.text, "BODY[") && value.kind == Kind::string) {
                has_header = true;
                if (value.is_literal) {
                    message.header_too_large = m_response.literal_dropped[value.literal];
                    // Moving the literal out is possible because take_line() discards m_response
                    // right after this call.
                    message.header = std::move(m_response.literals[value.literal]);
                } else {
                    message.header = value.text;
                }
            } else {
                tokens.skip_value(value);
            }
        }
        const auto& asked = m_asked.fetch_uids;
        // Drops updates without header fields and messages not asked for. The binary search relies
        // on fetch_uids being sorted; among repeated answers for a UID, the first is kept.
        if (!has_header || !std::binary_search(asked.begin(), asked.end(), message.uid)) return;
        const bool known = std::any_of(m_fetched.begin(), m_fetched.end(),
                                       [&](const FetchedMessage& kept) { return kept.uid == message.uid; });
        if (!known) m_fetched.push_back(std::move(message));
        return;
    }
    if (same_word(first.text, "BYE")) {
        m_bye = text.substr(6, 200);
        return;
    }
    if (same_word(first.text, "OK")) {
        const Token code = tokens.next();
        std::string_view inside = code.text;
        // For "* OK [UIDVALIDITY 3857529045] UIDs valid" the token is the whole bracketed part,
        // and the number is what follows its first space. Codes without a plain number there are
        // passed over.
        if (inside.size() < 2 || inside.front() != '[' || inside.back() != ']') return;
        inside = inside.substr(1, inside.size() - 2);
        const auto space = inside.find(' ');
        if (space == std::string_view::npos) return;
        const auto value = number(inside.substr(space + 1));
        if (!value) return;
        if (same_word(inside.substr(0, space), "UIDVALIDITY")) m_status.uidvalidity = *value;
        if (same_word(inside.substr(0, space), "UIDNEXT")) m_status.uidnext = *value;
        return;
    }
    if (same_word(first.text, "SEARCH")) {
        for (Token token = tokens.next(); token.kind == Kind::atom; token = tokens.next()) {
            const auto uid = number(token.text);
            // With the default bounds of 0 and 0 nothing passes, as 0 itself is excluded. Results
            // from several SEARCH lines are merged, and the list stays sorted without duplicates.
            if (uid && *uid >= m_asked.search_from && *uid <= m_asked.search_to && *uid != 0)
                m_searched.push_back(*uid);
        }
        std::sort(m_searched.begin(), m_searched.end());
        m_searched.erase(std::unique(m_searched.begin(), m_searched.end()), m_searched.end());
        return;
    }
    if (same_word(first.text, "LIST")) {
        ListedMailbox mailbox;
        if (tokens.next().kind != Kind::open) return;
        for (Token flag = tokens.next(); flag.kind == Kind::atom; flag = tokens.next())
            mailbox.attributes.push_back(flag.text);
        tokens.next(); // the hierarchy delimiter
        const Token name = tokens.next();
        if (name.kind == Kind::atom) mailbox.name = name.text;
        else if (name.kind == Kind::string)
            mailbox.name = name.is_literal ? m_response.literals[name.literal] : name.text;
        else return;
        // Tested before the push, so exactly k_max_mailboxes folders are still accepted.
        if (m_listed.size() >= k_max_mailboxes) {
            throw ReplyRefused("the mail server lists more than " + std::to_string(k_max_mailboxes) +
                               " folders: refused");
        }
        m_listed.push_back(std::move(mailbox));
    }
}

std::optional<std::int64_t> parse_internal_date(std::string_view text) {
    // "17-Jul-1996 02:44:25 -0700", the day perhaps led by a space.
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto dash = text.find('-');
    // The sum is the month, a dash, the year, a space, the time, a space and the zone. It makes
    // the fixed offsets below valid: with the dash at 2, the year starts at 7 and the time at 12,
    // and 26 bytes are needed.
    if (dash == std::string_view::npos || text.size() < dash + 1 + 3 + 1 + 4 + 1 + 8 + 1 + 5) return std::nullopt;
    const auto day = number(text.substr(0, dash));
    const std::string_view month_name = text.substr(dash + 1, 3);
    const auto year = number(text.substr(dash + 5, 4));
    std::string_view rest = text.substr(dash + 10);
    if (!day || !year || text[dash + 4] != '-' || rest.size() < 14 || rest[2] != ':' || rest[5] != ':' ||
        rest[8] != ' ') {
        return std::nullopt;
    }
    const auto hour = number(rest.substr(0, 2)), minute = number(rest.substr(3, 2)), second = number(rest.substr(6, 2));
    const auto zone = number(rest.substr(10, 4));
    int month = -1;
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (same_word(months[i], month_name)) month = static_cast<int>(i);
    }
    // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 0 || !hour || !minute || !second || !zone || (rest[9] != '+' && rest[9] != '-') || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(*year) - 1900;
    tm.tm_mon = month;
    tm.tm_mday = static_cast<int>(*day);
    tm.tm_hour = static_cast<int>(*hour);
    tm.tm_min = static_cast<int>(*minute);
    tm.tm_sec = static_cast<int>(*second);
    const std::int64_t offset = (*zone / 100) * 3600 + (*zone % 100) * 60;
    // Local time minus the zone's offset is UTC: "-0700" gives an offset of 25200 seconds, which
    // is added, so 02:44:25 becomes 09:44:25.
    return static_cast<std::int64_t>(timegm(&tm)) - (rest[9] == '+' ? offset : -offset);
}

// The inverse of Tokens::quoted(): a quote or backslash gets a backslash before it, so a"b becomes
// "a\"b". The limit of 1000 applies to the name before escaping.
std::optional<std::string> quoted_mailbox(std::string_view name) {
    if (name.empty() || name.size() > 1000) return std::nullopt;
    std::string out = "\"";
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == 0 || byte == '\r' || byte == '\n' || byte >= 0x80) return std::nullopt;
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// The month names are spelled out here because IMAP wants them in English whatever the locale; 0
// gives "1-Jan-1970".
std::string search_date(std::int64_t unix_time) {
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto time = static_cast<std::time_t>(unix_time);
    std::tm tm{};
    gmtime_r(&time, &tm);
    return std::to_string(tm.tm_mday) + "-" + months[static_cast<std::size_t>(tm.tm_mon)] + "-" +
           std::to_string(tm.tm_year + 1900);
}

} // namespace crm::mail

// The vCard reader: versions 2.1, 3.0 and 4.0, any number of cards.

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "import/vcard_write.hpp"
#include "read.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace crm::import {

namespace {

bool contains_ascii_nocase(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (equals_ascii_nocase(text.substr(i, word.size()), word)) return true;
    }
    return false;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits on separator where it is not escaped by a backslash.
std::vector<std::string_view> split_unescaped(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// \n or \N, \, \; and \\ ; any other backslash stays as it is.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n' || next == 'N') {
                out += '\n';
                ++i;
                continue;
            }
            if (next == ',' || next == ';' || next == '\\') {
                out += next;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

int hex_digit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

std::string decode_quoted_printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() + 0 && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Property {
    std::string name;            // upper case, without its group
    std::string value;           // decoded to UTF-8, line ends as \n, escapes still in place
    int rank = INT_MAX;          // lower is more preferred; INT_MAX: not marked
    bool binary = false;
    std::string label;           // what its TYPE says about the value, as a label
};

// RFC 6868: ^^, ^n and ^' in a parameter value.
std::string decode_caret(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '^' || next == 'n' || next == 'N' || next == '\'') {
                out += next == '^' ? '^' : next == '\'' ? '"' : '\n';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The label a TYPE word stands for: "" when it says nothing about where the
// value belongs (voice, internet, pref ...); nothing when it is no word of
// the standard's, so the user's own.
std::optional<std::string_view> standard_label(std::string_view word) {
    constexpr std::pair<std::string_view, std::string_view> k_words[] = {
        {"work", k_label_work},  {"home", k_label_home},     {"other", k_label_other}, {"cell", k_label_mobile},
        {"mobile", k_label_mobile}, {"iphone", k_label_mobile}, {"voice", ""},         {"internet", ""},
        {"pref", ""},            {"x400", ""},               {"dom", ""},              {"intl", ""},
        {"postal", ""},          {"parcel", ""},             {"text", ""},             {"msg", ""},
        {"x-internet", ""},      {"main", ""},
    };
    for (const auto& [known, label] : k_words) {
        if (equals_ascii_nocase(word, known)) return label;
    }
    return std::nullopt;
}

// The first word of a TYPE value that tells a label. A quoted value that is
// not a list of the standard's words is a label of the user's own, whole.
void take_label(std::string& label, std::string_view raw, bool quoted) {
    if (!label.empty()) return;
    // Parameters are read as bytes: text that is not UTF-8 is taken as Windows-1252, as values are.
    const std::string decoded = is_utf8(raw) ? std::string(raw) : windows_1252_to_utf8(raw);
    const std::string_view value = decoded;
    const auto words = split_unescaped(value, ',');
    if (quoted) {
        for (const std::string_view word : words) {
            if (!standard_label(trimmed(word))) {
                label = decode_caret(value);
                return;
            }
        }
    }
    for (const std::string_view word : words) {
        const std::string_view w = trimmed(word);
        if (w.empty()) continue;
        const auto known = standard_label(w);
        if (!known) {
            label = decode_caret(w);
            return;
        }
        if (!known->empty()) {
            label = std::string(*known);
            return;
        }
    }
}

int preference(std::string_view key, std::string_view value) {
    if (equals_ascii_nocase(key, "pref")) {
        int rank = 0;
        for (const char ch : value) {
            if (ch < '0' || ch > '9' || rank > 1000) return 1;
            rank = rank * 10 + (ch - '0');
        }
        return value.empty() ? 1 : rank;
    }
    // TYPE=pref (3.0), TYPE=INTERNET,PREF, or a bare PREF (2.1).
    for (const std::string_view type : split_unescaped(value, ',')) {
        if (equals_ascii_nocase(trimmed(type), "pref")) return 1;
    }
    return INT_MAX;
}

Property parse_property(std::string_view line, std::size_t colon) {
    Property p;
    const std::string_view head = line.substr(0, colon);
    std::string_view raw = line.substr(colon + 1);

    std::vector<std::string_view> params;
    {
        bool quoted = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= head.size(); ++i) {
            if (i < head.size() && head[i] == '"') quoted = !quoted;
            if (i == head.size() || (head[i] == ';' && !quoted)) {
                params.push_back(head.substr(start, i - start));
                start = i + 1;
            }
        }
    }
    std::string_view name = params.front();
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    for (const char ch : name) p.name += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;

    bool quoted_printable = false;
    std::string charset;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const std::string_view param = params[i];
        const auto eq = param.find('=');
        const std::string_view key = trimmed(eq == std::string_view::npos ? std::string_view("type") : param.substr(0, eq));
        std::string_view value = trimmed(eq == std::string_view::npos ? param : param.substr(eq + 1));
        const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
        if (quoted) value = value.substr(1, value.size() - 2);
        value = trimmed(value);
        if (equals_ascii_nocase(key, "encoding") || equals_ascii_nocase(key, "type")) {
            if (equals_ascii_nocase(value, "quoted-printable")) quoted_printable = true;
            if (equals_ascii_nocase(value, "b") || equals_ascii_nocase(value, "base64")) p.binary = true;
        }
        if (equals_ascii_nocase(key, "charset")) charset = std::string(value);
        if (equals_ascii_nocase(key, "type") && !equals_ascii_nocase(value, "quoted-printable") &&
            !equals_ascii_nocase(value, "b") && !equals_ascii_nocase(value, "base64")) {
            take_label(p.label, value, quoted);
        }
        p.rank = std::min(p.rank, preference(key, value));
    }

    std::string bytes = quoted_printable ? decode_quoted_printable(raw) : std::string(raw);
    std::string text;
    if (charset.empty() || equals_ascii_nocase(charset, "utf-8")) {
        text = is_utf8(bytes) ? std::move(bytes) : (charset.empty() ? windows_1252_to_utf8(bytes) : to_valid_utf8(bytes));
    } else {
        // ISO-8859-1, Windows-1252, US-ASCII and anything else named: read
        // as Windows-1252, which agrees with the first and the last on
        // every printable character.
        text = windows_1252_to_utf8(bytes);
    }
    // A decoded line end (=0D=0A) becomes a plain line break; a decoded NUL (=00) is dropped.
    p.value.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') continue;
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            p.value += '\n';
        } else {
            p.value += text[i];
        }
    }
    return p;
}

class CardBuilder {
public:
    void add(const Property& p) {
        if (p.binary) {
            m_unkept.push_back(p.name);
            return;
        }
        if (p.name == "FN") {
            if (m_fn.empty()) m_fn = unescape(p.value);
        } else if (p.name == "N") {
            if (!m_n.empty()) return;
            const auto parts = split_unescaped(p.value, ';');
            std::string name;
            // Given, additional, family: components 1, 2 and 0.
            for (const std::size_t index : {std::size_t{1}, std::size_t{2}, std::size_t{0}}) {
                if (index >= parts.size()) continue;
                const std::string part(trimmed(unescape(parts[index])));
                if (part.empty()) continue;
                if (!name.empty()) name += ' ';
                name += part;
            }
            m_n = name.empty() ? " " : name;
        } else if (p.name == "ORG") {
            if (m_org_seen) return m_unkept.push_back(p.name);
            m_org_seen = true;
            m_contact.company = unescape(split_unescaped(p.value, ';').front());
        } else if (p.name == "EMAIL") {
            add_detail(DetailKind::email, p, unescape(p.value));
        } else if (p.name == "TEL") {
            std::string number = unescape(p.value);
            // A number written as a URI (VALUE=uri) is the same number.
            if (number.size() > 4 && equals_ascii_nocase(std::string_view(number).substr(0, 4), "tel:")) number.erase(0, 4);
            add_detail(DetailKind::phone, p, std::move(number));
        } else if (p.name == "ADR") {
            add_detail(DetailKind::address, p, address(p.value));
        } else if (p.name == "BDAY") {
            if (m_birthday_seen) return m_unkept.push_back(p.name);
            m_birthday_seen = true;
            auto birthday = parse_birthday(unescape(p.value));
            if (!birthday) return m_unkept.push_back(p.name);
            m_details.birthday = std::move(*birthday);
        } else if (p.name == "UID") {
            // Kept as the contact's own only when it is a plain short text.
            const std::string uid = unescape(p.value);
            if (m_details.uid.empty() && uid.size() <= k_max_uid_bytes && !is_blank(uid)) m_details.uid = uid;
        } else if (p.name == vcard::k_next_action) {
            if (!m_contact.next_action.empty()) return m_unkept.push_back(p.name);
            m_contact.next_action = unescape(p.value);
        } else if (p.name == vcard::k_next_action_note) {
            if (!m_contact.next_action_note.empty()) return m_unkept.push_back(p.name);
            m_contact.next_action_note = unescape(p.value);
        } else if (p.name == "CATEGORIES") {
            for (const std::string_view category : split_unescaped(p.value, ',')) {
                const std::string text(trimmed(unescape(category)));
                if (text.empty()) continue;
                if (!m_contact.tags.empty()) m_contact.tags += ", ";
                m_contact.tags += text;
            }
        } else if (p.name == "NOTE") {
            if (m_note_seen) return m_unkept.push_back(p.name);
            m_note_seen = true;
            m_contact.notes = unescape(p.value);
        } else if (!is_bookkeeping(p.name) && !is_blank(p.value)) {
            m_unkept.push_back(p.name);
        }
    }

    // The values of the card that went into no field, by property name.
    void report_unkept(Sink& sink) const {
        for (const std::string& name : m_unkept) sink.not_kept(name);
    }

    Contact& finish() {
        m_contact.name = !is_blank(m_fn) ? m_fn : std::string(trimmed(m_n));
        // The most preferred value of each kind (the first of equals) fills the contact's own field.
        for (const DetailKindInfo& kind : k_detail_kinds_info) {
            auto& list = m_details.of(kind.kind);
            const auto& ranks = m_ranks[static_cast<std::size_t>(kind.kind)];
            std::size_t best = 0;
            for (std::size_t i = 1; i < ranks.size(); ++i) {
                if (ranks[i] < ranks[best]) best = i;
            }
            if (!list.empty()) list[best].preferred = true;
            m_contact.*kind.field = list.empty() ? std::string() : list[best].value;
        }
        m_contact.details = std::move(m_details);
        return m_contact;
    }

private:
    // What the card says about itself, or what another property holds as well.
    static bool is_bookkeeping(std::string_view name) {
        for (const std::string_view known : {"BEGIN", "END", "VERSION", "PRODID", "REV", "KIND", "LABEL",
                                             "SORT-STRING", "CLIENTPIDMAP", "NAME", "PROFILE", "SOURCE", "X-ABUID"}) {
            if (name == known) return true;
        }
        return false;
    }

    void add_detail(DetailKind kind, const Property& p, std::string value) {
        if (is_blank(value)) return;
        auto& list = m_details.of(kind);
        if (list.size() >= k_max_details_per_kind) return m_unkept.push_back(p.name);
        list.push_back(Detail{p.label, std::move(value), false});
        m_ranks[static_cast<std::size_t>(kind)].push_back(p.rank);
    }

    // Post office box; extended; street; locality; region; postal code; country.
    static std::string address(std::string_view value) {
        const auto parts = split_unescaped(value, ';');
        auto part = [&](std::size_t i) { return i < parts.size() ? std::string(trimmed(unescape(parts[i]))) : std::string(); };
        std::string region = part(4);
        const std::string postal = part(5);
        if (!postal.empty()) region += (region.empty() ? "" : " ") + postal;
        std::string out;
        for (const std::string& piece : {part(2), part(3), region, part(6)}) {
            if (piece.empty()) continue;
            if (!out.empty()) out += ", ";
            out += piece;
        }
        return out;
    }

    // A UID longer than this is no identifier another program would keep.
    static constexpr std::size_t k_max_uid_bytes = 1000;

    Contact m_contact;
    ContactDetails m_details;
    std::array<std::vector<int>, k_detail_kinds> m_ranks; // each detail's preference, in card order
    std::string m_fn, m_n;
    std::vector<std::string> m_unkept;
    bool m_org_seen = false, m_note_seen = false, m_birthday_seen = false;
};

bool is_marker(std::string_view line, std::string_view marker) {
    return equals_ascii_nocase(trimmed(line.substr(0, line.find_last_not_of(" \t\r") + 1)), marker);
}

// The lines of a text one at a time, without their line ends, numbered from first.
class LineCursor {
public:
    LineCursor(std::string_view text, std::int64_t first) : m_text(text), m_number(first - 1) {}

    bool next(std::string_view& line) {
        if (m_pos >= m_text.size()) return false;
        m_start = m_pos;
        const auto end = m_text.find('\n', m_pos);
        line = m_text.substr(m_pos, end == std::string_view::npos ? m_text.npos : end - m_pos);
        m_pos = end == std::string_view::npos ? m_text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++m_number;
        return true;
    }
    bool more() const { return m_pos < m_text.size(); }
    std::int64_t number() const { return m_number; }
    std::size_t start() const { return m_start; } // where the last line read begins
    std::size_t end() const { return m_pos; }     // where the next line begins

private:
    std::string_view m_text;
    std::size_t m_pos = 0, m_start = 0;
    std::int64_t m_number;
};

// One logical line as it is being joined: folded lines and quoted-printable
// soft line breaks appended. The end of its name and parameters is looked for
// only in the text added since the last look, so joining stays linear in the
// line's length however many pieces it has.
class LogicalLine {
public:
    void start(std::string_view text) {
        m_text.assign(text);
        m_colon = std::string::npos;
        m_scanned = 0;
        m_quoted = false;
        m_quoted_printable = false;
        find_colon();
    }
    void append(std::string_view text) {
        m_text.append(text);
        find_colon();
    }
    // A quoted-printable value that ends in "=" goes on at the next line: drops the "=".
    bool take_soft_break() {
        if (!m_quoted_printable || m_text.back() != '=') return false;
        m_text.pop_back();
        m_scanned = std::min(m_scanned, m_text.size());
        return true;
    }
    const std::string& text() const { return m_text; }
    std::size_t colon() const { return m_colon; }

private:
    // The first ':' outside double quotes ends the name and parameters.
    void find_colon() {
        for (; m_colon == std::string::npos && m_scanned < m_text.size(); ++m_scanned) {
            const char ch = m_text[m_scanned];
            if (ch == '"') m_quoted = !m_quoted;
            if (ch == ':' && !m_quoted) {
                m_colon = m_scanned;
                m_quoted_printable = contains_ascii_nocase(std::string_view(m_text).substr(0, m_colon), "quoted-printable");
            }
        }
    }

    std::string m_text;
    std::size_t m_colon = std::string::npos, m_scanned = 0;
    bool m_quoted = false, m_quoted_printable = false;
};

// The properties of one card (the text between BEGIN:VCARD and END:VCARD),
// read as logical lines; first is the number of the text's first line.
void read_card(std::string_view body, std::int64_t first, bool version_21, std::int64_t begin_line, Sink& sink) {
    CardBuilder card;
    std::size_t properties = 0;
    LogicalLine logical;
    bool open = false;
    const auto finish_property = [&] {
        if (!open) return;
        open = false;
        const std::size_t colon = logical.colon();
        if (colon == std::string::npos || colon == 0) return; // not a property: loose data of a binary value
        if (++properties > k_max_properties_per_card) {
            throw CommandError("the card at line " + std::to_string(begin_line) + " has more than " +
                               with_thousands(k_max_properties_per_card) + " properties; an import reads up to " +
                               with_thousands(k_max_properties_per_card) + " per card: the file is refused");
        }
        card.add(parse_property(logical.text(), colon));
    };
    LineCursor lines(body, first);
    std::string_view text;
    while (lines.next(text)) {
        const bool folded = !text.empty() && (text.front() == ' ' || text.front() == '\t');
        if (folded) {
            // 3.0 and 4.0 fold by inserting a line end and one white space
            // character; 2.1 folds at white space that belongs to the value.
            // A folded line with nothing before it continues BEGIN:VCARD.
            if (open) logical.append(version_21 ? text : text.substr(1));
            continue;
        }
        finish_property();
        logical.start(text);
        open = true;
        while (lines.more() && logical.take_soft_break()) {
            lines.next(text);
            logical.append(text);
        }
    }
    finish_property();
    card.report_unkept(sink);
    deliver(sink, begin_line, card.finish());
}

} // namespace

void read_vcard(std::string_view bytes, Sink& sink) {
    // Each card is found first (with its version, which says how its lines
    // fold), then read: two passes over its lines and nothing kept per line.
    bool inside = false, version_seen = false, version_21 = false;
    std::int64_t begin_line = 0;
    std::size_t body = 0;
    LineCursor lines(bytes, 1);
    std::string_view text;
    while (lines.next(text)) {
        if (is_marker(text, "begin:vcard")) {
            if (inside) sink.problem(begin_line, "the card is not closed (no END:VCARD): not imported", true);
            inside = true;
            version_seen = version_21 = false;
            begin_line = lines.number();
            body = lines.end();
        } else if (inside && is_marker(text, "end:vcard")) {
            inside = false;
            read_card(bytes.substr(body, lines.start() - body), begin_line + 1, version_21, begin_line, sink);
        } else if (inside && !version_seen && contains_ascii_nocase(text.substr(0, 8), "version:")) {
            version_seen = true;
            version_21 = trimmed(text.substr(8)) == "2.1";
        }
    }
    if (inside) sink.problem(begin_line, "the card is not closed (no END:VCARD): not imported", true);
}

} // namespace crm::import

// Reading one property line of a vCard.

#include "core/import/vcard_property.hpp"

#include <algorithm>

#include "core/details.hpp"
#include "core/import/text.hpp"
#include "core/unicode.hpp"

namespace crm::import {

// Turns one logical vCard line into a Property and supplies the small text rules that go with it.
// parse_property cuts the part before the colon with split_head, reads each piece with read_param,
// and collects group, name, label, rank, charset and encoding from them. Only then does it decode
// the value: quoted-printable to bytes, bytes to UTF-8, line ends to \n. Backslash escapes stay in
// the value, so a caller must use split_unescaped first and unescape each piece after, or an
// escaped separator would split. Functions that return string_view point into the caller's text,
// which has to outlive them.
bool contains_ascii_nocase(std::string_view text, std::string_view word) {
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (equals_ascii_nocase(text.substr(i, word.size()), word)) return true;
    }
    return false;
}

std::string_view trim_spaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // With nothing but blanks, first is npos and the substr below would throw.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Splits on separator where it is not escaped by a backslash.
std::vector<std::string_view> split_unescaped(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Steps over the escaped character, whatever it is: "a\;b;c" gives "a\;b" and "c",
            // while in "a\\;b" the two backslashes pair up and the semicolon splits. The pieces
            // keep their backslashes.
            ++i;
        } else if (text[i] == separator) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // Added even when empty, so the result has at least one piece and callers may take front()
    // unchecked.
    parts.push_back(text.substr(start));
    return parts;
}

// \n or \N, \, \; and \\ ; any other backslash stays as it is.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text has no partner and is copied as it is. A pair is consumed
        // together, so two backslashes before an n give one backslash and the letter, not a line
        // break.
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

// The label a TYPE word stands for: "" when it says nothing about where the
// value belongs (voice, internet, pref ...); nothing when it is no word of
// the standard's, so the user's own.
std::optional<std::string_view> standard_label(std::string_view word) {
    constexpr std::pair<std::string_view, std::string_view> k_words[] = {
        {"work", k_label_work},
        {"home", k_label_home},
        {"other", k_label_other},
        {"cell", k_label_mobile},
        {"mobile", k_label_mobile},
        {"iphone", k_label_mobile},
        {"voice", ""},
        {"internet", ""},
        {"pref", ""},
        {"x400", ""},
        {"dom", ""},
        {"intl", ""},
        {"postal", ""},
        {"parcel", ""},
        {"text", ""},
        {"msg", ""},
        {"x-internet", ""},
        {"main", ""},
    };
    for (const auto& [known, label] : k_words) {
        if (equals_ascii_nocase(word, known)) return label;
    }
    return std::nullopt;
}

std::vector<std::string_view> split_head(std::string_view head) {
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is pushed by the same branch. An empty
    // head still gives one empty piece, which parse_property relies on for front(). After a quote
    // that is never closed, the rest stays one piece.
    for (std::size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            pieces.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

std::string ab_label(std::string_view value) {
    const std::string_view text = trim_spaces(value);
    // The two marks take four characters each; the size test keeps them from overlapping and the
    // subtraction below from wrapping around.
    if (text.size() < 8 || text.substr(0, 4) != "_$!<" || text.substr(text.size() - 4) != ">!$_")
        return std::string(text);
    const std::string_view word = text.substr(4, text.size() - 8);
    // A known word with an empty label, such as "Main", goes on to the lower-casing below and
    // becomes "main" instead of losing its label.
    if (const auto known = standard_label(word); known && !known->empty()) return std::string(*known);
    // HomePage as "home page": the words of Apple's own name, in lower case.
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char ch = word[i];
        const bool capital = ch >= 'A' && ch <= 'Z';
        // A space goes in only between a small letter and a capital, so "HomeFAX" becomes "home
        // fax" and a run of capitals stays together.
        if (capital && i > 0 && word[i - 1] >= 'a' && word[i - 1] <= 'z') out += ' ';
        out += capital ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    return out;
}

std::array<std::string, k_address_parts> address_parts(std::string_view value) {
    const auto pieces = split_unescaped(value, ';');
    std::array<std::string, k_address_parts> parts;
    // Missing parts stay empty and parts beyond the seventh are ignored. The string unescape
    // returns lives until the end of the statement, so the view trimmed from it is copied in time.
    for (std::size_t i = 0; i < parts.size() && i < pieces.size(); ++i)
        parts[i] = std::string(trim_spaces(unescape(pieces[i])));
    return parts;
}

std::string address_text(const std::array<std::string, k_address_parts>& parts) {
    std::string region = parts[4];
    // Postal code joins the region with a space, "CA" and "94105" as "CA 94105"; with no region it
    // stands alone, without a leading space.
    if (!parts[5].empty()) region += (region.empty() ? "" : " ") + parts[5];
    std::string out;
    for (const std::string& piece : {parts[0], parts[1], parts[2], parts[3], region, parts[6]}) {
        if (piece.empty()) continue;
        if (!out.empty()) out += ", ";
        out += piece;
    }
    return out;
}

namespace {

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
        // Needs two hex digits after the "="; otherwise the "=" is copied literally, as in "=4G"
        // or at the end of the text. "=41" gives 4 * 16 + 1 = 65, the letter A. The result is raw
        // bytes, since one character may span several of them ("=C3=A9").
        if (text[i] == '=' && i + 2 < text.size() + 0 && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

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

// The first word of a TYPE value that tells a label. A quoted value that is
// not a list of the standard's words is a label of the user's own, whole.
void take_label(std::string& label, std::string_view raw, bool quoted) {
    // The first parameter that yields a label wins; later TYPE parameters leave it alone.
    if (!label.empty()) return;
    // Parameters are read as bytes: text that is not UTF-8 is taken as Windows-1252, as values are.
    const std::string decoded = is_utf8(raw) ? std::string(raw) : windows_1252_to_utf8(raw);
    const std::string_view value = decoded;
    const auto words = split_unescaped(value, ',');
    // "work,voice" in quotes holds only known words and is read as a list below, giving the work
    // label; "Head, office" is kept whole, comma included.
    if (quoted) {
        for (const std::string_view word : words) {
            if (!standard_label(trim_spaces(word))) {
                label = decode_caret(value);
                return;
            }
        }
    }
    for (const std::string_view word : words) {
        const std::string_view w = trim_spaces(word);
        if (w.empty()) continue;
        const auto known = standard_label(w);
        if (!known) {
            // A word of the user's own as khard and others write it: TYPE=X-Assistant is "Assistant".
            const bool marked = w.size() > 2 && equals_ascii_nocase(w.substr(0, 2), "x-");
            label = decode_caret(marked ? w.substr(2) : w);
            return;
        }
        // Words with an empty label are passed over, so "voice,work" still reaches work.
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
            // The bound is tested before multiplying, so rank never passes 10009 and a long run of
            // digits cannot overflow int. A value that is no number, or too long, counts as
            // plainly preferred: 1.
            if (ch < '0' || ch > '9' || rank > 1000) return 1;
            rank = rank * 10 + (ch - '0');
        }
        return value.empty() ? 1 : rank;
    }
    // TYPE=pref (3.0), TYPE=INTERNET,PREF, or a bare PREF (2.1).
    for (const std::string_view type : split_unescaped(value, ',')) {
        if (equals_ascii_nocase(trim_spaces(type), "pref")) return 1;
    }
    // INT_MAX leaves the rank unchanged when parse_property takes the minimum.
    return INT_MAX;
}

// A parameter's name and value, unquoted; a bare word (2.1) is a TYPE.
struct Param {
    std::string_view key, value;
    bool quoted = false;
};

Param read_param(std::string_view param) {
    const auto eq = param.find('=');
    Param out;
    // A bare word such as HOME becomes key "type" with value "HOME", so callers treat both forms
    // alike.
    out.key = trim_spaces(eq == std::string_view::npos ? std::string_view("type") : param.substr(0, eq));
    out.value = trim_spaces(eq == std::string_view::npos ? param : param.substr(eq + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    out.quoted = out.value.size() >= 2 && out.value.front() == '"' && out.value.back() == '"';
    if (out.quoted) out.value = trim_spaces(out.value.substr(1, out.value.size() - 2));
    return out;
}

bool says_quoted_printable(std::string_view key, std::string_view value) {
    return (equals_ascii_nocase(key, "encoding") || equals_ascii_nocase(key, "type")) &&
           equals_ascii_nocase(value, "quoted-printable");
}

} // namespace

bool is_quoted_printable(std::string_view head) {
    const std::vector<std::string_view> params = split_head(head);
    // Starts at 1 because piece 0 is the property's name.
    for (std::size_t i = 1; i < params.size(); ++i) {
        const Param p = read_param(params[i]);
        if (says_quoted_printable(p.key, p.value)) return true;
    }
    return false;
}

// colon must be the index of a character in line, the ':' that ends the head. Parameters may
// repeat: the first label, the lowest rank and the last charset count.
Property parse_property(std::string_view line, std::size_t colon) {
    Property p;
    const std::string_view head = line.substr(0, colon);
    std::string_view raw = line.substr(colon + 1);

    const std::vector<std::string_view> params = split_head(head);
    std::string_view name = params.front();
    // Cuts at the last dot: "item1.TEL" gives group "item1" and name "TEL".
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) {
        p.group = std::string(name.substr(0, dot));
        name = name.substr(dot + 1);
    }
    for (const char ch : name) p.name += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;

    bool quoted_printable = false;
    std::string charset;
    for (std::size_t i = 1; i < params.size(); ++i) {
        const auto [key, value, quoted] = read_param(params[i]);
        if (says_quoted_printable(key, value)) quoted_printable = true;
        if (equals_ascii_nocase(key, "encoding") || equals_ascii_nocase(key, "type")) {
            // Only marks the value, which stays undecoded base64 text; CardBuilder::add reports
            // such a property as not kept.
            if (equals_ascii_nocase(value, "b") || equals_ascii_nocase(value, "base64")) p.binary = true;
        }
        if (equals_ascii_nocase(key, "charset")) charset = std::string(value);
        if (equals_ascii_nocase(key, "x-apple-omit-year")) p.omit_year = std::string(value);
        // A bare BASE64 or QUOTED-PRINTABLE arrives under the key "type" too; without this test
        // take_label would read it as the user's own label.
        if (equals_ascii_nocase(key, "type") && !equals_ascii_nocase(value, "quoted-printable") &&
            !equals_ascii_nocase(value, "b") && !equals_ascii_nocase(value, "base64")) {
            take_label(p.label, value, quoted);
        }
        p.rank = std::min(p.rank, preference(key, value));
    }

    // Has to come before the charset step, because the charset describes the bytes that the =XX
    // codes stand for.
    std::string bytes = quoted_printable ? decode_quoted_printable(raw) : std::string(raw);
    std::string text;
    // Bytes that are not UTF-8 are read as Windows-1252 when no charset was given, but go through
    // to_valid_utf8 when the line itself names UTF-8.
    if (charset.empty() || equals_ascii_nocase(charset, "utf-8")) {
        text =
            is_utf8(bytes) ? std::move(bytes) : (charset.empty() ? windows_1252_to_utf8(bytes) : to_valid_utf8(bytes));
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
            // Skips the \r of a pair and lets the \n be copied on the next round, so "a\r\nb" gets
            // one line break; a lone \r is turned into \n.
            if (i + 1 < text.size() && text[i + 1] == '\n') continue;
            p.value += '\n';
        } else {
            p.value += text[i];
        }
    }
    return p;
}

} // namespace crm::import

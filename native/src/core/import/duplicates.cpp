#include "core/import/duplicates.hpp"

#include <algorithm>

#include "core/import/text.hpp"
#include "core/unicode.hpp"

namespace crm::import {

namespace {

constexpr std::size_t k_phone_digits = 7;

// U+00C0 to U+00FF and U+0100 to U+017F without their accents; the digits
// stand for two letters: 1 ij, 2 oe, 3 ae, 4 th, 5 ss; '*' is not a letter.
constexpr std::string_view k_latin1 = "aaaaaa3ceeeeiiiidnooooo*ouuuuy45aaaaaa3ceeeeiiiidnooooo*ouuuuy4y";
constexpr std::string_view k_latin_a = "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii11jjkkkllllllllllnnnnnnnnnooo"
                                       "ooo22rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(k_latin1.size() == 64 && k_latin_a.size() == 128);

void append_folded(std::string& out, char letter) {
    switch (letter) {
    case '1': out += "ij"; break;
    case '2': out += "oe"; break;
    case '3': out += "ae"; break;
    case '4': out += "th"; break;
    case '5': out += "ss"; break;
    default: out += letter;
    }
}

// One code point of valid or invalid UTF-8; an invalid byte stands for itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    if (length <= 1 || i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return byte;
    }
    char32_t cp = byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return byte;
        }
        cp = cp << 6 | (next & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

} // namespace

std::string email_key(std::string_view email) {
    const auto first = email.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    email = email.substr(first, email.find_last_not_of(" \t\r\n") - first + 1);
    std::string key;
    key.reserve(email.size());
    for (const char ch : email) key += ascii_lower(ch);
    return key;
}

std::string phone_key(std::string_view phone) {
    std::string digits;
    for (const char ch : phone) {
        if (ch >= '0' && ch <= '9') digits += ch;
    }
    return digits.size() >= k_phone_digits ? digits : std::string();
}

std::string name_key(std::string_view name) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < name.size();) {
        char32_t cp = next_code_point(name, i);
        if (cp == ' ' || cp == '\t' || cp == '\r' || cp == '\n' || cp == 0xA0) {
            space = !out.empty();
            continue;
        }
        if (cp >= 0x300 && cp <= 0x36F) continue; // a combining accent
        if (space) out += ' ';
        space = false;
        if (cp < 0x80) {
            out += ascii_lower(static_cast<char>(cp));
        } else if (cp >= 0xC0 && cp <= 0xFF && k_latin1[cp - 0xC0] != '*') {
            append_folded(out, k_latin1[cp - 0xC0]);
        } else if (cp >= 0x100 && cp <= 0x17F) {
            append_folded(out, k_latin_a[cp - 0x100]);
        } else {
            if ((cp >= 0x391 && cp <= 0x3A9) || (cp >= 0x410 && cp <= 0x42F)) cp += 0x20; // Greek, Cyrillic capitals
            else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;
            append_utf8(out, cp);
        }
    }
    return out;
}

std::string address_key(std::string_view address) {
    const std::string folded = name_key(address);
    std::vector<std::string> words;
    std::string word;
    for (const char ch : folded) {
        const bool part =
            (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || static_cast<unsigned char>(ch) >= 0x80;
        if (part) word += ch;
        else if (!word.empty()) words.push_back(std::move(word)), word.clear();
    }
    if (!word.empty()) words.push_back(std::move(word));
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::size_t DuplicateIndex::add(Known known) {
    const std::size_t index = m_known.size();
    m_known.push_back(std::move(known));
    const Known& k = m_known.back();
    add_email(k.email, index);
    add_phone(k.name, k.phone, index);
    return index;
}

namespace {

// Each value once: the contact's own field, then its details (which repeat the field's value).
template <class Fn>
void each_value(const Contact& contact, DetailKind kind, Fn&& fn) {
    fn(std::string_view(contact.*info(kind).field));
    if (!contact.details) return;
    for (const Detail& d : contact.details->of(kind)) {
        if (d.value != contact.*info(kind).field) fn(std::string_view(d.value));
    }
}

std::string phone_name_key(std::string_view name, std::string_view phone) {
    std::string phone_digits = phone_key(phone), name_folded = name_key(name);
    if (phone_digits.empty() || name_folded.empty()) return {};
    return std::move(phone_digits) + '\n' + name_folded;
}

void add_once(std::vector<std::string>& keys, std::string key) {
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

} // namespace

std::vector<std::string> email_keys(const Contact& contact) {
    std::vector<std::string> keys;
    each_value(contact, DetailKind::email, [&](std::string_view email) { add_once(keys, email_key(email)); });
    return keys;
}

std::vector<std::string> phone_name_keys(const Contact& contact) {
    std::vector<std::string> keys;
    each_value(contact, DetailKind::phone,
               [&](std::string_view phone) { add_once(keys, phone_name_key(contact.name, phone)); });
    return keys;
}

void DuplicateIndex::add_keys(const Contact& contact, std::size_t known) {
    each_value(contact, DetailKind::email, [&](std::string_view email) { add_email(email, known); });
    each_value(contact, DetailKind::phone, [&](std::string_view phone) { add_phone(contact.name, phone, known); });
}

void DuplicateIndex::add_email(std::string_view email, std::size_t known) {
    if (std::string key = email_key(email); !key.empty()) m_emails.emplace(std::move(key), known);
}

void DuplicateIndex::add_phone(std::string_view name, std::string_view phone, std::size_t known) {
    if (std::string key = phone_name_key(name, phone); !key.empty()) m_phone_names.emplace(std::move(key), known);
}

std::optional<Match> DuplicateIndex::find_email(std::string_view email) const {
    if (const std::string key = email_key(email); !key.empty()) {
        if (const auto it = m_emails.find(key); it != m_emails.end()) return Match{it->second, MatchBy::email};
    }
    return std::nullopt;
}

std::optional<Match> DuplicateIndex::find_phone(std::string_view name, std::string_view phone) const {
    if (const std::string key = phone_name_key(name, phone); !key.empty()) {
        if (const auto it = m_phone_names.find(key); it != m_phone_names.end())
            return Match{it->second, MatchBy::phone_and_name};
    }
    return std::nullopt;
}

std::optional<Match> DuplicateIndex::find(const Contact& contact) const {
    std::optional<Match> found;
    each_value(contact, DetailKind::email, [&](std::string_view email) {
        if (!found) found = find_email(email);
    });
    each_value(contact, DetailKind::phone, [&](std::string_view phone) {
        if (!found) found = find_phone(contact.name, phone);
    });
    return found;
}

} // namespace crm::import

/*
 * Reduces e-mails, names, phones and addresses to keys that compare equal for the same value, and
 * finds known contacts by them. DuplicateIndex holds the contacts in a vector and two hash maps
 * from a key to a position in that vector, one for e-mails and one for phones with a name. Adding
 * and finding build their keys through the same functions, so the two sides stay in step. An empty
 * key means there is nothing to compare: it is neither stored nor looked up.
 */
#include "core/import/duplicates.hpp"

#include <algorithm>

#include "core/fold.hpp"
#include "core/import/text.hpp"
#include "core/unicode.hpp"

namespace crm::import {

std::string email_key(std::string_view email) {
    const auto first = email.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    // A character other than a blank exists here, so the last one is found too: for "  ab " first
    // is 2 and last is 3, a length of 2.
    email = email.substr(first, email.find_last_not_of(" \t\r\n") - first + 1);
    std::string key;
    key.reserve(email.size());
    for (const char ch : email) key += ascii_lower(ch);
    return key;
}

std::string name_key(std::string_view name) { return fold_for_search(name); }

std::string any_order_name_key(std::string_view name) {
    const std::string folded = name_key(name);
    std::vector<char32_t> letters;
    // next_code_point moves i on, so the loop has no step of its own.
    for (std::size_t i = 0; i < folded.size();) {
        if (const char32_t cp = next_code_point(folded, i); cp != ' ') letters.push_back(cp);
    }
    // Sorting code points rather than bytes keeps multi-byte letters whole: "ana bo" and "bo ana"
    // both give "aabno".
    std::sort(letters.begin(), letters.end());
    std::string out;
    for (const char32_t cp : letters) append_utf8(out, cp);
    return out;
}

std::string address_key(std::string_view address) {
    const std::string folded = fold_for_sort(address);
    std::vector<std::string> words;
    std::string word;
    for (const char ch : folded) {
        // Bytes from 0x80 up belong to multi-byte UTF-8 letters and must not split a word; the
        // cast is needed where char is signed.
        const bool part =
            (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || static_cast<unsigned char>(ch) >= 0x80;
        // A moved-from string has no guaranteed content, so it is cleared before the next word.
        if (part) word += ch;
        else if (!word.empty()) words.push_back(std::move(word)), word.clear();
    }
    // The last word has no separator after it to push it.
    if (!word.empty()) words.push_back(std::move(word));
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::size_t DuplicateIndex::add(Known known) {
    const std::size_t index = m_known.size();
    m_known.push_back(std::move(known));
    // The reference stays valid because the two calls below change only the maps, not m_known.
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
        // Compares the exact text, so values that differ only in case both get through; the
        // callers settle that by key.
        if (d.value != contact.*info(kind).field) fn(std::string_view(d.value));
    }
}

std::string phone_name_key(std::string_view name, std::string_view phone, const PhoneRegion& region) {
    std::string phone_digits = phone_key(phone, region), name_folded = any_order_name_key(name);
    // A phone without a name, or a name without a phone, gives no key and so matches nobody.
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

std::vector<std::string> phone_name_keys(const Contact& contact, const PhoneRegion& region) {
    std::vector<std::string> keys;
    each_value(contact, DetailKind::phone,
               [&](std::string_view phone) { add_once(keys, phone_name_key(contact.name, phone, region)); });
    return keys;
}

void DuplicateIndex::add_keys(const Contact& contact, std::size_t known) {
    each_value(contact, DetailKind::email, [&](std::string_view email) { add_email(email, known); });
    each_value(contact, DetailKind::phone, [&](std::string_view phone) { add_phone(contact.name, phone, known); });
}

void DuplicateIndex::add_email(std::string_view email, std::size_t known) {
    // emplace leaves an existing entry alone, so the first contact keeps the key.
    if (std::string key = email_key(email); !key.empty()) m_emails.emplace(std::move(key), known);
}

void DuplicateIndex::add_phone(std::string_view name, std::string_view phone, std::size_t known) {
    if (std::string key = phone_name_key(name, phone, m_region); !key.empty())
        m_phone_names.emplace(std::move(key), known);
}

std::optional<Match> DuplicateIndex::find_email(std::string_view email) const {
    if (const std::string key = email_key(email); !key.empty()) {
        if (const auto it = m_emails.find(key); it != m_emails.end()) return Match{it->second, MatchBy::email};
    }
    return std::nullopt;
}

std::optional<Match> DuplicateIndex::find_phone(std::string_view name, std::string_view phone) const {
    if (const std::string key = phone_name_key(name, phone, m_region); !key.empty()) {
        if (const auto it = m_phone_names.find(key); it != m_phone_names.end())
            return Match{it->second, MatchBy::phone_and_name};
    }
    return std::nullopt;
}

std::optional<Match> DuplicateIndex::find(const Contact& contact) const {
    std::optional<Match> found;
    each_value(contact, DetailKind::email, [&](std::string_view email) {
        // Once found is set the remaining values are passed over, so any e-mail match wins over a
        // phone match.
        if (!found) found = find_email(email);
    });
    each_value(contact, DetailKind::phone, [&](std::string_view phone) {
        if (!found) found = find_phone(contact.name, phone);
    });
    return found;
}

} // namespace crm::import

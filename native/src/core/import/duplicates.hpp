#pragma once

// What makes an imported record the same person as a contact already known
// (stored, or read earlier from the same file): an e-mail in common, trimmed
// and in any case; or a phone in common (one number however it is written:
// core/phone_key.hpp) together with the same name, folded as the search folds
// it (core/fold.hpp). Two people who share
// an office phone but have their own names are different people. Every
// e-mail and phone of a contact counts, not only the preferred ones. A name
// matches with its given and family names in either order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/phone_key.hpp"
#include "core/records.hpp"

namespace crm::import {

std::string email_key(std::string_view email);
// The name folded as the search folds it: "Ștefan Țurcanu" is "stefan turcanu".
std::string name_key(std::string_view name);
// The folded name's letters in any order, without spaces: the same for a name
// whose given and family names are swapped ("Côté Ana", 美咲 高橋 and 高橋美咲).
std::string any_order_name_key(std::string_view name);
// An address's words, folded as names are and in order of the alphabet, so
// that the same place written with its parts in another order or with other
// punctuation ("Storgatan 1, Stockholm, 111 22" and "Storgatan 1\n111 22
// Stockholm") has one key.
std::string address_key(std::string_view address);
// Every key a contact is known by, each once: its e-mails; its phones each
// with its name (as "digits\nname").
std::vector<std::string> email_keys(const Contact& contact);
std::vector<std::string> phone_name_keys(const Contact& contact, const PhoneRegion& region);

// A contact a record can match: one in the store (id > 0), or an earlier
// record of the file (id is minus its line until it is written).
struct Known {
    std::int64_t id = 0;
    std::string name, company, email, phone;
};

enum class MatchBy { email, phone_and_name };

struct Match {
    std::size_t known; // index into DuplicateIndex::known()
    MatchBy by;
};

class DuplicateIndex {
public:
    explicit DuplicateIndex(PhoneRegion region) : m_region(std::move(region)) {}
    // Remembers a contact. A key already taken keeps the contact it had, so
    // a record always matches the first contact with its e-mail or phone and name.
    std::size_t add(Known known);
    // Gives the keys of contact to a contact already known (a record that was
    // skipped or merged into it), where they are not taken.
    void add_keys(const Contact& contact, std::size_t known);
    // Gives one more e-mail, or phone with a name, to a contact already known.
    void add_email(std::string_view email, std::size_t known);
    void add_phone(std::string_view name, std::string_view phone, std::size_t known);
    std::optional<Match> find(const Contact& contact) const;
    const Known& known(std::size_t index) const { return m_known[index]; }
    Known& known(std::size_t index) { return m_known[index]; }

private:
    std::optional<Match> find_email(std::string_view email) const;
    std::optional<Match> find_phone(std::string_view name, std::string_view phone) const;

    PhoneRegion m_region;
    std::vector<Known> m_known;
    std::unordered_map<std::string, std::size_t> m_emails, m_phone_names;
};

} // namespace crm::import

#pragma once

// A first sync of a store that already holds contacts: each card on the
// server that no contact is tied to yet is matched to a contact never synced,
// by the card's UID, then by an e-mail, then by a phone together with the
// name (the import's rule for the same person, with its folding). A match is
// one to one: a key that ties a card to several contacts, or a contact to
// several cards, matches nothing (people who share an office phone stay apart).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.hpp"
#include "core/phone_key.hpp"

namespace crm::sync {

enum class MatchKey { uid, email, phone };

inline constexpr std::string_view match_key_name(MatchKey key) {
    return key == MatchKey::uid ? "uid" : key == MatchKey::email ? "email" : "phone";
}

struct MatchedPair {
    std::size_t local; // index into the contacts
    std::size_t card;  // index into the cards
    MatchKey by;
};

struct FirstMatch {
    std::vector<MatchedPair> pairs; // in the cards' order
    // Cards and contacts left unmatched because a key ties one of them to
    // several on the other side (each counted once).
    std::size_t ambiguous = 0;
};

// What a contact or card is matched by, one list of keys for each MatchKey in
// its order: all that the matching keeps of it, so that the cards of a large
// book are not held whole while the rest are fetched.
using MatchKeys = std::array<std::vector<std::string>, 3>;
MatchKeys match_keys(const Contact& c, const PhoneRegion& region);

FirstMatch match_first(const std::vector<MatchKeys>& contacts, const std::vector<MatchKeys>& cards);

// The contact a matched pair becomes: ours where a field holds one value
// and both hold it; the card's where only it has one; the card's e-mails,
// phones, addresses and tags we lack added after ours (a phone we hold in
// another form is one we hold: core/phone_key.hpp); the card's UID.
Contact merge_matched(const Contact& local, const Contact& card, const PhoneRegion& region);

// The tags of both ("lead, vip"), ours first: a tag is one however it is cased.
std::string both_tags(const std::string& ours, const std::string& theirs);

} // namespace crm::sync

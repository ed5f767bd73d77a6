/*
 * Ties contacts to address book cards by the keys they share, and merges the two sides of a pair
 * into one contact. Keys made by match_keys for both sides go to match_first, which answers in
 * indexes into the two vectors it was given, so these must keep their order until the pairs are
 * used. A tie is made only when it is unique in both directions; doubtful ones are counted
 * instead. merge_matched then favours local values and fills in from the card.
 */
#include "core/sync/first_match.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/import/duplicates.hpp"

namespace crm::sync {

namespace {

// Who holds each key of one kind, on one side, among those not matched yet.
std::map<std::string, std::set<std::size_t>> holders(const std::vector<MatchKeys>& side, const std::vector<bool>& taken,
                                                     std::size_t kind) {
    // Sets of indexes, so a contact that lists the same key twice still counts as one holder.
    std::map<std::string, std::set<std::size_t>> out;
    for (std::size_t i = 0; i < side.size(); ++i) {
        if (taken[i]) continue;
        for (const std::string& key : side[i][kind]) out[key].insert(i);
    }
    return out;
}

// Those on the other side that keys reach.
std::set<std::size_t> reached(const std::vector<std::string>& keys,
                              const std::map<std::string, std::set<std::size_t>>& other) {
    std::set<std::size_t> out;
    for (const std::string& key : keys) {
        if (const auto it = other.find(key); it != other.end()) out.insert(it->second.begin(), it->second.end());
    }
    return out;
}

} // namespace

MatchKeys match_keys(const Contact& c, const PhoneRegion& region) {
    MatchKeys keys;
    // The slots 0, 1 and 2 must agree with the values of MatchKey, which match_first casts to an
    // index. An empty uid gives no key, or all those without one would match each other.
    if (c.details && !c.details->uid.empty()) keys[0] = {c.details->uid};
    keys[1] = import::email_keys(c);
    keys[2] = import::phone_name_keys(c, region);
    return keys;
}

// Runs one pass per kind of key, and a pair made in an earlier pass is final. With contact 0
// holding emails a and b, card 0 holding a and card 1 holding b, each card reaches one contact but
// that contact reaches two cards, so the email pass pairs none of them; the phone pass may still
// do so.
FirstMatch match_first(const std::vector<MatchKeys>& contacts, const std::vector<MatchKeys>& cards) {
    FirstMatch out;
    std::vector<bool> local_taken(contacts.size()), card_taken(cards.size());
    // Those a key ties to several on the other side, and those several.
    std::set<std::size_t> ambiguous_locals, ambiguous_cards;
    constexpr MatchKey k_steps[] = {MatchKey::uid, MatchKey::email, MatchKey::phone};
    for (const MatchKey by : k_steps) {
        const auto kind = static_cast<std::size_t>(by);
        // Rebuilt for each pass without those already taken: when two cards share an email and one
        // was matched by uid, the other is now its sole holder and can match.
        const auto locals = holders(contacts, local_taken, kind);
        const auto servers = holders(cards, card_taken, kind);
        std::vector<MatchedPair> found;
        for (std::size_t card = 0; card < cards.size(); ++card) {
            if (card_taken[card]) continue;
            const auto to_locals = reached(cards[card][kind], locals);
            if (to_locals.size() > 1) {
                ambiguous_cards.insert(card);
                ambiguous_locals.insert(to_locals.begin(), to_locals.end());
            }
            if (to_locals.size() != 1) continue;
            const std::size_t local = *to_locals.begin();
            const auto to_cards = reached(contacts[local][kind], servers);
            if (to_cards.size() > 1) {
                ambiguous_locals.insert(local);
                ambiguous_cards.insert(to_cards.begin(), to_cards.end());
            }
            // The one card reached is this card, since the key that led to the contact leads back.
            if (to_cards.size() == 1) found.push_back({local, card, by});
        }
        // Marked only after the whole pass, so the result does not depend on the order of the
        // cards.
        for (const MatchedPair& pair : found) {
            local_taken[pair.local] = card_taken[pair.card] = true;
            out.pairs.push_back(pair);
        }
    }
    // An ambiguity that another pass resolved is not counted.
    for (const std::size_t i : ambiguous_locals) out.ambiguous += local_taken[i] ? 0 : 1;
    for (const std::size_t i : ambiguous_cards) out.ambiguous += card_taken[i] ? 0 : 1;
    std::sort(out.pairs.begin(), out.pairs.end(), [](const auto& a, const auto& b) { return a.card < b.card; });
    return out;
}

namespace {

// A value's key for telling whether we hold it already.
std::string value_key(DetailKind kind, const std::string& value, const PhoneRegion& region) {
    if (kind == DetailKind::email) return import::email_key(value);
    if (kind == DetailKind::phone) {
        // A number that yields no key is compared by its text as written.
        if (std::string key = phone_key(value, region); !key.empty()) return key;
    }
    if (kind == DetailKind::address) return import::address_key(value);
    return value;
}

} // namespace

// Joins two comma-separated lists, ours first, so our spelling and order win: "Friends, work" and
// "Work,family" give "Friends, work, family". Blank entries are dropped, and repeats within one
// list too.
std::string both_tags(const std::string& ours, const std::string& theirs) {
    std::string out;
    std::set<std::string> held;
    for (const std::string* list : {&ours, &theirs}) {
        std::size_t start = 0;
        while (start <= list->size()) {
            const auto comma = list->find(',', start);
            std::string tag = list->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Going one past the end stops the loop; a start equal to the size, after a trailing
            // comma, still gives one empty tag, which is skipped.
            start = comma == std::string::npos ? list->size() + 1 : comma + 1;
            const auto first = tag.find_first_not_of(" \t");
            if (first == std::string::npos) continue;
            tag = tag.substr(first, tag.find_last_not_of(" \t") - first + 1);
            std::string key = tag;
            // Folds ASCII letters only; other bytes must match exactly.
            for (char& ch : key) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
            if (!held.insert(key).second) continue;
            out += (out.empty() ? "" : ", ") + tag;
        }
    }
    return out;
}

// Both contacts must have their details set, as they are dereferenced unchecked.
Contact merge_matched(const Contact& local, const Contact& card, const PhoneRegion& region) {
    Contact merged = local;
    // The name stays ours; the fields of details are merged with the details below.
    for (const ContactField& field : k_contact_fields) {
        std::string& ours = merged.*field.member;
        const std::string& theirs = card.*field.member;
        if (field.card == CardForm::list && !theirs.empty()) ours = both_tags(ours, theirs);
        else if ((field.card == CardForm::text || field.card == CardForm::first_part) && ours.empty()) ours = theirs;
    }
    ContactDetails& ours = *merged.details;
    const ContactDetails& theirs = *card.details;
    for (const DetailKindInfo& kind : k_detail_kinds_info) {
        std::set<std::string> held;
        for (const Detail& d : ours.of(kind.kind)) held.insert(value_key(kind.kind, d.value, region));
        for (Detail d : theirs.of(kind.kind)) {
            // At the limit the card's remaining values of this kind are left out; ours are never
            // dropped to make room.
            if (ours.of(kind.kind).size() >= k_max_details_per_kind) break;
            if (!held.insert(value_key(kind.kind, d.value, region)).second) continue;
            // A card's preferred mark survives only on the first value put into an empty list, so
            // it cannot compete with one of ours.
            d.preferred = ours.of(kind.kind).empty() && d.preferred;
            ours.of(kind.kind).push_back(std::move(d));
        }
        settle_preferred(ours.of(kind.kind));
    }
    if (ours.birthday.empty()) ours.birthday = theirs.birthday;
    // Unlike the other values, the card's uid replaces ours, so the merged contact carries the
    // identity the server knows.
    if (!theirs.uid.empty()) ours.uid = theirs.uid;
    ours.given = ContactDetails::k_all_parts;
    return merged;
}

} // namespace crm::sync

#pragma once

// Possible duplicates: pairs of contacts that are likely one person, each
// with why. The rules, each enough alone:
//   email         an e-mail in common (any of either's, folded as the import folds e-mails);
//   phone         a number in common (any of either's, one number however it is
//                 written: core/phone_key.hpp) and a similar name: the same
//                 letters in any order, or every word of one among the other's;
//   name_company  the same name and the same company;
//   swapped_name  the same name with its words in another order ("Côté Ana",
//                 高橋美咲 and 美咲 高橋).
// Two people who only share an office phone are not a pair; a pair the user
// said is not one person (not_duplicates) is never listed again. Pairs that
// share a contact make a group.
//
//   find_duplicates              -> {"pairs":[{"a","b","a_name","b_name","reasons":[..]}], "groups":[[id..]],
//                                    "total": every pair found}: the first k_duplicate_pairs_listed pairs and their
//                                    groups
//   not_duplicates {a, b}        -> null (remembered for good)
//   held_by {email, phone}       -> null, or {"id", "name", "by": "email"|"phone"}: the first contact
//                                   already holding that e-mail or number, for a contact typed by hand

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/phone_key.hpp"
#include "core/store.hpp"

namespace crm::commands {

// What the rules read of a contact.
struct DuplicateCandidate {
    std::int64_t id = 0;
    std::string name, company;
    std::vector<std::string> emails, phones;
};

enum class DuplicateReason { email, phone, name_company, swapped_name };
std::string_view reason_name(DuplicateReason reason);

struct DuplicatePair {
    std::int64_t a = 0, b = 0; // a < b
    std::vector<DuplicateReason> reasons;
};

// A key shared by more contacts than this is no sign of one person (an office
// switchboard, "info@"): its holders are paired only where the names agree.
inline constexpr std::size_t k_most_holders_compared = 64;
// The pairs one answer lists: more than anyone goes through at once; the rest follow as these are settled.
inline constexpr std::size_t k_duplicate_pairs_listed = 500;

struct DuplicateList {
    std::vector<DuplicatePair> pairs; // the first ones, by a then b
    std::size_t total = 0;            // every pair found
};

// The first `limit` pairs among candidates, leaving out those in not_pairs.
DuplicateList duplicate_pairs(const std::vector<DuplicateCandidate>& candidates, const PhoneRegion& region,
                              const std::set<std::pair<std::int64_t, std::int64_t>>& not_pairs, std::size_t limit);

// The pairs joined where they share a contact, each group's ids in order.
std::vector<std::vector<std::int64_t>> duplicate_groups(const std::vector<DuplicatePair>& pairs);

// What find_duplicates reads: every contact's own e-mail and phone, then every e-mail and phone of their details.
inline constexpr const char* k_duplicate_candidates_sql =
    "SELECT id,name,company,email,phone FROM customers ORDER BY id";
inline constexpr const char* k_duplicate_details_sql =
    "SELECT customer_id,kind,value FROM contact_details WHERE kind IN ('email','phone')";

std::string find_duplicates(AppState& db);
std::string held_by(AppState& db, std::string_view email, std::string_view phone);
void not_duplicates(AppState& db, std::int64_t a, std::int64_t b);

} // namespace crm::commands

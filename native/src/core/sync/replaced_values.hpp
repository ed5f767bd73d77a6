#pragma once

// Two computers on one account that changed the same contact at the same
// time: the one that syncs second keeps its values and notes the other's it
// replaced; it also writes them into the card it sends (X-BRINDLECOVE-REPLACED,
// which other programs keep as any property they do not know), so that the
// first one notes them too when it takes the card.

#include <string>
#include <string_view>

namespace crm::sync {

inline constexpr std::string_view k_replaced_property = "X-BRINDLECOVE-REPLACED";
// The most of a server's replaced values read into a note.
inline constexpr std::size_t k_replaced_max = 4000;

// The values the card says its writer replaced ("phone here: 555-0111"), or "" when it says none.
std::string replaced_in(std::string_view card);

// The card with its replaced values set to values, in place of any it held.
std::string with_replaced(std::string_view card, std::string_view values);

} // namespace crm::sync

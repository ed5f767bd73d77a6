#pragma once

// Writing a contact back to a card the server already holds: each line whose
// value this program reads the same as the contact's goes back exactly as
// the server had it (group, parameters, folding and its group's label line);
// only what changed here is written, in the card's own version; every line
// this program does not hold stays as it was.

#include <optional>
#include <string>
#include <string_view>

#include "core/fields.hpp"

namespace crm::sync {

// The card to send for ours (with its details): the server's card with what
// changed here written into it, REV set to now ("20240301T101010Z") when
// anything changed, and nothing else touched; the server's card itself when
// nothing changed. With no server card, or one this program cannot read,
// a new card of ours.
std::string merge_card(std::string_view server_card, const Contact& ours, std::string_view now);

// A property line's name, upper case, without its group ("item1.EMAIL;TYPE=x:..." is EMAIL).
std::string property_name(std::string_view line);

// The contact a server's card holds (its details and UID included), by the
// import's vCard rules; nothing when the text is not exactly one card with a
// name, and then why in problem (when given).
std::optional<Contact> read_card(std::string_view text, std::string* problem = nullptr);

// The name a card gives itself (its FN, as written), for saying which card
// is meant when it cannot be read whole; "" when none is found.
std::string card_name(std::string_view text);

} // namespace crm::sync

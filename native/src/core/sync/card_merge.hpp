#pragma once

// Writing a contact back to a card the server already holds: the properties
// this program keeps are written afresh from the contact, and every other
// line of the server's card (photos, further properties, anything unknown,
// with its folding and groups) stays exactly as the server had it.

#include <optional>
#include <string>
#include <string_view>

#include "fields.hpp"

namespace crm::sync {

// The card to send: the server's card (server_card) with this program's
// properties replaced by those of ours (a card of the vCard writer). N is
// kept unless the name changed (server_name, as read from the server's card,
// differs from ours_name); then it is written from our name. With no server
// card, ours as it is.
std::string merge_card(std::string_view server_card, std::string_view ours, std::string_view server_name,
                       std::string_view ours_name);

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

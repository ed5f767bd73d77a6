#pragma once

// Writing contacts as vCard 4.0 (RFC 6350): UTF-8, CR LF line ends, lines
// folded at 75 octets (never inside a character), text escaped. One card per
// contact; the reader beside it reads every property written here back into
// the same fields.

#include <string>
#include <string_view>

#include "fields.hpp"

namespace crm::vcard {

// Our own properties: the follow-up's date and what to do on it.
inline constexpr std::string_view k_next_action = "X-BRINDLECOVE-NEXT-ACTION";
inline constexpr std::string_view k_next_action_note = "X-BRINDLECOVE-NEXT-ACTION-NOTE";

inline constexpr std::size_t k_fold_octets = 75;

// Appends the card of c: its fields and c.details (which it must carry), UID included.
void append_card(std::string& out, const Contact& c);

// The pieces, for their tests.
// A text value with \\, \, , \; and \n escaped; other control characters dropped.
std::string escape_text(std::string_view text);
// One property line, folded, with its CR LF.
void append_folded(std::string& out, std::string_view line);
// The TYPE parameter (with its leading ';') for a detail's label, "" for none.
std::string type_parameter(DetailKind kind, std::string_view label);

} // namespace crm::vcard

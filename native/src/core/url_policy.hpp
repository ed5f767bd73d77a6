#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace crm {

// Why the system may not be handed this address, or nothing when it may.
// Only mailto:, tel:, http: and https: addresses are handed on, the scheme
// matched without regard to case. A mailto: address is one e-mail address,
// percent-encoded, with no query after it, so it cannot add recipients,
// headers, a body, attachments or line breaks to the message it starts; a
// tel: address is a phone number's characters alone.
std::optional<std::string> url_refusal(std::string_view url);

} // namespace crm

#pragma once

#include <string_view>

namespace crm {

// True for a mailto:, tel:, http: or https: address, the scheme matched
// without regard to case. These are the only addresses handed to the system.
bool is_openable_url(std::string_view url);

} // namespace crm

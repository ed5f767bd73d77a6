#pragma once

// The region this store's phone numbers are read in (core/phone_key.hpp):
// the desktop's, else that of the business's own phone.

#include "core/phone_key.hpp"
#include "core/sqlite.hpp"

namespace crm::store {

PhoneRegion phone_region(sql::Connection& conn);

} // namespace crm::store

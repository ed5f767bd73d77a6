/*
 * Hands the stored business phone, or an empty text without a business row, to
 * default_phone_region.
 */
#include "core/store/phone_region.hpp"

namespace crm::store {

PhoneRegion phone_region(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT phone FROM business WHERE id=1");
    return default_phone_region(stmt.step() ? stmt.text_view(0) : std::string_view());
}

} // namespace crm::store

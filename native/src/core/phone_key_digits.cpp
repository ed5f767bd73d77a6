// The Windows core's phone key: it is built without libphonenumber, so a
// number is its digits only, and a national and an international form of one
// number are two numbers there.

#include "core/phone_key.hpp"

namespace crm {

std::string phone_region_of(std::string_view) { return {}; }

std::string phone_key(std::string_view phone, const PhoneRegion&) {
    std::string out;
    for (const char c : phone) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out.size() >= k_phone_key_digits ? out : std::string();
}

} // namespace crm

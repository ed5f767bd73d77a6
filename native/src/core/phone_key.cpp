#include "core/phone_key.hpp"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

namespace crm {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

std::string digits(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

// A written number is a few dozen characters; libphonenumber's own limit is
// 250, and nothing longer is read as a number.
constexpr std::size_t k_longest_number = 250;

bool parse(std::string_view text, const std::string& region, PhoneNumber& number) {
    if (text.size() > k_longest_number) return false;
    return PhoneNumberUtil::GetInstance()->Parse(std::string(text), region.empty() ? "ZZ" : region, &number) ==
           PhoneNumberUtil::NO_PARSING_ERROR;
}

} // namespace

std::string phone_region_of(std::string_view phone) {
    // No number, no reading: libphonenumber's first use loads its tables.
    if (digits(phone).size() < k_phone_key_digits) return {};
    PhoneNumber number;
    if (!parse(phone, {}, number)) return {};
    std::string region;
    PhoneNumberUtil::GetInstance()->GetRegionCodeForNumber(number, &region);
    return region == "ZZ" ? std::string() : region;
}

std::string phone_key(std::string_view phone, const PhoneRegion& region) {
    std::string all = digits(phone);
    if (all.size() < k_phone_key_digits) return {};
    PhoneNumber number;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    if (!parse(phone, region.code, number) || !util.IsPossibleNumber(number)) return all;
    // E.164 without its plus: the same as the digits of an international
    // number written without it ("44 20 7946 0958"), where that reads as no
    // number of the region.
    std::string key;
    util.Format(number, PhoneNumberUtil::E164, &key);
    key.erase(0, 1);
    if (number.has_extension()) key += "x" + number.extension();
    return key;
}

} // namespace crm

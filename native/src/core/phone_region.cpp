/*
 * Picks the region for reading numbers without a country code: the first non-empty locale
 * variable's territory, else the region of the business phone, else an empty code.
 */
#include <cstdlib>

#include "core/phone_key.hpp"

namespace crm {

namespace {

std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    // getenv returns null for an unset variable, so unset and empty look alike to the caller.
    return value ? std::string_view(value) : std::string_view();
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

} // namespace

std::string territory_of_locale(std::string_view locale) {
    const auto cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    const auto underscore = locale.find('_');
    if (underscore == std::string_view::npos) return {};
    const std::string_view territory = locale.substr(underscore + 1);
    // "en_GB.UTF-8" is cut to "en_GB" and yields "GB"; "zh_Hant_TW" leaves "Hant_TW", which is not
    // two letters, and yields nothing.
    if (territory.size() != 2 || !is_upper(territory[0]) || !is_upper(territory[1])) return {};
    return std::string(territory);
}

PhoneRegion default_phone_region(std::string_view lc_all, std::string_view lc_address, std::string_view lang,
                                 std::string_view business_phone) {
    // The first locale variable that is set decides, as for the C library.
    for (const std::string_view locale : {lc_all, lc_address, lang}) {
        if (locale.empty()) continue;
        if (std::string territory = territory_of_locale(locale); !territory.empty()) return {std::move(territory)};
        // A locale without a territory, such as "C", still ends the search, even when a weaker
        // variable names one.
        break;
    }
    return {phone_region_of(business_phone)};
}

PhoneRegion default_phone_region(std::string_view business_phone) {
    return default_phone_region(env("LC_ALL"), env("LC_ADDRESS"), env("LANG"), business_phone);
}

} // namespace crm

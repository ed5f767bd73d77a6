#pragma once

// When two written phone numbers are one number: "+44 20 7946 0958" and
// "020 7946 0958" are, for someone whose numbers are British. A number
// written without its country code is read in a default region: the
// desktop's (the territory of LC_ALL, LC_ADDRESS or LANG, "en_GB.UTF-8" is
// GB), else the region of the business's own phone when that is written
// with its country code. Linux builds read numbers with libphonenumber;
// the Windows core has no libphonenumber and compares digits only
// (phone_key_digits.cpp).

#include <cstddef>
#include <string>
#include <string_view>

namespace crm {

// A phone needs this many digits to tell people apart.
inline constexpr std::size_t k_phone_key_digits = 7;

// Two-letter region codes ("GB"); empty when none is known.
struct PhoneRegion {
    std::string code;
};

// The territory of a locale name ("en_GB.UTF-8@euro" is GB), or empty for "C", "POSIX" or none.
std::string territory_of_locale(std::string_view locale);

// The region numbers are read in: the desktop's, else the business phone's.
// The environment's values are passed in (LC_ALL, LC_ADDRESS, LANG in that
// order of strength), so the choice can be tested.
PhoneRegion default_phone_region(std::string_view lc_all, std::string_view lc_address, std::string_view lang,
                                 std::string_view business_phone);
// The same from this process's environment.
PhoneRegion default_phone_region(std::string_view business_phone);

// The region of a number written with its country code ("+44 20 7946 0958" is GB), else empty.
std::string phone_region_of(std::string_view phone);

// The key of one number: equal keys are the same number. Empty when it has
// fewer than k_phone_key_digits digits. With libphonenumber, a number it can
// read as a possible number is its E.164 form without the plus
// ("442079460958", an extension after "x"); any other is its digits.
std::string phone_key(std::string_view phone, const PhoneRegion& region);

} // namespace crm

#include "url_policy.hpp"

#include <array>
#include <cctype>
#include <string>

namespace crm {

bool is_openable_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (const char ch : url.substr(0, colon)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    constexpr std::array<std::string_view, 4> allowed = {"mailto", "tel", "http", "https"};
    for (const auto candidate : allowed) {
        if (scheme == candidate) return true;
    }
    return false;
}

} // namespace crm

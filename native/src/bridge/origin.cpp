/*
 * Compares byte for byte, so letter case counts and nothing is normalised first.
 */
#include "bridge/origin.hpp"

namespace crm::bridge {

bool is_own_origin(std::string_view uri, std::string_view origin) {
    return uri.size() > origin.size() && uri.substr(0, origin.size()) == origin && uri[origin.size()] == '/';
}

} // namespace crm::bridge

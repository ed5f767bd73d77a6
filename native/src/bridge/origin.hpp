#pragma once

// The program's own page, told by its address: only that page may reach the
// commands, and a shell's page guard lets the view show nothing else.

#include <string_view>

namespace crm::bridge {

// Whether uri is a resource of origin ("crm://app" for "crm://app/index.html"):
// the origin, then a slash, so "crm://app.example/" and "crm://app" are not.
bool is_own_origin(std::string_view uri, std::string_view origin);

} // namespace crm::bridge

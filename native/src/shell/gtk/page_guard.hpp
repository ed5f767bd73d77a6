#pragma once

// Keeps the web view on the program's own page, so that nothing but that
// page can reach the bridge: navigations to any other origin are refused in
// the main frame and in subframes, no subframe document loads at all, no new
// window opens, downloads are cancelled, permission requests are denied and
// drops are not accepted.

#include <string>

#include <webkit2/webkit2.h>

namespace crm::gtk {

// origin is "scheme://host" of the embedded page. The string must outlive the view.
void guard_page(WebKitWebView* view, const std::string& origin);

} // namespace crm::gtk

#pragma once

// The web context of the program's one view: serves the embedded page and
// keeps WebKit's own website data apart from crm.db.

#include <filesystem>

#include <webkit2/webkit2.h>

#include "app_context.hpp"
#include "gobject_ptr.hpp"

namespace crm::gtk {

// WebKit's data goes to data_dir/webkit and its cache to the user's cache
// directory joined with the identifier. The page scheme is registered on it.
GObjectPtr<WebKitWebContext> create_web_context(const AppContext& app, const std::filesystem::path& data_dir);

} // namespace crm::gtk

#pragma once

// The web context of the program's one view: serves the embedded page and
// keeps WebKit's own website data apart from crm.db.

#include <filesystem>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/gtk/app_context.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace crm::gtk {

// Asks WebKit for its shared-memory renderer, unless the user's environment
// already names one (WEBKIT_DISABLE_DMABUF_RENDERER). The page is drawn without
// compositing (window.cpp), so the DMA-BUF renderer's EGL and GBM set-up, in this
// process and in the web process, would only go unused: 45 ms of every start.
// It changes the environment: call it first in main, while no other thread runs.
// Returns the names it set, which programs started from the page must not inherit.
std::vector<std::string> choose_web_renderer();

// WebKit's data goes to data_dir/webkit and its cache to the user's cache
// directory joined with the identifier. The page scheme is registered on it.
GObjectPtr<WebKitWebContext> create_web_context(const AppContext& app, const std::filesystem::path& data_dir);

} // namespace crm::gtk

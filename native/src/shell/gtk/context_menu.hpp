#pragma once

// The web view's context menu, cut down to what edits text: reloading or
// navigating would throw away what the user typed into the page.

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace crm::gtk {

// Told the entries of each menu about to be shown, by their action's short
// name ("copy", "paste", ...); empty when no menu is shown.
using ContextMenuWatcher = std::function<void(const std::vector<std::string>&)>;

// Keeps cut, copy, paste, delete, select all, input methods, emoji and the
// spelling entries; a menu left empty is not shown.
void trim_context_menus(WebKitWebView* view, ContextMenuWatcher watcher);

} // namespace crm::gtk
